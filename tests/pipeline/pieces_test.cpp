// The processor's texts and request bodies on their own: status lines from
// progress figures, the source path, and the reservation body's optional
// parts.
#include <gtest/gtest.h>

#include "core/pipeline/processor.h"
#include "core/pipeline/processor_access.h"

namespace torvan {
namespace {

using nlohmann::json;

TEST(Pieces, StatusTexts) {
  struct {
    double fraction;
    // The 0.999 row shows that the percentage is cut, not rounded: 99.9 reads as 99%, so 100%
    // appears only at a fraction of 1.
    std::string want;
  } encode[] = {{0, "Making proxy 0%"}, {0.5, "Making proxy 50%"}, {0.999, "Making proxy 99%"}, {1, "Making proxy 100%"}};
  for (const auto& c : encode) EXPECT_EQ(proxyStatus(c.fraction), c.want) << c.fraction;

  // The 0 of 0 row needs a case of its own, since a plain division would give no number there; it
  // must come out as 0. In the fifth row 52428800 / 125829120 is 0.4166…, cut to 41%.
  struct {
    int64_t held, size;
    std::string want;
    double fraction;
  } upload[] = {
      {0, 0, "Uploading 0%", 0},
      {0, 1000, "Uploading 0%", 0},
      {999, 1000, "Uploading 99%", 0.999},
      {1000, 1000, "Uploading 100%", 1},
      {52428800, 125829120, "Uploading 41%", 52428800.0 / 125829120},
      // Far beyond what fits in 32 bits: the percentage stays exact.
      {int64_t{3} << 40, int64_t{4} << 40, "Uploading 75%", 0.75},
  };
  for (const auto& c : upload) {
    auto [text, fraction] = uploadStatus(c.held, c.size);
    EXPECT_EQ(text, c.want) << c.held << " of " << c.size;
    EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.held << " of " << c.size;
  }

  // One expectation writes the ellipsis as an escape and the next as the character itself, so both
  // hold only while this file is read as UTF-8.
  EXPECT_EQ(retryStatus(1), "Retrying (1)\u2026");
  EXPECT_EQ(retryStatus(2), "Retrying (2)…");
}

TEST(Pieces, SourcePathJoinsCleansAndUsesSlashes) {
  // The label is joined on before the path is cleaned, so ".." can climb out of it: "A" and
  // "..\y.mov" make "A/../y.mov", which cleans to "y.mov". With no label there is nothing to climb
  // out of and the ".." stays.
  struct {
    std::string label, rel, want;
  } cases[] = {
      {"A7S", "DCIM\\100MSDCF\\C0001.MP4", "A7S/DCIM/100MSDCF/C0001.MP4"},
      {"", "DCIM\\100MSDCF\\C0001.MP4", "DCIM/100MSDCF/C0001.MP4"},
      {"", "interview.mov", "interview.mov"},
      {"Card E", "PRIVATE/M4ROOT/./CLIP//C0002.MP4", "Card E/PRIVATE/M4ROOT/CLIP/C0002.MP4"},
      {"A", "x\\..\\y.mov", "A/y.mov"},
      {"A", "..\\y.mov", "y.mov"},
      {"", "..\\y.mov", "../y.mov"},
      {"A\\", "clip.mov", "A/clip.mov"},
  };
  for (const auto& c : cases) EXPECT_EQ(sourcePath(c.label, c.rel), c.want) << c.label << " + " << c.rel;
}

TEST(Pieces, ReservationBodyOptionalParts) {
  Item it;
  it.ID = std::string(40, 'e');
  it.Path = "C:\\Users\\ann\\Videos\\interview.mov";
  it.RelPath = "interview.mov";
  it.ProxySize = 5;
  it.Info = MediaInfo{};
  // Just over ten seconds must be sent as 11, because part seconds round up; the exact 10 set
  // further down stays 10.
  it.Info->Duration = 10.01;

  json body = ProcessorAccess::reservationBody(it);
  EXPECT_EQ(body["title"], "interview");
  EXPECT_EQ(body["original_name"], "interview.mov");
  EXPECT_EQ(body["source_path"], "interview.mov");
  EXPECT_EQ(body["camera_roll"], "");
  EXPECT_EQ(body["duration_seconds"], 11);
  EXPECT_FALSE(body.contains("captured_at"));
  // The count and the six names looked up below together fix the whole set: a key added, dropped
  // or renamed fails here.
  EXPECT_EQ(body["metadata"].size(), 6u);
  for (const char* key : {"clipmere", "source_id", "codec", "width", "height", "timecode"}) {
    EXPECT_TRUE(body["metadata"].contains(key)) << key;
  }

  // Only the creation time decides whether "captured_at" is sent; it was absent above and is now
  // passed on unchanged.
  it.Info->CreatedAt = "2025-03-01 13:02:03";
  it.Info->Duration = 10;
  body = ProcessorAccess::reservationBody(it);
  EXPECT_EQ(body["captured_at"], "2025-03-01 13:02:03");
  EXPECT_EQ(body["duration_seconds"], 10);
}

}  // namespace
}  // namespace torvan
