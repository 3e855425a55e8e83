#include "core/pipeline/processor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/media/analyse.h"
#include "core/footage/notes.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/media/proxy.h"
#include "core/pipeline/processor_access.h"
#include "core/pipeline/stage_log.h"

namespace torvan {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kMimeType = "video/mp4";
constexpr const char* kAssetType = "daily";

// The stages that still have work, in order.
bool IsWorkStage(const Stage& s) {
  return s == stage::kQueued || s == stage::kProbed || s == stage::kProxied || s == stage::kAnalysed ||
         s == stage::kReserved || s == stage::kUploaded;
}

// A source identity: 40 lower-case hexadecimal digits. It names the proxy
// file, so nothing else may stand in a queue file's "id".
bool IsSourceID(const std::string& id) {
  return id.size() == 40 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Error SystemError(const std::error_code& ec, const fs::path& path) {
  return NewError(ec.message() + " (" + PathText(path) + ")");
}

// An event as the queue file keeps it.
json EventJSON(const Event& e) {
  json j = {{"start", e.Start}, {"end", e.End}, {"kind", e.Kind}};
  if (e.LevelDB) j["level_db"] = *e.LevelDB;
  return j;
}

json EventsJSON(const std::vector<Event>& events) {
  json list = json::array();
  for (const Event& e : events) list.push_back(EventJSON(e));
  return list;
}

// A clip of another production than the one signed in: nothing of it is sent
// with this order's token.
const Error& ErrOtherOrder() {
  static const Error err = NewError("the clip belongs to another order");
  return err;
}

}  // namespace

std::string proxyStatus(double fraction) {
  return "Making proxy " + std::to_string(static_cast<int>(100.0 * fraction)) + "%";
}

std::pair<std::string, double> uploadStatus(int64_t held, int64_t size) {
  const int64_t n = size > 1 ? size : 1;
  return {"Uploading " + std::to_string(held * 100 / n) + "%", static_cast<double>(held) / static_cast<double>(n)};
}

std::string retryStatus(int attempts) { return "Retrying (" + std::to_string(attempts) + ")\u2026"; }

std::string uploadRetryStatus(std::chrono::seconds pause) {
  return "Upload interrupted, trying again in " + std::to_string(pause.count()) + " s";
}

std::string sourcePath(const std::string& cardLabel, const std::string& relPath) {
  std::string joined;
  for (const std::string* part : {&cardLabel, &relPath}) {
    if (part->empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += *part;
  }
  if (joined.empty()) return joined;
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  // Clean: no empty or "." elements, ".." takes the element before it away.
  const bool rooted = joined.front() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// What the two workers of one run share. Each tells the other when it has
// moved on by counting its turns, under Mu; they never hold Mu together with
// the queue's lock.
struct Processor::Run {
  // The cancel signal of both workers: fired by a pause, and by a sign-out
  // met by either.
  std::stop_source Halt;
  std::atomic<bool> SignedOut = false;

  std::mutex Mu;
  std::condition_variable_any Moved;
  std::uint64_t LocalTurns = 0;    // the local worker took, finished or gave up looking for a clip
  std::uint64_t NetworkTurns = 0;  // the network worker moved a clip on, or new clips may have come
  std::uint64_t NetworkWaits = 0;  // the network worker began to wait for the local worker to move on
  bool LocalBusy = false;          // the local worker is at a clip or looking for one
  bool Quit = false;               // the run is over: the local worker ends

  void NetworkMoved() {
    {
      std::lock_guard lock(Mu);
      ++NetworkTurns;
    }
    Moved.notify_all();
  }
};

// ---- Processor -------------------------------------------------------------------

fs::path Processor::proxyFile(const Item& item) const { return U8Path(Dir) / "proxies" / U8Path(item.ID + ".mp4"); }

Processor::Processor(std::shared_ptr<Queue> q, std::shared_ptr<torvan::Client> client, torvan::Tools tools,
                     std::string dir)
    : Q(std::move(q)), Client(std::move(client)), Tools(std::move(tools)), Dir(std::move(dir)) {
  // Uploads trust what the client trusts and take its routes.
  if (Client) Upload.HTTP = UploadHTTP(Client->HTTP);
}

Processor::~Processor() {
  std::jthread worker;
  {
    std::lock_guard lock(mu_);
    worker = std::move(worker_);
  }
  // Destroying a jthread fires its stop source and joins it.
}

void Processor::Start() {
  if (!Client || !Client->Tokens()) return;
  std::jthread finished;
  std::shared_ptr<Run> running;
  {
    std::lock_guard lock(mu_);
    if (running_) {
      // The run may be winding down (paused, signed out, or done looking):
      // then it runs again once it has ended, rather than this being lost.
      again_ = true;
      running = run_;
    } else {
      running_ = true;
      again_ = false;
      halt_ = std::stop_source();
      // The last worker has cleared the flag; all it may still do is notify.
      finished = std::move(worker_);
      worker_ = std::jthread([this](std::stop_token end) { runWorker(end); });
    }
  }
  if (running) {
    // New clips may have come: an idle local worker looks again.
    running->NetworkMoved();
    return;
  }
  // Joined outside the lock; a Start from the last worker's own notice can't
  // wait for itself.
  if (finished.get_id() == std::this_thread::get_id()) finished.detach();
  finished = {};
  changed();
}

void Processor::runWorker(std::stop_token end) {
  for (;;) {
    std::stop_source halt;
    {
      std::lock_guard lock(mu_);
      halt = halt_;
    }
    {
      // The processor's end stops the run as a pause does.
      std::stop_callback ending(end, [halt]() mutable { halt.request_stop(); });
      overlapLoop(halt.get_token());
    }
    // A Start asked while the run wound down runs it again, while signed in:
    // one asked before a sign-out by the service has no token to work with.
    bool again = false;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        again = again_ && !end.stop_requested();
        again_ = false;
        if (!again) {
          running_ = false;
          break;
        }
        halt_ = std::stop_source();  // the next run's own, for a pause to fire
      }
      if (Client->Tokens()) break;
    }
    if (!again) break;
    log::Info("the clip processor runs again: it was started while its last run ended");
  }
  changed();
}

void Processor::Pause() {
  std::lock_guard lock(mu_);
  // A Start before the pause is not one to keep.
  again_ = false;
  halt_.request_stop();
}

bool Processor::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Processor::SetProduction(int64_t productionID) { production_.store(productionID); }

int64_t Processor::Production() const { return production_.load(); }

void Processor::HoldNetwork(bool held) {
  {
    std::lock_guard lock(holdMu_);
    if (held_ == held) return;
    held_ = held;
  }
  log::Info(held ? "uploads wait: the service can't be reached" : "uploads go on: the service can be reached");
  holdMoved_.notify_all();
}

bool Processor::NetworkHeld() const {
  std::lock_guard lock(holdMu_);
  return held_;
}

Error Processor::waitNetwork(std::stop_token cancel, Item& item) {
  if (!NetworkHeld()) return {};
  progress(item, status::kWaitingUpload, 0);
  std::unique_lock lock(holdMu_);
  holdMoved_.wait(lock, cancel, [&] { return !held_; });
  return held_ ? ErrCancelled() : Error();
}

bool Processor::mine(int64_t productionID) const {
  // Until the order is known, no clip is: nothing is sent with a token that
  // may be another order's.
  const int64_t current = production_.load();
  return current != 0 && current == productionID;
}

void Processor::changed() {
  if (OnChange) OnChange();
}

void Processor::progress(Item& item, const std::string& text, double fraction) {
  std::lock_guard notice(noticeMu_);
  Q->Update([&] {
    item.Status = text;
    item.Progress = fraction;
  });
  changed();
}

void Processor::set(Item& item, const std::function<void(Item&)>& change) {
  std::lock_guard notice(noticeMu_);
  std::string was, now;
  Q->Update([&] { was = item.Stage; change(item); now = item.Stage; });
  LogStageMove(item.ID, was, now);
  (void)Q->Save();  // the queue in memory is right; the next save writes it all
  changed();
}

std::shared_ptr<Item> Processor::next(Stage* stageNow) {
  std::shared_ptr<Item> found;
  Q->Update([&] {
    for (const auto& it : Q->Items) {
      if (!IsTerminal(it->Stage) && mine(it->ProductionID)) {
        found = it;
        if (stageNow) *stageNow = it->Stage;
        return;
      }
    }
  });
  return found;
}

bool Processor::lookAgain(const std::stop_token& cancel) {
  if (cancel.stop_requested()) return false;
  {
    // A Start from here on is kept for the end of the run; one before it
    // added its clips before it asked, and they are found now.
    std::lock_guard lock(mu_);
    again_ = false;
  }
  return next() != nullptr;
}

// ---- Request bodies ------------------------------------------------------------

json Processor::reservationBody(const Item& item) {
  const MediaInfo info = item.Info.value_or(MediaInfo{});
  json body = {
      {"original_name", LastPathElement(item.Path)},
      {"mime_type", kMimeType},
      {"size_bytes", item.ProxySize},
      {"duration_seconds", static_cast<int64_t>(std::ceil(info.Duration))},
      {"title", item.Title()},
      {"asset_type", kAssetType},
      {"source_path", sourcePath(item.CardLabel, item.RelPath)},
      {"camera_roll", item.CardLabel},
      {"exif_camera_make", info.Make},
      {"exif_camera_model", info.Model},
      {"metadata",
       {
           {"clipmere", std::string(Version)},
           {"source_id", item.ID},
           {"codec", info.Codec},
           {"width", info.Width},
           {"height", info.Height},
           {"timecode", info.Timecode},
       }},
  };
  if (!info.CreatedAt.empty()) body["captured_at"] = info.CreatedAt;
  return body;
}

json Processor::cameraDetailsBody(const Item& item) {
  const MediaInfo info = item.Info.value_or(MediaInfo{});
  return {
      {"version_id", item.Reservation ? item.Reservation->VersionID : 0},
      {"source_id", item.ID},
      {"original_filename", LastPathElement(item.Path)},
      {"original_path", item.Path},
      {"card_label", item.CardLabel},
      {"original_size_bytes", item.Size},
      {"frame_rate_num", info.FrameRateNum},
      {"frame_rate_den", info.FrameRateDen},
      {"start_timecode", info.Timecode},
      {"duration_seconds", info.Duration},
      {"width_px", info.Width},
      {"height_px", info.Height},
      {"audio_channels", info.AudioChannels},
      {"sound_events", EventsJSON(item.Sound)},
      {"shot_changes", EventsJSON(item.Shots)},
      {"app_version", "Clipmere " + std::string(Version)},
  };
}

// ---- One clip ------------------------------------------------------------------

namespace {

bool IsLocalStage(const Stage& s) { return s == stage::kQueued || s == stage::kProbed || s == stage::kProxied; }
bool IsNetworkStage(const Stage& s) {
  return s == stage::kAnalysed || s == stage::kReserved || s == stage::kUploaded;
}

// Reading the clip and making its proxy need the camera file; later stages
// work from the proxy and go on without the card.
Error CheckAvailable(const Item& item) {
  std::error_code ec;
  (void)fs::status(U8Path(item.Path), ec);
  if (ec && item.Stage != stage::kReserved && item.Stage != stage::kUploaded && item.ProxyPath.empty()) {
    return NewError("the camera file is not available \u2014 is the card still connected? (" + item.Path + ")");
  }
  return {};
}

double FractionOf(int64_t held, int64_t size) {
  return static_cast<double>(held) / static_cast<double>(size > 1 ? size : 1);
}

}  // namespace

Error Processor::process(std::stop_token cancel, Item& item) {
  if (Error err = processLocal(cancel, item, false)) return err;
  return processNetwork(cancel, item);
}

Error Processor::processLocal(std::stop_token cancel, Item& item, bool handOver) {
  // Only this worker changes the item while it runs, so its own fields are
  // read here without the lock; every change goes through set or progress.
  if (!IsLocalStage(item.Stage)) return {};
  LogClipTaken(item.ID, item.Stage);
  if (Error err = CheckAvailable(item)) return err;

  while (IsLocalStage(item.Stage)) {
    if (cancel.stop_requested()) return ErrCancelled();

    if (item.Stage == stage::kQueued) {
      progress(item, status::kReading, 0);
      auto info = Probe(cancel, Tools, item.Path);
      if (!info) {
        // Said in the clip's row and above the button, beside the error.
        if (Is(info.Err(), ErrNoPicture()) && item.Notes != std::vector<std::string>{note::kNoPicture}) {
          set(item, [](Item& it) { it.Notes = {note::kNoPicture}; });
        }
        return info.Err();
      }
      set(item, [&](Item& it) {
        it.Notes = ProbeNotes(*info);
        it.Info = std::move(*info);
        it.Stage = stage::kProbed;
      });

    } else if (item.Stage == stage::kProbed) {
      int height = 720, quality = 24;
      Q->Update([&] {
        if (Q->Settings.Preset == 1080) height = 1080, quality = 23;
      });
      if (!IsSourceID(item.ID)) return NewError("the clip’s identity “" + item.ID + "” is not a valid source identity");
      const fs::path target = proxyFile(item);
      // The data folder's "proxies" folder may have been removed since start.
      if (Error err = platform::MakeOwnerOnlyDirs(target.parent_path())) return err;
      Error err = MakeProxy(cancel, Tools, item.Path, item.Info.value_or(MediaInfo{}), PathText(target), height,
                            quality, [&](double x) { progress(item, proxyStatus(x), x); });
      if (err) return err;
      std::error_code ec;
      const auto size = fs::file_size(target, ec);
      if (ec) return SystemError(ec, target);
      set(item, [&](Item& it) {
        it.ProxyPath = PathText(target);
        it.ProxySize = static_cast<int64_t>(size);
        it.Stage = stage::kProxied;
      });

    } else {  // proxied
      progress(item, status::kListening, 0);
      auto found = Analyse(cancel, Tools, item.ProxyPath, item.Info.value_or(MediaInfo{}));
      if (!found) return found.Err();
      // Handed over in the same change: from here on the network worker may
      // take the item, and this one no longer touches it.
      set(item, [&](Item& it) {
        it.Sound = std::move(found->Sound);
        it.Shots = std::move(found->Shots);
        // A clip probed by an older version gets what its data still tells.
        for (const std::string& n : ProbeNotes(it.Info.value_or(MediaInfo{}))) AddNote(it.Notes, n);
        if (found->Silent) AddNote(it.Notes, note::kSilent);
        it.Stage = stage::kAnalysed;
        if (handOver) {
          it.Status = status::kWaitingUpload;
          it.Progress = 0;
        }
      });
      // Not read again: the item may be the network worker's already.
      return {};
    }
  }
  return {};
}

Error Processor::processNetwork(std::stop_token cancel, Item& item) {
  if (!IsNetworkStage(item.Stage)) return {};
  if (Error err = waitNetwork(cancel, item)) return err;
  LogClipTaken(item.ID, item.Stage);
  if (Error err = CheckAvailable(item)) return err;

  const std::string origin = Client->Origin();
  TusOptions upload = Upload;
  upload.Pauses = Clock;
  upload.HTTP.SendLimit = UploadLimit;
  int expired = 0;  // upload addresses found gone in a row in this run
  // Whether the upload address was granted in this call: an upload taken up
  // again (after a pause, a failed attempt or a restart) says it resumes.
  bool reservedHere = false;
  while (item.Stage != stage::kUploaded) {
    if (cancel.stop_requested()) return ErrCancelled();

    if (item.Stage == stage::kAnalysed) {
      if (!mine(item.ProductionID)) return ErrOtherOrder();
      progress(item, status::kReserving, 0);
      json body = reservationBody(item);
      auto reservation = Client->Reserve(cancel, item.ProductionID, body);
      if (!reservation) return reservation.Err();
      std::string location = reservation->DirectLocation;
      // Checked before it is kept: a stored address that can't be used would
      // fail every upload attempt, and only a new reservation replaces it.
      if (!location.empty()) {
        if (Error err = CheckUploadAddress(location)) return err;
      }
      if (location.empty()) {
        auto created = CreateViaWorker(cancel, *reservation, item.ProductionID, LastPathElement(item.Path),
                                       item.ProxySize, origin, upload);
        if (!created) return created.Err();
        location = std::move(*created);
      }
      set(item, [&](Item& it) {
        it.Reservation = std::move(*reservation);
        it.Location = std::move(location);
        it.Stage = stage::kReserved;
      });
      reservedHere = true;

    } else if (item.Stage == stage::kReserved) {
      if (!mine(item.ProductionID)) return ErrOtherOrder();
      const std::string session = item.Reservation ? item.Reservation->SessionUUID : std::string();
      const bool resuming = !reservedHere;
      if (resuming) progress(item, status::kResuming, item.Progress);
      // Where the upload stands, from its first byte: the offset the server
      // holds, then the bytes on their way; acknowledged chunks report too.
      double shown = 0;
      int64_t resumedAt = -1;
      auto show = [&](int64_t held, int64_t size) {
        auto [text, fraction] = uploadStatus(held, size);
        shown = fraction;
        progress(item, text, fraction);
      };
      upload.Sending = [&](int64_t held, int64_t size) {
        if (resumedAt < 0) {
          resumedAt = held;
          if (resuming) {
            shown = FractionOf(held, size);
            progress(item, status::kResuming, shown);
            return;
          }
        } else if (resuming && held <= resumedAt) {
          return;
        }
        show(held, size);
      };
      upload.Retrying = [&](std::chrono::seconds pause, const Error&) {
        progress(item, uploadRetryStatus(pause), shown);
      };
      Error err = TusUpload(cancel, item.Location, U8Path(item.ProxyPath), origin, show, upload);
      if (Is(err, ErrUploadExpired())) {
        // The address is gone: give the session back and reserve again now.
        json cancelBody = {{"session_uuid", session}};
        (void)Client->media(cancel, "cancel_upload", item.ProductionID, cancelBody);
        set(item, [](Item& it) {
          it.Reservation.reset();
          it.Location.clear();
          it.Stage = stage::kAnalysed;
        });
        // A fresh address that is gone at once as well counts as a failed
        // attempt, so a service handing out dead ones is not asked again
        // and again without a pause.
        if (++expired >= 2) return err;
        continue;
      }
      if (err) return err;
      if (!mine(item.ProductionID)) return ErrOtherOrder();
      json markBody = {{"session_uuid", session}};
      if (Error mark = Client->media(cancel, "mark_uploaded", item.ProductionID, markBody)) return mark;
      set(item, [](Item& it) { it.Stage = stage::kUploaded; });

    } else {
      return {};  // not reached: the stage was checked above and only moves forward
    }
  }

  if (!mine(item.ProductionID)) return ErrOtherOrder();
  progress(item, status::kRecording, 1);
  json details = cameraDetailsBody(item);
  if (Error err = Client->SourceMeta(cancel, item.ProductionID, details)) {
    // The service answers these when it has nowhere to keep the details;
    // the clip itself is in.
    const APIError* api = As<APIError>(err);
    if (!api || (api->Status != 404 && api->Status != 503)) return err;
  }

  const Timestamp now = Timestamp::Now();
  set(item, [&](Item& it) {
    it.Stage = stage::kDone;
    it.Status = status::kInTorvan;
    it.Progress = 1;
    it.Error.clear();
    it.FinishedAt = now;
    // Only a file this processor made goes: a path edited into the queue file
    // never makes it delete anything else. The recorded path may name the
    // data folder another way than today (letter case, short names, a moved
    // profile), so it is compared as a file; what is removed is always the
    // clip's own name in the proxies folder.
    if (!Q->Settings.KeepProxy && !it.ProxyPath.empty() && IsSourceID(it.ID)) {
      const fs::path own = proxyFile(it);
      std::error_code ec;
      if (U8Path(it.ProxyPath).lexically_normal() == own.lexically_normal() ||
          fs::equivalent(U8Path(it.ProxyPath), own, ec)) {
        fs::remove(own, ec);  // a proxy left behind only takes room
      }
    }
    if (it.Reservation) {
      it.Reservation->UploadToken.clear();
      it.Reservation->UploadEndpoint.clear();
      it.Reservation->DirectLocation.clear();
    }
    it.Location.clear();
  });
  return {};
}

// ---- The worker ------------------------------------------------------------------

void Processor::setAside(Item& item) {
  set(item, [](Item& it) {
    it.Error = "the clip’s stage “" + it.Stage +
               "” is not one this version knows — retry the clip to start it again from the beginning";
    it.ResumeStage = stage::kQueued;
    it.Stage = stage::kFailed;
    it.Status = status::kFailed;
    it.Progress = 0;
  });
}

bool Processor::work(std::stop_token cancel, Item& item, Stages which, Run* run) {
  // A stage this version does not know is left as it is by the stages;
  // noted before they run, since a handed-over item is no longer this
  // worker's to read.
  const bool known = IsWorkStage(item.Stage);
  Error err;
  switch (which) {
    case Stages::Local: err = processLocal(cancel, item, true); break;
    case Stages::Network: err = processNetwork(cancel, item); break;
  }
  if (cancel.stop_requested()) {
    const bool signedOut = run && run->SignedOut;
    // A clip that reached "done" just before the pause keeps its status, and
    // one handed over to the network worker is that worker's to mark.
    set(item, [&](Item& it) {
      if (IsTerminal(it.Stage)) return;
      if (which == Stages::Local && IsNetworkStage(it.Stage)) return;
      if (signedOut) {
        it.Status = status::kSignIn;
        return;
      }
      it.Status = status::kPaused;
      it.Progress = 0;
    });
    return true;
  }
  if (Is(err, ErrOtherOrder())) {
    // The order changed while the clip was under way: it waits, as paused,
    // for its own order, and this order's clips come next.
    set(item, [](Item& it) {
      if (IsTerminal(it.Stage)) return;
      it.Status = status::kPaused;
      it.Progress = 0;
    });
    return false;
  }
  if (!err) {
    // An item whose stage is unknown (only an edited queue file has one)
    // would come first again forever.
    if (!known) setAside(item);
    return false;
  }
  if (Is(err, ErrSignedOut())) {
    log::Warn("clip " + item.ID + ": signed out; the clips wait for the next sign-in");
    set(item, [](Item& it) { it.Status = status::kSignIn; });
    if (run) {
      run->SignedOut = true;
      run->Halt.request_stop();
    }
    return true;
  }
  LogClipFailure(item.ID, item.Stage, item.Attempts + 1, err);
  int attempts = 0;
  bool failed = false;
  set(item, [&](Item& it) {
    attempts = ++it.Attempts;
    it.Error = err.Message();
    if (it.Attempts < kMaxAttempts) {
      it.Status = retryStatus(it.Attempts);
    } else {
      it.ResumeStage = it.Stage;
      it.Stage = stage::kFailed;
      it.Status = status::kFailed;
      failed = true;
    }
  });
  if (failed) return false;
  log::Info("clip " + item.ID + ": next try in " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(attempts * kRetryStep).count()) + " s");
  return static_cast<bool>(Clock->Sleep(cancel, attempts * kRetryStep));
}

