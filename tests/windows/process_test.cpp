/*
 * Starts real processes through platform::RunProcess and checks both what reaches them and what
 * comes back. Most tests run the helper windows_child.exe, whose first argument picks what it
 * does, and judge by its exit code and by its output, which Lines cuts up. The kHardArgs list
 * serves twice: one test splits the quoted command line in this process, the next sends the same
 * list through a real child. The kill test calls CreateProcessW itself, since there the parent of
 * the child has to end while the test looks on.
 */
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/base/cancel.h"
#include "core/platform/platform.h"
#include "core/platform/windows_process.h"
#include "support.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using wintest::Helper;

// The path is looked up on the first call and kept in a static, so the reference handed out stays
// valid for the whole run.
const fs::path& Child() {
  static const fs::path child = Helper(L"windows_child.exe");
  return child;
}

// Splits at '\n' alone. An empty line in the middle is kept, a newline at the very end adds
// nothing, and a last piece without one still counts: "a\n\nb\n" gives "a", "", "b". The empty
// entry in kHardArgs relies on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Arguments that only survive with the Windows quoting rules applied right.
const std::vector<std::string> kHardArgs = {
    "plain",
    "two words",
    "",
    "tab\there",
    R"(say "hi")",
    R"(C:\Program Files\)",
    R"(C:\trailing\\)",
    R"(back\\"slash)",
    R"(\\server\share\x.mov)",
    R"(\")",
    R"(a\\\b)",
    "\"",
    "Zoë — ’日本’",
    "-filter_complex",
    "[0:v]scale=-2:360,format=yuv420p",
    "%PATH%&echo x|more",
};

TEST(ProcessWindows, QuotedCommandLineSplitsBackIntoTheSameArguments) {
  std::vector<std::string> args = kHardArgs;
  std::wstring line = platform::win::CommandLine(L"C:\\Tools Dir\\ffmpeg.exe", args);
  int n = 0;
  wchar_t** split = ::CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(split, nullptr);
  // One more than args, because the program path comes first; hence split[i + 1] below.
  ASSERT_EQ(n, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(std::wstring(split[0]), L"C:\\Tools Dir\\ffmpeg.exe");
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(wintest::U8(split[i + 1]), args[i]) << i;
  ::LocalFree(split);
}

TEST(ProcessWindows, ChildReceivesHardArgumentsAndItsExitStatusComesBack) {
  // The child is expected to exit with the number after "args" and to print the remaining
  // arguments twice, with "--" between the two lists.
  std::vector<std::string> args = {"args", "42"};
  args.insert(args.end(), kHardArgs.begin(), kHardArgs.end());
  auto r = platform::RunProcess({}, {Child(), args, {}, {}});
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  EXPECT_EQ(r->ExitCode, 42);
  std::vector<std::string> expected = kHardArgs;
  expected.push_back("--");
  expected.insert(expected.end(), kHardArgs.begin(), kHardArgs.end());
  EXPECT_EQ(Lines(r->Stdout), expected);
}

TEST(ProcessWindows, HiddenWindowNullInputAndOnlyItsOwnHandles) {
  // An inheritable handle of ours that the child must not receive.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE event = ::CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  wintest::TempFolder dir;
  fs::path work = dir.Path() / L"work — ü";
  ASSERT_TRUE(::CreateDirectoryW(work.c_str(), nullptr));

  // An inherited handle has the same value in the child as here, so the number as text is enough
  // for the child to look for it. The event stays open until RunProcess returns; closed earlier,
  // it could not be inherited at all and the check would prove nothing.
  auto value = std::to_string(reinterpret_cast<uintptr_t>(event));
  auto r = platform::RunProcess({}, {Child(), {"state", value}, work, {}});
  ::CloseHandle(event);
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  EXPECT_EQ(r->ExitCode, 0);
  auto lines = Lines(r->Stdout);
  // Compares whole lines, so the order of the report does not matter and "show=" cannot be
  // satisfied by the "showwindow=" line.
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("showwindow=1")) << r->Stdout;
  EXPECT_TRUE(has("show=" + std::to_string(SW_HIDE))) << r->Stdout;
  EXPECT_TRUE(has("consolewindow=0")) << r->Stdout;
  EXPECT_TRUE(has("stdin=0")) << r->Stdout;
  EXPECT_TRUE(has("inherited=0")) << r->Stdout;
  EXPECT_TRUE(has("cwd=" + wintest::U8(work.native()))) << r->Stdout;
}

