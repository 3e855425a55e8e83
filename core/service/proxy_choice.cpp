/*
 * Settles, for one https URL, whether libcurl follows the environment, the transfer goes direct or
 * it takes a named proxy. ProxyChooser::For asks the environment first, then the system's
 * settings, then a script, then the fixed proxy with its bypass list, and stops at the first that
 * decides. Script answers and the fixed setting both go through ProxyForHttps, so one parser
 * serves both notations. The map of script answers is the state kept between calls, and it is
 * touched only under the chooser's mutex.
 */
#include "core/service/proxy_choice.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

namespace torvan::http {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at any of `separators`, dropping empty pieces.
std::vector<std::string_view> Split(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others; the size test
  // comes first, so s[s.size()] is not read. The pieces are views into the caller's text.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
      std::string_view piece = Trim(s.substr(start, i - start));
      if (!piece.empty()) out.push_back(piece);
      start = i + 1;
    }
  }
  return out;
}

// `text` against `pattern`, where "*" stands for any run of characters.
bool Matches(std::string_view pattern, std::string_view text) {
  // star is the last "*" met, mark the text position it has swallowed up to. On a mismatch the
  // star takes one character more and matching resumes behind it. For "*.com" against "a.b.com",
  // the first "." fits, "c" fails against "b", and the star grows until ".com" lines up.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string WithScheme(std::string_view address, std::string_view scheme) {
  if (address.find("://") != std::string_view::npos) return std::string(address);
  return std::string(scheme) + "://" + std::string(address);
}

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

struct Target {
  std::string Scheme, Host;
  int Port = 0;
};

std::optional<Target> ReadTarget(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, flags) != CURLUE_OK || !raw) return {};
    std::unique_ptr<char, TextDeleter> held(raw);
    return raw;
  };
  Target t;
  t.Scheme = Lower(part(CURLUPART_SCHEME, 0));
  t.Host = Lower(part(CURLUPART_HOST, 0));
  t.Port = std::atoi(part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  // "[::1]" becomes "::1", because Bypassed takes the brackets off its entries too.
  if (t.Host.size() > 2 && t.Host.front() == '[' && t.Host.back() == ']') t.Host = t.Host.substr(1, t.Host.size() - 2);
  return t;
}

ProxyChoice FromList(const std::string& list) {
  std::string proxy = ProxyForHttps(list);
  // Direct has to be said outright: a default ProxyChoice would hand the decision back to the
  // environment.
  if (proxy.empty()) return {ProxyChoice::Way::Direct, {}};
  return {ProxyChoice::Way::Through, std::move(proxy)};
}

}  // namespace

std::string ProxyRefusal(const std::string& proxy, long status) {
  const std::string name = proxy.empty() ? std::string("the company proxy") : "the company proxy " + proxy;
  if (status == 407) {
    return name + " refused Torvan Dedud Cut: it asked for a sign-in that your own account did not satisfy "
           "(HTTP 407) — ask your IT department to let the app through";
  }
  return name + " refused the connection to Torvan (HTTP " + std::to_string(status) +
         ") — ask your IT department to let Torvan Dedud Cut through";
}

bool EnvironmentNamesProxy(const std::function<std::string(const char*)>& env) {
  if (!env) return false;
  // no_proxy counts even alone: For then leaves the whole decision to libcurl instead of mixing
  // its exceptions with the system's settings.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    if (!env(name).empty()) return true;
  }
  return false;
}

std::string EnvironmentProxyName(const std::function<std::string(const char*)>& env) {
  if (!env) return {};
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (std::string v = env(name); !v.empty()) return ProxyName(v);
  }
  return {};
}

std::string ProxyForHttps(std::string_view list) {
  // A script's answer: keyword entries, the first usable one counts.
  std::string scoped, plain, socks;
  for (std::string_view entry : Split(list, ";")) {
    const size_t blank = entry.find_first_of(" \t");
    const std::string word = Lower(entry.substr(0, blank));
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : Trim(entry.substr(blank));
    if (word == "direct" && rest.empty()) {
      // DIRECT ends the list: with nothing collected the connection is direct, otherwise the
      // entries before it stand and those after it are not looked at.
      if (scoped.empty() && plain.empty() && socks.empty()) return {};
      break;
    }
    const bool keyword = word == "proxy" || word == "http" || word == "https" || word == "socks" ||
                         word == "socks4" || word == "socks5" || word == "direct";
    if (keyword && (rest.empty() || rest.find_first_of(" \t") != std::string_view::npos)) continue;
    if (keyword) {
      if (word == "proxy" || word == "http") return WithScheme(rest, "http");
      if (word == "https") return WithScheme(rest, "https");
      if (word == "socks" || word == "socks4") return WithScheme(rest, "socks4");
      if (word == "socks5") return WithScheme(rest, "socks5");
    }
    // The settings' own form: "host:port" or "scheme=host:port", blanks
    // also separating entries.
    for (std::string_view item : Split(entry, " \t")) {
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (plain.empty()) plain = WithScheme(item, "http");
        continue;
      }
      const std::string scheme = Lower(Trim(item.substr(0, eq)));
      const std::string_view address = Trim(item.substr(eq + 1));
      if (address.empty()) continue;
      // "https=" tells which requests the entry serves, not how to speak to the proxy, so an
      // address without a scheme gets "http".
      if (scheme == "https" && scoped.empty()) scoped = WithScheme(address, "http");
      if (scheme == "socks" && socks.empty()) socks = WithScheme(address, "socks4");
    }
  }
  if (!scoped.empty()) return scoped;
  if (!plain.empty()) return plain;
  return socks;
}