// ---- Two workers -----------------------------------------------------------------

std::shared_ptr<Item> Processor::nextLocal(bool room) {
  std::shared_ptr<Item> found;
  Q->Update([&] {
    for (const auto& it : Q->Items) {
      if (IsTerminal(it->Stage) || IsNetworkStage(it->Stage) || !mine(it->ProductionID)) continue;
      if (!room && (it->Stage == stage::kQueued || it->Stage == stage::kProbed)) continue;
      found = it;
      return;
    }
  });
  return found;
}

std::shared_ptr<Item> Processor::nextNetwork() {
  std::shared_ptr<Item> found;
  Q->Update([&] {
    for (const auto& it : Q->Items) {
      if (IsNetworkStage(it->Stage) && mine(it->ProductionID)) {
        found = it;
        return;
      }
    }
  });
  return found;
}

bool Processor::roomForProxy() {
  int held = 0;
  Q->Update([&] {
    for (const auto& it : Q->Items) {
      // Another order's proxies wait for that order and hold no room here.
      if (!mine(it->ProductionID)) continue;
      if (it->Stage == stage::kProxied || IsNetworkStage(it->Stage)) ++held;
    }
  });
  return held <= kProxiesAhead;
}

void Processor::localLoop(std::stop_token cancel, Run& run) {
  while (!cancel.stop_requested()) {
    std::uint64_t networkSeen = 0;
    {
      std::lock_guard lock(run.Mu);
      if (run.Quit) break;
      networkSeen = run.NetworkTurns;
      run.LocalBusy = true;
    }
    std::shared_ptr<Item> item = nextLocal(roomForProxy());
    if (!item) {
      // Nothing to do until the network worker moves a clip on (making room
      // for a proxy) or new clips come.
      std::unique_lock lock(run.Mu);
      run.LocalBusy = false;
      ++run.LocalTurns;
      run.Moved.notify_all();
      run.Moved.wait(lock, cancel, [&] { return run.Quit || run.NetworkTurns != networkSeen; });
      continue;
    }
    const bool stop = work(cancel, *item, Stages::Local, &run);
    {
      std::lock_guard lock(run.Mu);
      ++run.LocalTurns;
    }
    run.Moved.notify_all();
    if (stop) break;
  }
  {
    std::lock_guard lock(run.Mu);
    run.LocalBusy = false;
    ++run.LocalTurns;
  }
  run.Moved.notify_all();
}

