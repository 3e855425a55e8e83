// How requests reach the network: the settings every HTTPS transfer of the
// core takes. No curl types here, so that the dialogs and the app need not
// compile against libcurl.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torvan {

// A cap on how fast requests send their bodies, shared with the transfers
// that run: bytes per second, 0 for none. Set from any thread; a running
// transfer follows a change within a moment, without starting again.
class SpeedLimit {
 public:
  void Set(std::int64_t bytesPerSecond) { value_.store(bytesPerSecond > 0 ? bytesPerSecond : 0); }
  std::int64_t Get() const { return value_.load(); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// How requests reach the network. Production leaves CAFile and ConnectTo
// empty: the system's certificates are trusted and host names resolve as
// usual. Tests fill both to reach a local server under a production host name.
struct HTTPSettings {
  // The whole request: connection, headers and body together.
  std::chrono::milliseconds Timeout{std::chrono::seconds(60)};
  // A PEM file of the only certificate authorities to trust; empty: the
  // system's certificate store.
  std::string CAFile;
  // Connection redirections in curl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
  // form: the URL, the Host header and the certificate check stay those of
  // HOST while the connection goes elsewhere.
  std::vector<std::string> ConnectTo;
  // The cap on sending speed the transfers follow; none: no cap.
  std::shared_ptr<const SpeedLimit> SendLimit;
  // Never through a proxy, whatever the environment or the system says: for
  // a service on this computer (the demo's).
  bool Direct = false;
};

}  // namespace torvan
