#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/platform/platform.h"
#include "support.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using wintest::ReadWhole;
using wintest::TempFolder;

TEST(OutputWindows, OwnerOnlyFileIsCreatedPrivateOrTruncated) {
  TempFolder dir;
  fs::path part = dir.Path() / L"result-ÄB12.zip.part";
  ASSERT_GT(wintest::WhoMayAccess(dir.Path()).Others, 0) << "the test folder should let others in";
  auto file = platform::CreateOwnerOnlyFile(part);
  ASSERT_TRUE(file.Ok()) << file.Err().Message();
  EXPECT_EQ(file->Path(), part);
  ASSERT_FALSE(file->Write("new "));
  ASSERT_FALSE(file->Write(std::string(100000, 'z')));
  ASSERT_FALSE(file->Close());
  EXPECT_FALSE(file->IsOpen());
  EXPECT_FALSE(file->Close());  // closing again is nothing
  EXPECT_TRUE(file->Write("late"));
  EXPECT_EQ(ReadWhole(part), "new " + std::string(100000, 'z'));
  auto holders = wintest::WhoMayAccess(part);
  EXPECT_GE(holders.User, 1);
  EXPECT_EQ(holders.Others, 0);

  // An existing file is truncated. (That its access list is made private as
  // well shows only on Windows: Wine keeps the permissions of an existing
  // file in its Unix mode.)
  wintest::WriteWhole(part, "old contents, longer than the new");
  auto again = platform::CreateOwnerOnlyFile(part);
  ASSERT_TRUE(again.Ok()) << again.Err().Message();
  ASSERT_FALSE(again->Write("new"));
  ASSERT_FALSE(again->Close());
  EXPECT_EQ(ReadWhole(part), "new");

  auto missingFolder = platform::CreateOwnerOnlyFile(dir.Path() / L"no such folder" / L"x.part");
  ASSERT_FALSE(missingFolder.Ok());
  EXPECT_NE(missingFolder.Err().Message().find("could not create"), std::string::npos);
}

TEST(OutputWindows, MovedFileKeepsItsHandle) {
  TempFolder dir;
  auto a = platform::CreateOwnerOnlyFile(dir.Path() / L"a");
  ASSERT_TRUE(a.Ok());
  platform::OutputFile moved = std::move(*a);
  EXPECT_FALSE(a->IsOpen());
  ASSERT_TRUE(moved.IsOpen());
  ASSERT_FALSE(moved.Write("a"));
  platform::OutputFile other;
  other = std::move(moved);
  ASSERT_FALSE(other.Write("b"));
  ASSERT_FALSE(other.Close());
  EXPECT_EQ(ReadWhole(dir.Path() / L"a"), "ab");
}

TEST(OutputWindows, FileBelowAFolderWithTheFoldersItNeeds) {
  TempFolder dir;
  auto file = platform::CreateFileBelow(dir.Path(), L"Timelines/Résolve — v1\\cut.xml");
  ASSERT_TRUE(file.Ok()) << file.Err().Message();
  EXPECT_EQ(file->Path(), dir.Path() / L"Timelines" / L"Résolve — v1" / L"cut.xml");
  ASSERT_FALSE(file->Write("<xml/>"));
  ASSERT_FALSE(file->Close());
  EXPECT_EQ(ReadWhole(dir.Path() / L"Timelines" / L"Résolve — v1" / L"cut.xml"), "<xml/>");

  // What stood there before, even read-only, is replaced by a new file.
  fs::path old = dir.Path() / L"script.txt";
  wintest::WriteWhole(old, "previous and longer");
  ASSERT_TRUE(::SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_READONLY));
  auto again = platform::CreateFileBelow(dir.Path(), L"script.txt");
  ASSERT_TRUE(again.Ok()) << again.Err().Message();
  ASSERT_FALSE(again->Write("new"));
  ASSERT_FALSE(again->Close());
  EXPECT_EQ(ReadWhole(old), "new");
  // Nothing is left behind but the file.
  std::vector<std::wstring> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().native());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Timelines", L"script.txt"}));
}

TEST(OutputWindows, NamesThatLeaveTheFolderAreRefused) {
  TempFolder dir;
  fs::path inside = dir.Path() / L"inside";
  ASSERT_TRUE(::CreateDirectoryW(inside.c_str(), nullptr));
  for (const wchar_t* name : {L"..\\escape.txt", L"a\\..\\..\\escape.txt", L"\\escape.txt", L"C:escape.txt",
                              L"C:\\escape.txt", L"\\\\server\\share\\x", L"file.txt:stream", L"", L"."}) {
    auto r = platform::CreateFileBelow(inside, name);
    EXPECT_FALSE(r.Ok()) << wintest::U8(name);
  }
  EXPECT_FALSE(wintest::Exists(dir.Path() / L"escape.txt"));
}

TEST(OutputWindows, WhatIsInTheWayIsAnError) {
  TempFolder dir;
  // A file where a folder of the path should be.
  wintest::WriteWhole(dir.Path() / L"Timelines", "x");
  auto r = platform::CreateFileBelow(dir.Path(), L"Timelines\\cut.xml");
  ASSERT_FALSE(r.Ok());
  EXPECT_NE(r.Err().Message().find("not a folder"), std::string::npos) << r.Err().Message();
  // A real folder where the file should be stays.
  ASSERT_TRUE(::CreateDirectoryW((dir.Path() / L"cut.xml").c_str(), nullptr));
  EXPECT_FALSE(platform::CreateFileBelow(dir.Path(), L"cut.xml").Ok());
  EXPECT_TRUE(fs::is_directory(dir.Path() / L"cut.xml"));
  // The folder itself must exist.
  EXPECT_FALSE(platform::CreateFileBelow(dir.Path() / L"missing", L"x.txt").Ok());
}

// T:\links (set up by wine_setup.sh for each run) holds links planted inside
// the folder that point out of it, to T:\outside.
TEST(OutputWindows, PlantedLinksLeadNowhere) {
  const fs::path root = L"T:\\links";
  const fs::path outside = L"T:\\outside";
  ASSERT_EQ(ReadWhole(outside / L"victim.txt"), "untouched") << "wine_setup.sh did not run";

  auto through = platform::CreateFileBelow(root, L"escape\\victim.txt");
  ASSERT_FALSE(through.Ok());
  EXPECT_NE(through.Err().Message().find("not a folder"), std::string::npos) << through.Err().Message();

  auto overLink = platform::CreateFileBelow(root, L"leaf.txt");
  ASSERT_TRUE(overLink.Ok()) << overLink.Err().Message();
  ASSERT_FALSE(overLink->Write("new"));
  ASSERT_FALSE(overLink->Close());
  EXPECT_EQ(ReadWhole(root / L"leaf.txt"), "new");
  EXPECT_EQ(ReadWhole(outside / L"victim.txt"), "untouched");
  // (A link to a folder where the file should be is taken away before the
  // file takes its name; Wine removes such a link's target instead, so that
  // shows only on Windows.)
}

}  // namespace
}  // namespace torvan