void Processor::networkLoop(std::stop_token cancel, Run& run) {
  while (!cancel.stop_requested()) {
    std::uint64_t localSeen = 0;
    bool localBusy = false;
    {
      std::lock_guard lock(run.Mu);
      localSeen = run.LocalTurns;
      localBusy = run.LocalBusy;
    }
    if (std::shared_ptr<Item> item = nextNetwork()) {
      const bool stop = work(cancel, *item, Stages::Network, &run);
      run.NetworkMoved();  // a clip moved on or failed: room for another proxy
      if (stop) return;
      continue;
    }

    if (localBusy) {
      // No clip needs the network now: the imports take their turn, then
      // the next clip the local worker hands over.
      if (importsWaiting() && runImports(cancel)) {
        run.SignedOut = true;
        run.Halt.request_stop();
        return;
      }
      std::unique_lock lock(run.Mu);
      ++run.NetworkWaits;
      run.Moved.wait(lock, cancel, [&] { return run.LocalTurns != localSeen; });
      continue;
    }

    // Neither worker has a clip: the imports, then a last look for new work.
    if (runImports(cancel)) {
      run.SignedOut = true;
      run.Halt.request_stop();
      return;
    }
    Stage stageNow;
    if (next(&stageNow)) {
      // Work came in meanwhile. A clip for the local worker wakes it; this
      // worker waits for it to move. The stage is the one read under the
      // queue's lock: the local worker may be moving the clip on right now.
      if (!IsNetworkStage(stageNow)) {
        std::unique_lock lock(run.Mu);
        const std::uint64_t seen = run.LocalTurns;
        ++run.NetworkTurns;
        ++run.NetworkWaits;
        run.Moved.notify_all();
        run.Moved.wait(lock, cancel, [&] { return run.LocalTurns != seen; });
      }
      continue;
    }
    if (!importsWaiting()) return;  // nothing left to do
    if (Clock->Sleep(cancel, kImportPoll)) return;
  }
}

