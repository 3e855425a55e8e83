// The service's transfers behind an HTTP proxy on 127.0.0.1, chosen from the
// environment as libcurl does: they pass through its tunnel, and only the
// service's own reply counts — never the proxy's answer to the tunnel.
#include <gtest/gtest.h>

#include <functional>

#include "core/roughcut/result_download.h"
#include "core/service/client.h"
#include "core/service/http.h"
#include "support/fake_service.h"
#include "support/proxy.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeService;
using test::ProxyEnv;
using test::Reply;
using test::Request;
using test::TinyProxy;

bool Unreachable(const Error& err) { return err.Message().rfind("could not reach Torvan: ", 0) == 0; }

// A service that answers the calls below, and a guest client of it.
struct Fixture {
  FakeService Service;
  test::TempDir Dir;
  std::shared_ptr<Client> Api = NewClient(Service.Origin(), std::make_shared<const Tokens>(Tokens{.Access = "g-1"}));
  TokensPtr Held = Api->Tokens();
  int TokenChanges = 0;

  Fixture() {
    Api->HTTP = Service.Settings();
    Api->Guest = true;
    Api->OnTokens = [this](TokensPtr) { ++TokenChanges; };
    Service.HandleAll([](const Request& r) {
      if (r.Param("action") == "result") return Reply{.Body = "PK\x05\x06 package", .ContentType = "application/zip"};
      return Reply{.Body = R"({"ok": true, "value": 7})"};
    });
  }
  // The service's tunnel target as a proxy is asked for it.
  std::string Target() const { return "127.0.0.1:" + std::to_string(Service.Port()); }
};

// Each kind of transfer of the service; none when it got the service's reply.
struct Transfer {
  std::string Name;
  std::function<Error(Client&, const fs::path& dir)> Run;
};

const std::vector<Transfer>& Transfers() {
  static const std::vector<Transfer> all = {
      {"a call without a reply to read",
       [](Client& c, const fs::path&) {
         json body = {{"asset_id", 5}};
         return c.media({}, "mark_uploaded", 7, body);
       }},
      {"a call that reads its reply",
       [](Client& c, const fs::path&) {
         json got;
         if (Error err = c.rc({}, "GET", "state", 7, nullptr, &got)) return err;
         return got.value("value", 0) == 7 ? Error() : NewError("read " + got.dump());
       }},
      {"the result download",
       [](Client& c, const fs::path& dir) {
         if (Error err = DownloadResult({}, c, dir / "result.zip")) return err;
         return test::ReadFile(dir / "result.zip") == "PK\x05\x06 package" ? Error() : NewError("wrong package");
       }},
  };
  return all;
}

TEST(Proxy, EveryTransferGoesThroughTheProxyTheEnvironmentNames) {
  Fixture f;
  TinyProxy proxy;
  std::size_t tunnels = 0;
  for (const std::string var : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    ProxyEnv env({{var, proxy.Address()}});
    for (const Transfer& t : Transfers()) {
      EXPECT_FALSE(t.Run(*f.Api, f.Dir.Path())) << var << ", " << t.Name;
      ASSERT_TRUE(proxy.WaitForTunnels(++tunnels)) << var << ", " << t.Name;
      EXPECT_EQ(proxy.Tunnels().back(), f.Target()) << var << ", " << t.Name;
    }
  }
  EXPECT_EQ(f.Service.RequestCount(), tunnels);
  EXPECT_EQ(f.TokenChanges, 0);
}

TEST(Proxy, WithoutAProxyForTheServiceTransfersGoDirect) {
  // The proxy refuses every tunnel to the service's port, so a transfer
  // gets through only when it goes around it.
  Fixture f;
  TinyProxy proxy(test::TinyProxyOptions{.ConnectPorts = {443}});
  struct Case {
    std::string name;
    ProxyEnv::Vars env;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"no proxy named", {}, true},
      {"the service's domain excepted", {{"HTTPS_PROXY", proxy.Address()}, {"NO_PROXY", "torvan.com"}}, true},
      {"every host excepted", {{"ALL_PROXY", proxy.Address()}, {"no_proxy", "*"}}, true},
      {"the proxy named", {{"HTTPS_PROXY", proxy.Address()}}, false},
  };
  for (const Case& c : cases) {
    ProxyEnv env(c.env);
    for (const Transfer& t : Transfers()) {
      Error err = t.Run(*f.Api, f.Dir.Path());
      if (c.direct) {
        EXPECT_FALSE(err) << c.name << ", " << t.Name << ": " << err.Message();
      } else {
        EXPECT_TRUE(Unreachable(err)) << c.name << ", " << t.Name << ": " << err.Message();
      }
    }
  }
}

