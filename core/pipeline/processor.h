// The clip processor: background work that takes every queued clip through
// its stages (probe, proxy, analysis, reservation, upload, camera details),
// retries a clip that failed after a growing wait, stops when the user is
// signed out or the work is paused, and runs the queued timeline imports
// whenever no clip needs the network.
//
// Two workers share the clips, so that a card takes the time of its slower
// half rather than the sum of both: one takes each clip through the local
// stages (probe, proxy, analysis) and runs at most kProxiesAhead proxies
// ahead of the uploads, the other takes the oldest clip whose local stages
// are done through the network stages (reservation, upload, camera details).
// Each clip goes through its stages in order, with the attempts, waits and
// texts of a single worker; a pause or a sign-out stops both.
//
//   Processor p(queue, client, tools, dataDir);
//   p.OnChange = [] { /* post a refresh to the window thread */ };
//   p.Start();   // only while signed in; one run at most
//   ...
//   p.Pause();   // the workers wind down; Running() turns false when they have
//
// Locks: the processor's own lock guards only the running flag, the worker,
// the current run's cancel function (its stop source) and record, and a
// Start kept for the run's end;
// the run's lock guards only the two workers' hand-over counters; the hold's
// lock only the network hold. None is ever held together with another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/cancel.h"
#include "core/service/client.h"
#include "core/base/error.h"
#include "core/media/probe.h"
#include "core/store/queue.h"
#include "core/store/timeline_import.h"
#include "core/upload/tus.h"

namespace torvan {

// Item status texts of the processor.
namespace status {
inline constexpr const char* kReading = "Reading";
inline constexpr const char* kListening = "Listening for sound and shot changes";
inline constexpr const char* kWaitingUpload = "Waiting to upload";
inline constexpr const char* kReserving = "Reserving upload";
inline constexpr const char* kResuming = "Resuming upload";
inline constexpr const char* kRecording = "Recording camera details";
inline constexpr const char* kInTorvan = "In Torvan";
inline constexpr const char* kPaused = "Paused";
inline constexpr const char* kSignIn = "Sign in to continue";
inline constexpr const char* kFailed = "Failed";
}  // namespace status

class Processor {
 public:
  // Failed attempts after which an item is set aside as "failed".
  static constexpr int kMaxAttempts = 3;
  // The wait before the next attempt is the item's attempts times this.
  static constexpr std::chrono::seconds kRetryStep{10};
  // The wait between passes over waiting imports while no clip needs work.
  static constexpr std::chrono::seconds kImportPoll{10};
  // The wait before an import is sent again after "clips not ready".
  static constexpr std::chrono::seconds kImportRetry{30};
  // "Clips not ready" answers after which an import fails (the next one).
  static constexpr int kMaxImportAttempts = 240;
  // How far the local worker may run ahead of the uploads: a proxy is begun
  // only while at most this many clips hold one not yet through, so at most
  // this plus one proxies are on disk for the clips under way, the one being
  // made included.
  static constexpr int kProxiesAhead = 2;

  Processor(std::shared_ptr<Queue> q, std::shared_ptr<torvan::Client> client, torvan::Tools tools,
            std::string dir);
  // Pauses a running worker and waits for it to end.
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  std::shared_ptr<Queue> Q;
  std::shared_ptr<torvan::Client> Client;
  torvan::Tools Tools;
  // The data folder; proxies are written to its "proxies" folder.
  std::string Dir;
  // Called after every change of an item or an import, from the worker (and
  // from Start's caller). Must return at once. Set before Start. The changes
  // of items are told in the order they were made, each before the next one
  // is made, so a snapshot taken here shows every status an item takes.
  std::function<void()> OnChange;
  // The clock of the retry and import waits and of the upload's pauses
  // between attempts; tests replace it. Set before Start.
  std::shared_ptr<const torvan::Clock> Clock = RealClock();
  // How proxies are uploaded (transport, chunk size); its pauses are taken
  // from Clock. The transport starts as the client's with the upload time-out.
  // Set before Start.
  TusOptions Upload;
  // The cap on upload speed, 0 for none; may be changed at any time, and a
  // running upload follows it within a moment.
  std::shared_ptr<SpeedLimit> UploadLimit = std::make_shared<SpeedLimit>();

  // Starts the workers when the user is signed in and none run; while they
  // run, has them look for new clips, and when they are already winding
  // down (paused, signed out, or out of work), has them run again once they
  // have ended. Returns at once.
  void Start();
  // Fires the running workers' cancel signal, and forgets a Start asked
  // before it. Returns at once.
  void Pause();
  // True from a successful Start until the workers have ended.
  bool Running() const;

  // The production whose clips and imports are worked: the signed-in order's,
  // whose token the requests carry. 0 (the start, until the order is known):
  // none. Clips
  // and imports of another production stay in the queue as they are, and one
  // under way when the production changes sends nothing more. Any thread.
  void SetProduction(int64_t productionID);
  int64_t Production() const;

  // While held (the service can't be reached), no clip is taken into the
  // network stages and no import is sent: the local stages go on, and a clip
  // ready to upload waits until the hold is lifted. Any thread.
  void HoldNetwork(bool held);
  bool NetworkHeld() const;

 private:
  friend struct ProcessorAccess;
  struct Run;
  enum class Stages { Local, Network };

  // ---- One clip -------------------------------------------------------------

