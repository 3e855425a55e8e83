// Which proxy a request takes. The environment's variables (https_proxy,
// all_proxy, no_proxy, as libcurl reads them) come first; without them the
// system's settings decide per address: a configuration script or automatic
// detection, else a fixed proxy with its bypass list, else a direct
// connection. On Linux the system keeps no settings, so the environment
// alone decides, as before.
//
//   http::ProxyChooser& chooser = http::SystemProxyChooser();
//   http::ProxyChoice c = chooser.For("https://uploads.torvan.com/files/7");
//   if (c.How == http::ProxyChoice::Way::Through) ... c.Proxy ...   // "http://10.0.0.1:8080"
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/platform.h"

namespace torvan::http {

struct ProxyChoice {
  enum class Way {
    Environment,  // as the environment says (libcurl reads it; none set: direct)
    Direct,       // no proxy, whatever the environment says
    Through,      // through Proxy
  };
  Way How = Way::Environment;
  // A proxy address with its scheme ("http://host:port", "socks4://host:port").
  std::string Proxy;

  bool operator==(const ProxyChoice&) const = default;
};

// Where a chooser learns what it needs; each may be left empty (then it
// offers nothing).
struct ProxySources {
  // The value of an environment variable; empty when unset.
  std::function<std::string(const char* name)> Env;
  std::function<std::optional<platform::ProxySettings>()> Settings;
  std::function<Result<std::string>(const std::string& url, const platform::ProxySettings&)> Script;
};

// The sources of this system: the process's environment and the platform
// layer's settings and scripts.
ProxySources SystemProxySources();

// True when the environment names a proxy or its exceptions: any of
// https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy, NO_PROXY set and
// not empty.
bool EnvironmentNamesProxy(const std::function<std::string(const char*)>& env);

// The proxy an https request takes from a proxy list, as the system's
// settings write it ("host:port", "https=host:port;http=host:port",
// "socks=host:port", several separated by ";" or blanks) or as a
// configuration script answers ("PROXY host:port; DIRECT"): the first entry
// that serves https, with its scheme ("http://host:port"); empty for a direct
// connection (a "DIRECT" entry first, or no entry that serves https).
std::string ProxyForHttps(std::string_view list);

// True when `host` (at `port`) is on a bypass list: entries separated by ";",
// "," or blanks; "*" stands for any run of characters; "<local>" for any host
// name without a dot; an entry may carry a scheme ("https://") and a port,
// which must then match. Case does not matter.
bool Bypassed(std::string_view host, int port, std::string_view list);

// "host:port" of a proxy address, without its scheme or any user name or
// password: the way a proxy is named to the user and in the log.
std::string ProxyName(std::string_view address);

// The proxy the environment names for https requests, as ProxyName writes
// it; empty when none.
std::string EnvironmentProxyName(const std::function<std::string(const char*)>& env);

// The text for a proxy (named `proxy`, "host:port") that answered the
// tunnel request with `status` (400 or more): whose refusal it was, in the
// user's words.
std::string ProxyRefusal(const std::string& proxy, long status);

// A proxy refused the tunnel to the service. Its text is ProxyRefusal's; the
// transfer's own failure is its cause.
class ProxyRefusedError final : public ErrorBody {
 public:
  ProxyRefusedError(std::string proxy, long status, Error cause)
      : Proxy(std::move(proxy)), Status(status), cause_(std::move(cause)) {}
  std::string Message() const override { return ProxyRefusal(Proxy, Status); }
  Error Cause() const override { return cause_; }

  const std::string Proxy;  // "host:port"; empty when unknown
  const long Status;

 private:
  Error cause_;
};

// Chooses per address and keeps what a script answered for each origin a
// while (five minutes; a script's address that failed one), so that a
// request does not wait for a script or a detection each time. Safe to share
// between threads.
class ProxyChooser {
 public:
  explicit ProxyChooser(ProxySources sources) : sources_(std::move(sources)) {}

  ProxyChoice For(const std::string& url);
  // The environment's proxy's name (see EnvironmentProxyName).
  std::string EnvironmentProxy() const;

 private:
  struct Kept {
    Result<std::string> Answer = std::string();
    std::chrono::steady_clock::time_point Until;
  };
  Result<std::string> ScriptAnswer(const std::string& url, const std::string& origin,
                                   const platform::ProxySettings& settings);

  ProxySources sources_;
  std::mutex mu_;  // guards kept_ only; scripts run without it
  std::map<std::string, Kept> kept_;
};

// The chooser every transfer of the core asks, over SystemProxySources().
ProxyChooser& SystemProxyChooser();

}  // namespace torvan::http
