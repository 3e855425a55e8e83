/*
 * Answers the service's API calls from state held in memory, with Handle as the single way in for
 * them. Handle reads the body, takes the lock, checks the guest token and production, then runs
 * the matching entry of a route table. A client activates first, records its clips' camera
 * details, starts the job once those clips are ready, confirms the names and then fetches the
 * result. The job's progress isn't stored: each answer that needs it asks PhaseAt with the current
 * time.
 */
#include "demo/order_desk.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <openssl/rand.h>

#include "core/base/text.h"
#include "core/service/client.h"
#include "core/service/guest.h"
#include "demo/cut_plan.h"
#include "demo/demo.h"
#include "demo/findings.h"
#include "demo/package.h"

namespace torvan::demo {
namespace {

using nlohmann::json;

constexpr const char* kGuestPath = "/api/guest_dedud_cut.php";
constexpr const char* kMediaPath = "/api/prod_media.php";
constexpr const char* kRoughCutPath = "/api/prod_dedud_cut.php";
constexpr const char* kCutRoomPath = "/api/prod_cut_room.php";
constexpr const char* kAccountPath = "/api/desktop_app.php";

DeskAnswer Reply(int status, const ojson& body) { return {status, body.dump(), "application/json"}; }
DeskAnswer Ok(const ojson& data = ojson::object()) { return Reply(200, OkReply(data)); }
DeskAnswer Fail(int status, const std::string& message, const std::string& code) {
  return Reply(status, ErrorReply(message, code));
}

std::string Text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A random (version 4) UUID.
std::string NewSession() {
  unsigned char b[16] = {};
  RAND_bytes(b, sizeof b);
  char s[40];
  // The literal 4 is the UUID's version, so only the low half of b[6] is used. The masks on b[8]
  // set its top two bits to 10, the standard variant: 0xff becomes 0xbf. The text is 36 characters
  // plus the terminator, which fits in `s`.
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-4%01x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6] & 15, b[7], (b[8] & 0x3f) | 0x80, b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return s;
}

std::string RFC3339(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to gmtime_r. Both give UTC,
  // which the "Z" in the format promises.
  gmtime_s(&tm, &tt);
#else
  gmtime_r(&tt, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// Only a reference to the upload store is kept, so the store must outlive the desk.
OrderDesk::OrderDesk(DeskSettings settings, UploadStore& uploads) : settings_(std::move(settings)), uploads_(uploads) {}

Moment OrderDesk::Now() const { return settings_.Now ? settings_.Now() : std::chrono::steady_clock::now(); }

DeskAnswer OrderDesk::Handle(const DeskCall& call) {
  // Answered before the body is parsed and the lock taken, because these replies use neither.
  if (call.Path == kAccountPath) {
    if (call.Action == "token") {
      return Fail(400, "The demo has no Torvan accounts — sign in with the demo code instead.", "invalid_grant");
    }
    return Fail(404, "Torvan doesn’t know that request.", "unknown_action");
  }

  json body = json::object();
  if (call.Method == "POST" && !TrimSpace(call.Body).empty()) {
    // With exceptions turned off, malformed text gives a discarded value, which isn't an object.
    // Broken JSON and a valid array or number therefore get the same 400, and the handlers can
    // count on an object.
    body = json::parse(call.Body, nullptr, false);
    if (!body.is_object()) return Fail(400, "Torvan couldn’t read that request.", "bad_request");
  }

  const bool guest = call.Path == kGuestPath;
  // Held until the reply is made, even while Result writes the package, so other calls wait. The
  // private handlers rely on it and must not lock mu_ themselves or call SessionOfUploadToken,
  // which does: a std::mutex can't be locked twice by one thread.
  std::lock_guard lock(mu_);
  // Must stay ahead of the token check, since this call is what hands out the token.
  if (guest && call.Action == "activate") {
    if (call.Method != "POST") return Fail(405, "Sign in with POST.", "method_not_allowed");
    return Activate(body);
  }

  const std::string bearer = "Bearer ";
  // rfind with position 0 tests only the start of the header. The || stops there if the prefix is
  // missing, so substr is never asked to start beyond the end of a short header.
  if (call.Authorization.rfind(bearer, 0) != 0 || !tokens_.count(call.Authorization.substr(bearer.size()))) {
    return Fail(401, "Your demo session has ended — enter the demo code again.", "signed_out");
  }
  // A wrong production is refused for whichever action follows; a missing one passes here and is
  // refused later only by routes that need it.
  if (call.ProdID && *call.ProdID != std::to_string(kProductionID)) {
    return Fail(404, "That production isn’t part of this order.", "unknown_production");
  }

  struct Route {
    std::vector<const char*> Paths;
    const char* Action;
    const char* Method;
    bool NeedsProduction;
    std::function<DeskAnswer()> Run;
  };
  // Built anew for each call because the lambdas capture this call's body by reference; they run
  // before Handle returns. "state" is listed twice, as its answer depends on the path.
  const std::vector<Route> routes = {
      {{kGuestPath}, "state", "GET", false, [&] { return Order(); }},
      {{kGuestPath}, "claim_link", "POST", false, [&] { return Ok({{"email_hint", kEmailHint}}); }},
      {{kGuestPath}, "result", "GET", false, [&] { return Result(); }},
      {{kGuestPath}, "report", "POST", false,
       [&] {
         reported_ = true;
         reportNote_ = Text(body, "note");
         return Ok();
       }},
      {{kGuestPath, kMediaPath}, "create_upload", "POST", true, [&] { return Reserve(body); }},
      {{kGuestPath, kMediaPath}, "mark_uploaded", "POST", true, [&] { return MarkUploaded(body); }},
      {{kGuestPath, kMediaPath}, "cancel_upload", "POST", true, [&] { return CancelUpload(body); }},
      {{kGuestPath, kRoughCutPath}, "source_meta", "POST", true, [&] { return SourceMeta(call.Body); }},
      {{kGuestPath, kRoughCutPath}, "source_lookup", "POST", true, [&] { return SourceLookup(body); }},
      {{kRoughCutPath}, "state", "GET", true, [&] { return Ok({{"state", RCStateJSON(ViewOfJob(Now()))}}); }},
      {{kGuestPath, kRoughCutPath}, "start", "POST", true, [&] { return Start(body); }},
      {{kGuestPath, kRoughCutPath}, "confirm", "POST", true, [&] { return Confirm(body); }},
      {{kCutRoomPath}, "import_timeline", "POST", true, [&] { return ImportTimeline(body); }},
  };
  for (const Route& r : routes) {
    // Action is a std::string in the call, so this compares text, not pointers. Action and path
    // are matched before the method, so a known request sent with the wrong method gets 405 rather
    // than 404.
    if (r.Action != call.Action) continue;
    if (std::find(r.Paths.begin(), r.Paths.end(), call.Path) == r.Paths.end()) continue;
    if (r.Method != call.Method) return Fail(405, "That request needs " + std::string(r.Method) + ".", "method_not_allowed");
    if (r.NeedsProduction && !call.ProdID) return Fail(400, "The request names no production.", "no_production");
    return r.Run();
  }
  return Fail(404, "Torvan doesn’t know that request.", "unknown_action");
}

// Takes the lock itself because it is called from outside Handle. An empty token never matches,
// and a cancelled reservation's token stops working at once.
std::optional<std::string> OrderDesk::SessionOfUploadToken(const std::string& token) const {
  std::lock_guard lock(mu_);
  for (const Reservation& r : reservations_) {
    if (!r.Cancelled && !token.empty() && r.UploadToken == token) return r.Session;
  }
  return std::nullopt;
}

DeskAnswer OrderDesk::Activate(const json& body) {
  // Both sides go through NormaliseCode, so the typed code and the constant are compared in the
  // same form.
  if (NormaliseCode(Text(body, "code")) != NormaliseCode(kDemoCode)) {
    return Fail(404, "We don’t know that code. This is the demo: its code is " + std::string(kDemoCode) + ".",
                "unknown_code");
  }
  std::string token = std::string(kGuestTokenPrefix) + randomURLSafe(48);
  // Tokens are only ever added, so activating again leaves earlier sessions signed in.
  tokens_.insert(token);
  ojson reply = {{"token", token}};
  double used = 0;
  for (const auto& [id, rec] : clips_) used += rec.Clip.Duration;
  const ojson order = OrderJSON({ViewOfJob(Now()), used, reported_});
  // The order's fields go beside "token" at the top level of the reply, not in an object of their
  // own.
  for (auto it = order.begin(); it != order.end(); ++it) reply[it.key()] = it.value();
  return Ok(reply);
}

DeskAnswer OrderDesk::Order() {
  double used = 0;
  for (const auto& [id, rec] : clips_) used += rec.Clip.Duration;
  return Ok(OrderJSON({ViewOfJob(Now()), used, reported_}));
}

std::optional<JobView> OrderDesk::ViewOfJob(Moment now) const {
  // No job means no view, which is how the order shows that nothing has been started.
  if (!job_) return std::nullopt;
  JobView v;
  v.Phase = PhaseAt(job_->Times, now);
  v.Origin = Text(job_->Start, "origin");
  v.Discovery = job_->Discovery;
  return v;
}

bool OrderDesk::Ready(const std::string& sourceID, Moment now) const {
  auto it = clips_.find(sourceID);
  if (it == clips_.end()) return false;
  // The wait shrinks with the pace: 3 seconds at pace 0.1 is 0.3 seconds. An identity that was
  // never recorded isn't ready, however long ago the call was made.
  const auto wait = std::chrono::duration<double>(settings_.ClipProcessingSeconds * settings_.Pace);
  return now - it->second.At >= std::chrono::duration_cast<Moment::duration>(wait);
}

DeskAnswer OrderDesk::Reserve(const json& body) {
  (void)body;
  if (job_) return Fail(409, "Footage can’t be added once your rough cut has started.", "job_started");
  // Cancelled reservations don't count towards the limit, so cancelling one makes room for
  // another.
  const auto open = std::count_if(reservations_.begin(), reservations_.end(),
                                  [](const Reservation& r) { return !r.Cancelled; });
  if (open >= kMaxClips) {
    return Fail(409, "A rough cut can use up to " + std::to_string(kMaxClips) + " clips.", "too_many_clips");
  }
  Reservation r;
  r.Session = NewSession();
  // Numbered from the size of the list, which never shrinks because cancelled entries stay in it.
  // The first reservation gets 9101 and 5101, the second 9102 and 5102, and no number is used
  // twice.
  r.AssetID = 9100 + static_cast<int64_t>(reservations_.size()) + 1;
  r.VersionID = 5100 + static_cast<int64_t>(reservations_.size()) + 1;
  r.UploadToken = randomURLSafe(18);
  reservations_.push_back(r);
  return Ok({{"session_uuid", r.Session},
             {"asset_id", r.AssetID},
             {"version_id", r.VersionID},
             {"upload_endpoint", settings_.UploadEndpoint},
             {"upload_token", r.UploadToken},
             {"direct_tus_location", ""},
             {"upload_expires_at", RFC3339(std::chrono::system_clock::now() + settings_.UploadLifetime)}});
}

DeskAnswer OrderDesk::MarkUploaded(const json& body) {
  const std::string session = Text(body, "session_uuid");
  auto r = std::find_if(reservations_.begin(), reservations_.end(),
                        [&](const Reservation& x) { return x.Session == session && !x.Cancelled; });
  if (r == reservations_.end()) return Fail(404, "That upload isn’t known.", "unknown_upload");
  const auto id = uploads_.OfSession(session);
  if (!id) return Fail(409, "Nothing has been uploaded for that clip yet.", "upload_incomplete");
  const auto up = uploads_.Look(*id, Now());
  // The store's own record decides, not the client's word: the upload must still be open and its
  // offset must have reached its full length.
  if (up.Is != UploadStore::State::Open || up.Offset < up.Length) {
    return Fail(409, "That upload isn’t complete yet.", "upload_incomplete");
  }
  r->Uploaded = true;
  return Ok();
}

DeskAnswer OrderDesk::CancelUpload(const json& body) {
  const std::string session = Text(body, "session_uuid");
  // An unknown or already cancelled session still gets a success reply, so a client can repeat the
  // call without harm.
  for (Reservation& r : reservations_) {
    if (r.Session == session) r.Cancelled = true;
  }
  if (auto id = uploads_.OfSession(session)) uploads_.Remove(*id);
  return Ok();
}

DeskAnswer OrderDesk::SourceMeta(const std::string& body) {
  // Takes the raw text, unlike the other handlers, because CameraFromJSON does its own parsing.
  auto clip = CameraFromJSON(body);
  if (!clip) return Fail(400, "Torvan couldn’t read the camera details: " + clip.Err().Message(), "bad_request");
  // Copied first, because the clip is moved from on the next line.
  const std::string id = clip->SourceID;
  // Recording the same identity again replaces its details and restarts its processing wait.
  clips_[id] = {std::move(*clip), Now()};
  return Ok();
}

DeskAnswer OrderDesk::SourceLookup(const json& body) {
  auto ids = body.find("source_ids");
  if (ids == body.end() || !ids->is_array()) return Fail(400, "The look-up names no clips.", "bad_request");
  const Moment now = Now();
  ojson found = ojson::object();
  for (const json& id : *ids) {
    if (!id.is_string()) continue;
    auto it = clips_.find(id.get<std::string>());
    // Unknown identities are left out of "found" rather than reported as errors, so their absence
    // is the answer.
    if (it == clips_.end()) continue;
    found[it->first] = {{"version_id", it->second.Clip.VersionID},
                        {"status", Ready(it->first, now) ? "ready" : "processing"}};
  }
  return Ok({{"found", found}});
}

DeskAnswer OrderDesk::Start(const json& body) {
  if (job_) return Fail(409, "This order’s rough cut has already been started.", "already_started");
  const Moment now = Now();
  // These pointers into clips_ stay valid because the lock is held and the map isn't changed
  // before they are last used.
  std::vector<const Recorded*> chosen;
  auto versions = body.find("version_ids");
  for (const auto& entry : clips_) {
    const Recorded& rec = entry.second;
    // A list that is missing, empty or not an array means every recorded clip.
    bool listed = versions == body.end() || versions->is_null() || !versions->is_array() || versions->empty();
    if (!listed) {
      listed = std::any_of(versions->begin(), versions->end(), [&](const json& v) {
        return v.is_number_integer() && v.get<int64_t>() == rec.Clip.VersionID;
      });
    }
    if (listed) chosen.push_back(&rec);
  }
  if (chosen.empty()) return Fail(409, "Upload at least one clip before starting the rough cut.", "no_clips");
  for (const Recorded* rec : chosen) {
    // One unready clip refuses the whole start, and job_ is still unset, so the client can simply
    // try again.
    if (!Ready(rec->Clip.SourceID, now)) {
      return Fail(409, "Torvan is still processing some of these clips.", "clips_not_ready");
    }
  }
  // The clips go into the film in the order they were reserved.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Recorded* a, const Recorded* b) { return a->Clip.VersionID < b->Clip.VersionID; });
  Job job;
  // The job keeps copies, so camera details recorded later don't alter a cut already started.
  for (const Recorded* rec : chosen) job.Clips.push_back(rec->Clip);
  job.Start = body;
  // Confirmed starts empty, which holds PhaseAt at "awaiting_confirmation" once processing is
  // over.
  job.Times = {now, std::nullopt, settings_.Pace, settings_.FailJob, static_cast<int>(job.Clips.size())};
  job.Discovery = MakeDiscovery(body, job.Clips);
  job_ = std::move(job);
  return Ok({{"job", JobJSON(*ViewOfJob(now))}});
}

DeskAnswer OrderDesk::Confirm(const json& body) {
  auto id = body.find("job_id");
  if (!job_ || id == body.end() || !id->is_number_integer() || id->get<int64_t>() != kJobID) {
    return Fail(404, "That rough cut isn’t known.", "unknown_job");
  }
  const Moment now = Now();
  // A second confirmation is refused here, because the first moves the job on to assembling.
  if (PhaseAt(job_->Times, now).Status != "awaiting_confirmation") {
    return Fail(409, "There is nothing to confirm right now.", "not_awaiting_confirmation");
  }
  // A blank title is stored as empty, and Result then uses the one from the discovery.
  job_->Title = std::string(TrimSpace(Text(body, "title")));
  // The assembling and writing stretches are timed from this moment.
  job_->Times.Confirmed = now;
  return Ok();
}

DeskAnswer OrderDesk::Result() {
  const auto view = ViewOfJob(Now());
  if (!view || view->Phase.Status != "complete") {
    return Fail(409, "Your rough cut isn’t ready yet.", "not_ready");
  }
  const std::filesystem::path file = settings_.Folder / "result.zip";
  // The package is made on the first request after completion and read back from the file after
  // that. Packed is set only once writing succeeds, so a failed attempt is made again on the next
  // call.
  if (!job_->Packed) {
    double minutes = 5;
    if (auto t = job_->Start.find("target_minutes"); t != job_->Start.end() && t->is_number()) {
      minutes = t->get<double>();
    }
    Film film;
    film.Title = job_->Title.empty() ? job_->Discovery.value("title", std::string("Your film")) : job_->Title;
    film.Clips = job_->Clips;
    // The timelines place the camera files themselves: their own picture
    // length and sound rate, as far as they can be read here.
    const Tools tools{{}, settings_.FFprobe};
    // Changes only the film's copies; the job's clips keep the details the client sent.
    for (Camera& c : film.Clips) ReadCameraFile({}, tools, c);
    // PlanCut is given seconds: the default 5 minutes becomes 300.
    film.Shots = PlanCut(film.Clips, minutes * 60);
    if (Error err = WritePackage(film, file)) {
      return Fail(500, "The demo couldn’t make your rough cut: " + err.Message(), "package_failed");
    }
    job_->Packed = true;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  if (!in) return Fail(500, "The demo couldn’t read your rough cut back.", "package_failed");
  return {200, std::move(data).str(), "application/zip"};
}

DeskAnswer OrderDesk::ImportTimeline(const json& body) {
  auto list = body.find("clips");
  if (list == body.end() || !list->is_array()) return Fail(400, "The timeline has no clips.", "bad_request");
  const Moment now = Now();
  int64_t clips = 0;
  int64_t cutaways = 0;
  for (const json& c : *list) {
    // Checked before Text looks for a key, so one malformed entry refuses the whole timeline.
    if (!c.is_object()) return Fail(400, "The timeline’s clips were not understood.", "bad_request");
    if (!Ready(Text(c, "source_id"), now)) {
      return Fail(409, "Torvan is still processing the clips of this timeline.", "clips_not_ready");
    }
    // Picks which counter to raise: tracks above 1 are cutaways, while track 1 or no track is a
    // main clip. Tracks 1, 2, 3 and none give 2 clips and 2 cutaways.
    const auto track = c.find("track");
    (track != c.end() && track->is_number_integer() && track->get<int64_t>() > 1 ? cutaways : clips) += 1;
  }
  // Taken only after each clip has passed, so refused timelines use up no project number.
  const int64_t project = nextProject_++;
  return Ok({{"project_id", project},
             {"url", settings_.Site + "/productions/cut_room.php?id=" + std::to_string(kProductionID) +
                         "&project=" + std::to_string(project)},
             {"clips", clips},
             {"cutaways", cutaways},
             {"warnings", ojson::array({"This is the demo: the timeline was checked, not rebuilt anywhere."})}});
}

}  // namespace torvan::demo