bool Processor::localWorkerIdle() const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = run_;
  }
  if (!run) return false;
  std::lock_guard lock(run->Mu);
  return !run->LocalBusy && run->LocalTurns > 0;
}

ProcessorAccess::NetworkCounts ProcessorAccess::networkCounts() const {
  std::shared_ptr<Processor::Run> run;
  {
    std::lock_guard lock(P.mu_);
    run = P.run_;
  }
  if (!run) return {};
  std::lock_guard lock(run->Mu);
  return {run->NetworkTurns, run->NetworkWaits};
}

void Processor::overlapLoop(std::stop_token cancel) {
  auto run = std::make_shared<Run>();
  std::stop_callback pause(cancel, [&run] { run->Halt.request_stop(); });
  {
    std::lock_guard lock(mu_);
    run_ = run;
  }
  const std::stop_token halt = run->Halt.get_token();
  do {
    {
      std::lock_guard lock(run->Mu);
      run->Quit = false;
    }
    Run* shared = run.get();
    std::jthread local([this, shared] { localLoop(shared->Halt.get_token(), *shared); });
    networkLoop(halt, *run);
    {
      std::lock_guard lock(run->Mu);
      run->Quit = true;
    }
    run->Moved.notify_all();
    local.join();
    // The local worker may have taken up a clip that came just as the
    // network worker found nothing left: its upload is still to do.
  } while (lookAgain(halt));
  std::lock_guard lock(mu_);
  run_.reset();
}

}  // namespace torvan