  // Takes the live `item` from its stage to "done", saving each stage as it
  // ends. Does nothing for a terminal stage or one it does not know.
  Error process(std::stop_token cancel, Item& item);
  // The local stages: from "queued", "probed" or "proxied" to "analysed".
  // With `handOver` the item shows it waits for the upload as it reaches
  // "analysed". Does nothing at any other stage.
  Error processLocal(std::stop_token cancel, Item& item, bool handOver);
  // The network stages: from "analysed", "reserved" or "uploaded" to "done".
  // Does nothing at any other stage.
  Error processNetwork(std::stop_token cancel, Item& item);
  // Shows `text` and `fraction` (0 to 1) on the item; not saved.
  void progress(Item& item, const std::string& text, double fraction);
  // Applies `change` to the item under the queue's lock, saves, notifies.
  void set(Item& item, const std::function<void(Item&)>& change);
  // Calls OnChange when it is set.
  void changed();
  // Returns once the network is not held, or with the cancellation when
  // `cancel` fires first; the item shows that it waits to upload meanwhile.
  Error waitNetwork(std::stop_token cancel, Item& item);

  // ---- The worker -------------------------------------------------------------

  // The first item whose stage is not terminal (the live record), or none;
  // `stageNow` gets its stage as read under the queue's lock.
  std::shared_ptr<Item> next(Stage* stageNow = nullptr);
  // Before a run ends: true when a clip still needs work. A Start from then
  // on is kept for the run's end.
  bool lookAgain(const std::stop_token& cancel);
  // The worker thread: runs the two workers, and again while a Start was
  // kept for its end, until `end` fires (the processor's end).
  void runWorker(std::stop_token end);
  // The first item that needs the local stages (or whose stage is unknown);
  // without `room`, one that needs no new proxy.
  std::shared_ptr<Item> nextLocal(bool room);
  // The first item whose local stages are done and that needs the network.
  std::shared_ptr<Item> nextNetwork();
  // True while at most kProxiesAhead clips hold a proxy not yet through, so
  // another may be begun.
  bool roomForProxy();
  // Runs `which` stages of the item and deals with the outcome as the loop
  // does (pause, sign-out, a failed attempt and its wait). True when the
  // worker must end.
  bool work(std::stop_token cancel, Item& item, Stages which, Run* run);
  // The current run's local worker has looked for a clip and waits for
  // more (for the tests, through ProcessorAccess).
  bool localWorkerIdle() const;
  // The body of a run: the two workers side by side.
  void overlapLoop(std::stop_token cancel);
  void localLoop(std::stop_token cancel, Run& run);
  // Returns when the network worker is done; the local one then ends too.
  void networkLoop(std::stop_token cancel, Run& run);

  // ---- Timeline imports -----------------------------------------------------------

  // True when any import is "waiting", whenever it is due.
  bool importsWaiting() const;
  // One pass over the imports: each due one whose clips are all through is sent.
  // Returns true when the pass ended because the user is signed out.
  bool runImports(std::stop_token cancel);
  // Applies `change` to every import with this ID, saves, notifies.
  void setImport(const std::string& id, const std::function<void(TimelineImport&)>& change);

  // ---- Request bodies ----------------------------------------------------------------

  // The "create_upload" body of an item (the client adds "prod_id").
  static nlohmann::json reservationBody(const Item& item);
  // The "source_meta" body of an item (the client adds "prod_id").
  static nlohmann::json cameraDetailsBody(const Item& item);
  // The "import_timeline" body of an import.
  static nlohmann::json importBody(const TimelineImport& imp);

  // The production is the one worked (or every one is).
  bool mine(int64_t productionID) const;

  // Sets an item whose stage this version does not know aside as failed.
  void setAside(Item& item);
  // Where the item's proxy is made: Dir/proxies/<ID>.mp4.
  std::filesystem::path proxyFile(const Item& item) const;

  mutable std::mutex mu_;  // guards running_, again_, halt_, worker_ and run_ only
  bool running_ = false;
  // A Start came while the workers ran: they run again if they end.
  bool again_ = false;
  // The current run's cancel function.
  std::stop_source halt_;
  // The current (or last) worker thread; its own stop source ends it for good.
  std::jthread worker_;
  // The record the two workers of the current run share, while one runs.
  std::shared_ptr<Run> run_;
  std::atomic<int64_t> production_{0};
  mutable std::mutex holdMu_;  // guards held_ only
  std::condition_variable_any holdMoved_;
  bool held_ = false;
  // Keeps each change of an item and its notice together: the two workers'
  // changes are reported in the order they were made, so whoever follows
  // OnChange sees every status an item takes, in turn.
  std::mutex noticeMu_;
};

// "Making proxy %d%%" for an encode `fraction` done (cut toward zero).
std::string proxyStatus(double fraction);
// "Uploading %d%%" and the fraction for `held` of `size` bytes (size 0 counts as 1).
std::pair<std::string, double> uploadStatus(int64_t held, int64_t size);
// "Retrying (%d)…".
std::string retryStatus(int attempts);
// "Upload interrupted, trying again in %d s": an upload between attempts.
std::string uploadRetryStatus(std::chrono::seconds pause);
// The card label and relative path joined and cleaned, with "/" separators.
std::string sourcePath(const std::string& cardLabel, const std::string& relPath);

}  // namespace torvan
