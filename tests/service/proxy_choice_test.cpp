// The choice of proxy per address: the environment first, then the system's
// script or detection, then its fixed proxy with the bypass list.
#include <gtest/gtest.h>

#include <map>

#include "core/service/http.h"
#include "core/service/proxy_choice.h"

namespace torvan::http {
namespace {

using Way = ProxyChoice::Way;

TEST(ProxyChoice, ProxyListsAndScriptAnswers) {
  struct Case {
    std::string list;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"proxy.corp:8080", "http://proxy.corp:8080"},
      {"  proxy.corp:8080 ; other:3128", "http://proxy.corp:8080"},
      {"proxy.corp:8080 other:3128", "http://proxy.corp:8080"},
      {"http=web:80;https=secure:8443;ftp=f:21", "http://secure:8443"},
      {"HTTPS=secure:8443 web:80", "http://secure:8443"},
      {"http=web:80", ""},
      {"socks=s:1080", "socks4://s:1080"},
      {"socks=s:1080;plain:3128", "http://plain:3128"},
      {"http://proxy.corp:8080", "http://proxy.corp:8080"},
      {"PROXY a.corp:3128; DIRECT", "http://a.corp:3128"},
      {"PROXY a.corp:3128;PROXY b.corp:3128", "http://a.corp:3128"},
      {"DIRECT", ""},
      {"direct; PROXY a.corp:3128", ""},
      {"HTTPS tls.corp:443", "https://tls.corp:443"},
      {"SOCKS5 s:1080; DIRECT", "socks5://s:1080"},
      {"SOCKS s:1080", "socks4://s:1080"},
      {"PROXY; PROXY b:1", "http://b:1"},
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyForHttps(c.list), c.want) << "\"" << c.list << "\"";
}

TEST(ProxyChoice, BypassLists) {
  struct Case {
    std::string host;
    int port;
    std::string list;
    bool bypassed;
  };
  const std::vector<Case> cases = {
      {"uploads.torvan.com", 443, "", false},
      {"uploads.torvan.com", 443, "uploads.torvan.com", true},
      {"UPLOADS.torvan.com", 443, "uploads.Torvan.COM", true},
      {"api.torvan.com", 443, "uploads.torvan.com", false},
      {"uploads.torvan.com", 443, "intranet;*.torvan.com;<local>", true},
      {"torvan.com", 443, "*.torvan.com", false},
      {"uploads.torvan.com", 443, ".torvan.com", true},
      {"notorvan.com", 443, "*.torvan.com", false},
      {"intranet", 443, "<local>", true},
      {"uploads.torvan.com", 443, "<local>", false},
      {"uploads.torvan.com", 443, "uploads.torvan.com:443", true},
      {"uploads.torvan.com", 443, "uploads.torvan.com:8443", false},
      {"uploads.torvan.com", 443, "https://uploads.torvan.com", true},
      {"uploads.torvan.com", 443, "http://uploads.torvan.com", false},
      {"10.1.2.3", 443, "10.*", true},
      {"10.1.2.3", 443, "10.1.2.4, 10.1.2.3", true},
      {"uploads.torvan.com", 443, "<-loopback> uploads.*", true},
      {"a.b.torvan.com", 443, "*torvan*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bypassed(c.host, c.port, c.list), c.bypassed) << c.host << ":" << c.port << " on \"" << c.list << "\"";
  }
}

TEST(ProxyChoice, ProxyNamesLeaveOutSchemeAndLogin) {
  EXPECT_EQ(ProxyName("http://proxy.corp:8080"), "proxy.corp:8080");
  EXPECT_EQ(ProxyName("http://user:secret@proxy.corp:8080/"), "proxy.corp:8080");
  EXPECT_EQ(ProxyName("proxy.corp:8080"), "proxy.corp:8080");
  EXPECT_EQ(ProxyName(" socks5://s:1080 "), "s:1080");
}

// Sources a test sets up, counting the script runs per address.
struct Rig {
  std::map<std::string, std::string> env;
  std::optional<platform::ProxySettings> settings;
  std::map<std::string, Result<std::string>> answers;  // per host
  std::vector<std::string> scriptRuns;

  ProxySources Sources() {
    ProxySources s;
    s.Env = [this](const char* name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    s.Settings = [this] { return settings; };
    s.Script = [this](const std::string& url, const platform::ProxySettings&) -> Result<std::string> {
      scriptRuns.push_back(url);
      for (const auto& [host, answer] : answers) {
        if (url.find("://" + host + "/") != std::string::npos) return answer;
      }
      return NewError("no answer for " + url);
    };
    return s;
  }
};

const std::string kApi = "https://api.torvan.com/api/guest_dedud_cut.php?action=state";
const std::string kUpload = "https://uploads.torvan.com/files/abc";

TEST(ProxyChoice, TheEnvironmentWinsOverTheSystem) {
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    Rig rig;
    rig.env[var] = "http://env.proxy:3128";
    rig.settings = platform::ProxySettings{.AutoDetect = true, .Proxy = "fixed:8080"};
    ProxyChooser chooser(rig.Sources());
    EXPECT_EQ(chooser.For(kApi), ProxyChoice{}) << var;
    EXPECT_TRUE(rig.scriptRuns.empty()) << var;
  }
  Rig rig;
  rig.env["HTTP_PROXY"] = "http://plain.http:3128";  // not for https
  rig.settings = platform::ProxySettings{.Proxy = "fixed:8080"};
  EXPECT_EQ(ProxyChooser(rig.Sources()).For(kApi), (ProxyChoice{Way::Through, "http://fixed:8080"}));

  Rig named;
  named.env = {{"no_proxy", "x"}, {"all_proxy", "socks5://u:p@s.corp:1080"}, {"https_proxy", ""}};
  EXPECT_EQ(ProxyChooser(named.Sources()).EnvironmentProxy(), "s.corp:1080");
}

TEST(ProxyChoice, WithoutSystemSettingsTheEnvironmentDecides) {
  Rig rig;  // Linux: no settings at all
  EXPECT_EQ(ProxyChooser(rig.Sources()).For(kApi), ProxyChoice{});
  rig.settings = platform::ProxySettings{};  // Windows: nothing set
  EXPECT_EQ(ProxyChooser(rig.Sources()).For(kApi), (ProxyChoice{Way::Direct, {}}));
}

TEST(ProxyChoice, AFixedProxyWithItsBypassList) {
  Rig rig;
  rig.settings = platform::ProxySettings{.Proxy = "https=sec.corp:8443;http=web.corp:80", .Bypass = "uploads.torvan.com;<local>"};
  ProxyChooser chooser(rig.Sources());
  EXPECT_EQ(chooser.For(kApi), (ProxyChoice{Way::Through, "http://sec.corp:8443"}));
  EXPECT_EQ(chooser.For(kUpload), (ProxyChoice{Way::Direct, {}}));
  EXPECT_EQ(chooser.For("https://intranet/x"), (ProxyChoice{Way::Direct, {}}));
  EXPECT_TRUE(rig.scriptRuns.empty());
}

TEST(ProxyChoice, AScriptChoosesPerOriginAndIsAskedOncePerOrigin) {
  Rig rig;
  rig.settings = platform::ProxySettings{.ScriptURL = "http://wpad.corp/proxy.pac", .Proxy = "fixed:8080"};
  rig.answers.emplace("api.torvan.com", std::string("PROXY pac.corp:3128; DIRECT"));
  rig.answers.emplace("uploads.torvan.com", std::string());
  ProxyChooser chooser(rig.Sources());
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(chooser.For(kApi), (ProxyChoice{Way::Through, "http://pac.corp:3128"}));
    EXPECT_EQ(chooser.For(kUpload + std::to_string(round)), (ProxyChoice{Way::Direct, {}}));
  }
  EXPECT_EQ(rig.scriptRuns, (std::vector<std::string>{kApi, kUpload + "0"}));
}

TEST(ProxyChoice, NoScriptToBeHadFallsBackToTheFixedProxyOrDirect) {
  Rig rig;
  rig.settings = platform::ProxySettings{.AutoDetect = true, .Proxy = "fixed:8080", .Bypass = "uploads.torvan.com"};
  ProxyChooser chooser(rig.Sources());
  EXPECT_EQ(chooser.For(kApi), (ProxyChoice{Way::Through, "http://fixed:8080"}));
  EXPECT_EQ(chooser.For(kUpload), (ProxyChoice{Way::Direct, {}}));
  EXPECT_EQ(chooser.For(kApi), (ProxyChoice{Way::Through, "http://fixed:8080"}));
  EXPECT_EQ(rig.scriptRuns.size(), 2u);  // the failure is kept too

  Rig detectOnly;
  detectOnly.settings = platform::ProxySettings{.AutoDetect = true};
  EXPECT_EQ(ProxyChooser(detectOnly.Sources()).For(kApi), (ProxyChoice{Way::Direct, {}}));
}

TEST(ProxyChoice, RefusalsNameTheProxy) {
  EXPECT_EQ(ProxyRefusal("proxy.corp:8080", 407),
            "the company proxy proxy.corp:8080 refused Torvan Dedud Cut: it asked for a sign-in that your own "
            "account did not satisfy (HTTP 407) — ask your IT department to let the app through");
  EXPECT_EQ(ProxyRefusal("proxy.corp:8080", 403),
            "the company proxy proxy.corp:8080 refused the connection to Torvan (HTTP 403) — ask your IT "
            "department to let Torvan Dedud Cut through");
}

}  // namespace
}  // namespace torvan::http
