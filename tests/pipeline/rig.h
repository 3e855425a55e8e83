// What the processor tests share: a processor on a queue in a temporary data
// folder, a guest client talking to the stand-in service, a clock that records
// the waits instead of sleeping, and a scripted service that answers each
// action in turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <latch>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/cancel.h"
#include "core/service/client.h"
#include "core/media/probe.h"
#include "core/base/paths.h"
#include "core/pipeline/processor.h"
#include "core/pipeline/processor_access.h"
#include "core/store/queue.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/tus_server.h"

namespace torvan::test {

// Records every wait. Returns at once, unless Block is set: then it waits
// for the cancel signal. OnWait runs at the start of each wait.
class FakeClock final : public Clock {
 public:
  Error Sleep(std::stop_token cancel, std::chrono::milliseconds d) const override;

  std::vector<std::chrono::milliseconds> Waits() const;
  // Waits until `n` waits have begun; false when `bound` passed first.
  bool WaitForWaits(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

  std::function<void(std::chrono::milliseconds)> OnWait;
  bool Block = false;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::chrono::milliseconds> waits_;
};

// The guest path every media and camera-details call goes to.
inline constexpr const char* kGuestPath = "/api/guest_dedud_cut.php";
inline constexpr const char* kImportPath = "/api/prod_cut_room.php";

TokensPtr GuestTokens();
Tools RealTools();
// 40 hex digits made from `n`.
std::string HexID(int n);

// A reservation reply with the given direct address (may be empty).
std::string ReservationReply(const std::string& session, const std::string& directLocation,
                             const std::string& endpoint = "", const std::string& token = "");

// The production of the signed-in order, whose clips the rig's processor
// works.
inline constexpr std::int64_t kProduction = 42;

class Rig {
 public:
  Rig();
  ~Rig();

  // Answers the guest endpoint's `action` with `replies` in turn, repeating
  // the last. Unscripted actions get {"ok": true}.
  void Script(const std::string& action, std::vector<Reply> replies);
  // The actions of the guest endpoint's requests, in order.
  std::vector<std::string> Actions() const;
  // The requests of one action, in order.
  std::vector<Request> Calls(const std::string& action) const;

  // Appends an item (under the queue's lock), saves, and returns its live record.
  std::shared_ptr<Item> Add(Item item);
  // A copy of item `i`.
  Item At(std::size_t i) const;
  // Waits until the worker has ended; false when `bound` passed first.
  bool WaitStopped(std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
  // The queue as the file on disk holds it now.
  std::shared_ptr<Queue> Reload() const;

  std::filesystem::path Proxies() const { return dir.Path() / "proxies"; }

  // Starts the upload server. From then on unscripted reservations send the
  // upload there (session "s-<n>", no direct address) and the processor's
  // uploads reach it, in chunks of `chunk` bytes.
  TusServer& StartTus(TusServerOptions options = {}, std::int64_t chunk = 16 * 1024);
  // Starts the upload server as the program would reach it: its connect-to
  // entry goes into the client's settings only, and the processor is made
  // again on them with its upload settings as built (the program's chunk
  // size too). Call before Start.
  TusServer& StartTusViaClient(TusServerOptions options = {});

  TempDir dir;
  FakeService svc;
  std::unique_ptr<TusServer> tus;
  std::shared_ptr<Queue> q;
  std::shared_ptr<Client> client;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<Processor> p;  // last: ended before the service goes

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Reply>> script_;
  std::map<std::string, std::size_t> served_;
  std::string tusEndpoint_;
  int reservations_ = 0;
};

// The status texts each item showed, in order, one entry per change of text;
// fed from the processor's notices (and the queue as it stood before).
class Statuses {
 public:
  void Record(const std::vector<Item>& items);
  std::vector<std::string> Of(const std::string& id) const;
  // What the item showed once its worker took it up: the "Waiting" it was
  // loaded with left out.
  std::vector<std::string> TakenUp(const std::string& id) const;
  // The kinds of status in order: "Making proxy 40%" and "Uploading 50%"
  // count as "Making proxy" and "Uploading"; repeats are merged.
  std::vector<std::string> KindsOf(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::string>> seen_;
};

// A camera file that is a pipe, made in `dir`: once FFmpeg opens it, it gets
// the first bytes of a real clip and then waits for the rest until Release()
// (or the end of this object), so an encode is under way for as long as a
// test needs. Info() is the real clip's, for the item that names the pipe.
class PipeCamera {
 public:
  PipeCamera(const std::filesystem::path& dir, const std::string& name);
  ~PipeCamera();
  PipeCamera(const PipeCamera&) = delete;
  PipeCamera& operator=(const PipeCamera&) = delete;

  // Empty when the clip, its reading and the pipe were made.
  const std::string& Problem() const { return problem_; }
  const std::filesystem::path& Path() const { return camera_; }
  const std::filesystem::path& RealClip() const { return real_; }
  const MediaInfo& Info() const { return info_; }
  // Returns once FFmpeg has opened the pipe.
  void WaitOpened() { opened_.wait(); }
  // Ends the clip's bytes: FFmpeg reads the end of the file.
  void Release();

 private:
  std::filesystem::path real_;
  std::filesystem::path camera_;
  MediaInfo info_;
  std::string problem_;
  std::latch opened_{1};
  std::latch released_{1};
  bool releasedOnce_ = false;
  std::jthread feeder_;
};

}  // namespace torvan::test
