/*
 * These tests run the platform file calls against real folders: path lengthening, synced writes,
 * replacement, folder creation and who may access the results, then the queue's save and load in a
 * non-ASCII folder. Most follow one path: write a temporary file beside the target, replace the
 * target with it, then read the target back. An Error converts to true on failure, so ASSERT_FALSE
 * around a call means it succeeded. Each test that touches the disk works in its own TempFolder
 * and shares no state with the others.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/platform/platform.h"
#include "core/platform/windows_util.h"
#include "core/store/queue.h"
#include "support.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using wintest::ReadWhole;
using wintest::TempFolder;

// A folder below `base` whose path is well over MAX_PATH (260) characters,
// with non-ASCII names on the way.
fs::path LongFolder(const fs::path& base) {
  fs::path p = base / L"Ünïcödé — ’日本’";
  // Each segment is 36 characters plus a separator, so the ten add 370 and pass 260 however short
  // `base` is.
  for (int i = 0; i < 10; ++i) p /= L"segment-" + std::to_wstring(i) + L"-abcdefghijklmnopqrstuvwxyz";
  return p;
}

TEST(FilesWindows, LongPathForms) {
  wchar_t cwd[4096];
  std::wstring here(cwd, ::GetCurrentDirectoryW(4096, cwd));
  // At a drive root the current directory ends in a backslash, which would double up with the one
  // the relative case adds.
  if (here.back() == L'\\') here.pop_back();
  struct Case {
    std::wstring in, out;
  };
  // In order: slashes turn and ".." folds away; "." goes but a trailing separator stays; a share
  // gets the UNC form; a path already prefixed passes through untouched, ".." included; a relative
  // path is joined to the current directory.
  const Case cases[] = {
      {L"C:\\a\\..\\b/c", L"\\\\?\\C:\\b\\c"},
      {L"C:/x/./y/", L"\\\\?\\C:\\x\\y\\"},
      {L"\\\\server\\share\\clips\\a.mov", L"\\\\?\\UNC\\server\\share\\clips\\a.mov"},
      {L"\\\\?\\C:\\kept\\..\\as is", L"\\\\?\\C:\\kept\\..\\as is"},
      {L"rel\\x", L"\\\\?\\" + here + L"\\rel\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::win::LongPath(c.in), c.out) << wintest::U8(c.in);
}

TEST(FilesWindows, WriteThenReplaceAnExistingFile) {
  TempFolder dir;
  fs::path target = dir.Path() / L"queue.json";
  fs::path tmp = dir.Path() / L"queue.json.tmp";
  // Longer than "new", so any old bytes left behind would show in the comparison.
  wintest::WriteWhole(target, "old contents that are longer");
  ASSERT_FALSE(platform::WriteFileSynced(tmp, "new"));
  ASSERT_FALSE(platform::ReplaceFile(tmp, target));
  EXPECT_EQ(ReadWhole(target), "new");
  EXPECT_FALSE(wintest::Exists(tmp));
  // Writing again truncates.
  ASSERT_FALSE(platform::WriteFileSynced(target, "x"));
  EXPECT_EQ(ReadWhole(target), "x");
}

TEST(FilesWindows, ReplaceWaitsForABriefHolder) {
  TempFolder dir;
  fs::path target = dir.Path() / L"session.bin";
  fs::path tmp = dir.Path() / L"session.bin.tmp";
  wintest::WriteWhole(target, "old");
  ASSERT_FALSE(platform::WriteFileSynced(tmp, "new"));
  // Opened as a scanner would: reading, without letting it be deleted or
  // replaced, for a moment.
  HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The replacement below starts while the handle is still open, so it can succeed only by lasting
  // out these 150 ms.
  std::thread release([held] {
    ::Sleep(150);
    ::CloseHandle(held);
  });
  Error err = platform::ReplaceFile(tmp, target);
  // Join before asserting: a failed ASSERT returns at once, and destroying a joinable thread ends
  // the process.
  release.join();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadWhole(target), "new");
}

TEST(FilesWindows, ReplaceGivesUpOnAHolderThatStaysAndKeepsBothFiles) {
  TempFolder dir;
  fs::path target = dir.Path() / L"queue.json";
  fs::path tmp = dir.Path() / L"queue.json.tmp";
  wintest::WriteWhole(target, "old");
  ASSERT_FALSE(platform::WriteFileSynced(tmp, "new"));
  HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Error err = platform::ReplaceFile(tmp, target);
  ::CloseHandle(held);
  // The handle is closed by now, so a failed assertion leaves none open.
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("could not replace"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadWhole(target), "old");
  EXPECT_EQ(ReadWhole(tmp), "new");
}

TEST(FilesWindows, LongAndNonAsciiPaths) {
  TempFolder dir;
  fs::path folder = LongFolder(dir.Path());
  ASSERT_GT(folder.native().size(), 300u);
  ASSERT_FALSE(platform::MakeOwnerOnlyDirs(folder / L"proxies"));
  EXPECT_TRUE(wintest::Exists(folder / L"proxies"));
  fs::path target = folder / L"queue — ü.json";
  ASSERT_FALSE(platform::WriteFileSynced(fs::path(target.native() + L".tmp"), "first"));
  // The first round has no target to replace; the second replaces an existing file.
  ASSERT_FALSE(platform::ReplaceFile(fs::path(target.native() + L".tmp"), target));
  ASSERT_FALSE(platform::WriteFileSynced(fs::path(target.native() + L".tmp"), "second"));
  ASSERT_FALSE(platform::ReplaceFile(fs::path(target.native() + L".tmp"), target));
  EXPECT_EQ(ReadWhole(target), "second");
  // Making what exists is no error.
  EXPECT_FALSE(platform::MakeOwnerOnlyDirs(folder));
  // A file where a folder should be is.
  wintest::WriteWhole(folder / L"file", "x");
  EXPECT_TRUE(platform::MakeOwnerOnlyDirs(folder / L"file" / L"below"));
}

TEST(FilesWindows, NewFoldersAndFilesAreTheUsersAlone) {
  TempFolder dir;
  fs::path folder = dir.Path() / L"Torvan" / L"Dedud Cut";
  ASSERT_FALSE(platform::MakeOwnerOnlyDirs(folder));
  fs::path file = folder / L"session.bin";
  ASSERT_FALSE(platform::WriteFileSynced(file, "x"));
  // The intermediate folder is checked too, since the same call created it.
  for (const fs::path& p : {dir.Path() / L"Torvan", folder, file}) {
    auto holders = wintest::WhoMayAccess(p);
    ASSERT_TRUE(holders.Read) << wintest::U8(p.native());
    EXPECT_GE(holders.User, 1) << wintest::U8(p.native());
    EXPECT_EQ(holders.Others, 0) << wintest::U8(p.native());
  }
}

TEST(QueueWindows, SavesAndLoadsInANonAsciiFolder) {
  TempFolder dir;
  fs::path folder = dir.Path() / L"Zoë’s — 日本";
  ASSERT_FALSE(platform::MakeOwnerOnlyDirs(folder));
  // Nothing has been saved here yet, and loading must still give a usable queue.
  auto q = LoadQueue(folder);
  q->Update([&] {
    auto item = std::make_shared<Item>();
    item->ID = std::string(40, 'a');
    item->Path = "E:\\DCIM\\100MEDIA\\Clip — ü.MP4";
    item->Status = "Waiting";
    q->Items.push_back(item);
  });
  ASSERT_FALSE(q->Save());
  ASSERT_FALSE(q->Save());  // the second save replaces the first file
  auto again = LoadQueue(folder);
  auto items = again->Snapshot();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Path, "E:\\DCIM\\100MEDIA\\Clip — ü.MP4");
  EXPECT_FALSE(wintest::Exists(folder / L"queue.json.tmp"));
}

}  // namespace
}  // namespace torvan
