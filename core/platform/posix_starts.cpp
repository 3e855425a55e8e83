// Later starts on Linux: a Unix-domain socket in the data folder (owner-only,
// like the folder). A message is its length (four bytes, little-endian) and
// its bytes; the listener answers "ok" once it has taken it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/platform/platform.h"

namespace torvan::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kWaitMs = 5000;  // for each step of one exchange
constexpr const char* kSocketName = "app.socket";

// Reads errno when called, so it must run before any other system call can replace the value.
Error Errno(const std::string& what) { return NewError(what + ": " + std::strerror(errno)); }

// Owns one descriptor and closes it on destruction; -1 means it holds none. Copying is deleted
// because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<sockaddr_un> Address(const fs::path& dir) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = (dir / kSocketName).string();
  // The path must leave room for its terminating zero: with the 108-byte sun_path of Linux, 107
  // bytes fit and 108 are refused.
  if (path.size() >= sizeof(a.sun_path)) return NewError("the data folder's path is too long for a socket: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Waits until `fd` is ready for `events`, or `stop` is readable; false on
// stop, time-out or error.
bool Ready(int fd, short events, int stop = -1, int ms = kWaitMs) {
  pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
  for (;;) {
    // An interrupted poll starts again with the full time-out. An ms of -1 waits without limit.
    int n = ::poll(fds, stop >= 0 ? 2 : 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (stop >= 0 && (fds[1].revents & POLLIN)) return false;
    // A hang-up or error also counts as ready, so that the recv or send that follows reports it.
    return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// Fills exactly n bytes, however the stream splits them. It fails if the peer closes early, and
// when stop becomes readable. The stop byte is left in the pipe for Serve to read.
bool ReadAll(int fd, char* out, std::size_t n, int stop) {
  while (n > 0) {
    if (!Ready(fd, POLLIN, stop)) return false;
    ssize_t got = ::recv(fd, out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    if (!Ready(fd, POLLOUT)) return false;
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by default
    // ends the process.
    ssize_t put = ::send(fd, data, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

class SocketListener final : public StartListener {
 public:
  // Takes ownership of the three descriptors. The thread starts in the body, once the fields that
  // Serve uses are set.
  SocketListener(int listener, int stopRead, int stopWrite, fs::path path, std::function<void(std::string)> on)
      : listener_(listener), stopRead_(stopRead), stopWrite_(stopWrite), path_(std::move(path)) {
    thread_ = std::thread([this, on = std::move(on)] { Serve(on); });
  }
  ~SocketListener() override {
    // One byte in the pipe wakes Serve from any wait that watches it. The join must come before
    // the fields are destroyed, since the thread still uses them, so a callback that is running
    // delays destruction.
    const char b = 1;
    (void)!::write(stopWrite_.fd, &b, 1);
    thread_.join();
    ::unlink(path_.c_str());
  }

 private:
  // Handles one connection at a time on the listener's own thread. A peer that fails or stalls is
  // dropped by continue, and its Fd closes the connection.
  void Serve(const std::function<void(std::string)>& on) {
    for (;;) {
      if (!Ready(listener_.fd, POLLIN, stopRead_.fd, -1)) {
        char b;
        if (::read(stopRead_.fd, &b, 1) == 1) return;  // told to stop
        continue;
      }
      Fd peer(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (peer.fd < 0) continue;
      unsigned char head[4];
      if (!ReadAll(peer.fd, reinterpret_cast<char*>(head), 4, stopRead_.fd)) continue;
      // Little-endian: the bytes 2C 01 00 00 give 44 + 256 = 300. The last byte is widened before
      // its shift, as shifting it by 24 in an int could reach the sign bit.
      const std::size_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::size_t>(head[3]) << 24);
      // Checked before the string is allocated, so a peer's length can't ask for more than 1 MiB.
      // A length of 0 is accepted and delivers an empty message.
      if (n > kMaxMessage) continue;
      std::string message(n, '\0');
      if (!ReadAll(peer.fd, message.data(), n, stopRead_.fd)) continue;
      (void)WriteAll(peer.fd, "ok", 2);
      // Runs on this thread after the reply, so the sender doesn't wait for the callback, but the
      // next connection does.
      on(std::move(message));
    }
  }

  Fd listener_, stopRead_, stopWrite_;
  fs::path path_;
  std::thread thread_;
};

}  // namespace

// Call it only while holding the folder's lock, because it removes whatever socket file is there
// before binding. The callback will run on the listener's thread.
Result<std::unique_ptr<StartListener>> ListenForLaterStarts(const fs::path& dir,
                                                            std::function<void(std::string)> onMessage) {
  auto address = Address(dir);
  if (!address) return address.Err();
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return Errno("could not make a socket");
  // The folder's lock is ours, so a socket left here is an earlier run's.
  ::unlink(address->sun_path);
  // bind creates the socket file with the permissions the umask leaves, here the owner's only. The
  // umask belongs to the whole process, so it is put back right after.
  const mode_t old = ::umask(0077);
  const int bound = ::bind(s.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
  ::umask(old);
  if (bound != 0) return Errno("could not listen at " + std::string(address->sun_path));
  if (::listen(s.fd, 8) != 0) return Errno("could not listen at " + std::string(address->sun_path));
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return Errno("could not make a pipe");
  auto listener = std::make_unique<SocketListener>(s.fd, stop[0], stop[1], fs::path(address->sun_path), std::move(onMessage));
  // The listener owns the descriptor now; without this, s would close it on return.
  s.fd = -1;
  return std::unique_ptr<StartListener>(std::move(listener));
}

// Succeeds only when the listener has answered "ok"; each wait for reading or writing is limited
// to kWaitMs.
Error TellRunningCopy(const fs::path& dir, std::string_view message) {
  if (message.size() > kMaxMessage) return NewError("the message for the running copy is too long");
  auto address = Address(dir);
  if (!address) return address.Err();
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return Errno("could not make a socket");
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    return Errno("no copy of the program listens at " + std::string(address->sun_path));
  }
  // The size check above guarantees that the length fits in 32 bits.
  const auto n = static_cast<std::uint32_t>(message.size());
  const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                 static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  char reply[2];
  if (!WriteAll(s.fd, reinterpret_cast<const char*>(head), 4) || !WriteAll(s.fd, message.data(), message.size()) ||
      !ReadAll(s.fd, reply, 2, -1) || std::memcmp(reply, "ok", 2) != 0) {
    return NewError("the running copy of the program did not take the message");
  }
  return {};
}

}  // namespace torvan::platform
