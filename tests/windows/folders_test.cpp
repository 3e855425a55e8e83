/*
 * Checks on a real Windows system where the app keeps its data, which system folders the platform
 * layer reports, how it looks up programs, and what it refuses to open. The tests lay out files
 * and environment variables first, call the platform function, and compare its answer with a path
 * worked out by hand. Environment and working folder are shared by the whole process, so they are
 * changed only for the length of a test.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include "core/platform/platform.h"
#include "core/store/queue.h"
#include "support.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using wintest::EnvOverride;
using wintest::TempFolder;

std::wstring Env(const wchar_t* name) {
  wchar_t buf[32768];
  // The call returns 0 for an unset variable and the needed size when the buffer is too small.
  // Both become an empty string, so callers can't tell unset from empty.
  DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return std::wstring(buf, n < 32768 ? n : 0);
}

TEST(FoldersWindows, DataFolderUnderLocalAppData) {
  TempFolder dir;
  fs::path local = dir.Path() / L"Lokal — Zoë 日本";
  EnvOverride env(L"LOCALAPPDATA", local.native());
  fs::path data = AppDataDir("Dedud Cut");
  EXPECT_EQ(data, local / L"Torvan" / L"Dedud Cut");
  // The test never makes this folder, so AppDataDir must have created it and its parents.
  EXPECT_TRUE(wintest::Exists(data / L"proxies"));
}

TEST(FoldersWindows, DataFolderWithoutLocalAppDataIsUnderTheRoamingFolder) {
  std::wstring roaming = Env(L"APPDATA");
  ASSERT_FALSE(roaming.empty());
  // An empty value and a missing one must both lead to the fallback.
  for (std::optional<std::wstring> value : {std::optional<std::wstring>(L""), std::optional<std::wstring>()}) {
    EnvOverride env(L"LOCALAPPDATA", value);
    // This folder lands in the user's real roaming folder, so the process id keeps it apart from
    // other runs.
    std::string name = "Dedud Cut test " + std::to_string(::GetCurrentProcessId());
    fs::path data = AppDataDir(name);
    // Compares the folders themselves, not their spelling.
    EXPECT_TRUE(fs::equivalent(data.parent_path().parent_path(), fs::path(roaming))) << wintest::U8(data.native());
    EXPECT_EQ(data.filename().native(), wintest::W(name));
    EXPECT_TRUE(wintest::Exists(data / L"proxies"));
    ::RemoveDirectoryW((data / L"proxies").c_str());
    ::RemoveDirectoryW(data.c_str());
  }
}

TEST(FoldersWindows, SystemFolders) {
  fs::path temp = platform::TempDir();
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_NE(temp.native().back(), L'\\');

  auto home = platform::HomeDir();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(fs::equivalent(*home, fs::path(Env(L"USERPROFILE"))));

  EXPECT_TRUE(wintest::Exists(platform::ExecutableDir() / L"windows_test.exe"));
  EXPECT_EQ(platform::ExecutableSuffix(), ".exe");

  TempFolder dir;
  fs::path local = dir.Path() / L"ü";
  EnvOverride env(L"TVCL_TEST_PATH", local.native());
  EXPECT_EQ(platform::EnvPath("TVCL_TEST_PATH"), local);
  EXPECT_EQ(platform::EnvPath("TVCL_TEST_UNSET_VARIABLE"), fs::path());
}

TEST(FoldersWindows, SearchPathFindsProgramsOnly) {
  TempFolder dir;
  fs::path batchOnly = dir.Path() / L"batch only";
  fs::path programs = dir.Path() / L"programs — ü";
  ASSERT_TRUE(::CreateDirectoryW(batchOnly.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(programs.c_str(), nullptr));
  // The batch files stand in an earlier PATH entry than the real program, so a lookup that
  // accepted them would stop here.
  wintest::WriteWhole(batchOnly / L"tool.bat", "@echo off\r\n");
  wintest::WriteWhole(batchOnly / L"tool.cmd", "@echo off\r\n");
  ASSERT_TRUE(::CreateDirectoryW((batchOnly / L"tool.exe").c_str(), nullptr));  // a folder, not a program
  wintest::WriteWhole(programs / L"tool.exe", "MZ");
  // A relative entry would let the working folder choose the program.
  ASSERT_TRUE(::CreateDirectoryW((dir.Path() / L"relative").c_str(), nullptr));
  wintest::WriteWhole(dir.Path() / L"relative" / L"tool.exe", "MZ");
  wchar_t cwd[4096];
  DWORD cwdLength = ::GetCurrentDirectoryW(4096, cwd);
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.Path().c_str()));

  // The quotes around the last entry must be taken off before it can match.
  EnvOverride path(L"PATH", L"relative;" + batchOnly.native() + L";\"" + programs.native() + L"\"");
  EnvOverride ext(L"PATHEXT", L".BAT;.CMD;.EXE");
  // The extension comes from PATHEXT, in its letter case.
  EXPECT_EQ(platform::FindOnSearchPath("tool"), programs / L"tool.EXE");
  // With an extension given, the name keeps its own spelling.
  EXPECT_EQ(platform::FindOnSearchPath("tool.exe"), programs / L"tool.exe");
  EXPECT_EQ(platform::FindOnSearchPath("missing"), fs::path());
  // This would exist relative to the working folder, but a name with a folder in it is not looked
  // up.
  EXPECT_EQ(platform::FindOnSearchPath("programs — ü\\tool"), fs::path());
  ::SetCurrentDirectoryW(std::wstring(cwd, cwdLength).c_str());
}

// What the shell is never asked to open. (Opening the browser or the file
// manager itself needs a desktop, which the tests don't have.)
TEST(ShellWindows, OnlyHttpsAddressesAndExistingFolders) {
  for (const char* url : {"http://www.torvan.com/", "file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe",
                          "calc", "https://", "https://x.torvan.com/a b", "https://x.torvan.com/\"\" calc"}) {
    Error err = platform::OpenURL(url);
    ASSERT_TRUE(err) << url;
    // The text shows that the address check refused it, not a failed launch.
    EXPECT_NE(err.Message().find("not an https address"), std::string::npos) << url;
  }
  TempFolder dir;
  wintest::WriteWhole(dir.Path() / L"result.txt", "x");
  for (const fs::path& p : {dir.Path() / L"result.txt", dir.Path() / L"missing"}) {
    Error err = platform::OpenFolder(p);
    ASSERT_TRUE(err) << wintest::U8(p.native());
    EXPECT_NE(err.Message().find("not a folder"), std::string::npos) << err.Message();
  }
}

}  // namespace
}  // namespace torvan