TEST(Proxy, ARefusedTunnelIsATransportFailureThatKeepsTheSignIn) {
  TinyProxy portRule(test::TinyProxyOptions{.ConnectPorts = {443}});
  TinyProxy login(test::TinyProxyOptions{.RequireLogin = true});
  test::RefusingProxy unauthorised(401);
  struct Case {
    std::string name;
    std::string proxy;
  };
  const std::vector<Case> cases = {
      {"403 for the port", portRule.Address()},
      {"407 for a login", login.Address()},
      {"401", unauthorised.Address()},
  };
  for (const Case& c : cases) {
    Fixture f;
    ProxyEnv env({{"HTTPS_PROXY", c.proxy}});
    for (const Transfer& t : Transfers()) {
      Error err = t.Run(*f.Api, f.Dir.Path());
      EXPECT_TRUE(Unreachable(err)) << c.name << ", " << t.Name << ": " << err.Message();
      EXPECT_NE(As<http::TransferError>(err), nullptr) << c.name << ", " << t.Name << ": " << err.Message();
      EXPECT_EQ(As<APIError>(err), nullptr) << c.name << ", " << t.Name << ": " << err.Message();
      EXPECT_EQ(f.Api->Tokens(), f.Held) << c.name << ", " << t.Name;
    }
    EXPECT_EQ(f.TokenChanges, 0) << c.name;
    EXPECT_EQ(f.Service.RequestCount(), 0u) << c.name;
    EXPECT_FALSE(fs::exists(f.Dir / "result.zip")) << c.name;
  }
  EXPECT_EQ(unauthorised.Served(), Transfers().size());
}

TEST(Proxy, AConnectionCutAfterTheTunnelIsATransportFailure) {
  Fixture f;
  TinyProxy proxy;
  test::DroppingServer dropping;
  f.Api->HTTP.ConnectTo = {dropping.ConnectTo("api.torvan.com")};
  ProxyEnv env({{"HTTPS_PROXY", proxy.Address()}});
  std::size_t tunnels = 0;
  for (const Transfer& t : Transfers()) {
    Error err = t.Run(*f.Api, f.Dir.Path());
    EXPECT_TRUE(Unreachable(err)) << t.Name << ": " << err.Message();
    EXPECT_NE(As<http::TransferError>(err), nullptr) << t.Name << ": " << err.Message();
    // The tunnel was set up: the proxy reached the server that then hung up.
    ASSERT_TRUE(proxy.WaitForTunnels(++tunnels)) << t.Name;
    EXPECT_EQ(proxy.Tunnels().back(), "127.0.0.1:" + std::to_string(dropping.Port())) << t.Name;
  }
  EXPECT_EQ(f.Api->Tokens(), f.Held);
  EXPECT_FALSE(fs::exists(f.Dir / "result.zip"));
  EXPECT_FALSE(fs::exists(f.Dir / "result.zip.part"));
}

TEST(Proxy, ARefusedTunnelNamesTheProxyPlainly) {
  TinyProxy portRule(test::TinyProxyOptions{.ConnectPorts = {443}});
  TinyProxy login(test::TinyProxyOptions{.RequireLogin = true});
  struct Case {
    std::string name;
    const TinyProxy& proxy;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"403 for the port", portRule, "refused the connection to Torvan (HTTP 403)"},
      {"407 for a login", login, "refused Torvan Dedud Cut: it asked for a sign-in that your own account did not satisfy (HTTP 407)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ProxyEnv env({{"HTTPS_PROXY", c.proxy.Address()}});
    for (const Transfer& t : Transfers()) {
      const std::string text = t.Run(*f.Api, f.Dir.Path()).Message();
      EXPECT_EQ(text.rfind("could not reach Torvan: the company proxy 127.0.0.1:" + std::to_string(c.proxy.Port()) + " ", 0), 0u)
          << c.name << ", " << t.Name << ": " << text;
      EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ", " << t.Name << ": " << text;
    }
  }
}

TEST(Proxy, ASettingForAServiceOnThisComputerGoesAroundEveryProxy) {
  Fixture f;
  TinyProxy proxy(test::TinyProxyOptions{.ConnectPorts = {443}});
  ProxyEnv env({{"HTTPS_PROXY", proxy.Address()}});
  f.Api->HTTP.Direct = true;
  for (const Transfer& t : Transfers()) {
    Error err = t.Run(*f.Api, f.Dir.Path());
    EXPECT_FALSE(err) << t.Name << ": " << err.Message();
  }
  EXPECT_TRUE(proxy.Tunnels().empty());
}

}  // namespace
}  // namespace torvan
