// Saving the rough cut next to what is there: the package goes into a fresh
// folder that takes its place only once every entry unpacked, and never over
// an earlier save (which the user may have edited since).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/roughcut/result_package.h"
#include "support/temp_dir.h"
#include "support/zip_craft.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using test::CraftEntry;
using test::ReadFile;

CraftEntry File(std::string name, std::string data) {
  CraftEntry e;
  e.Name = std::move(name);
  e.Data = std::move(data);
  e.UnixMode = 0100644;
  return e;
}

// A package whose second entry is damaged (its CRC-32 does not match).
std::vector<CraftEntry> DamagedPackage() {
  CraftEntry bad = File("Timelines/cut.xml", "<xmeml/>");
  bad.Crc = 0x12345678;
  return {File("Timelines/cut.fcpxml", "<fcpxml/>"), bad, File("script.pdf", "%PDF")};
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Place {
  test::TempDir Root;
  fs::path Zip = Root / "result.zip";
  fs::path Chosen = Root / "Documents";
  fs::path Dest = Chosen / "Torvan Dedud Cut ORD-7Q";
};

TEST(UnpackResult, IntoANewFolderWhenNothingIsThere) {
  Place p;
  test::WriteCraftedZip(p.Zip, {File("Timelines/cut.fcpxml", "<fcpxml/>"), File("script.pdf", "%PDF")});
  Placement got = UnpackResult(p.Zip, p.Dest);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Folder, p.Dest);
  EXPECT_EQ(got.Files, (std::vector<fs::path>{p.Dest / "Timelines" / "cut.fcpxml", p.Dest / "script.pdf"}));
  EXPECT_EQ(ReadFile(p.Dest / "Timelines" / "cut.fcpxml"), "<fcpxml/>");
  EXPECT_EQ(Names(p.Chosen), std::vector<std::string>{"Torvan Dedud Cut ORD-7Q"});  // no working folder left
}

// Saved again: the first save, edited since, stays as it is, and the new one
// goes beside it under the next free number.
TEST(UnpackResult, BesideAnEarlierSaveNeverOverIt) {
  Place p;
  test::WriteCraftedZip(p.Zip, {File("Timelines/cut.fcpxml", "<fcpxml version=2/>"), File("script.pdf", "%PDF")});
  test::WriteFile(p.Dest / "Timelines" / "cut.fcpxml", "edited by the user");
  test::WriteFile(p.Dest / "notes.txt", "my notes");
  test::WriteFile(p.Chosen / "Torvan Dedud Cut ORD-7Q (2)", "a file of that name");

  Placement got = UnpackResult(p.Zip, p.Dest);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  const fs::path third = p.Chosen / "Torvan Dedud Cut ORD-7Q (3)";
  EXPECT_EQ(got.Folder, third);
  EXPECT_EQ(got.Files, (std::vector<fs::path>{third / "Timelines" / "cut.fcpxml", third / "script.pdf"}));
  EXPECT_EQ(ReadFile(third / "Timelines" / "cut.fcpxml"), "<fcpxml version=2/>");
  EXPECT_EQ(ReadFile(p.Dest / "Timelines" / "cut.fcpxml"), "edited by the user");
  EXPECT_EQ(ReadFile(p.Dest / "notes.txt"), "my notes");
  EXPECT_EQ(Names(p.Dest), (std::vector<std::string>{"Timelines", "notes.txt"}));
  EXPECT_EQ(ReadFile(p.Chosen / "Torvan Dedud Cut ORD-7Q (2)"), "a file of that name");

  // Once more: (4), and (3) stays too.
  got = UnpackResult(p.Zip, p.Dest);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Folder, p.Chosen / "Torvan Dedud Cut ORD-7Q (4)");
  EXPECT_EQ(Names(p.Chosen), (std::vector<std::string>{"Torvan Dedud Cut ORD-7Q", "Torvan Dedud Cut ORD-7Q (2)",
                                                       "Torvan Dedud Cut ORD-7Q (3)", "Torvan Dedud Cut ORD-7Q (4)"}));
}

TEST(UnpackResult, AnEmptyFolderOfThatNameIsUsed) {
  Place p;
  test::WriteCraftedZip(p.Zip, {File("script.pdf", "%PDF")});
  fs::create_directories(p.Dest);
  Placement got = UnpackResult(p.Zip, p.Dest);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Folder, p.Dest);
  EXPECT_EQ(ReadFile(p.Dest / "script.pdf"), "%PDF");
}

// A damaged entry after good ones: nothing appears and nothing changes; no
// half-written folder is left, neither a new one nor the one that was there.
TEST(UnpackResult, ADamagedPackageLeavesNothingHalfWritten) {
  for (bool earlier : {false, true}) {
    Place p;
    test::WriteCraftedZip(p.Zip, DamagedPackage());
    fs::create_directories(p.Chosen);
    if (earlier) {
      test::WriteFile(p.Dest / "Timelines" / "cut.fcpxml", "edited by the user");
      test::WriteFile(p.Dest / "Timelines" / "cut.xml", "the user's Premiere timeline");
    }
    Placement got = UnpackResult(p.Zip, p.Dest);
    ASSERT_TRUE(got.Err) << earlier;
    EXPECT_NE(got.Err.Message().find("the rough cut package is damaged: Timelines/cut.xml"), std::string::npos)
        << got.Err.Message();
    EXPECT_TRUE(got.Folder.empty());
    EXPECT_TRUE(got.Files.empty());
    if (earlier) {
      EXPECT_EQ(Names(p.Chosen), std::vector<std::string>{"Torvan Dedud Cut ORD-7Q"});
      EXPECT_EQ(ReadFile(p.Dest / "Timelines" / "cut.fcpxml"), "edited by the user");
      EXPECT_EQ(ReadFile(p.Dest / "Timelines" / "cut.xml"), "the user's Premiere timeline");
    } else {
      EXPECT_TRUE(Names(p.Chosen).empty());
    }
  }
}

TEST(UnpackResult, AMissingPackageLeavesNothing) {
  Place p;
  Placement got = UnpackResult(p.Zip, p.Dest);
  ASSERT_TRUE(got.Err);
  EXPECT_TRUE(Names(p.Chosen).empty());  // the chosen folder is made, and stays empty
}

}  // namespace
}  // namespace torvan
