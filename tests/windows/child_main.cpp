// A child for the process tests: reports what it was started with.
//   args CODE ARG...   each ARG as the C runtime split it, a line "--", each ARG
//                      as CommandLineToArgvW splits the command line; exits CODE
//   state HANDLE       how it was started: window, standard input, working
//                      folder, and whether the handle value HANDLE is open here
//   flood              3000 lines on standard error, then "one\r\ntwo\nlast" on
//                      standard output; exits 3
//   sleep              its process id on a line, then sleeps for ten minutes
// Output is UTF-8, written with WriteFile (no text-mode translation).
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string U8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void Put(DWORD which, const std::string& text) {
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

void Line(const std::string& text) { Put(STD_OUTPUT_HANDLE, text + "\n"); }

int Args(int argc, wchar_t** argv) {
  int code = std::wcstol(argv[2], nullptr, 10);
  for (int i = 3; i < argc; ++i) Line(U8(argv[i]));
  Line("--");
  int n = 0;
  wchar_t** shell = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  for (int i = 3; shell && i < n; ++i) Line(U8(shell[i]));
  ::LocalFree(shell);
  return code;
}

int State(const wchar_t* handleText) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  ::GetStartupInfoW(&si);
  Line("showwindow=" + std::to_string((si.dwFlags & STARTF_USESHOWWINDOW) ? 1 : 0));
  Line("show=" + std::to_string(si.wShowWindow));
  Line("consolewindow=" + std::to_string(::GetConsoleWindow() != nullptr ? 1 : 0));

  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char buf[16];
  DWORD got = 0;
  BOOL read = ::ReadFile(in, buf, sizeof buf, &got, nullptr);
  Line("stdin=" + std::to_string(read ? static_cast<int>(got) : -1));

  wchar_t cwd[4096];
  DWORD n = ::GetCurrentDirectoryW(4096, cwd);
  Line("cwd=" + U8(std::wstring(cwd, n)));

  auto value = static_cast<uintptr_t>(std::wcstoull(handleText, nullptr, 10));
  DWORD flags = 0;
  Line("inherited=" + std::to_string(::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0));
  return 0;
}

int Flood() {
  for (int i = 0; i < 3000; ++i) Put(STD_ERROR_HANDLE, "err-" + std::to_string(i) + "-xxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
  Put(STD_OUTPUT_HANDLE, "one\r\ntwo\nlast");
  return 3;
}

int SleepLong() {
  Line(std::to_string(::GetCurrentProcessId()));
  ::Sleep(600 * 1000);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args" && argc > 2) return Args(argc, argv);
  if (mode == L"state" && argc > 2) return State(argv[2]);
  if (mode == L"flood") return Flood();
  if (mode == L"sleep") return SleepLong();
  return 100;
}
