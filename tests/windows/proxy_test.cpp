// The system's proxy under Wine: the user's connection settings written into
// the registry as the Internet options keep them (a fixed proxy with its
// bypass list, a configuration script served on this machine), and the
// sign-in against the demo service and a tus upload against the independent
// tus server, both on the build machine, routed as those settings say through
// tinyproxy there (its log shows each tunnel asked for). proxy_test.sh
// starts all of it and names it in TORVAN_PROXY_RIG (a folder) and
// TORVAN_TUS_FOLDER.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "core/service/guest.h"
#include "core/upload/tus.h"
#include "support.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
const std::string kDemoCode = "TRYAD-EDUDC-UTFRE-E2345";
const std::string kOrigin = "https://www.torvan.com";
const std::string kEndpoint = "https://uploads.torvan.com/files";

fs::path FromHost(const char* var) {
  const char* dir = std::getenv(var);
  return dir ? fs::path(std::string("Z:") + dir) : fs::path();
}
fs::path Rig() { return FromHost("TORVAN_PROXY_RIG"); }
fs::path Tus() { return FromHost("TORVAN_TUS_FOLDER"); }

std::string Word(const fs::path& file) {
  std::ifstream in(file);
  std::string w;
  in >> w;
  return w;
}

// A tinyproxy of the rig: "open" (any tunnel), "refuse" (403 for every port
// but 1) or "login" (407, a password no one gives).
struct Proxy {
  std::string Name;
  std::string Address() const { return "127.0.0.1:" + Word(Rig() / (Name + ".port")); }
  // The tunnels asked for so far ("host:port"), from its log.
  std::vector<std::string> Tunnels() const {
    std::vector<std::string> out;
    std::ifstream in(Rig() / (Name + ".log"));
    for (std::string line; std::getline(in, line);) {
      if (auto at = line.find("): CONNECT "); at != std::string::npos) {
        std::string target = line.substr(at + 11);
        out.push_back(target.substr(0, target.find(' ')));
      }
    }
    return out;
  }
};
const Proxy kOpen{"open"}, kRefuse{"refuse"}, kLogin{"login"};

// The connection settings of the Internet options, in the binary form the
// system keeps them in: a fixed proxy with its bypass list, a configuration
// script's address.
constexpr DWORD kDirect = 1, kFixed = 2, kScript = 4;
void SetConnection(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& script) {
  std::string blob;
  auto dword = [&](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  auto text = [&](const std::string& s) {
    dword(static_cast<DWORD>(s.size()));
    blob += s;
  };
  static DWORD counter = 1;
  dword(0x46);
  dword(++counter);
  dword(flags | kDirect);
  text(proxy);
  text(bypass);
  text(script);
  blob.append(32, '\0');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                            L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A configuration script served by the rig's web server under `name`.
std::string Script(const std::string& name, const std::string& body) {
  std::ofstream(Rig() / "pac" / name, std::ios::binary) << body;
  return "http://127.0.0.1:" + Word(Rig() / "pac.port") + "/" + name;
}

struct Outcome {
  Error SignIn;
  Error Upload;
};

// Signs in with the demo code and sends a small file to the tus server.
Outcome SignInAndUpload() {
  Outcome out;
  const auto demo = nlohmann::json::parse(wintest::ReadWhole(Rig() / "demo.json"));
  HTTPSettings service;
  service.CAFile = "Z:" + demo.at("ca_file").get<std::string>();
  service.ConnectTo = demo.at("connect_to").get<std::vector<std::string>>();
  auto signedIn = Activate({}, demo.at("site").get<std::string>(), kDemoCode, service);
  out.SignIn = signedIn.Err();

  HTTPSettings uploads;
  uploads.CAFile = (Tus() / "ca.pem").string();
  uploads.ConnectTo = {"uploads.torvan.com:443:127.0.0.1:" + Word(Tus() / "port")};
  TusOptions options;
  options.HTTP = UploadHTTP(uploads);
  Reservation r;
  r.SessionUUID = "proxy-session";
  r.VersionID = 3;
  r.UploadEndpoint = kEndpoint;
  r.UploadToken = "proxy-token";
  test::TempDir dir;
  const fs::path file = dir.Path() / "clip.mp4";
  test::WriteFile(file, std::string(200000, 'v'));
  auto address = CreateViaWorker({}, r, 9, "clip.mp4", 200000, kOrigin, options);
  if (!address) {
    out.Upload = address.Err();
    return out;
  }
  out.Upload = TusUpload({}, *address, file, kOrigin, nullptr, options);
  return out;
}

std::string DemoTarget() {
  const auto demo = nlohmann::json::parse(wintest::ReadWhole(Rig() / "demo.json"));
  const std::string entry = demo.at("connect_to").at(0).get<std::string>();
  return entry.substr(entry.find(":443:") + 5);
}
std::string TusTarget() { return "127.0.0.1:" + Word(Tus() / "port"); }

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class SystemProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Rig().empty()) << "TORVAN_PROXY_RIG is not set";
    ASSERT_FALSE(Word(Tus() / "port").empty()) << "the tus server is not running";
  }
  void TearDown() override { SetConnection(0, "", "", ""); }
};

TEST_F(SystemProxy, AFixedProxyCarriesTheSignInAndTheUpload) {
  SetConnection(kFixed, kOpen.Address(), "<local>", "");
  const std::size_t before = kOpen.Tunnels().size();
  Outcome got = SignInAndUpload();
  EXPECT_FALSE(got.SignIn) << got.SignIn.Message();
  EXPECT_FALSE(got.Upload) << got.Upload.Message();
  const auto tunnels = kOpen.Tunnels();
  const std::vector<std::string> fresh(tunnels.begin() + static_cast<long>(before), tunnels.end());
  EXPECT_TRUE(Has(fresh, DemoTarget())) << testing::PrintToString(fresh);
  EXPECT_TRUE(Has(fresh, TusTarget())) << testing::PrintToString(fresh);
}