TEST(ProcessWindows, LinesStreamWhileStandardErrorIsDrained) {
  std::vector<std::string> lines;
  platform::ProcessOptions opts{Child(), {"flood"}, {}, {}};
  // Each view is copied into a string at once, because the list is read after the run has ended.
  opts.OnStdoutLine = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = platform::RunProcess({}, opts);
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  EXPECT_EQ(r->ExitCode, 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
  // StderrTail is bounded and keeps the end of the stream: the last numbered message must be there
  // and the first must have been dropped. "err-0-" does not match inside "err-10-", so the search
  // cannot hit a later message.
  EXPECT_LE(r->StderrTail.size(), 64u * 1024);
  EXPECT_NE(r->StderrTail.find("err-2999-"), std::string::npos);
  EXPECT_EQ(r->StderrTail.find("err-0-"), std::string::npos);
}

TEST(ProcessWindows, CancelEndsTheChild) {
  std::stop_source source;
  DWORD pid = 0;
  platform::ProcessOptions opts{Child(), {"sleep"}, {}, {}};
  // The child's line of output is its process id. Asking for the stop from this callback means the
  // child is surely running by then, and leaves the id for the check at the end.
  opts.OnStdoutLine = [&](std::string_view l) {
    pid = static_cast<DWORD>(std::stoul(std::string(l)));
    source.request_stop();
  };
  auto start = std::chrono::steady_clock::now();
  auto r = platform::RunProcess(source.get_token(), opts);
  EXPECT_TRUE(Is(r.Err(), ErrCancelled())) << r.Err().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // Still zero if no line ever arrived; the wait below would then say nothing about the child.
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(wintest::ProcessEnded(pid, 30 * 1000));
}

TEST(ProcessWindows, AlreadyCancelledStartsNothing) {
  std::stop_source source;
  source.request_stop();
  auto r = platform::RunProcess(source.get_token(), {Child(), {"sleep"}, {}, {}});
  EXPECT_TRUE(Is(r.Err(), ErrCancelled()));
}

TEST(ProcessWindows, ChildEndsWhenTheAppIsKilled) {
  // The stand-in app is started here directly, outside any job of ours, so
  // that only its own job can end the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  // Both ends are created inheritable through sa. The read end loses that flag again, so that the
  // runner is given the write end alone.
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &sa, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = nullptr;
  // With no separate program name in the call, the quoted first part of this line names the
  // program. CreateProcessW may write into the buffer, which is why it is a std::wstring passed by
  // data().
  std::wstring line = L"\"" + Helper(L"windows_runner.exe").native() + L"\" \"" + Child().native() + L"\"";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &pi));
  ::CloseHandle(writeEnd);
  ::CloseHandle(pi.hThread);
  // The loop ends when the last write handle to the pipe is closed, so our own copy had to be
  // closed before it. Reading before waiting also keeps the runner from blocking on a full pipe.
  std::string out;
  char buf[256];
  DWORD got = 0;
  while (::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(readEnd);
  ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 60 * 1000), WAIT_OBJECT_0);
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 7u) << out;
  auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  // The runner's single line is the id of the child it started, which must be gone although nobody
  // here ended it.
  DWORD grandchild = static_cast<DWORD>(std::stoul(lines[0]));
  EXPECT_TRUE(wintest::ProcessEnded(grandchild, 30 * 1000));
}

TEST(ProcessWindows, ProgramPathWithBlanksAndNonAscii) {
  wintest::TempFolder dir;
  fs::path folder = dir.Path() / L"Prüfung — 日本 dir";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  fs::path copy = folder / L"child copy ü.exe";
  ASSERT_TRUE(::CopyFileW(Child().c_str(), copy.c_str(), FALSE));
  auto r = platform::RunProcess({}, {copy, {"args", "5", "x y"}, {}, {}});
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  EXPECT_EQ(r->ExitCode, 5);
  EXPECT_EQ(Lines(r->Stdout), (std::vector<std::string>{"x y", "--", "x y"}));
}

TEST(ProcessWindows, WhatIsNotStarted) {
  wintest::TempFolder dir;
  auto missing = platform::RunProcess({}, {dir.Path() / L"missing.exe", {}, {}, {}});
  ASSERT_FALSE(missing.Ok());
  EXPECT_NE(missing.Err().Message().find("could not start"), std::string::npos);

  // A batch file would go through the command interpreter, which reads
  // "&" in an argument as the start of another command.
  fs::path batch = dir.Path() / L"tool.cmd";
  // The batch would create this file, so its absence shows that the script never ran, which a
  // failed result alone would not.
  fs::path marker = dir.Path() / L"ran.txt";
  wintest::WriteWhole(batch, "@echo off\r\necho ran > \"" + wintest::U8(marker.native()) + "\"\r\n");
  auto r = platform::RunProcess({}, {batch, {"x & echo y"}, {}, {}});
  EXPECT_FALSE(r.Ok());
  EXPECT_FALSE(wintest::Exists(marker));
}

}  // namespace
}  // namespace torvan
