// The data folder's lock and the folder move that replaces nothing, on
// Windows: two locks on one file exclude each other, the lock of a process
// that was ended abruptly is taken over, and a move onto a name in use
// leaves both sides as they were.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "core/platform/platform.h"
#include "support.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using wintest::TempFolder;

// Tries the lock and lets go of it again on return, so asking leaves nothing held. A lock held
// elsewhere is a good result with a null pointer; an error fails the test instead.
bool Free(const fs::path& file) {
  auto lock = platform::TryLockFile(file);
  EXPECT_TRUE(lock.Ok()) << lock.Err().Message();
  return lock.Ok() && *lock != nullptr;
}

TEST(FileLockWindows, TwoLocksOnOneFileExcludeEachOther) {
  TempFolder dir;
  const fs::path file = dir.Path() / L"app.lock";
  auto first = platform::TryLockFile(file);
  ASSERT_TRUE(first.Ok()) << first.Err().Message();
  ASSERT_NE(*first, nullptr);
  EXPECT_FALSE(Free(file));
  EXPECT_TRUE(Free(dir.Path() / L"other.lock"));
  first->reset();
  EXPECT_TRUE(Free(file));
  // Letting go of the lock leaves its file on disk.
  EXPECT_TRUE(wintest::Exists(file));
}

// A helper process takes the lock, reports it through a pipe and is then killed, so it has no
// chance to release anything itself.
TEST(FileLockWindows, TheLockOfAnEndedProcessIsTakenOver) {
  TempFolder dir;
  const fs::path file = dir.Path() / L"app.lock";
  // TRUE makes both pipe ends inheritable, which the helper needs for its output; the read end is
  // then taken out again.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &sa, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  std::wstring line = L"\"" + wintest::Helper(L"windows_runner.exe").native() + L"\" lock \"" + file.native() + L"\"";
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer rather than
  // a constant.
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &pi));
  ::CloseHandle(writeEnd);
  ::CloseHandle(pi.hThread);
  std::string out;
  char buf[64];
  DWORD got = 0;
  // A read may bring only part of the line, so reading goes on until the newline. If the helper
  // ends early, the read fails because our copy of the write end is already closed, and the loop
  // stops.
  while (out.find('\n') == std::string::npos && ::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) {
    out.append(buf, got);
  }
  // Worked out while the helper still runs, but checked only after it has been ended and the
  // handles closed.
  const bool busy = out.starts_with("locked") && !Free(file);
  ::TerminateProcess(pi.hProcess, 9);
  ::WaitForSingleObject(pi.hProcess, 60 * 1000);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(readEnd);
  EXPECT_TRUE(busy) << out;
  EXPECT_TRUE(wintest::Exists(file));
  // The system lets go of an ended process's locks shortly after it ends.
  bool free = false;
  // Up to 200 tries with 10 ms between them, about two seconds. Free isn't used here, since it
  // would count a passing error as a failure.
  for (int i = 0; i < 200 && !free; ++i) {
    auto lock = platform::TryLockFile(file);
    free = lock.Ok() && *lock != nullptr;
    if (!free) ::Sleep(10);
  }
  EXPECT_TRUE(free);
}

TEST(MoveFolderIfFreeWindows, MovesOnlyToAFreeName) {
  TempFolder dir;
  const fs::path fresh = dir.Path() / L"fresh";
  ASSERT_TRUE(::CreateDirectoryW(fresh.c_str(), nullptr));
  wintest::WriteWhole(fresh / L"cut.fcpxml", "new");
  wintest::WriteWhole(dir.Path() / L"file", "a file");
  const fs::path full = dir.Path() / L"full";
  ASSERT_TRUE(::CreateDirectoryW(full.c_str(), nullptr));
  wintest::WriteWhole(full / L"cut.fcpxml", "edited");
  // Even an empty folder counts as a name in use.
  const fs::path empty = dir.Path() / L"empty";
  ASSERT_TRUE(::CreateDirectoryW(empty.c_str(), nullptr));
  for (const wchar_t* taken : {L"file", L"full", L"empty"}) {
    auto moved = platform::MoveFolderIfFree(fresh, dir.Path() / taken);
    ASSERT_TRUE(moved.Ok()) << moved.Err().Message();
    // A taken name is an ordinary answer of false, not an error.
    EXPECT_FALSE(*moved) << wintest::U8(taken);
    EXPECT_EQ(wintest::ReadWhole(fresh / L"cut.fcpxml"), "new");
  }
  EXPECT_EQ(wintest::ReadWhole(dir.Path() / L"file"), "a file");
  EXPECT_EQ(wintest::ReadWhole(full / L"cut.fcpxml"), "edited");

  const fs::path target = dir.Path() / L"Torvan Dedud Cut — ORD ü";
  auto moved = platform::MoveFolderIfFree(fresh, target);
  ASSERT_TRUE(moved.Ok()) << moved.Err().Message();
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(wintest::Exists(fresh));
  EXPECT_EQ(wintest::ReadWhole(target / L"cut.fcpxml"), "new");
}

}  // namespace
}  // namespace torvan
