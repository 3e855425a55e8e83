// Linux: folders the user may not read, links, the mount table and a real
// mounted "card".
#include <gtest/gtest.h>

#include <grp.h>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/footage/card_label.h"
#include "core/footage/discovery.h"
#include "core/platform/platform.h"
#include "footage/fixtures.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using test::MakeFile;
using test::RelPaths;
using test::Text;
using Strings = std::vector<std::string>;

constexpr uintmax_t kClip = 64 * 1024;

// Runs `fn` in a child process without the right to read other users'
// folders (root sheds its identity for "nobody") and returns what it wrote.
std::string RunUnprivileged(const std::function<std::string()>& fn) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::string out;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      out = "could not drop privileges";
    } else {
      out = fn();
    }
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = write(pipefd[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

std::string Joined(const Strings& list) {
  std::string out;
  for (const auto& s : list) out += s + "\n";
  return out;
}

TEST(DiscoverPosix, UnreadableFoldersArePassedOverButAnUnreadableChoiceIsAnError) {
  test::TempDir dir;
  MakeFile(dir / "a/first.mov", kClip);
  MakeFile(dir / "locked/inside.mov", kClip);
  MakeFile(dir / "shut/inside.mov", kClip);
  MakeFile(dir / "z/last.mov", kClip);
  // The walk must get in, so everything is open to all but two folders.
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(dir.Path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(dir / "locked", fs::perms::none);                              // can't be listed
  fs::permissions(dir / "shut", fs::perms::owner_all | fs::perms::others_read);  // listed, not entered

  std::string walked = RunUnprivileged([&] {
    auto found = Discover(Text(dir.Path()));
    return found.Ok() ? Joined(RelPaths(*found)) : "error: " + found.Err().Message();
  });
  // What "shut" lists can't be examined: a clip whose size can't be read is
  // taken (identifying it later reports the failure).
  EXPECT_EQ(walked, Joined({"a/first.mov", "shut/inside.mov", "z/last.mov"}));

  std::string chosen = RunUnprivileged([&] {
    auto found = Discover(Text(dir / "locked"));
    return found.Ok() ? "found " + std::to_string(found->size()) : "error: " + found.Err().Message();
  });
  EXPECT_TRUE(chosen.starts_with("error: ")) << chosen;
  EXPECT_NE(chosen.find(Text(dir / "locked")), std::string::npos) << chosen;

  fs::permissions(dir / "locked", fs::perms::owner_all);
  fs::permissions(dir / "shut", fs::perms::owner_all);
}

TEST(DiscoverPosix, LinksToFoldersAreNotFollowedLinksToFilesAre) {
  test::TempDir dir;
  MakeFile(dir / "elsewhere/far.mov", kClip);
  MakeFile(dir / "elsewhere/small.mov", 100);
  MakeFile(dir / "card/real.mov", kClip);
  fs::create_directory_symlink(dir / "elsewhere", dir / "card/linked");
  fs::create_symlink(dir / "elsewhere/far.mov", dir / "card/alias.mov");
  fs::create_symlink(dir / "elsewhere/small.mov", dir / "card/tiny.mov");
  fs::create_symlink(dir / "nowhere.mov", dir / "card/dangling.mov");
  auto found = Discover(Text(dir / "card"));
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(RelPaths(*found), (Strings{"alias.mov", "real.mov"}));

  // A chosen link to a folder is followed: it is what the user chose.
  auto chosen = Discover(Text(dir / "card/linked"));
  ASSERT_TRUE(chosen.Ok());
  EXPECT_EQ(RelPaths(*chosen), (Strings{"far.mov"}));
}

TEST(DiscoverPosix, PipesAndOtherSpecialFilesAreNeverTaken) {
  test::TempDir dir;
  MakeFile(dir / "real.mov", kClip);
  ASSERT_EQ(mkfifo(Text(dir / "pipe.mov").c_str(), 0600), 0);
  auto found = Discover(Text(dir.Path()));
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(RelPaths(*found), (Strings{"real.mov"}));
}

TEST(MountTable, ReadsPointsAndSourcesWithEscapes) {
  const std::string text =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "90 29 8:17 / /media/user/EOS\\040DIGITAL rw,nosuid shared:5 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
      "91 29 8:33 / /media/user/back\\134slash rw - exfat /dev/disk\\040x rw\n"
      "garbage\n"
      "\n"
      "92 29 0:50 / /mnt/tab\\011here rw - tmpfs none rw";
  auto mounts = platform::ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[0].Point.string(), "/proc");
  EXPECT_EQ(mounts[0].Source, "proc");
  EXPECT_EQ(mounts[1].Point.string(), "/mnt2");
  EXPECT_EQ(mounts[1].Source, "/dev/root");
  EXPECT_EQ(mounts[2].Point.string(), "/media/user/EOS DIGITAL");
  EXPECT_EQ(mounts[2].Source, "/dev/sdb1");
  EXPECT_EQ(mounts[3].Point.string(), "/media/user/back\\slash");
  EXPECT_EQ(mounts[3].Source, "/dev/disk x");
  EXPECT_EQ(mounts[4].Point.string(), "/mnt/tab\there");
  EXPECT_EQ(mounts[4].Source, "none");
}

TEST(MountTable, ThisSystemsTableHoldsTheRoot) {
  auto points = platform::MountPoints();
  EXPECT_NE(std::find(points.begin(), points.end(), fs::path("/")), points.end());
}

TEST(MountTable, LabelsComeFromTheLinksThatLeadToTheMountedDevice) {
  test::TempDir dir;
  MakeFile(dir / "dev/sdb1", 1);
  MakeFile(dir / "dev/sdc1", 1);
  MakeFile(dir / "dev/sdd1", 1);
  fs::create_directories(dir / "by-label");
  fs::create_symlink("../dev/sdb1", dir / "by-label/EOS\\x20DIGITAL");
  fs::create_symlink("../dev/sdc1", dir / "by-label/OTHER");
  fs::create_symlink("../dev/sdd1", dir / "by-label/A\\x2fB");
  std::vector<platform::MountEntry> mounts = {
      {"/media/u/card", Text(dir / "dev/sdb1")},
      {"/media/u/other", Text(dir / "dev/sdc1")},
      {"/media/u/slash", Text(dir / "dev/../dev/sdd1")},
      {"/media/u/tmp", "tmpfs"},
      {"/media/u/stacked", Text(dir / "dev/sdb1")},
      {"/media/u/stacked", Text(dir / "dev/sdc1")},
  };
  auto label = [&](const std::string& point) { return platform::MountLabel(point, mounts, dir / "by-label"); };
  EXPECT_EQ(label("/media/u/card"), "EOS DIGITAL");
  EXPECT_EQ(label("/media/u/card/"), "EOS DIGITAL");
  EXPECT_EQ(label("/media/u/other"), "OTHER");
  EXPECT_EQ(label("/media/u/slash"), "A/B");
  EXPECT_EQ(label("/media/u/tmp"), "");
  EXPECT_EQ(label("/media/u/stacked"), "OTHER");  // the last mount hides the first
  EXPECT_EQ(label("/media/u/card/DCIM"), "");     // not a mount
  EXPECT_EQ(platform::MountLabel("/media/u/card", mounts, dir / "no-such-folder"), "");
}

// A real file system mounted like a card. Mounting needs privileges the test
// may not have; it is skipped then.
class MountedCard : public ::testing::Test {
 protected:
  void SetUp() override {
    point_ = dir_ / "EOS DIGITAL";
    fs::create_directories(point_);
    if (mount("none", point_.c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "can't mount a file system here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
  }
  test::TempDir dir_;
  fs::path point_;
  bool mounted_ = false;
};

TEST_F(MountedCard, BehavesLikeAWindowsCard) {
  MakeFile(point_ / "DCIM/100CANON/IMG_0001.MOV", kClip);
  MakeFile(point_ / "DCIM/100MEDIA/DJI_0001.MP4", kClip);
  MakeFile(point_ / ".Trashes/x.mov", kClip);
  auto points = platform::MountPoints();
  EXPECT_NE(std::find(points.begin(), points.end(), point_), points.end());

  // No label on this file system: "Card " and the mount folder's name.
  EXPECT_EQ(CardLabel(Text(point_)), "Card EOS DIGITAL");
  EXPECT_EQ(CardLabel(Text(point_ / "DCIM")), "Card EOS DIGITAL");
  EXPECT_EQ(CardLabel(Text(point_ / "DCIM/100MEDIA")), "Card EOS DIGITAL");
  EXPECT_EQ(CardLabel(Text(point_ / "DCIM/100MEDIA/DJI_0001.MP4")), "Card EOS DIGITAL");
  EXPECT_EQ(CardLabel(Text(point_ / "DCIM/100CANON")), "100CANON");
  // The folder that holds the mount is no part of the card.
  EXPECT_EQ(CardLabel(Text(dir_.Path())), Text(dir_.Path().filename()));

  auto found = Discover(Text(point_));
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(RelPaths(*found), (Strings{"DCIM/100CANON/IMG_0001.MOV", "DCIM/100MEDIA/DJI_0001.MP4"}));
}

// A file whose name is not UTF-8 (a card written by a system in another
// encoding) could not be named again after a restart: the queue file keeps
// text only. It is refused when added, with its reason, and the others go in.
TEST(AddPosix, RefusesAFileWhoseNameIsNotUtf8) {
  test::TempDir dir;
  fs::path footage = dir / "Day 1";
  test::MakeFile(footage / "good.mov", 64 * 1024, "good clip");
  test::MakeFile(footage / fs::path(std::string("caf\xE9.mov")), 64 * 1024, "latin-1 name");
  auto found = Discover(test::Text(footage));
  ASSERT_TRUE(found.Ok()) << found.Err().Message();
  ASSERT_EQ(found->size(), 2u);
  fs::create_directories(dir / "data");
  auto queue = LoadQueue(dir / "data");
  AddResult r = Add(*queue, *found, "Day 1", 42, "Your film");
  EXPECT_EQ(r.Count, 1);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_NE(r.Errors[0].Message().find("rename the file"), std::string::npos) << r.Errors[0].Message();
  auto items = LoadQueue(dir / "data")->Snapshot();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].RelPath, "good.mov");
}

}  // namespace
}  // namespace torvan
