/*
 * Runs a real tinyproxy child and small TCP servers on loopback ports, and sets the proxy
 * variables for a scope. Both kinds of server work on a background thread that shares a State with
 * the test: the thread records what it saw under `mu`, and the accessors read it under the same
 * lock. TinyProxy learns its state from the child's output lines, while RawServer polls its
 * sockets together with a stop pipe. Destructors signal the stop and then join, because the
 * threads hold only a plain pointer to the State.
 */
#include "support/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/platform/platform.h"
#include "support/temp_dir.h"

namespace torvan::test {
namespace {

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// A socket listening on 127.0.0.1 and a port the system picked.
int Listen(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("proxy: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0, so the system picks one at bind, and getsockname has to come
  // after that to learn it. No Socket owns the descriptor yet, hence the close by hand before the
  // throw.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("proxy: could not listen on 127.0.0.1");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A port that was free a moment ago, for a program that can't be given port 0.
int FreePort() {
  int port = 0;
  // Closing the socket on return frees the port for the other program, but also for anyone else;
  // the retry loop in TinyProxy's constructor covers that gap.
  Socket s(Listen(&port));
  return port;
}

// Waits until `fd` or the stop pipe is readable; false on stop or after 10 s.
bool Readable(int fd, int stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  // Stop wins when both are readable. Hang-ups and errors count as readable, so that the caller's
  // next accept or recv reports them.
  return ::poll(fds, 2, 10000) > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

// ---- TinyProxy -----------------------------------------------------------------

struct TinyProxy::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool ready = false;
  bool exited = false;
  std::string exitText;
  std::vector<std::string> tunnels;
  std::shared_ptr<TempDir> dir;  // the configuration
  // Declared last so that it is destroyed first: the thread is joined while the mutex and the
  // strings it uses still exist.
  std::jthread runner;

  void OnLine(std::string_view line) {
    std::lock_guard lock(mu);
    if (line.find("Accepting connections") != std::string_view::npos) ready = true;
    // "CONNECT ... Request (file descriptor 4): CONNECT 127.0.0.1:9 HTTP/1.1"
    if (auto at = line.find("): CONNECT "); at != std::string_view::npos) {
      std::string_view target = line.substr(at + 11);
      tunnels.emplace_back(target.substr(0, target.find(' ')));
    }
    cv.notify_all();
  }
};

TinyProxy::TinyProxy(TinyProxyOptions options) {
  const std::filesystem::path program = platform::FindOnSearchPath("tinyproxy");
  if (program.empty()) throw std::runtime_error("tinyproxy is not on the search path; run scripts/setup");
  auto dir = std::make_shared<TempDir>();
  // tinyproxy takes no port 0: a free port is picked, and another one when
  // something took it before tinyproxy could.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int port = FreePort();
    const std::filesystem::path config = *dir / ("tinyproxy-" + std::to_string(port) + ".conf");
    {
      // The inner block closes the file before the child is started to read it. OnLine depends on
      // the log, so the level must keep printing the lines it looks for.
      std::ofstream out(config);
      out << "Port " << port << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 100\nLogLevel Info\n";
      for (int p : options.ConnectPorts) out << "ConnectPort " << p << "\n";
      if (options.RequireLogin) out << "BasicAuth torvan-test never-given\n";
      if (!out.flush()) throw std::runtime_error("tinyproxy: could not write " + config.string());
    }
    auto state = std::make_shared<State>();
    state->dir = dir;
    platform::ProcessOptions run;
    run.Program = program;
    run.Args = {"-d", "-c", config.string()};
    // A plain pointer, since a shared one held by the thread would keep alive the State that owns
    // that thread. Each path out joins the runner before the State goes.
    State* st = state.get();
    run.OnStdoutLine = [st](std::string_view line) { st->OnLine(line); };
    state->runner = std::jthread([st, run](std::stop_token stop) {
      auto result = platform::RunProcess(stop, run);
      std::lock_guard lock(st->mu);
      // Lets the constructor give up at once when the child dies early, for example on a taken
      // port, instead of waiting out the 60 s.
      st->exited = true;
      st->exitText = result ? "exit status " + std::to_string(result->ExitCode) + ": " + result->StderrTail
                            : result.Err().Message();
      st->cv.notify_all();
    });
    std::unique_lock lock(state->mu);
    state->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->ready || state->exited; });
    if (state->ready) {
      state_ = std::move(state);
      port_ = port;
      return;
    }
    // Copied before the stop is requested, because the runner then overwrites `exitText` with the
    // outcome of being stopped.
    const std::string why = state->exited ? state->exitText : "it did not listen within 60 s";
    // The runner needs `mu` to record its exit, so joining it with the lock held would deadlock.
    lock.unlock();
    state->runner.request_stop();
    state->runner.join();
    if (attempt == 9) throw std::runtime_error("tinyproxy did not start: " + why);
  }
}

TinyProxy::~TinyProxy() {
  state_->runner.request_stop();
  if (state_->runner.joinable()) state_->runner.join();
}

std::string TinyProxy::Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TinyProxy::Tunnels() const {
  std::lock_guard lock(state_->mu);
  return state_->tunnels;
}

bool TinyProxy::WaitForTunnels(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, bound, [&] { return state_->tunnels.size() >= n; });
}

