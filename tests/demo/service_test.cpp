// The demo answers the real client over real HTTPS under the service's own
// host names: sign-in, uploads by tus, the refusals, and a job set to fail.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/roughcut/dedud_cut.h"
#include "core/roughcut/result_download.h"
#include "core/upload/tus.h"
#include "demo/rig.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::DemoRig;

// The one production the demo's order holds: sign-in must return this number, and a call naming
// another one is refused with 404.
constexpr int64_t kProd = 4242;

// Gives 0 for an error that is not an APIError, so a failure of another kind shows up as a wrong
// status in the comparison instead of a null dereference.
int StatusOf(const Error& err) {
  const auto* api = As<APIError>(err);
  return api ? api->Status : 0;
}

// The cases share one rig, so a refused code must also leave the demo able to answer the next one.
TEST(DemoSignIn, OnlyTheDemoCodeIsAccepted) {
  DemoRig rig;
  struct Case {
    std::string typed;
    bool accepted;
  };
  // The second case has lower case and spaces where the code has capitals and hyphens, so it
  // passes only if the code is normalised before it is compared. The last case differs from the
  // real code in its final digit alone, 6 for 5, which rules out a match on a prefix.
  const Case cases[] = {
      {std::string(kDemoCode), true},
      {"tryad edudc utfre e2345", true},  // typed loosely, as people do
      {"ABCDE-FGHJK-LMNPQ-RSTUV", false},
      {"TRYAD-EDUDC-UTFRE-E2346", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto in = Activate(std::stop_token{}, rig.demo->Site(), c.typed, rig.demo->Settings());
    if (!c.accepted) {
      ASSERT_FALSE(in);
      EXPECT_EQ(StatusOf(in.Err()), 404);
      EXPECT_EQ(in.Err().Message(),
                "We don’t know that code. This is the demo: its code is TRYAD-EDUDC-UTFRE-E2345.");
      // A refused sign-in holds no tokens or order, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(in) << in.Err().Message();
    EXPECT_EQ(in->Tokens.Access.size(), kGuestTokenLength);
    EXPECT_EQ(in->Tokens.UserName, "DEMO-4242");
    EXPECT_EQ(in->Order.ProductionID, kProd);
    EXPECT_EQ(in->Order.Status, "active");
    EXPECT_TRUE(in->Order.CanStart);
    // State is dereferenced from here on, so its absence has to end the test.
    ASSERT_TRUE(in->Order.State);
    EXPECT_EQ(in->Order.State->Languages.Label("en"), "English");
    // An empty list of labels would leave one of these questions without a choice to offer; the
    // key is printed to tell which.
    for (const char* key : {"film_type", "tone", "pace", "running_minutes", "audience", "narration"}) {
      EXPECT_FALSE(in->Order.State->Wizard[key].Labels().empty()) << key;
    }
    EXPECT_FALSE(in->Order.State->Job);
  }
}

// The client is put together by hand, as DemoRig::SignedIn does it but without Activate, so it
// carries a token with the guest prefix that no sign-in handed out. The refusal must reach the
// caller as ErrSignedOut and also clear the client's own tokens.
TEST(DemoSignIn, AnUnknownTokenSignsTheGuestOut) {
  DemoRig rig;
  auto client = NewClient(rig.demo->Site(),
                          std::make_shared<const Tokens>(Tokens{.Access = std::string(kGuestTokenPrefix) +
                                                                          std::string(64, 'x')}));
  client->HTTP = rig.demo->Settings();
  client->Guest = true;
  auto order = GuestState(std::stop_token{}, *client);
  ASSERT_FALSE(order);
  EXPECT_TRUE(Is(order.Err(), ErrSignedOut()));
  EXPECT_FALSE(client->Tokens());

  // A proper sign-in on the same rig then works, which shows that the refusal was about the token
  // and not about the demo or the call.
  auto signedIn = rig.SignedIn();
  auto again = GuestState(std::stop_token{}, *signedIn);
  ASSERT_TRUE(again) << again.Err().Message();
  EXPECT_EQ(again->Reference, "DEMO-4242");
  EXPECT_EQ(GuestClaimLink(std::stop_token{}, *signedIn).Value(), "y**@example.com");
}

// The seed is fixed, so a failure repeats with the same bytes. It also means that two calls with
// the same length return identical data, as for a.mp4 and b.mp4 below; do not rely on this to tell
// two files apart.
std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(rng());
  return s;
}

// What Reserve hands back: the reservation, whose session the later calls name, and the address
// the bytes go to, which is empty when creation failed.
struct Upload {
  Reservation res;
  std::string address;
};

// Goes through both steps that come before any bytes: the reservation from the service, then the
// creation of the upload, which yields its address. The size is the real file's, while the name
// sent is A001.MP4 whatever the file is called. The checks are EXPECTs because ASSERT cannot be
// used in a function that returns a value.
Upload Reserve(DemoRig& rig, Client& client, const fs::path& file, const TusOptions& opts) {
  json body = {{"original_name", "A001.MP4"}, {"size_bytes", fs::file_size(file)}};
  auto res = client.Reserve(std::stop_token{}, kProd, body);
  EXPECT_TRUE(res) << res.Err().Message();
  EXPECT_EQ(res->UploadEndpoint, rig.demo->UploadEndpoint());
  EXPECT_EQ(res->DirectLocation, "");
  auto where = CreateViaWorker(std::stop_token{}, *res, kProd, "A001.MP4", fs::file_size(file), client.Origin(), opts);
  EXPECT_TRUE(where) << where.Err().Message();
  return {*res, where ? *where : ""};
}

TEST(DemoUpload, TheProgramsTusClientUploadsInChunks) {
  DemoRig rig;
  auto client = rig.SignedIn();
  test::TempDir dir;
  const std::string data = RandomBytes(300'000);
  test::WriteFile(dir.Path() / "proxy.mp4", data);
  TusOptions opts;
  opts.HTTP = UploadHTTP(client->HTTP);
  // 64 KiB chunks cut the 300,000 bytes into four full ones, 262,144 bytes, and a last one of
  // 37,856, so the run covers a short final chunk too.
  opts.ChunkSize = 64 * 1024;

  Upload up = Reserve(rig, *client, dir.Path() / "proxy.mp4", opts);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(up.address.rfind(rig.demo->UploadEndpoint() + "/", 0), 0u) << up.address;
  json mark = {{"session_uuid", up.res.SessionUUID}};
  // Nothing has been sent yet, so marking the upload must be refused; the same request succeeds
  // further down, once the bytes are there.
  Error early = client->media(std::stop_token{}, "mark_uploaded", kProd, mark);
  EXPECT_EQ(StatusOf(early), 409);
  EXPECT_EQ(early.Message(), "That upload isn’t complete yet.");

  std::vector<int64_t> held;
  Error err = TusUpload(std::stop_token{}, up.address, dir.Path() / "proxy.mp4", client->Origin(),
                        [&](int64_t h, int64_t) { held.push_back(h); }, opts);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(held, (std::vector<int64_t>{65536, 131072, 196608, 262144, 300000}));
  // Asks the server for its own count, since the progress numbers above come from the client's
  // side.
  EXPECT_EQ(tusOffset(std::stop_token{}, up.address, client->Origin(), opts).Value(), 300000);
  // The store keeps each upload as <id>.upload in its folder.
  const std::string id = up.address.substr(up.address.rfind('/') + 1);
  EXPECT_EQ(test::ReadFile(rig.demo->Folder() / "uploads" / (id + ".upload")), data);
  EXPECT_FALSE(client->media(std::stop_token{}, "mark_uploaded", kProd, mark));

  // A cancelled upload is gone from its address.
  json cancel = {{"session_uuid", up.res.SessionUUID}};
  EXPECT_FALSE(client->media(std::stop_token{}, "cancel_upload", kProd, cancel));
  // The client reports a cancelled upload with the same error as one that ran out of time.
  EXPECT_TRUE(Is(tusOffset(std::stop_token{}, up.address, client->Origin(), opts).Err(), ErrUploadExpired()));
}

// Both uploads are created before the clock moves and have the same age afterwards, so being
// finished is what sets them apart.
TEST(DemoUpload, AnUnfinishedUploadExpires) {
  DemoOptions options;
  options.UploadLifetime = std::chrono::hours(1);
  DemoRig rig(options);
  auto client = rig.SignedIn();
  test::TempDir dir;
  test::WriteFile(dir.Path() / "a.mp4", RandomBytes(1000));
  test::WriteFile(dir.Path() / "b.mp4", RandomBytes(1000));
  TusOptions opts;
  opts.HTTP = UploadHTTP(client->HTTP);

  Upload finished = Reserve(rig, *client, dir.Path() / "a.mp4", opts);
  ASSERT_FALSE(TusUpload(std::stop_token{}, finished.address, dir.Path() / "a.mp4", client->Origin(), {}, opts));
  Upload open = Reserve(rig, *client, dir.Path() / "b.mp4", opts);
  // One minute past the lifetime of an hour. The rig's clock stands still otherwise, so a slow run
  // cannot expire anything earlier.
  rig.clock->Advance(std::chrono::minutes(61));

  Error err = TusUpload(std::stop_token{}, open.address, dir.Path() / "b.mp4", client->Origin(), {}, opts);
  EXPECT_TRUE(Is(err, ErrUploadExpired())) << err.Message();
  // A finished upload stays.
  EXPECT_EQ(tusOffset(std::stop_token{}, finished.address, client->Origin(), opts).Value(), 1000);
}

// The tus protocol at the wire, through another HTTP stack than the
// program's: each step's status and the offset the server then holds.
TEST(DemoUpload, SpeaksTusAtTheWire) {
  DemoOptions options;
  options.UploadLifetime = std::chrono::hours(1);
  DemoRig rig(options);
  auto client = rig.SignedIn();
  json body = {{"original_name", "A001.MP4"}, {"size_bytes", 10}};
  auto res = client->Reserve(std::stop_token{}, kProd, body);
  ASSERT_TRUE(res) << res.Err().Message();

  httplib::SSLClient http("127.0.0.1", rig.demo->Port());
  // The program's own client checks the certificate (the tests above); this
  // one only speaks the protocol.
  http.enable_server_certificate_verification(false);
  const httplib::Headers tus = {{"Tus-Resumable", "1.0.0"}};
  // Takes the headers by value and adds the protocol version to that copy. A step that must go
  // without the version passes its headers directly.
  auto with = [&](httplib::Headers h) {
    h.insert(tus.begin(), tus.end());
    return h;
  };

  auto created = http.Post("/files", with({{"Upload-Length", "10"}, {"X-Torvan-Upload-Token", res->UploadToken}}),
                           "", "application/offset+octet-stream");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201);
  const std::string location = created->get_header_value("Location");
  // Location is cut down to its path, since this client is already bound to the local address and
  // port.
  const std::string path = location.substr(location.find("/files/"));
  EXPECT_FALSE(created->get_header_value("Upload-Expires").empty());

  struct Step {
    const char* name;
    std::string method;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string offset;  // the reply's Upload-Offset; empty: none expected
  };
  const std::string octets = "application/offset+octet-stream";
  // The order matters, because the steps work on one upload of 10 bytes and each builds on the
  // offset left before it. The refused type and the wrong offset leave it at 0, then "hello"
  // brings it to 5. "world!" would make 11, so it is refused whole and the offset stays at 5;
  // "world" then completes the 10.
  const Step steps[] = {
      {"HEAD without the protocol version", "HEAD", {}, "", 412, ""},
      {"HEAD of a new upload", "HEAD", tus, "", 200, "0"},
      {"PATCH of another type", "PATCH", with({{"Upload-Offset", "0"}, {"Content-Type", "text/plain"}}), "hello", 415, ""},
      {"PATCH at the wrong offset", "PATCH", with({{"Upload-Offset", "3"}, {"Content-Type", octets}}), "hello", 409, ""},
      {"PATCH of five bytes", "PATCH", with({{"Upload-Offset", "0"}, {"Content-Type", octets}}), "hello", 204, "5"},
      {"PATCH past the length", "PATCH", with({{"Upload-Offset", "5"}, {"Content-Type", octets}}), "world!", 400, "5"},
      {"HEAD after it", "HEAD", tus, "", 200, "5"},
      {"PATCH of the rest", "PATCH", with({{"Upload-Offset", "5"}, {"Content-Type", octets}}), "world", 204, "10"},
      {"HEAD of the whole", "HEAD", tus, "", 200, "10"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The content type argument is empty because the PATCH steps carry theirs in the headers,
    // where one of them sends a wrong type on purpose.
    httplib::Result r = s.method == "HEAD" ? http.Head(path.c_str(), s.headers)
                                           : http.Patch(path.c_str(), s.headers, s.body, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, s.status);
    // A missing header reads as an empty string, so an empty expectation also checks that the
    // reply carries no offset.
    EXPECT_EQ(r->get_header_value("Upload-Offset"), s.offset);
  }

  // Creation needs a reservation's token and a length.
  EXPECT_EQ(http.Post("/files", with({{"Upload-Length", "10"}, {"X-Torvan-Upload-Token", "nope"}}), "", "")->status,
            403);
  // The token is a good one here, so the refusal comes from the missing length.
  EXPECT_EQ(http.Post("/files", with({{"X-Torvan-Upload-Token", res->UploadToken}}), "", "")->status, 400);
  EXPECT_EQ(http.Head("/files/unknown", tus)->status, 404);

  // An unfinished upload expires: HEAD and PATCH answer 410; a finished one stays.
  auto second = http.Post("/files", with({{"Upload-Length", "4"}, {"X-Torvan-Upload-Token", res->UploadToken}}), "",
                          "");
  ASSERT_TRUE(second);
  const std::string secondLocation = second->get_header_value("Location");
  const std::string other = secondLocation.substr(secondLocation.find("/files/"));
  rig.clock->Advance(std::chrono::minutes(61));
  EXPECT_EQ(http.Head(other.c_str(), tus)->status, 410);
  // Offset, type and length are all right for this upload, which leaves its age as the reason for
  // the refusal.
  EXPECT_EQ(http.Patch(other.c_str(), with({{"Upload-Offset", "0"}, {"Content-Type", octets}}), "abcd", "")->status,
            410);
  EXPECT_EQ(http.Head(path.c_str(), tus)->status, 404) << "a new upload of the reservation replaced the first";
}

// Records camera details for a clip at `file` without uploading anything:
// enough for the job.
void RecordClip(Client& client, const fs::path& file, const std::string& id) {
  json body = {{"version_id", 1},        {"source_id", id},         {"original_filename", file.filename().string()},
               {"original_path", file.string()}, {"card_label", "B-CAM"}, {"frame_rate_num", 25},
               {"frame_rate_den", 1},    {"start_timecode", "01:00:00:00"}, {"duration_seconds", 4.0},
               {"width_px", 1920},       {"height_px", 1080},       {"audio_channels", 2},
               {"sound_events", json::array()}, {"shot_changes", json::array()}};
  // A failed ASSERT returns from this helper, not from the test that called it; the test is marked
  // failed but runs on.
  ASSERT_FALSE(client.SourceMeta(std::stop_token{}, kProd, body));
}

// Follows one job along the hand-moved clock: refused at first, queued after 5 seconds, processing
// 20 seconds later and failed after 20 more.
TEST(DemoJob, SetToFailItFailsAndTakesAReport) {
  DemoOptions options;
  options.FailJob = true;
  DemoRig rig(options);
  auto client = rig.SignedIn();
  test::TempDir dir;
  test::WriteFile(dir.Path() / "B001.MOV", "x");
  RecordClip(*client, dir.Path() / "B001.MOV", std::string(40, 'b'));

  Brief brief;
  brief.Story = "A day at the lake.";
  brief.TargetMinutes = 1;
  // The clock has not moved since the clip was recorded, so the clip still counts as being
  // processed.
  auto early = DedudCutStart(std::stop_token{}, *client, kProd, std::nullopt, brief);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.Err().Message(), "Torvan is still processing some of these clips.");
  rig.clock->Advance(std::chrono::seconds(5));
  auto job = DedudCutStart(std::stop_token{}, *client, kProd, std::nullopt, brief);
  ASSERT_TRUE(job) << job.Err().Message();
  EXPECT_EQ(job->Status, "queued");
  EXPECT_EQ(job->Origin, "clipmere");
  // A second start while the first job is queued is a conflict and must not replace it.
  auto again = DedudCutStart(std::stop_token{}, *client, kProd, std::nullopt, brief);
  EXPECT_EQ(StatusOf(again.Err()), 409);

  rig.clock->Advance(std::chrono::seconds(20));
  EXPECT_EQ(DedudCutState(std::stop_token{}, *client, kProd)->Job->Status, "processing");
  rig.clock->Advance(std::chrono::seconds(20));
  auto state = DedudCutState(std::stop_token{}, *client, kProd);
  ASSERT_TRUE(state) << state.Err().Message();
  ASSERT_TRUE(state->Job);
  EXPECT_EQ(state->Job->Status, "failed");
  EXPECT_EQ(state->Job->Error.value_or(""),
            "The demo was set to fail here, to show what happens when a rough cut can’t be finished.");

  auto order = GuestState(std::stop_token{}, *client);
  EXPECT_EQ(order->Status, "failed");
  // Checked before the report is sent, so that the same flag at the end can only have been set by
  // it.
  EXPECT_FALSE(order->Reported);
  EXPECT_FALSE(order->ResultReady);
  Error download = DownloadResult(std::stop_token{}, *client, dir.Path() / "result.zip");
  EXPECT_EQ(StatusOf(download), 409);
  EXPECT_EQ(download.Message(), "Your rough cut isn’t ready yet.");
  // A refused download must not leave a file behind that could be taken for a result.
  EXPECT_FALSE(fs::exists(dir.Path() / "result.zip"));

  json note = {{"note", "It stopped half-way."}};
  ASSERT_FALSE(client->Call(std::stop_token{}, "POST", "/api/guest_dedud_cut.php", {{"action", {"report"}}}, &note));
  EXPECT_TRUE(GuestState(std::stop_token{}, *client)->Reported);
}

TEST(DemoJob, RefusesWhatDoesNotFitTheOrder) {
  DemoRig rig;
  auto client = rig.SignedIn();
  // Another production, a confirmation with no job, an account renewal.
  auto other = DedudCutState(std::stop_token{}, *client, 99);
  EXPECT_EQ(StatusOf(other.Err()), 404);
  EXPECT_EQ(other.Err().Message(), "That production isn’t part of this order.");
  // No job was started on this rig, so whatever number is confirmed, there is nothing to match it.
  Error confirm = DedudCutConfirm(std::stop_token{}, *client, kProd, 7001, Confirmation{});
  EXPECT_EQ(StatusOf(confirm), 404);
  // Guests sign in with a code; renewing by refresh token is how an account does it, and the demo
  // answers that with 400.
  json renew = {{"client_id", "torvan-clipmere"}, {"grant_type", "refresh_token"}, {"refresh_token", "r"}};
  Error token = client->raw(std::stop_token{}, "POST", "/api/desktop_app.php", {{"action", {"token"}}}, &renew, "");
  EXPECT_EQ(StatusOf(token), 400);
}

}  // namespace
}  // namespace torvan
