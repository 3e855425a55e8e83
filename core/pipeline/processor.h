// The clip processor: one background worker that takes every queued clip
// through its stages (probe, proxy, analysis, reservation, upload, camera
// details), retries a clip that failed after a growing wait, stops when the
// user is signed out or the work is paused, and runs the queued timeline
// imports whenever no clip needs work.
//
//   Processor p(queue, client, tools, dataDir);
//   p.OnChange = [] { /* post a refresh to the window thread */ };
//   p.Start();   // only while signed in; one worker at most
//   ...
//   p.Pause();   // the worker winds down; Running() turns false when it has
//
// Locks: the processor's own lock guards only the running flag and the
// worker (whose stop source is the cancel function). It is never held
// together with the queue's lock.
#pragma once

#include <atomic>
#include <chrono>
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
inline constexpr const char* kReserving = "Reserving upload";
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
  // from Start's caller). Must return at once. Set before Start.
  std::function<void()> OnChange;
  // The clock of the retry and import waits and of the upload's pauses
  // between attempts; tests replace it. Set before Start.
  std::shared_ptr<const torvan::Clock> Clock = RealClock();
  // How proxies are uploaded (transport, chunk size); its pauses are taken
  // from Clock. The transport starts as the client's with the upload time-out.
  // Set before Start.
  TusOptions Upload;

  // Starts the worker when the user is signed in and none runs. Returns at once.
  void Start();
  // Fires the running worker's cancel signal. Returns at once.
  void Pause();
  // True from a successful Start until the worker has ended.
  bool Running() const;

  // The production whose clips and imports are worked: the signed-in order's,
  // whose token the requests carry. 0 (the start): every production. Clips
  // and imports of another production stay in the queue as they are, and one
  // under way when the production changes sends nothing more. Any thread.
  void SetProduction(int64_t productionID);
  int64_t Production() const;

 private:
  friend struct ProcessorAccess;

  // ---- One clip -------------------------------------------------------------

  // Takes the live `item` from its stage to "done", saving each stage as it
  // ends. Does nothing for a terminal stage or one it does not know.
  Error process(std::stop_token cancel, Item& item);
  // Shows `text` and `fraction` (0 to 1) on the item; not saved.
  void progress(Item& item, const std::string& text, double fraction);
  // Applies `change` to the item under the queue's lock, saves, notifies.
  void set(Item& item, const std::function<void(Item&)>& change);
  // Calls OnChange when it is set.
  void changed();

  // ---- The worker -------------------------------------------------------------

  // The first item whose stage is not terminal (the live record), or none.
  std::shared_ptr<Item> next();
  // The worker's body: clips one at a time, then the waiting imports.
  void loop(std::stop_token cancel);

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

  mutable std::mutex mu_;  // guards running_ and worker_ only
  bool running_ = false;
  // The current (or last) worker; its stop source is the cancel function.
  std::jthread worker_;
  std::atomic<int64_t> production_{0};
};

// "Making proxy %d%%" for an encode `fraction` done (cut toward zero).
std::string proxyStatus(double fraction);
// "Uploading %d%%" and the fraction for `held` of `size` bytes (size 0 counts as 1).
std::pair<std::string, double> uploadStatus(int64_t held, int64_t size);
// "Retrying (%d)…".
std::string retryStatus(int attempts);
// The card label and relative path joined and cleaned, with "/" separators.
std::string sourcePath(const std::string& cardLabel, const std::string& relPath);
// The last element of a path written with "\" or "/".
std::string fileNameOf(const std::string& path);

}  // namespace torvan
