#include "pipeline/rig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "support/clips.h"

namespace torvan::test {

Error FakeClock::Sleep(std::stop_token cancel, std::chrono::milliseconds d) const {
  {
    // Held for the record only: OnWait may call Waits(), which takes the same mutex and would
    // otherwise deadlock.
    std::lock_guard lock(mu_);
    waits_.push_back(d);
  }
  // Told before the hook and the block, so that WaitForWaits can return while this wait is still
  // going on.
  cv_.notify_all();
  if (OnWait) OnWait(d);
  if (Block) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies this local condition and its predicate stays false, so only the stop token
    // ends the wait.
    cv.wait(lock, cancel, [] { return false; });
  }
  // Looked at last, so a stop requested during OnWait is reported too.
  return cancel.stop_requested() ? ErrCancelled() : Error();
}

std::vector<std::chrono::milliseconds> FakeClock::Waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

bool FakeClock::WaitForWaits(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return waits_.size() >= n; });
}

TokensPtr GuestTokens() {
  return std::make_shared<const Tokens>(Tokens{.Access = "guest-token", .UserName = "ORD-1"});
}

Tools RealTools() { return {FFmpegPath().string(), FFprobePath().string()}; }

std::string HexID(int n) {
  // 40 digits and the closing zero byte. HexID(10) is 39 zeros and an "a".
  char buf[41];
  std::snprintf(buf, sizeof buf, "%040x", n);
  return buf;
}

std::string ReservationReply(const std::string& session, const std::string& directLocation,
                             const std::string& endpoint, const std::string& token) {
  return nlohmann::json{{"session_uuid", session},
                        {"asset_id", 11},
                        {"version_id", 22},
                        {"upload_endpoint", endpoint},
                        {"upload_token", token},
                        {"direct_tus_location", directLocation},
                        {"upload_expires_at", "2030-01-01T00:00:00Z"}}
      .dump();
}

Rig::Rig() {
  std::filesystem::create_directories(Proxies());
  q = LoadQueue(dir.Path());
  client = NewClient(svc.Origin(), GuestTokens());
  client->HTTP = svc.Settings();
  client->Guest = true;
  svc.Handle("POST", kGuestPath, [this](const Request& r) {
    std::lock_guard lock(mu_);
    const std::string action = r.Param("action");
    auto it = script_.find(action);
    if (it == script_.end() || it->second.empty()) {
      if (action == "create_upload" && !tusEndpoint_.empty()) {
        const std::string n = std::to_string(++reservations_);
        return Reply{.Body = ReservationReply("s-" + n, "", tusEndpoint_, "tok-" + n)};
      }
      return Reply{.Body = R"({"ok": true})"};
    }
    // Counts the calls answered so far, held at the last reply: two replies are served as 0, 1, 1,
    // 1. The list is not empty here, so size() - 1 cannot wrap round.
    std::size_t& n = served_[action];
    const Reply& reply = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return reply;
  });
  p = std::make_unique<Processor>(q, client, RealTools(), PathText(dir.Path()));
  p->Clock = clock;
  p->SetProduction(kProduction);
}

Rig::~Rig() {
  // Done here rather than left to the members' own destruction: the script and its mutex are
  // declared after the processor and the service, so they would go first.
  p.reset();
  // The service's handler reads the rig's script: it stops answering first.
  svc.Stop();
}

TusServer& Rig::StartTus(TusServerOptions options, std::int64_t chunk) {
  tus = std::make_unique<TusServer>(svc, std::move(options));
  p->Upload.HTTP = UploadHTTP(tus->Settings());
  p->Upload.ChunkSize = chunk;
  // The endpoint is set last, so no reservation names the upload server before the processor is
  // set up to reach it.
  std::lock_guard lock(mu_);
  tusEndpoint_ = tus->Endpoint();
  return *tus;
}

TusServer& Rig::StartTusViaClient(TusServerOptions options) {
  tus = std::make_unique<TusServer>(svc, std::move(options));
  client->HTTP.ConnectTo.push_back(tus->ConnectTo());
  // Replaces the processor, so an OnChange or upload setting made on the earlier one is lost; set
  // those after this call.
  p = std::make_unique<Processor>(q, client, RealTools(), PathText(dir.Path()));
  p->Clock = clock;
  p->SetProduction(kProduction);
  std::lock_guard lock(mu_);
  tusEndpoint_ = tus->Endpoint();
  return *tus;
}

