// The system's proxy on Windows, as WinHTTP tells it: the user's Internet
// options (a fixed proxy with its bypass list, a configuration script,
// automatic detection), and for a script or detection the proxy it names for
// one address.
#include <windows.h>
#include <winhttp.h>

#include "core/platform/platform.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace {

// Takes over a string WinHTTP allocated with GlobalAlloc.
std::string Take(LPWSTR s) {
  if (!s) return {};
  std::string out = win::Utf8(s);
  GlobalFree(s);
  return out;
}

// One WinHTTP session for the whole run: the system keeps what it learnt of
// the scripts (a script fetched, a detection that found none) with it.
HINTERNET Session() {
  static HINTERNET session = WinHttpOpen(L"Torvan Dedud Cut", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0);
  return session;
}

}  // namespace

std::optional<ProxySettings> UserProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return ProxySettings{};
  ProxySettings s;
  s.AutoDetect = config.fAutoDetect != FALSE;
  s.ScriptURL = Take(config.lpszAutoConfigUrl);
  s.Proxy = Take(config.lpszProxy);
  s.Bypass = Take(config.lpszProxyBypass);
  return s;
}

Result<std::string> ProxyFromScript(const std::string& url, const ProxySettings& settings) {
  HINTERNET session = Session();
  if (!session) return win::LastError("could not ask the system for a proxy");
  const std::wstring target = win::Wide(url);
  const std::wstring script = win::Wide(settings.ScriptURL);
  auto ask = [&](DWORD flags) -> Result<std::string> {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = flags;
    if (flags & WINHTTP_AUTOPROXY_AUTO_DETECT) {
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (flags & WINHTTP_AUTOPROXY_CONFIG_URL) options.lpszAutoConfigUrl = script.c_str();
    // A script behind a proxy that asks who is fetching it gets the user's
    // own Windows sign-in.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, target.c_str(), &options, &info)) {
      return win::LastError("the proxy configuration script gave no answer");
    }
    std::string list = Take(info.lpszProxy);
    Take(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) list.clear();
    return list;
  };
  // A script's own address first; detection when there is none or it fails,
  // as the system's own programs do.
  Result<std::string> got = NewError("no proxy configuration script is set");
  if (!settings.ScriptURL.empty()) {
    got = ask(WINHTTP_AUTOPROXY_CONFIG_URL);
    if (got.Ok()) return got;
  }
  if (settings.AutoDetect) got = ask(WINHTTP_AUTOPROXY_AUTO_DETECT);
  return got;
}

}  // namespace torvan::platform
