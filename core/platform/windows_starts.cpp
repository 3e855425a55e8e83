// Later starts on Windows: a named pipe of the current user's, named after
// the data folder, refused to other computers, made only by the copy that
// holds the folder (a first instance, so that no other program can have made
// it before). A message is its length (four bytes, little-endian) and its
// bytes; the listener answers "ok" once it has taken it.
#include <windows.h>

#include <cstdio>
#include <thread>

#include "core/platform/crypto.h"
#include "core/platform/platform.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kMaxMessage = 1 << 20;
constexpr DWORD kWaitMs = 5000;  // for each step of one exchange

// \\.\pipe\torvan-dedud-cut-<SHA-1 of the folder's full path, lower case>.
std::wstring PipeName(const fs::path& dir) {
  std::wstring full = win::LongPath(dir);
  CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  Sha1 sha;
  sha.Update(win::Utf8(full));
  std::wstring name = L"\\\\.\\pipe\\torvan-dedud-cut-";
  for (std::uint8_t b : sha.Final()) {
    wchar_t hex[3];
    std::swprintf(hex, 3, L"%02x", b);
    name += hex;
  }
  return name;
}

// One overlapped read or write of exactly `n` bytes; false on failure, on
// `stop` or after the wait.
bool Exchange(HANDLE pipe, bool write, char* data, DWORD n, HANDLE stop) {
  win::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return false;
  while (n > 0) {
    OVERLAPPED ov{};
    ov.hEvent = event.Get();
    DWORD done = 0;
    BOOL ok = write ? WriteFile(pipe, data, n, nullptr, &ov) : ReadFile(pipe, data, n, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {event.Get(), stop};
    DWORD w = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, kWaitMs);
    if (w != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &ov);
      GetOverlappedResult(pipe, &ov, &done, TRUE);
      return false;
    }
    if (!GetOverlappedResult(pipe, &ov, &done, FALSE) || done == 0) return false;
    data += done;
    n -= done;
  }
  return true;
}

class PipeListener final : public StartListener {
 public:
  PipeListener(std::wstring name, win::Handle first, win::Handle stop, std::function<void(std::string)> on)
      : name_(std::move(name)), stop_(std::move(stop)) {
    thread_ = std::thread([this, first = first.Release(), on = std::move(on)] { Serve(win::Handle(first), on); });
  }
  ~PipeListener() override {
    SetEvent(stop_.Get());
    thread_.join();
  }

 private:
  void Serve(win::Handle pipe, const std::function<void(std::string)>& on) {
    win::Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected.Valid()) return;
    for (;;) {
      if (!pipe.Valid()) {
        pipe = win::Handle(Make(name_, false));
        if (!pipe.Valid()) return;
      }
      OVERLAPPED ov{};
      ov.hEvent = connected.Get();
      ResetEvent(connected.Get());
      bool ready = ConnectNamedPipe(pipe.Get(), &ov) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
      if (!ready && GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {connected.Get(), stop_.Get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe.Get(), &ov);
          DWORD ignored = 0;
          GetOverlappedResult(pipe.Get(), &ov, &ignored, TRUE);
          return;  // told to stop
        }
        DWORD ignored = 0;
        ready = GetOverlappedResult(pipe.Get(), &ov, &ignored, FALSE) != FALSE;
      }
      if (ready) {
        unsigned char head[4];
        if (Exchange(pipe.Get(), false, reinterpret_cast<char*>(head), 4, stop_.Get())) {
          const DWORD n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<DWORD>(head[3]) << 24);
          // (The length is checked before anything is set aside for it.)
          std::string message(n <= kMaxMessage ? n : 0, '\0');
          if (n <= kMaxMessage && (n == 0 || Exchange(pipe.Get(), false, message.data(), n, stop_.Get()))) {
            char ok[2] = {'o', 'k'};
            Exchange(pipe.Get(), true, ok, 2, stop_.Get());
            FlushFileBuffers(pipe.Get());
            on(std::move(message));
          }
        }
      }
      DisconnectNamedPipe(pipe.Get());
      if (WaitForSingleObject(stop_.Get(), 0) == WAIT_OBJECT_0) return;
    }
  }

 public:
  // A pipe instance for the current user only, refused to other computers.
  static HANDLE Make(const std::wstring& name, bool first) {
    win::OwnerOnly security;
    return CreateNamedPipeW(name.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                            4096, 0, security.Attributes());
  }

 private:
  std::wstring name_;
  win::Handle stop_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<StartListener>> ListenForLaterStarts(const fs::path& dir,
                                                            std::function<void(std::string)> onMessage) {
  const std::wstring name = PipeName(dir);
  win::Handle first(PipeListener::Make(name, true));
  if (!first.Valid()) return win::LastError("could not listen for later starts");
  win::Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.Valid()) return win::LastError("could not listen for later starts");
  return std::unique_ptr<StartListener>(
      std::make_unique<PipeListener>(name, std::move(first), std::move(stop), std::move(onMessage)));
}

Error TellRunningCopy(const fs::path& dir, std::string_view message) {
  if (message.size() > kMaxMessage) return NewError("the message for the running copy is too long");
  const std::wstring name = PipeName(dir);
  win::Handle pipe;
  for (int attempt = 0; attempt < 2 && !pipe.Valid(); ++attempt) {
    pipe = win::Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe.Valid() && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(name.c_str(), kWaitMs);
  }
  if (!pipe.Valid()) return win::LastError("no copy of the program listens for later starts");
  // The running copy may then bring its window to the front: the system
  // lets only the program in front hand that on.
  AllowSetForegroundWindow(ASFW_ANY);
  const auto n = static_cast<DWORD>(message.size());
  char head[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                  static_cast<char>((n >> 24) & 0xFF)};
  std::string body(message);
  char reply[2] = {};
  if (!Exchange(pipe.Get(), true, head, 4, nullptr) ||
      (n > 0 && !Exchange(pipe.Get(), true, body.data(), n, nullptr)) ||
      !Exchange(pipe.Get(), false, reply, 2, nullptr) || reply[0] != 'o' || reply[1] != 'k') {
    return NewError("the running copy of the program did not take the message");
  }
  return {};
}

}  // namespace torvan::platform