bool Bypassed(std::string_view host, int port, std::string_view list) {
  const std::string name = Lower(host);
  for (std::string_view raw : Split(list, ";, \t")) {
    std::string entry = Lower(raw);
    if (entry == "<local>") {
      // An IPv6 address has no dot either; the colon test keeps it from passing as a local name.
      if (!name.empty() && name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    if (entry.front() == '<') continue;  // "<-loopback>" and the like
    if (const size_t s = entry.find("://"); s != std::string::npos) {
      if (entry.substr(0, s) != "https") continue;
      entry = entry.substr(s + 3);
    }
    // A port after the last ":" (not inside an IPv6 address's brackets).
    std::string pattern = entry;
    // Only a single colon marks a port: "fe80::1" stays whole, while "torvan.com:443" splits and
    // its digits must equal the port as text. ":*" accepts any port.
    if (const size_t colon = entry.rfind(':');
        colon != std::string::npos && entry.find(']') == std::string::npos && entry.find(':') == colon) {
      const std::string digits = entry.substr(colon + 1);
      pattern = entry.substr(0, colon);
      if (digits != "*" && (digits.empty() || std::to_string(port) != digits)) continue;
    }
    if (!pattern.empty() && pattern.front() == '[' && pattern.back() == ']') pattern = pattern.substr(1, pattern.size() - 2);
    // ".torvan.com" becomes "*.torvan.com", which covers "uploads.torvan.com" but not "torvan.com"
    // itself.
    if (!pattern.empty() && pattern.front() == '.') pattern = "*" + pattern;
    if (Matches(pattern, name)) return true;
  }
  return false;
}

std::string ProxyName(std::string_view address) {
  std::string_view s = Trim(address);
  if (const size_t scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  if (const size_t slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
  if (const size_t at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  return std::string(s);
}

ProxySources SystemProxySources() {
  ProxySources s;
  // The process's own variables, as libcurl reads them (on Windows the
  // system's copy, not the C library's).
  s.Env = [](const char* name) {
    const std::u8string value = platform::EnvPath(name).u8string();
    return std::string(value.begin(), value.end());
  };
  s.Settings = [] { return platform::UserProxySettings(); };
  s.Script = [](const std::string& url, const platform::ProxySettings& settings) {
    return platform::ProxyFromScript(url, settings);
  };
  return s;
}

std::string ProxyChooser::EnvironmentProxy() const { return EnvironmentProxyName(sources_.Env); }

ProxyChoice ProxyChooser::For(const std::string& url) {
  if (EnvironmentNamesProxy(sources_.Env)) return {};
  const std::optional<platform::ProxySettings> settings =
      sources_.Settings ? sources_.Settings() : std::optional<platform::ProxySettings>();
  if (!settings) return {};
  const std::optional<Target> target = ReadTarget(url);
  if (!target) return {ProxyChoice::Way::Direct, {}};

  if ((settings->AutoDetect || !settings->ScriptURL.empty()) && sources_.Script) {
    const std::string origin = target->Scheme + "://" + target->Host + ":" + std::to_string(target->Port);
    Result<std::string> answer = ScriptAnswer(url, origin, *settings);
    // A script that answers has the last word, even with DIRECT: neither the fixed proxy nor its
    // bypass list is consulted afterwards.
    if (answer.Ok()) return FromList(*answer);
    // No script to be had: the fixed proxy, if any, as the system's own
    // programs fall back to it.
  }
  if (!settings->Proxy.empty()) {
    if (Bypassed(target->Host, target->Port, settings->Bypass)) return {ProxyChoice::Way::Direct, {}};
    return FromList(settings->Proxy);
  }
  return {ProxyChoice::Way::Direct, {}};
}

Result<std::string> ProxyChooser::ScriptAnswer(const std::string& url, const std::string& origin,
                                               const platform::ProxySettings& settings) {
  // Detection and the script's address are part of the key, so answers kept under other settings
  // are not found after a change. The path is not: one answer serves an origin's URLs.
  const std::string key = (settings.AutoDetect ? "auto " : "") + settings.ScriptURL + " " + origin;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (auto it = kept_.find(key); it != kept_.end() && now < it->second.Until) return it->second.Answer;
  }
  // Called without the lock, since a slow script would hold up requests for other origins. Two
  // threads may thus ask for the same key at once; the later answer replaces the earlier. For has
  // already checked that Script is set.
  Result<std::string> answer = sources_.Script(url, settings);
  // A script's address that gave no answer is asked again soon (its server
  // may have been down a moment); a detection that found none is not, since
  // looking again can take seconds each time.
  const auto keep = answer.Ok() || settings.ScriptURL.empty() ? std::chrono::minutes(5) : std::chrono::minutes(1);
  std::lock_guard lock(mu_);
  kept_.insert_or_assign(key, Kept{answer, now + keep});
  return answer;
}

ProxyChooser& SystemProxyChooser() {
  // Built at the first call, and only once even when threads race for it, so its callers share the
  // kept answers.
  static ProxyChooser chooser(SystemProxySources());
  return chooser;
}

}  // namespace torvan::http
