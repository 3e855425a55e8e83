// A long run against the independent tus server while a tenth of the PATCHes
// lose their connection part-way through the body: every upload must arrive
// whole, and no byte the server kept is sent again.
#include <gtest/gtest.h>

#include <map>

#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/tus_server.h"
#include "upload/tus_util.h"

#ifndef TORVAN_TUS_SOAK_SECONDS
#define TORVAN_TUS_SOAK_SECONDS 60
#endif

namespace torvan {
namespace {

using test::TusRequest;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t kChunk = 1 * MiB;
constexpr int kMaxUploads = 100000;  // a bound besides the time

TEST(TusSoak, EveryUploadArrivesWholeThroughBrokenConnections) {
  test::FakeService authority;
  test::TusServer server(authority, test::TusServerOptions{.CutEvery = 10});
  test::TempDir dir;
  auto clock = std::make_shared<test::RecordingClock>();
  TusOptions options;
  options.HTTP = UploadHTTP(server.Settings());
  options.ChunkSize = kChunk;
  options.Pauses = clock;

  struct Source {
    std::filesystem::path path;
    std::int64_t size;
    std::string sha;
  };
  std::vector<Source> sources;
  for (std::int64_t size : {16 * MiB + 4321, 9 * MiB, 3 * MiB - 1}) {
    Source s{dir / ("clip-" + std::to_string(sources.size()) + ".mp4"), size, ""};
    s.sha = test::WritePatternFile(s.path, size, static_cast<std::uint32_t>(sources.size() + 11));
    sources.push_back(s);
  }

  Reservation reservation;
  reservation.SessionUUID = "soak";
  reservation.VersionID = 1;
  reservation.UploadEndpoint = server.Endpoint();
  reservation.UploadToken = "soak-token";
  std::map<std::string, std::int64_t> sizes;  // upload path -> size
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TORVAN_TUS_SOAK_SECONDS);
  int uploads = 0;
  while (std::chrono::steady_clock::now() < deadline && uploads < kMaxUploads) {
    const Source& src = sources[static_cast<std::size_t>(uploads) % sources.size()];
    auto address = CreateViaWorker({}, reservation, 1, src.path.filename().string(), src.size,
                                   "https://www.torvan.com", options);
    ASSERT_TRUE(address.Ok()) << address.Err().Message();
    Error err = TusUpload({}, *address, src.path, "https://www.torvan.com", {}, options);
    ASSERT_FALSE(err) << "upload " << uploads << ": " << err.Message();
    const auto stored = server.StoredFile(*address);
    ASSERT_EQ(test::FileSHA256(stored), src.sha) << "upload " << uploads;
    std::filesystem::remove(stored);  // keeps the disk use to one upload
    sizes[address->substr(address->find("/files/"))] = src.size;
    ++uploads;
  }

  // The server notes each request once its reply is out: wait for the last.
  const std::size_t finished = sizes.size();
  ASSERT_TRUE(server.WaitFor([&](const std::vector<TusRequest>& seen) {
    std::size_t complete = 0;
    for (const TusRequest& r : seen) {
      auto it = sizes.find(r.Target);
      if (r.Method == "PATCH" && it != sizes.end() && r.Held == it->second) ++complete;
    }
    return complete == finished;
  }));

  struct PerUpload {
    std::optional<std::int64_t> held;  // what the server last said it holds
    std::int64_t sent = 0;             // PATCH bytes announced
    int cuts = 0;
  };
  std::map<std::string, PerUpload> per;
  int cuts = 0, patches = 0;
  for (const TusRequest& r : server.Requests()) {
    if (!sizes.count(r.Target)) continue;
    PerUpload& u = per[r.Target];
    if (r.Method == "HEAD") {
      ASSERT_EQ(r.Status, 200);
      u.held = r.Held;
    } else if (r.Method == "PATCH") {
      ++patches;
      // Each PATCH starts exactly where the server stands.
      ASSERT_TRUE(u.held.has_value()) << r.Target << ": a PATCH without a known offset";
      ASSERT_EQ(r.Offset, *u.held) << r.Target;
      ASSERT_NE(r.Status, 409);
      u.sent += r.Length.value_or(0);
      if (r.Cut) {
        ++u.cuts;
        ++cuts;
        u.held.reset();  // a HEAD must come first
      } else {
        ASSERT_EQ(r.Status, 204);
        u.held = r.Held;
      }
    }
  }
  ASSERT_EQ(per.size(), sizes.size());
  for (const auto& [target, u] : per) {
    // Beyond the file itself, at most the chunk in flight at each break.
    EXPECT_LE(u.sent, sizes[target] + u.cuts * kChunk) << target;
  }
  EXPECT_GT(cuts, 0);
  EXPECT_GE(cuts, patches / 10 - 1);
  EXPECT_EQ(clock->Pauses().size(), static_cast<std::size_t>(cuts));  // one retry per break
  std::printf("soak: %d uploads, %d PATCHes, %d broken mid-body, in %d s\n", uploads, patches, cuts,
              TORVAN_TUS_SOAK_SECONDS);
}

}  // namespace
}  // namespace torvan
