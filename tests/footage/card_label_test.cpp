#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/footage/card_label.h"
#include "core/footage/discovery.h"
#include "footage/fixtures.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;

struct LabelCase {
  std::string path;
  std::string want;
};

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A Windows machine as far as naming cards goes: drive E is a camera card
// whose label is padded with spaces, F a card without a label, D a fixed disk,
// \\nas\footage a labelled share. Drive letters ignore case, like the system.
struct WindowsStandIn {
  std::map<std::string, std::string> labels = {
      {"E:\\", "  A7S III  "}, {"F:\\", ""}, {"D:\\", "DATA"}, {"\\\\NAS\\FOOTAGE\\", "NAS"}};
  std::set<std::string> files = {"E:\\PRIVATE\\M4ROOT\\CLIP\\C0001.MP4", "D:\\CLIP.MOV", "D:\\SHOOTS\\DAY 1\\A.MOV"};
  std::vector<std::string> asked;

  CardSystem System() {
    CardSystem sys;
    sys.VolumeLabel = [this](const std::string& root) {
      asked.push_back(root);
      auto it = labels.find(Upper(root));
      return it == labels.end() ? std::string() : it->second;
    };
    sys.IsFile = [this](const std::string& p) { return files.count(Upper(p)) > 0; };
    return sys;
  }
};

TEST(CardLabelWindows, WorkedExamplesAndPathForms) {
  const std::vector<LabelCase> cases = {
      // Camera folders climb to the drive root and take its label.
      {"E:\\PRIVATE\\M4ROOT\\CLIP", "A7S III"},
      {"E:\\PRIVATE\\M4ROOT\\CLIP\\C0001.MP4", "A7S III"},
      {"E:\\DCIM\\100MEDIA", "A7S III"},
      {"E:\\DCIM\\100_PANA", "A7S III"},
      {"E:\\DCIM\\123_PANA", "A7S III"},
      {"E:\\AVCHD\\BDMV\\STREAM", "A7S III"},
      {"E:\\XDROOT\\Clip", "A7S III"},
      {"e:\\private\\m4root", "A7S III"},
      // A camera's own numbered folder is a name of the user's card.
      {"E:\\DCIM\\100CANON", "100CANON"},
      {"D:\\Shoots\\Day 1", "Day 1"},
      {"D:\\Shoots\\Day 1\\a.mov", "Day 1"},
      {"D:\\Shoots\\Day 1\\PRIVATE\\M4ROOT", "Day 1"},
      {"D:\\Shoots\\DCIM.old", "DCIM.old"},
      {"D:\\Media Files", "Media Files"},
      // Names ending in MEDIA count as camera folders, whatever else they are.
      {"D:\\Social Media", "DATA"},
      {"D:\\Multimedia", "DATA"},
      // Drive roots, with and without a separator.
      {"E:\\", "A7S III"},
      {"E:", "A7S III"},
      {"D:\\clip.mov", "DATA"},
      {"F:\\", "Card F"},
      {"F:", "Card F"},
      {"F:\\DCIM\\100MEDIA", "Card F"},
      {"G:\\DCIM", "Card G"},
      // Separators, doubled separators, "." and ".." are evened out first.
      {"e:/dcim/100media/", "A7S III"},
      {"E:\\\\DCIM\\.\\100MEDIA\\..\\100MEDIA\\\\", "A7S III"},
      {"D:\\Shoots\\Day 1\\..\\Day 2", "Day 2"},
      {"E:\\..\\DCIM", "A7S III"},
      // Shares.
      {"\\\\nas\\footage", "NAS"},
      {"\\\\nas\\footage\\", "NAS"},
      {"\\\\nas\\footage\\DCIM\\100MEDIA", "NAS"},
      {"\\\\nas\\footage\\Trip", "Trip"},
      {"//nas/footage/Trip/", "Trip"},
      {"\\\\nas\\other\\DCIM", "Card \\\\nas\\other"},
  };
  for (const auto& c : cases) {
    WindowsStandIn machine;
    EXPECT_EQ(CardLabelWindows(c.path, machine.System()), c.want) << c.path;
  }
}

