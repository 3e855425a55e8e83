// Uploads to the independent tus server through an HTTP proxy on 127.0.0.1
// that the environment names: they pass through its tunnel; a chunk cut off
// behind the tunnel is a failed attempt, and a refused tunnel is no answer
// from the upload server (so no expired address either).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/service/http.h"
#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/proxy.h"
#include "support/temp_dir.h"
#include "support/tus_server.h"
#include "upload/tus_util.h"

namespace torvan {
namespace {

using std::chrono::milliseconds;
using test::ProxyEnv;
using test::TinyProxy;
using test::TusRequest;
using test::TusServer;
using test::TusServerOptions;

constexpr std::int64_t MiB = 1024 * 1024;
const std::string kOrigin = "https://www.torvan.com";

struct Peer {
  test::FakeService authority;  // only its certificate authority is used
  TusServer server;
  test::TempDir dir;
  std::shared_ptr<test::RecordingClock> clock = std::make_shared<test::RecordingClock>();
  TusOptions options;

  explicit Peer(TusServerOptions o = {}) : server(authority, std::move(o)) {
    options.HTTP = UploadHTTP(server.Settings());
    options.ChunkSize = 1 * MiB;
    options.Pauses = clock;
  }

  Reservation Reserve() const {
    Reservation r;
    r.SessionUUID = "proxy-session";
    r.VersionID = 3;
    r.UploadEndpoint = server.Endpoint();
    r.UploadToken = "proxy-token";
    return r;
  }

  std::string Target() const { return "127.0.0.1:" + std::to_string(server.Port()); }
};

TEST(TusProxy, CreatesAndUploadsThroughTheTunnel) {
  Peer peer;
  TinyProxy proxy;
  ProxyEnv env({{"HTTPS_PROXY", proxy.Address()}});
  const std::int64_t size = 2 * MiB + 777;
  const auto file = peer.dir / "clip.mp4";
  const std::string sha = test::WritePatternFile(file, size);

  auto address = CreateViaWorker({}, peer.Reserve(), 4, "clip.mp4", size, kOrigin, peer.options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();
  std::vector<std::int64_t> held;
  ASSERT_FALSE(TusUpload({}, *address, file, kOrigin, [&](std::int64_t h, std::int64_t) { held.push_back(h); },
                         peer.options));
  EXPECT_EQ(test::FileSHA256(peer.server.StoredFile(*address)), sha);
  EXPECT_EQ(held, (std::vector<std::int64_t>{1 * MiB, 2 * MiB, size}));
  EXPECT_TRUE(peer.clock->Pauses().empty());
  // The creation, the HEAD and three PATCHes, each through a tunnel.
  ASSERT_TRUE(proxy.WaitForTunnels(5));
  for (const std::string& t : proxy.Tunnels()) EXPECT_EQ(t, peer.Target());
}

TEST(TusProxy, ALastChunkCutBehindTheTunnelIsAFailedAttempt) {
  // Two chunks; the second PATCH loses its connection part-way through.
  Peer peer(TusServerOptions{.CutEvery = 2});
  TinyProxy proxy;
  ProxyEnv env({{"HTTPS_PROXY", proxy.Address()}});
  const std::int64_t size = 1 * MiB + 300 * 1024;
  const auto file = peer.dir / "clip.mp4";
  const std::string sha = test::WritePatternFile(file, size, 5);
  auto address = CreateViaWorker({}, peer.Reserve(), 4, "clip.mp4", size, kOrigin, peer.options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();
  std::vector<std::int64_t> held;
  ASSERT_FALSE(TusUpload({}, *address, file, kOrigin, [&](std::int64_t h, std::int64_t) { held.push_back(h); },
                         peer.options));
  // Done only once the server holds every byte.
  EXPECT_EQ(test::FileSHA256(peer.server.StoredFile(*address)), sha);
  // The cut chunk counted as one failed attempt, stored nothing in our count,
  // and the upload went on from where a HEAD said the server stood.
  EXPECT_EQ(peer.clock->Pauses(), std::vector<milliseconds>{std::chrono::seconds(1)});
  EXPECT_EQ(held, (std::vector<std::int64_t>{1 * MiB, size}));
  ASSERT_TRUE(peer.server.WaitFor([&](const std::vector<TusRequest>& seen) {
    return std::any_of(seen.begin(), seen.end(), [&](const TusRequest& r) { return r.Held == size; });
  }));
  std::vector<std::string> methods;
  for (const TusRequest& r : peer.server.Requests()) methods.push_back(r.Method + (r.Cut ? " cut" : ""));
  EXPECT_EQ(methods, (std::vector<std::string>{"POST", "HEAD", "PATCH", "PATCH cut", "HEAD", "PATCH"}));
}

TEST(TusProxy, ARefusedTunnelNeitherExpiresNorReachesTheUpload) {
  Peer peer;
  ProxyEnv none({});
  const std::int64_t size = 100 * 1024;
  const auto file = peer.dir / "clip.mp4";
  test::WritePatternFile(file, size);
  auto address = CreateViaWorker({}, peer.Reserve(), 4, "clip.mp4", size, kOrigin, peer.options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();

  TinyProxy portRule(test::TinyProxyOptions{.ConnectPorts = {443}});
  TinyProxy login(test::TinyProxyOptions{.RequireLogin = true});
  test::RefusingProxy unauthorised(401);
  struct Case {
    std::string name;
    std::string proxy;
  };
  for (const Case& c : std::vector<Case>{
           {"403 for the port", portRule.Address()},
           {"407 for a login", login.Address()},
           {"401", unauthorised.Address()},
       }) {
    ProxyEnv env({{"HTTPS_PROXY", c.proxy}});
    auto offset = tusOffset({}, *address, kOrigin, peer.options);
    ASSERT_FALSE(offset.Ok()) << c.name;
    Error upload = TusUpload({}, *address, file, kOrigin, {}, peer.options);
    auto created = CreateViaWorker({}, peer.Reserve(), 4, "clip.mp4", size, kOrigin, peer.options);
    ASSERT_FALSE(created.Ok()) << c.name;
    for (const Error& err : {offset.Err(), upload, created.Err()}) {
      EXPECT_TRUE(err) << c.name;
      EXPECT_FALSE(Is(err, ErrUploadExpired())) << c.name << ": " << err.Message();
      EXPECT_NE(As<http::TransferError>(err), nullptr) << c.name << ": " << err.Message();
    }
  }
  EXPECT_TRUE(peer.clock->Pauses().empty());

  // Without the proxy the upload is still there, untouched: nothing of the
  // refused requests reached the server.
  auto offset = tusOffset({}, *address, kOrigin, peer.options);
  ASSERT_TRUE(offset.Ok()) << offset.Err().Message();
  EXPECT_EQ(*offset, 0);
  ASSERT_TRUE(peer.server.WaitForRequests(2));
  std::vector<std::string> methods;
  for (const TusRequest& r : peer.server.Requests()) methods.push_back(r.Method);
  EXPECT_EQ(methods, (std::vector<std::string>{"POST", "HEAD"}));
}

}  // namespace
}  // namespace torvan
