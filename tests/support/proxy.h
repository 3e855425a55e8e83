// HTTP proxies on 127.0.0.1 for the tests of transfers that pass through one,
// and the environment that makes libcurl choose them.
//
//   test::TinyProxy proxy;                          // Debian's tinyproxy
//   test::ProxyEnv env({{"HTTPS_PROXY", proxy.Address()}});
//   ... client->Call(...) ...                      // goes through the tunnel
//   proxy.WaitForTunnels(1);                        // "127.0.0.1:<port>" asked for
//
//   test::RefusingProxy refuse(401);                // answers every tunnel with 401
//   test::DroppingServer drop;                      // accepts, then hangs up
//   client->HTTP.ConnectTo = {drop.ConnectTo("api.torvan.com")};
//
// Tunnels go to where the client's connect-to entries point (curl asks the
// proxy for those), so the servers of the other supports are reached as usual.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"

namespace torvan::test {

struct TinyProxyOptions {
  // Tunnels only to these ports; others are refused with 403. Empty: any.
  std::vector<int> ConnectPorts{};
  // Asks for a user name and password (407), which no test gives.
  bool RequireLogin = false;
};

// tinyproxy as a child process, in the foreground with a configuration of its
// own in a temporary folder. The constructor returns once it accepts
// connections (or throws); the destructor stops it.
class TinyProxy {
 public:
  explicit TinyProxy(TinyProxyOptions options = {});
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // "http://127.0.0.1:<port>".
  std::string Address() const;
  int Port() const { return port_; }
  // The "host:port" of every tunnel asked for so far, in order, refused or not.
  std::vector<std::string> Tunnels() const;
  // Waits until `n` tunnels were asked for; false when `bound` passed first.
  bool WaitForTunnels(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
};

// A plain TCP server on 127.0.0.1 and a free port that serves each connection
// in turn and closes it. The base of the two stand-ins below.
class RawServer {
 public:
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  // Connections served (and closed) so far.
  std::size_t Served() const;

 protected:
  // `reply`: what is sent once the request's head has arrived; none: the
  // connection is closed as soon as it is accepted.
  explicit RawServer(std::optional<std::string> reply);

 private:
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
};

// A proxy that answers every request (every tunnel asked for) with `status`
// and closes the connection.
class RefusingProxy : public RawServer {
 public:
  explicit RefusingProxy(int status);
  std::string Address() const;
};

// A server that hangs up on every connection at once: behind a proxy, the
// tunnel is set up and then cut before anything passes through it.
class DroppingServer : public RawServer {
 public:
  DroppingServer();
  // A connect-to entry that sends `host` (port 443) here.
  std::string ConnectTo(const std::string& host) const;
};

// The variables libcurl chooses a proxy by, for a scope: those given are set,
// the rest of "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
// "no_proxy" and "NO_PROXY" are unset. When the scope ends they are as they
// were (a developer's own proxy included).
class ProxyEnv {
 public:
  using Vars = std::vector<std::pair<std::string, std::string>>;
  explicit ProxyEnv(const Vars& set);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace torvan::test