void Rig::Script(const std::string& action, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  script_[action] = std::move(replies);
  // A new script starts from its first reply even if the action was called before.
  served_[action] = 0;
}

std::vector<std::string> Rig::Actions() const {
  std::vector<std::string> out;
  for (const Request& r : svc.Requests()) {
    if (r.Path == kGuestPath) out.push_back(r.Param("action"));
  }
  return out;
}

// Matches on the action alone, whatever the path, unlike Actions().
std::vector<Request> Rig::Calls(const std::string& action) const {
  std::vector<Request> out;
  for (const Request& r : svc.Requests()) {
    if (r.Param("action") == action) out.push_back(r);
  }
  return out;
}

std::shared_ptr<Item> Rig::Add(Item item) {
  auto live = std::make_shared<Item>(std::move(item));
  q->Update([&] { q->Items.push_back(live); });
  (void)q->Save();
  return live;
}

Item Rig::At(std::size_t i) const { return q->Snapshot().at(i); }

bool Rig::WaitStopped(std::chrono::milliseconds bound) const {
  const auto end = std::chrono::steady_clock::now() + bound;
  // Running is checked before the deadline, so a processor that has stopped counts as stopped even
  // when the bound has just passed.
  while (p->Running()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::shared_ptr<Queue> Rig::Reload() const { return LoadQueue(dir.Path()); }

void Statuses::Record(const std::vector<Item>& items) {
  std::lock_guard lock(mu_);
  for (const Item& it : items) {
    auto& list = seen_[it.ID];
    // Only a repeat of the last text is dropped: A, A, B, A is kept as A, B, A.
    if (list.empty() || list.back() != it.Status) list.push_back(it.Status);
  }
}

std::vector<std::string> Statuses::Of(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = seen_.find(id);
  return it == seen_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> Statuses::TakenUp(const std::string& id) const {
  std::vector<std::string> out = Of(id);
  // Only a leading "Waiting" goes; one shown later stays in the list.
  if (!out.empty() && out.front() == "Waiting") out.erase(out.begin());
  return out;
}

std::vector<std::string> Statuses::KindsOf(const std::string& id) const {
  std::vector<std::string> out;
  // Taken by value, as the text is cut to its kind here: "Uploading 0%" and "Uploading 50%" become
  // one "Uploading".
  for (std::string s : Of(id)) {
    for (const char* kind : {"Making proxy", "Uploading"}) {
      if (s.rfind(kind, 0) == 0) s = kind;
    }
    if (out.empty() || out.back() != s) out.push_back(s);
  }
  return out;
}

PipeCamera::PipeCamera(const std::filesystem::path& dir, const std::string& name)
    : real_(dir / ("real-" + name + ".mp4")), camera_(dir / name) {
  MakeClip(real_, ClipSpec{});
  auto info = Probe({}, RealTools(), PathText(real_));
  if (!info) {
    problem_ = "the real clip could not be read: " + info.Err().Message();
    // Counted down on each failure as well, or WaitOpened() would never return.
    opened_.count_down();
    return;
  }
  info_ = *info;
  if (::mkfifo(camera_.c_str(), 0600) != 0) {
    problem_ = "no pipe could be made at " + camera_.string();
    opened_.count_down();
    return;
  }
  feeder_ = std::jthread([this] {
    // Opening a pipe for writing blocks until a reader opens it, which is what makes the latch
    // below a sign of that.
    const int fd = ::open(camera_.c_str(), O_WRONLY);  // returns once FFmpeg has opened it
    opened_.count_down();
    if (fd < 0) return;
    const std::string head = ReadFile(real_).substr(0, 4096);
    (void)::write(fd, head.data(), head.size());
    released_.wait();  // held open: FFmpeg waits for the rest
    ::close(fd);
  });
}

PipeCamera::~PipeCamera() {
  // Must come first: the feeder is joined when the members are destroyed, and it cannot end before
  // this latch is released.
  Release();
  // A feeder still waiting for a reader is let go by opening the pipe here.
  if (feeder_.joinable() && !opened_.try_wait()) {
    // With O_NONBLOCK this open returns without waiting for a writer, and it is held until the
    // feeder is past its own open.
    const int fd = ::open(camera_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      opened_.wait();
      ::close(fd);
    }
  }
}

void PipeCamera::Release() {
  if (releasedOnce_) return;
  // A latch must not be counted below zero, and the destructor calls this again after a test has.
  // The flag is a plain bool, so call from one thread.
  releasedOnce_ = true;
  released_.count_down();
}

}  // namespace torvan::test