TEST(CardLabelWindows, AsksForTheRootWithItsSeparator) {
  WindowsStandIn machine;
  CardSystem sys = machine.System();
  EXPECT_EQ(CardLabelWindows("E:\\DCIM\\100MEDIA", sys), "A7S III");
  EXPECT_EQ(CardLabelWindows("\\\\nas\\footage\\DCIM", sys), "NAS");
  EXPECT_EQ(machine.asked, (std::vector<std::string>{"E:\\", "\\\\nas\\footage\\"}));
  // A folder of the user's own asks the system nothing about volumes.
  machine.asked.clear();
  EXPECT_EQ(CardLabelWindows("D:\\Shoots\\Day 1", sys), "Day 1");
  EXPECT_TRUE(machine.asked.empty());
}

TEST(CardLabelWindows, ALabelOfOnlySpacesFallsBackToTheDriveLetter) {
  WindowsStandIn machine;
  machine.labels["H:\\"] = " \t ";
  EXPECT_EQ(CardLabelWindows("H:\\DCIM", machine.System()), "Card H");
}

// A Linux machine: a labelled card, an unlabelled one, a network mount.
CardSystem LinuxStandIn() {
  CardSystem sys;
  sys.Mounts = {"/", "/media/user/EOS_DIGITAL", "/media/user/NO LABEL", "/mnt/nas/"};
  sys.VolumeLabel = [](const std::string& root) {
    return root == "/media/user/EOS_DIGITAL" ? std::string("EOS_DIGITAL ") : std::string();
  };
  sys.IsFile = [](const std::string& p) {
    return p == "/media/user/NO LABEL/PRIVATE/M4ROOT/CLIP/C0001.MP4" || p == "/mnt/nas/clip.mov" ||
           p == "/home/u/Shoots/Day 1/a.mov";
  };
  return sys;
}

TEST(CardLabelPosix, MountRootsPlayThePartOfDriveRoots) {
  const std::vector<LabelCase> cases = {
      {"/media/user/EOS_DIGITAL/DCIM/100CANON", "100CANON"},
      {"/media/user/EOS_DIGITAL/DCIM", "EOS_DIGITAL"},
      {"/media/user/EOS_DIGITAL/DCIM/100MEDIA", "EOS_DIGITAL"},
      {"/media/user/EOS_DIGITAL/", "EOS_DIGITAL"},
      {"/media/user/NO LABEL/DCIM/100MEDIA", "Card NO LABEL"},
      {"/media/user/NO LABEL/PRIVATE/M4ROOT/CLIP/C0001.MP4", "Card NO LABEL"},
      {"/media/user/NO LABEL", "Card NO LABEL"},
      {"/mnt/nas/clip.mov", "Card nas"},
      {"/mnt/nas/DCIM", "Card nas"},
      {"/home/u/Shoots/Day 1", "Day 1"},
      {"/home/u/Shoots/Day 1/a.mov", "Day 1"},
      {"/home/u/Social Media", "u"},
      {"//media//user/EOS_DIGITAL/./DCIM/", "EOS_DIGITAL"},
      {"/media/user/EOS_DIGITAL/../NO LABEL/DCIM", "Card NO LABEL"},
      // A name that merely starts like a mount folder is no mount.
      {"/media/user/EOS_DIGITAL_2/DCIM", "EOS_DIGITAL_2"},
      {"/DCIM/100MEDIA", "Card /"},
      {"/", "Card /"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardLabelPosix(c.path, LinuxStandIn()), c.want) << c.path;
  }
}

// The real thing on this machine's own folders (none of them a mount).
TEST(CardLabel, FoldersOfThisMachine) {
  test::TempDir dir;
  test::MakeFile(dir / "Shoots/Day 1/a.mov", 1024);
  test::MakeFile(dir / "card/DCIM/100MEDIA/DJI_0001.MP4", 1024);
  test::MakeFile(dir / "card/DCIM/100CANON/IMG_0001.MOV", 1024);
  auto label = [&](const std::string& rel) { return CardLabel(test::Text(dir.Path() / test::U8(rel))); };
  EXPECT_EQ(label("Shoots/Day 1"), "Day 1");
  EXPECT_EQ(label("Shoots/Day 1/a.mov"), "Day 1");
  EXPECT_EQ(label("card/DCIM/100MEDIA"), "card");
  EXPECT_EQ(label("card/DCIM/100MEDIA/DJI_0001.MP4"), "card");
  EXPECT_EQ(label("card/DCIM/100CANON/IMG_0001.MOV"), "100CANON");
  EXPECT_EQ(label("card/DCIM/100CANON/gone.mov"), "gone.mov");  // can't be examined: taken as a folder
}

}  // namespace
}  // namespace torvan