// ---- RawServer -------------------------------------------------------------------

struct RawServer::State {
  mutable std::mutex mu;
  std::size_t served = 0;
  int stop[2] = {-1, -1};
  std::thread thread;

  ~State() {
    for (int fd : stop) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Serve(int listener, const std::optional<std::string>& reply) {
    Socket owned(listener);
    for (;;) {
      if (!Readable(listener, stop[0])) {
        // Readable is false for a stop and for 10 quiet seconds alike, so the pipe is asked again.
        // Its byte is never read, which keeps the stop visible to every later check.
        pollfd p{stop[0], POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) return;  // stopping; else waiting on
        continue;
      }
      Socket conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.Get() < 0) continue;
      if (reply) {
        // The request's head, then the reply; then whatever the client
        // still sends, until it hangs up, so that closing sends no reset.
        std::string head;
        char buf[4096];
        // Searches all of `head`, not just the latest piece, so a blank line split over two reads
        // is still found. A hang-up, a stop or 10 s of silence also ends the loop, and the reply
        // is sent even then.
        while (head.find("\r\n\r\n") == std::string::npos && Readable(conn.Get(), stop[0])) {
          const ssize_t n = ::recv(conn.Get(), buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        (void)::send(conn.Get(), reply->data(), reply->size(), MSG_NOSIGNAL);
        ::shutdown(conn.Get(), SHUT_WR);
        while (Readable(conn.Get(), stop[0]) && ::recv(conn.Get(), buf, sizeof buf, 0) > 0) {
        }
      }
      std::lock_guard lock(mu);
      ++served;
    }
  }
};

RawServer::RawServer(std::optional<std::string> reply) : state_(std::make_shared<State>()) {
  std::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(state_->stop, O_CLOEXEC) != 0) throw std::runtime_error("raw server: no pipe");
  const int listener = Listen(&port_);
  State* st = state_.get();
  state_->thread = std::thread([st, listener, reply = std::move(reply)] { st->Serve(listener, reply); });
}

// The byte wakes whichever poll the thread is in. The join must come before the State closes the
// pipe.
RawServer::~RawServer() {
  (void)!::write(state_->stop[1], "x", 1);
  if (state_->thread.joinable()) state_->thread.join();
}

std::size_t RawServer::Served() const {
  std::lock_guard lock(state_->mu);
  return state_->served;
}

// The length 8 is "refused" plus its newline and must follow any change to the body. Only 407
// carries a challenge, which names the login scheme to the client.
RefusingProxy::RefusingProxy(int status)
    : RawServer("HTTP/1.1 " + std::to_string(status) + " Refused\r\n" +
                (status == 407 ? "Proxy-Authenticate: Basic realm=\"proxy\"\r\n" : "") +
                "Content-Type: text/plain\r\nContent-Length: 8\r\nConnection: close\r\n\r\nrefused\n") {}

std::string RefusingProxy::Address() const { return "http://127.0.0.1:" + std::to_string(Port()); }

DroppingServer::DroppingServer() : RawServer(std::nullopt) {}

std::string DroppingServer::ConnectTo(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(Port());
}

// ---- ProxyEnv ----------------------------------------------------------------------

ProxyEnv::ProxyEnv(const Vars& set) {
  const std::vector<std::string> names = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                          "NO_PROXY"};
  // Checks every name first, so a misspelt one throws before any variable has been changed.
  for (const auto& [name, value] : set) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      throw std::invalid_argument("proxy env: not one of the proxy variables: " + name);
    }
  }
  for (const auto& name : names) {
    // The first entry wins when a name is given twice.
    auto it = std::find_if(set.begin(), set.end(), [&](const auto& v) { return v.first == name; });
    if (it != set.end()) {
      vars_.push_back(std::make_unique<ScopedEnv>(name, it->second));
    } else {
      vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
}

}  // namespace torvan::test
