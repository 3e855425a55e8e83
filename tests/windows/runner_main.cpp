// Stands in for the app in the test of a killed app: starts the child given as
// its argument in "sleep" mode through RunProcess, passes the child's first
// line (its process id) on, and is then ended abruptly, as when the app is
// killed. The child must end with it.
//   lock FILE   locks FILE as the app locks its data folder, says "locked" and
//               waits to be ended.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/platform/platform.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  if (argc == 3 && std::wstring(argv[1]) == L"lock") {
    auto lock = torvan::platform::TryLockFile(argv[2]);
    if (!lock.Ok() || !*lock) return 103;
    DWORD wrote = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "locked\n", 7, &wrote, nullptr);
    ::Sleep(10 * 60 * 1000);
    return 104;
  }
  HANDLE seen = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  torvan::platform::ProcessOptions opts;
  opts.Program = argv[1];
  opts.Args = {"sleep"};
  opts.OnStdoutLine = [&](std::string_view line) {
    std::string text = std::string(line) + "\n";
    DWORD wrote = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    ::SetEvent(seen);
  };
  std::thread run([&] { (void)torvan::platform::RunProcess({}, opts); });
  run.detach();
  if (::WaitForSingleObject(seen, 60 * 1000) != WAIT_OBJECT_0) return 101;
  ::TerminateProcess(::GetCurrentProcess(), 7);
  return 102;
}
