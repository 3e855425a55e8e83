/*
 * Builds folders of sample files in temporary directories and checks what Discover makes of them:
 * which files it takes, in what order, and with which root and relative path. Rules on names,
 * sizes and folders are tried on walked trees first, then on paths chosen directly, where some of
 * them no longer apply. Most tests compare through RelPaths, which lets the expected lists use
 * forward slashes on any platform. The last test walks a folder again and again while a second
 * thread changes it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <thread>

#include "core/footage/card_label.h"
#include "core/footage/discovery.h"
#include "footage/fixtures.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using test::MakeFile;
using test::Native;
using test::RelPaths;
using Strings = std::vector<std::string>;

constexpr uintmax_t kClip = 64 * 1024;  // the smallest size a walked clip may have

// A card as cameras and other systems leave it.
void MakeCard(const fs::path& root) {
  MakeFile(root / "DCIM/100MEDIA/DJI_0001.MP4", kClip);
  // At 4 KiB this one is also below the size limit, so it doesn't prove the "._" rule by itself;
  // NameAndSizeRulesOfWalkedFiles does that with a twin of full size.
  MakeFile(root / "DCIM/100MEDIA/._DJI_0001.MP4", 4 * 1024);
  // These three are well over the limit and have video extensions, so only the folder rules can
  // keep them out.
  MakeFile(root / ".Trashes/x.mov", 200 * 1024);
  MakeFile(root / "System Volume Information/y.mp4", 200 * 1024);
  MakeFile(root / "$Recycle.Bin/S-1-5/z.mov", 200 * 1024);
  MakeFile(root / "system volume information.mov.d/keep.mov", kClip);  // a lookalike that is not skipped
}

TEST(Discover, CardRootFindsOnlyTheClipAndSkipsSystemFolders) {
  test::TempDir dir;
  MakeCard(dir.Path());
  auto found = Discover(test::Text(dir.Path()));
  ASSERT_TRUE(found.Ok()) << found.Err().Message();
  EXPECT_EQ(RelPaths(*found), (Strings{"DCIM/100MEDIA/DJI_0001.MP4", "system volume information.mov.d/keep.mov"}));
  // "D" sorts before "s", so the drone clip comes first.
  const Found& clip = found->front();
  // RelPath itself keeps the separators of the platform, unlike the list from RelPaths above.
  EXPECT_EQ(clip.RelPath, Native("DCIM/100MEDIA/DJI_0001.MP4"));
  EXPECT_EQ(clip.Root, test::Text(dir.Path()));
  EXPECT_EQ(fs::path(clip.Path), dir.Path() / "DCIM" / "100MEDIA" / "DJI_0001.MP4");
}

TEST(Discover, ClipFolderOfACardGivesBareNamesAndTheSameCardLabel) {
  test::TempDir dir;
  MakeCard(dir.Path());
  fs::path folder = dir.Path() / "DCIM" / "100MEDIA";
  auto found = Discover(test::Text(folder));
  ASSERT_TRUE(found.Ok()) << found.Err().Message();
  // Relative paths start at the chosen folder, so the same file that was
  // DCIM/100MEDIA/DJI_0001.MP4 from the card's root is now just its name.
  EXPECT_EQ(RelPaths(*found), (Strings{"DJI_0001.MP4"}));
  EXPECT_EQ(found->front().Root, test::Text(folder));
  EXPECT_EQ(fs::path(found->front().Path), folder / "DJI_0001.MP4");
  // Both ways of choosing the card name it alike: after the folder above the
  // camera folders, as this card is no volume of its own.
  EXPECT_EQ(CardLabel(test::Text(folder)), test::Text(dir.Path().filename()));
  EXPECT_EQ(CardLabel(test::Text(dir.Path())), test::Text(dir.Path().filename()));
}

TEST(Discover, SortsByRelativePathByteByByteAndPassesOverSmallClips) {
  test::TempDir dir;
  MakeFile(dir / "b.MOV", kClip);
  MakeFile(dir / "A.mov", kClip);
  MakeFile(dir / "c.mp4", 10 * 1024);
  auto found = Discover(test::Text(dir.Path()));
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(RelPaths(*found), (Strings{"A.mov", "b.MOV"}));
}

TEST(Discover, OrderIsThatOfTheRelativePathTextNotOfTheWalk) {
  // A walk meets a/b.mov before a.mov ("a" < "a.mov"), yet "." sorts before
  // the separator; and "Z" before "a".
  test::TempDir dir;
  MakeFile(dir / "a/b.mov", kClip);
  MakeFile(dir / "a.mov", kClip);
  MakeFile(dir / "Z/z.mov", kClip);
  MakeFile(dir / "a/B/c.mov", kClip);
  auto found = Discover(test::Text(dir.Path()));
  ASSERT_TRUE(found.Ok());
  // Takes the raw RelPath and not RelPaths, because the separator itself takes part in the order:
  // "." is 0x2E, "/" 0x2F and the backslash 0x5C, so a.mov comes first with either one.
  std::vector<std::string> rel;
  for (const auto& f : *found) rel.push_back(f.RelPath);
  EXPECT_TRUE(std::is_sorted(rel.begin(), rel.end()));
  EXPECT_EQ(rel, (Strings{Native("Z/z.mov"), Native("a.mov"), Native("a/B/c.mov"), Native("a/b.mov")}));
}

struct NameCase {
  std::string name;
  uintmax_t size;
  bool taken;
};

TEST(Discover, NameAndSizeRulesOfWalkedFiles) {
  const std::vector<NameCase> cases = {
      {"exact.MTS", kClip, true},           // 64 KiB is enough
      {"short.mp4", kClip - 1, false},      // one byte less is not
      {"empty.mov", 0, false},
      {"big.m2ts", 3 * kClip, true},
      {"x.M4V", kClip, true},
      {"x.mxf", kClip, true},
      {"x.AVI", kClip, true},
      {"x.mkv", kClip, true},
      {"x.mpg", kClip, true},
      {"x.MPEG", kClip, true},
      {"x.ts", kClip, true},
      {"x.3gp", kClip, true},
      {"x.WebM", kClip, true},
      {"clip.mov.part", kClip, false},      // only the last extension counts
      {"noextension", kClip, false},
      {"notes.txt", kClip, false},
      {"mov", kClip, false},
      {"._resource.mov", kClip, false},     // "._" twins are passed over whatever their size
      {".hidden.mov", kClip, true},         // a leading "." hides folders, not files
      {"kelvin.m\xE2\x84\xAAv", kClip, true},  // the Kelvin sign is an upper-case k
  };
  test::TempDir dir;
  Strings want;
  for (const auto& c : cases) {
    // The name goes through U8 because one case holds bytes outside ASCII, which must be read as
    // UTF-8 and not in the system's own encoding.
    MakeFile(dir.Path() / test::U8(c.name), c.size);
    if (c.taken) want.push_back(c.name);
  }
  // std::string compares bytes as unsigned values, which is the order Discover promises, so the
  // Kelvin sign sorts after every ASCII letter.
  std::sort(want.begin(), want.end());
  auto found = Discover(test::Text(dir.Path()));
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(RelPaths(*found), want);
}

TEST(Discover, FolderRules) {
  struct FolderCase {
    std::string folder;
    bool entered;
  };
  const std::vector<FolderCase> cases = {
      {".Trashes", false},
      {".Spotlight-V100", false},
      {"$RECYCLE.BIN", false},
      {"$recycle.bin", false},
      {"SYSTEM VOLUME INFORMATION", false},
      {"DCIM", true},
      {"Recycle", true},
      {"System Volume", true},
      {"a.b", true},
  };
  // One case per folder, so that names differing only in case can sit on
  // file systems that ignore case.
  test::TempDir dir;
  Strings want;
  for (size_t i = 0; i < cases.size(); ++i) {
    // For example "case0/.Trashes/deep/clip.mov". The clip lies one folder below the one being
    // tested, so a skipped folder must take its whole subtree with it.
    std::string rel = "case" + std::to_string(i) + "/" + cases[i].folder + "/deep/clip.mov";
    MakeFile(dir / rel, kClip);
    if (cases[i].entered) want.push_back(rel);
  }
  // With nine cases the list is in order already; the sort matters once there are more than ten,
  // as "case10" comes before "case2".
  std::sort(want.begin(), want.end());
  auto found = Discover(test::Text(dir.Path()));
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(RelPaths(*found), want);
}

TEST(Discover, AChosenFolderIsWalkedEvenWhenItsNameWouldBeSkipped) {
  test::TempDir dir;
  MakeFile(dir / ".footage/in.mov", kClip);
  // The exemption covers the chosen folder only: a dot folder inside it is still skipped.
  MakeFile(dir / ".footage/.inner/out.mov", kClip);
  auto found = Discover(test::Text(dir.Path() / ".footage"));
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(RelPaths(*found), (Strings{"in.mov"}));
}

TEST(Discover, AChosenFileIsTakenWhateverItsSizeAndName) {
  test::TempDir dir;
  // 10 KiB would be too small in a walk, and the "._" name below would be passed over there as
  // well.
  MakeFile(dir / "sub/clip.MP4", 10 * 1024);
  MakeFile(dir / "sub/._twin.mov", 4 * 1024);
  MakeFile(dir / "sub/notes.txt", kClip);

  auto clip = Discover(test::Text(dir.Path() / "sub" / "clip.MP4"));
  ASSERT_TRUE(clip.Ok());
  ASSERT_EQ(clip->size(), 1u);
  EXPECT_EQ(clip->front().RelPath, "clip.MP4");
  // For a chosen file the root is its parent folder, and the relative path is the bare name.
  EXPECT_EQ(fs::path(clip->front().Root), dir.Path() / "sub");
  EXPECT_EQ(fs::path(clip->front().Path), dir.Path() / "sub" / "clip.MP4");

  auto twin = Discover(test::Text(dir.Path() / "sub" / "._twin.mov"));
  ASSERT_TRUE(twin.Ok());
  EXPECT_EQ(RelPaths(*twin), (Strings{"._twin.mov"}));

  auto notes = Discover(test::Text(dir.Path() / "sub" / "notes.txt"));
  // The extension still counts for a chosen file, but a wrong one gives an empty list and not an
  // error, unlike a path that doesn't exist.
  ASSERT_TRUE(notes.Ok()) << notes.Err().Message();
  EXPECT_TRUE(notes->empty());
}

TEST(Discover, APathThatCantBeExaminedIsAnError) {
  test::TempDir dir;
  std::string missing = test::Text(dir.Path() / "gone" / "card");
  auto found = Discover(missing);
  ASSERT_FALSE(found.Ok());
  EXPECT_NE(found.Err().Message().find(missing), std::string::npos) << found.Err().Message();
}

TEST(Discover, AnEmptyFolderGivesNoFilesAndNoError) {
  test::TempDir dir;
  // Large enough to pass the size rule, so it is the extension that leaves it out.
  MakeFile(dir / "thumbs/THM_0001.JPG", kClip);
  auto found = Discover(test::Text(dir.Path()));
  ASSERT_TRUE(found.Ok());
  EXPECT_TRUE(found->empty());
}

// Files and folders that appear and vanish while the card is searched must
// never end the search early: every file that stays put is found each time.
TEST(Discover, FilesAndFoldersVanishingDuringTheWalkDoNotStopIt) {
  test::TempDir dir;
  Strings stable;
  for (int i = 0; i < 8; ++i) {
    // The lasting folders start with "a" and "z", on both sides of the changing "m" ones by name.
    // In a walk by name, stopping at a vanished folder would lose the "z" files.
    std::string a = "a" + std::to_string(i) + "/keep.mov";
    std::string z = "z" + std::to_string(i) + "/keep.mov";
    MakeFile(dir / a, kClip);
    MakeFile(dir / z, kClip);
    stable.push_back(a);
    stable.push_back(z);
  }
  std::sort(stable.begin(), stable.end());

  // Atomic because the churn thread writes it while the test's own thread may read it.
  std::atomic<int> churned{0};
  // Uses dir and churned by reference, so it must be declared after them. When an ASSERT below
  // returns early, the jthread is destroyed first, which asks it to stop and joins it while both
  // still exist.
  std::jthread churn([&](std::stop_token stop) {
    for (int n = 0; !stop.stop_requested(); ++n) {
      std::error_code ec;
      for (int i = 0; i < 8; ++i) {
        fs::path d = dir / ("m" + std::to_string(i));
        // Even passes build the eight folders and odd ones remove them, so a walk can meet them
        // whole, half made or half gone.
        if (n % 2 == 0) {
          fs::create_directories(d / "sub", ec);
          for (const char* f : {"x.mov", "y.mp4", "sub/w.mov"}) {
            // MakeFile may throw when a folder couldn't be made, and an exception that leaves a
            // thread's function ends the whole program. The calls with ec avoid throwing for the
            // same reason.
            try {
              MakeFile(d / f, kClip);
            } catch (const std::exception&) {
            }
          }
        } else {
          fs::remove_all(d, ec);
        }
      }
      churned.fetch_add(1);
    }
  });

  for (int round = 0; round < 200; ++round) {
    auto found = Discover(test::Text(dir.Path()));
    ASSERT_TRUE(found.Ok()) << found.Err().Message();
    Strings rel = RelPaths(*found);
    Strings kept;
    // Whether an "m" file is found depends on timing, so those are left out before comparing; the
    // rest must match exactly in every round.
    std::copy_if(rel.begin(), rel.end(), std::back_inserter(kept), [](const std::string& r) { return r[0] != 'm'; });
    ASSERT_EQ(kept, stable) << "round " << round;
    // Checked on the full list, so files that come and go have to be in order too.
    ASSERT_TRUE(std::is_sorted(rel.begin(), rel.end()));
  }
  churn.request_stop();
  churn.join();
  // Without one finished pass the rounds may have walked a folder at rest and shown nothing. After
  // join the count no longer changes.
  EXPECT_GT(churned.load(), 0);
}

}  // namespace
}  // namespace torvan