TEST_F(SystemProxy, AnAddressOnTheBypassListGoesDirect) {
  // Through the refusing proxy nothing gets through: what succeeds went
  // around it.
  SetConnection(kFixed, kRefuse.Address(), "uploads.torvan.com", "");
  const std::size_t before = kRefuse.Tunnels().size();
  Outcome got = SignInAndUpload();
  EXPECT_FALSE(got.Upload) << got.Upload.Message();
  ASSERT_TRUE(got.SignIn);
  EXPECT_NE(got.SignIn.Message().find("the company proxy " + kRefuse.Address() + " refused the connection to Torvan (HTTP 403)"),
            std::string::npos)
      << got.SignIn.Message();
  const auto tunnels = kRefuse.Tunnels();
  const std::vector<std::string> fresh(tunnels.begin() + static_cast<long>(before), tunnels.end());
  EXPECT_TRUE(Has(fresh, DemoTarget())) << testing::PrintToString(fresh);
  EXPECT_FALSE(Has(fresh, TusTarget())) << testing::PrintToString(fresh);
}

TEST_F(SystemProxy, AConfigurationScriptChoosesPerAddress) {
  const std::string all = Script("all.pac", "function FindProxyForURL(url, host) {\n  return \"PROXY " + kOpen.Address() +
                                                "; DIRECT\";\n}\n");
  SetConnection(kScript, "", "", all);
  std::size_t before = kOpen.Tunnels().size();
  Outcome got = SignInAndUpload();
  EXPECT_FALSE(got.SignIn) << got.SignIn.Message();
  EXPECT_FALSE(got.Upload) << got.Upload.Message();
  auto tunnels = kOpen.Tunnels();
  std::vector<std::string> fresh(tunnels.begin() + static_cast<long>(before), tunnels.end());
  EXPECT_TRUE(Has(fresh, DemoTarget())) << testing::PrintToString(fresh);
  EXPECT_TRUE(Has(fresh, TusTarget())) << testing::PrintToString(fresh);

  // Uploads direct, the rest through the refusing proxy; the fixed proxy of
  // the same settings is not used while the script answers.
  const std::string split = Script(
      "split.pac", "function FindProxyForURL(url, host) {\n  if (dnsDomainIs(host, \"uploads.torvan.com\")) return \"DIRECT\";\n"
                   "  return \"PROXY " + kRefuse.Address() + "\";\n}\n");
  SetConnection(kScript | kFixed, kOpen.Address(), "", split);
  before = kOpen.Tunnels().size();
  got = SignInAndUpload();
  EXPECT_FALSE(got.Upload) << got.Upload.Message();
  ASSERT_TRUE(got.SignIn);
  EXPECT_NE(got.SignIn.Message().find("the company proxy " + kRefuse.Address() + " refused"), std::string::npos)
      << got.SignIn.Message();
  EXPECT_EQ(kOpen.Tunnels().size(), before);
}

TEST_F(SystemProxy, AProxyThatWantsALoginTheUserCannotGiveIsNamedPlainly) {
  SetConnection(kFixed, kLogin.Address(), "", "");
  Outcome got = SignInAndUpload();
  ASSERT_TRUE(got.SignIn);
  EXPECT_EQ(got.SignIn.Message(), "could not reach Torvan: the company proxy " + kLogin.Address() +
                                      " refused Torvan Dedud Cut: it asked for a sign-in that your own account did "
                                      "not satisfy (HTTP 407) — ask your IT department to let the app through");
  ASSERT_TRUE(got.Upload);
  EXPECT_NE(got.Upload.Message().find("the company proxy " + kLogin.Address() + " refused Torvan Dedud Cut"),
            std::string::npos)
      << got.Upload.Message();
}

TEST_F(SystemProxy, ThroughTheTunnelTheCertificateIsStillTheServicesOwn) {
  // The tus server's certificate names uploads.torvan.com: asked for under
  // another name, through the proxy, the check refuses it.
  SetConnection(kFixed, kOpen.Address(), "", "");
  HTTPSettings http;
  http.CAFile = (Tus() / "ca.pem").string();
  http.ConnectTo = {"files.torvan.com:443:127.0.0.1:" + Word(Tus() / "port")};
  TusOptions options;
  options.HTTP = UploadHTTP(http);
  Reservation r;
  r.UploadEndpoint = "https://files.torvan.com/files";
  r.UploadToken = "proxy-token";
  const std::size_t before = kOpen.Tunnels().size();
  auto address = CreateViaWorker({}, r, 9, "clip.mp4", 10, kOrigin, options);
  ASSERT_FALSE(address.Ok());
  EXPECT_NE(address.Err().Message().find("certificate"), std::string::npos) << address.Err().Message();
  EXPECT_EQ(kOpen.Tunnels().size(), before + 1);
}

TEST_F(SystemProxy, TheEnvironmentWinsOverTheSettings) {
  SetConnection(kFixed, kRefuse.Address(), "", "");
  wintest::EnvOverride env(L"HTTPS_PROXY", wintest::W("http://" + kOpen.Address()));
  const std::size_t before = kOpen.Tunnels().size();
  Outcome got = SignInAndUpload();
  EXPECT_FALSE(got.SignIn) << got.SignIn.Message();
  EXPECT_FALSE(got.Upload) << got.Upload.Message();
  EXPECT_GE(kOpen.Tunnels().size(), before + 2);
}

}  // namespace
}  // namespace torvan
