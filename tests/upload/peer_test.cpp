// Uploads to an independent tus server (the Node.js one, over HTTPS on
// loopback): creation, several chunks, a connection broken mid-chunk, an
// expired upload, and the stored file compared with the source.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/tus_server.h"
#include "upload/tus_util.h"

namespace torvan {
namespace {

using std::chrono::milliseconds;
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

  explicit Peer(TusServerOptions o = {}, std::int64_t chunk = 1 * MiB) : server(authority, std::move(o)) {
    options.HTTP = UploadHTTP(server.Settings());
    options.ChunkSize = chunk;
    options.Pauses = clock;
  }

  Reservation Reserve() const {
    Reservation r;
    r.SessionUUID = "peer-session";
    r.VersionID = 12;
    r.UploadEndpoint = server.Endpoint();
    r.UploadToken = "peer-token";
    return r;
  }

  std::vector<TusRequest> Sent(const std::string& method) const {
    std::vector<TusRequest> out;
    for (const TusRequest& r : server.Requests()) {
      if (r.Method == method) out.push_back(r);
    }
    return out;
  }
};

TEST(TusPeer, CreatesAndUploadsSeveralChunks) {
  Peer peer;
  const std::int64_t size = 3 * MiB + 12345;  // four chunks, the last short
  const auto file = peer.dir / "clip.mp4";
  test::WritePatternFile(file, size);

  auto address = CreateViaWorker({}, peer.Reserve(), 31, "Clip 1 · card B.mov", size, kOrigin, peer.options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();
  // The server builds an absolute address from the Host header.
  EXPECT_EQ(address->rfind(peer.server.Endpoint() + "/", 0), 0u) << *address;

  std::vector<std::int64_t> held;
  ASSERT_FALSE(TusUpload({}, *address, file, kOrigin,
                         [&](std::int64_t h, std::int64_t n) {
                           EXPECT_EQ(n, size);
                           held.push_back(h);
                         },
                         peer.options));
  EXPECT_EQ(held, (std::vector<std::int64_t>{1 * MiB, 2 * MiB, 3 * MiB, size}));
  EXPECT_EQ(test::ReadFile(peer.server.StoredFile(*address)), test::ReadFile(file));
  EXPECT_TRUE(peer.clock->Pauses().empty());

  // The server read our metadata back as it was meant.
  auto info = nlohmann::json::parse(test::ReadFile(peer.server.StoredFile(*address).string() + ".json"));
  EXPECT_EQ(info["size"], size);
  const auto& meta = info["metadata"];
  EXPECT_EQ(meta["name"], "Clip 1 · card B.mov");
  EXPECT_EQ(meta["filename"], "Clip 1 · card B.mov");
  EXPECT_EQ(meta["filetype"], "video/mp4");
  EXPECT_EQ(meta["torvanSessionId"], "peer-session");
  EXPECT_EQ(meta["torvanProductionId"], "31");
  EXPECT_EQ(meta["torvanVersionId"], "12");

  ASSERT_TRUE(peer.server.WaitForRequests(6));
  const auto seen = peer.server.Requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].Method, "POST");
  EXPECT_EQ(seen[0].Status, 201);
  EXPECT_EQ(seen[1].Method, "HEAD");
  EXPECT_EQ(seen[1].Held, 0);
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(seen[i].Method, "PATCH");
    EXPECT_EQ(seen[i].Status, 204);
    EXPECT_EQ(seen[i].Offset, static_cast<std::int64_t>(i - 2) * MiB);
  }

  // A second run on the finished upload sends nothing more.
  ASSERT_FALSE(TusUpload({}, *address, file, kOrigin, {}, peer.options));
  ASSERT_TRUE(peer.server.WaitForRequests(7));
  EXPECT_EQ(peer.Sent("PATCH").size(), 4u);
}

