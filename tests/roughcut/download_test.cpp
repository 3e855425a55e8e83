/*
 * Drives DownloadResult against a local test service and checks the error, the files left on disk
 * and the requests the service saw. A test builds a Fixture, queues replies, starts the download
 * and then looks at the target and its .part neighbour. The bytes go to the .part file first and
 * reach the target only once the transfer is accepted, so a failure must leave an older target as
 * it was and no .part behind. Sign-in state is followed through the client's tokens and the
 * OnTokens callback.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/base/cancel.h"
#include "core/service/client.h"
#include "core/roughcut/result_package.h"
#include "core/roughcut/result_download.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/zip_craft.h"

namespace torvan {
namespace {
namespace fs = std::filesystem;
using test::FakeService;
using test::Reply;
using test::TempDir;

constexpr char kPath[] = "/api/guest_dedud_cut.php";
constexpr char kFallback[] = "Torvan couldn’t send your rough cut. Try again shortly.";

TokensPtr GuestTokens() {
  auto t = std::make_shared<Tokens>();
  t->Access = "g-" + std::string(69, 'k');
  t->UserName = "TV-1234";
  return t;
}

// The fixed seed makes two calls return the same bytes. Random noise hardly deflates, so the
// package stays near 300000 bytes and a cut at a half or a third of it falls inside the second
// entry's data.
std::string Package() {
  std::mt19937 gen(3);
  std::string noise(300000, '\0');
  for (auto& c : noise) c = static_cast<char>(gen());
  return test::CraftZip({{.Name = "Transcript.txt", .Data = "words", .UnixMode = 0100644},
                         {.Name = "Premiere Pro/Rough cut.xml", .Data = noise, .UnixMode = 0100644}});
}

Reply Zip(std::string body, std::string type = "application/zip") {
  Reply r;
  r.Body = std::move(body);
  r.ContentType = std::move(type);
  return r;
}

Reply Json(int status, std::string body) {
  Reply r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

// The order of the members counts: Service must exist before Api asks for its origin, and Dir
// before the two paths built from it. OnTokens keeps a pointer to this object, so a Fixture must
// not be copied or moved.
struct Fixture {
  FakeService Service;
  TempDir Dir;
  fs::path Target = Dir / "result-TV-1234.zip";
  fs::path Part = Dir / "result-TV-1234.zip.part";
  std::shared_ptr<Client> Api = NewClient(Service.Origin(), GuestTokens());
  std::vector<TokensPtr> Changes;

  Fixture() {
    Api->HTTP = Service.Settings();
    Api->Guest = true;
    Api->OnTokens = [this](TokensPtr t) { Changes.push_back(t); };
  }
};

TEST(Download, PackageWithATypeParameterIsSavedWithTheGuestHeadersOnly) {
  Fixture f;
  const std::string body = Package();
  f.Service.Answer("GET", kPath, {Zip(body, "application/zip; name=\"result.zip\"")});
  ASSERT_FALSE(DownloadResult({}, *f.Api, f.Target)) << "download failed";

  EXPECT_TRUE(test::ReadFile(f.Target) == body);
  EXPECT_FALSE(fs::exists(f.Part));
  EXPECT_EQ(static_cast<unsigned>(fs::status(f.Target).permissions() & fs::perms::all), 0600u);

  auto seen = f.Service.Requests();
  ASSERT_EQ(seen.size(), 1u);
  const test::Request& r = seen[0];
  EXPECT_EQ(r.Method, "GET");
  EXPECT_EQ(r.Target, std::string(kPath) + "?action=result");
  const std::string bearer = "Bearer " + GuestTokens()->Access;
  EXPECT_EQ(r.Header("Authorization"), bearer);
  EXPECT_EQ(r.Header("X-Torvan-Desktop-Authorization"), bearer);
  EXPECT_EQ(r.Header("User-Agent"), "TorvanDedudCut/1.1.0");
  for (const char* absent : {"Accept", "Origin", "Content-Type", "Cookie"}) {
    EXPECT_FALSE(r.HasHeader(absent)) << absent << ": " << r.Header(absent);
  }
  EXPECT_TRUE(f.Changes.empty());

  // What was saved unpacks.
  Extraction got = ExtractResult(f.Target, f.Dir / "out");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Files.size(), 2u);
}

struct ErrorCase {
  std::string Label;
  Reply Answer;
  int Status;
  std::string Message;
};

TEST(Download, RepliesThatAreNotThePackage) {
  // The pad pushes the error key past byte 5000, so a reader of the first 4096 bytes sees neither
  // the key nor the end of the JSON.
  const std::string late = R"({"pad":")" + std::string(5000, 'p') + R"(","error":"beyond the first 4096 bytes"})";
  // A package needs status 200 and the type application/zip in lower case; the same zip under 206
  // or another spelling counts as an error. The two 404 bodies with the same text differ just by a
  // blank after the colons, and that blank turns the expected message into kFallback.
  const ErrorCase cases[] = {
      {"json instead of a zip", Json(200, R"({"ok":false,"error":"Your rough cut isn’t ready yet."})"), 200,
       "Your rough cut isn’t ready yet."},
      {"error without a blank", Json(404, R"({"ok":false,"error":"No such order."})"), 404, "No such order."},
      {"error with a blank", Json(404, R"({"ok": false, "error": "No such order."})"), 404, kFallback},
      {"empty 503", Json(503, ""), 503, kFallback},
      {"error past 4096 bytes", Json(500, late), 500, kFallback},
      {"zip body under another type", Zip(Package(), "application/octet-stream"), 200, kFallback},
      {"type in other case", Zip(Package(), "Application/Zip"), 200, kFallback},
      {"zip type on a 206", [] {
         Reply r = Zip(Package());
         r.Status = 206;
         return r;
       }(), 206, kFallback},
      {"redirect", [] {
         Reply r = Json(302, R"({"error":"Moved."})");
         r.Headers = {{"Location", "https://api.torvan.com/elsewhere.zip"}};
         return r;
       }(), 302, "Moved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Fixture f;
    test::WriteFile(f.Target, "the previous package");
    f.Service.Answer("GET", kPath, {c.Answer});
    Error err = DownloadResult({}, *f.Api, f.Target);
    const auto* api = As<APIError>(err);
    ASSERT_NE(api, nullptr) << err.Message();
    EXPECT_EQ(api->Status, c.Status);
    EXPECT_EQ(api->Code, "");
    EXPECT_EQ(err.Message(), c.Message);
    EXPECT_EQ(test::ReadFile(f.Target), "the previous package");
    EXPECT_FALSE(fs::exists(f.Part));
    EXPECT_EQ(f.Service.RequestCount(), 1u);  // nothing followed, nothing retried
    EXPECT_NE(f.Api->Tokens(), nullptr);
  }
}

// A 401 makes the error ErrSignedOut, clears the client's tokens and calls OnTokens once with
// null, so that a listener learns of it.
TEST(Download, UnauthorisedSignsOut) {
  Fixture f;
  f.Service.Answer("GET", kPath, {Json(401, R"({"ok":false,"error":"Token expired."})")});
  Error err = DownloadResult({}, *f.Api, f.Target);
  EXPECT_TRUE(Is(err, ErrSignedOut())) << err.Message();
  EXPECT_EQ(f.Api->Tokens(), nullptr);
  ASSERT_EQ(f.Changes.size(), 1u);
  EXPECT_EQ(f.Changes[0], nullptr);
  EXPECT_EQ(f.Service.RequestCount(), 1u);
  EXPECT_FALSE(fs::exists(f.Target));
  EXPECT_FALSE(fs::exists(f.Part));
}

// A sign-in made while the download was on its way is not undone by the
// refusal of the tokens it replaced.
TEST(Download, UnauthorisedOldTokensKeepANewerSignIn) {
  Fixture f;
  auto newer = std::make_shared<const Tokens>(Tokens{.Access = "tvguest" + std::string(64, 'n')});
  // The handler runs after the request has left with the old tokens and before its 401 arrives.
  // The refused tokens therefore have to be compared with the current ones before anything is
  // cleared.
  f.Service.Handle("GET", kPath, [&](const test::Request&) {
    f.Api->SetTokens(newer);
    return Json(401, R"({"ok":false,"error":"Token expired."})");
  });
  Error err = DownloadResult({}, *f.Api, f.Target);
  EXPECT_FALSE(Is(err, ErrSignedOut())) << err.Message();
  EXPECT_TRUE(err);
  EXPECT_EQ(f.Api->Tokens(), newer);
  EXPECT_FALSE(fs::exists(f.Target));
}

TEST(Download, SignedOutSendsNothing) {
  Fixture f;
  f.Api->SetTokens(nullptr);
  Error err = DownloadResult({}, *f.Api, f.Target);
  EXPECT_TRUE(Is(err, ErrSignedOut())) << err.Message();
  EXPECT_EQ(f.Service.RequestCount(), 0u);
}

TEST(Download, CutTransferLeavesNeitherPartNorTargetAndKeepsTheOldTarget) {
  Fixture f;
  const std::string body = Package();
  Reply cut = Zip(body);
  cut.CutAfter = body.size() / 2;
  // The second reply would let a repeated attempt succeed, so the expected error also shows that
  // one call makes one attempt.
  f.Service.Answer("GET", kPath, {cut, Zip(body)});

  Error err = DownloadResult({}, *f.Api, f.Target);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("could not reach Torvan: ", 0), 0u) << err.Message();
  EXPECT_FALSE(fs::exists(f.Target));
  EXPECT_FALSE(fs::exists(f.Part));

  test::WriteFile(f.Target, "the previous package");
  // Setting the replies afresh makes the next download meet the cut one first; the whole body
  // after it serves the last download.
  f.Service.Answer("GET", kPath, {cut, Zip(body)});
  err = DownloadResult({}, *f.Api, f.Target);
  ASSERT_TRUE(err);
  EXPECT_EQ(test::ReadFile(f.Target), "the previous package");
  EXPECT_FALSE(fs::exists(f.Part));

  // A complete transfer replaces it.
  ASSERT_FALSE(DownloadResult({}, *f.Api, f.Target));
  EXPECT_TRUE(test::ReadFile(f.Target) == body);
  EXPECT_FALSE(fs::exists(f.Part));
}

TEST(Download, CancelEndsAtOnceBeforeAndDuringTheBody) {
  const std::string body = Package();
  for (bool midBody : {false, true}) {
    SCOPED_TRACE(midBody ? "during the body" : "before the reply");
    Fixture f;
    test::WriteFile(f.Target, "the previous package");
    Reply stalled = Zip(body);
    stalled.Stall = true;
    if (midBody) stalled.CutAfter = body.size() / 3;
    f.Service.Answer("GET", kPath, {stalled});
    std::stop_source stop;
    bool partSeen = false;
    // DownloadResult blocks the test's own thread, so the stop comes from a second one. Waiting
    // for the request makes sure that the cancel meets a transfer already under way.
    std::thread canceller([&] {
      f.Service.WaitForRequests(1);
      if (midBody) {
        // Until the part file holds the bytes sent so far.
        for (int i = 0; i < 3000; ++i) {
          std::error_code ec;
          // While the part file is missing, file_size reports through ec and does not throw, so
          // the loop goes on. It gives up after 3000 waits of 10 ms, about 30 seconds; the stop is
          // still requested, so the test fails at partSeen and does not hang.
          if (fs::file_size(f.Part, ec) == body.size() / 3) {
            partSeen = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      stop.request_stop();
    });
    Error err = DownloadResult(stop.get_token(), *f.Api, f.Target);
    canceller.join();
    f.Service.Release();
    EXPECT_EQ(partSeen, midBody);
    EXPECT_TRUE(Is(err, ErrCancelled())) << err.Message();
    EXPECT_EQ(err.Message().rfind("could not reach Torvan: ", 0), 0u) << err.Message();
    EXPECT_EQ(test::ReadFile(f.Target), "the previous package");
    EXPECT_FALSE(fs::exists(f.Part));
  }
}

TEST(Download, UnreachableService) {
  Fixture f;
  // Sends connections for the service's host to port 1 of the local machine, where normally
  // nothing listens, so the failure needs no outside network.
  f.Api->HTTP.ConnectTo = {"api.torvan.com:443:127.0.0.1:1"};
  Error err = DownloadResult({}, *f.Api, f.Target);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("could not reach Torvan: ", 0), 0u) << err.Message();
  EXPECT_FALSE(fs::exists(f.Target));
  EXPECT_FALSE(fs::exists(f.Part));
}

TEST(Download, DiskFailureRemovesThePart) {
  Fixture f;
  f.Service.Answer("GET", kPath, {Zip(Package())});
  // The target's folder does not exist: the part file can't be made.
  fs::path target = f.Dir / "missing" / "result.zip";
  Error err = DownloadResult({}, *f.Api, target);
  ASSERT_TRUE(err);
  // The reply itself was good, so the error has to come from the disk and not be an APIError.
  EXPECT_EQ(As<APIError>(err), nullptr);
  EXPECT_NE(err.Message().find("result.zip.part"), std::string::npos) << err.Message();
  EXPECT_FALSE(fs::exists(target.parent_path()));
}

TEST(Download, RenameFailureRemovesThePart) {
  Fixture f;
  f.Service.Answer("GET", kPath, {Zip(Package())});
  // A folder with something in it stands at the target's place.
  test::WriteFile(f.Target / "inside.txt", "x");
  Error err = DownloadResult({}, *f.Api, f.Target);
  ASSERT_TRUE(err);
  EXPECT_TRUE(fs::is_directory(f.Target));
  EXPECT_FALSE(fs::exists(f.Part));
}

TEST(Download, BodyLongerThanTheLimitIsCutThere) {
  Fixture f;
  Reply longer = Zip("");
  // The service offers 1 MiB more than the limit. Reaching the limit is no download error: the
  // file is kept at that length, and ExtractResult is the one to refuse it.
  longer.Generated = static_cast<std::size_t>(kMaxResultPackage) + (1 << 20);
  f.Service.Answer("GET", kPath, {longer});
  Error err = DownloadResult({}, *f.Api, f.Target);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(fs::file_size(f.Target), kMaxResultPackage);
  // The body as sent, up to the limit: its last bytes are those sent there.
  std::ifstream saved(f.Target, std::ios::binary);
  saved.seekg(-26, std::ios::end);
  std::string tail(26, '\0');
  saved.read(tail.data(), 26);
  // The generated body repeats the alphabet, so byte n is letter n % 26. If the tail starts at
  // from = 3, it reads d to z and then a to c, which is why the alphabet is doubled before substr.
  const auto from = static_cast<std::size_t>(kMaxResultPackage - 26) % 26;
  EXPECT_EQ(tail, (std::string("abcdefghijklmnopqrstuvwxyz") + "abcdefghijklmnopqrstuvwxyz").substr(from, 26));
  EXPECT_FALSE(fs::exists(f.Part));
  Extraction got = ExtractResult(f.Target, f.Dir / "out");
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err.Message().rfind("the rough cut package is damaged: ", 0), 0u) << got.Err.Message();
}

TEST(Download, TokenWithALineBreakIsNotSent) {
  Fixture f;
  auto t = std::make_shared<Tokens>(*GuestTokens());
  // A CR LF would end the Authorization line and turn the rest of the token into a header of its
  // own, so the download has to fail before anything is sent.
  t->Access += "\r\nX-Injected: 1";
  f.Api->SetTokens(t);
  Error err = DownloadResult({}, *f.Api, f.Target);
  ASSERT_TRUE(err);
  EXPECT_EQ(f.Service.RequestCount(), 0u);
}

}  // namespace
}  // namespace torvan