TEST(TusPeer, ARelativeLocationBecomesAnAbsoluteAddress) {
  Peer peer(TusServerOptions{.RelativeLocation = true});
  auto address = CreateViaWorker({}, peer.Reserve(), 1, "a.mov", 10, kOrigin, peer.options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();
  EXPECT_EQ(address->rfind("https://uploads.torvan.com/files/", 0), 0u) << *address;
  EXPECT_GT(address->size(), std::string("https://uploads.torvan.com/files/").size());
  auto offset = tusOffset({}, *address, kOrigin, peer.options);
  ASSERT_TRUE(offset.Ok()) << offset.Err().Message();
  EXPECT_EQ(*offset, 0);
}

TEST(TusPeer, ResumesFromWhatTheServerKeptAfterABrokenConnection) {
  // Every third PATCH loses its connection part-way through the body.
  Peer peer(TusServerOptions{.CutEvery = 3});
  const std::int64_t size = 6 * MiB;
  const auto file = peer.dir / "clip.mp4";
  const std::string sha = test::WritePatternFile(file, size, 7);

  auto address = CreateViaWorker({}, peer.Reserve(), 1, "clip.mp4", size, kOrigin, peer.options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();
  std::vector<std::int64_t> held;
  ASSERT_FALSE(TusUpload({}, *address, file, kOrigin, [&](std::int64_t h, std::int64_t) { held.push_back(h); },
                         peer.options));
  EXPECT_EQ(test::FileSHA256(peer.server.StoredFile(*address)), sha);
  EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
  EXPECT_EQ(held.back(), size);

  // The server notes a request once its reply is out: wait for the last.
  ASSERT_TRUE(peer.server.WaitFor([&](const std::vector<TusRequest>& seen) {
    return std::any_of(seen.begin(), seen.end(), [&](const TusRequest& r) { return r.Held == size; });
  }));
  const auto patches = peer.Sent("PATCH");
  const auto cuts = std::count_if(patches.begin(), patches.end(), [](const TusRequest& r) { return r.Cut; });
  ASSERT_GE(cuts, 2);
  // One pause of a second per break, each followed by a HEAD.
  EXPECT_EQ(peer.clock->Pauses(), std::vector<milliseconds>(static_cast<std::size_t>(cuts), std::chrono::seconds(1)));

  // After each break the next PATCH starts where the HEAD said the server
  // stood: nothing it kept is sent again, nothing is skipped.
  const auto seen = peer.server.Requests();
  std::optional<std::int64_t> held_at;
  for (const TusRequest& r : seen) {
    if (r.Method == "HEAD") held_at = r.Held;
    if (r.Method != "PATCH") continue;
    ASSERT_TRUE(held_at.has_value());
    EXPECT_EQ(r.Offset, *held_at);
    EXPECT_NE(r.Status, 409);
    held_at = r.Cut ? std::nullopt : r.Held;
  }
}

TEST(TusPeer, AnExpiredUploadIsTheSharedExpiredError) {
  const auto expiry = std::chrono::milliseconds(3000);
  Peer peer(TusServerOptions{.Expiration = expiry});
  const std::int64_t size = 3 * MiB;
  const auto file = peer.dir / "clip.mp4";
  test::WritePatternFile(file, size);

  auto address = CreateViaWorker({}, peer.Reserve(), 1, "clip.mp4", size, kOrigin, peer.options);
  ASSERT_TRUE(address.Ok()) << address.Err().Message();
  const auto created = std::chrono::steady_clock::now();
  // The upload runs out while the first chunk is being reported. The next
  // PATCH is refused with 410 before its body is read; the client either
  // reads that 410, or (when the server's close cuts the body short first)
  // sees a broken connection and learns it from the HEAD of the retry. Both
  // end the upload at once with the expired error.
  Error err = TusUpload({}, *address, file, kOrigin,
                        [&](std::int64_t, std::int64_t) {
                          std::this_thread::sleep_until(created + expiry + std::chrono::milliseconds(500));
                        },
                        peer.options);
  EXPECT_TRUE(Is(err, ErrUploadExpired())) << err.Message();
  const std::size_t pauses = peer.clock->Pauses().size();
  EXPECT_LE(pauses, 1u);

  // Asked again later, the HEAD says the same, and nothing more is sent.
  auto offset = tusOffset({}, *address, kOrigin, peer.options);
  ASSERT_FALSE(offset.Ok());
  EXPECT_TRUE(Is(offset.Err(), ErrUploadExpired()));
  err = TusUpload({}, *address, file, kOrigin, {}, peer.options);
  EXPECT_TRUE(Is(err, ErrUploadExpired())) << err.Message();
  EXPECT_EQ(peer.clock->Pauses().size(), pauses);
  ASSERT_TRUE(peer.server.WaitFor([&](const std::vector<TusRequest>& seen) {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](const TusRequest& r) {
             return r.Method == "HEAD" && r.Status == 410;
           })) == pauses + 2;
  }));
  const auto patches = peer.Sent("PATCH");
  ASSERT_FALSE(patches.empty());
  EXPECT_LE(patches.size(), 2u);  // normally one acknowledged, then the refused one
  EXPECT_EQ(patches.back().Status, 410);
}

TEST(TusPeer, AnUnknownUploadIsExpired) {
  Peer peer;
  auto offset = tusOffset({}, peer.server.Endpoint() + "/0123456789abcdef0123456789abcdef", kOrigin, peer.options);
  ASSERT_FALSE(offset.Ok());
  EXPECT_TRUE(Is(offset.Err(), ErrUploadExpired()));
  ASSERT_TRUE(peer.server.WaitForRequests(1));
  EXPECT_EQ(peer.server.Requests()[0].Status, 404);
}

}  // namespace
}  // namespace torvan
