/*
 * Runs a Node.js server as a child process and turns the JSON lines it prints into state that
 * tests can query or wait on. The constructor starts a thread that sits in RunProcess; the lines
 * go to OnLine, which updates State under its mutex and wakes the waiters. Startup, the request
 * log and the Wait calls share that mutex and condition variable. The constructor returns once a
 * port has been reported, and the destructor stops and joins the thread before the temporary
 * folder is removed.
 */
#include "support/tus_server.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/platform/platform.h"
#include "support/temp_dir.h"

namespace torvan::test {
namespace {

// Reads a whole number from a JSON integer or from text that is a number to its last character.
// "12" gives 12; "12kb" gives nothing, because stoll used 2 of its 4 characters. Text that stoll
// rejects by throwing (no digits, out of range) and other JSON types, null included, also give
// nothing.
std::optional<std::int64_t> Number(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::string s = v.get<std::string>();
      const long long n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

}  // namespace

struct TusServer::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int port = 0;
  bool exited = false;
  std::string exitText;
  std::vector<TusRequest> requests;
  std::size_t connections = 0;  // accepted so far
  std::size_t closed = 0;       // of those, closed and fully reported
  std::unique_ptr<TempDir> dir;
  // Declared last so that it is destroyed first: the jthread joins while the mutex, the log and
  // the folder it works with still exist.
  std::jthread runner;

  void OnLine(std::string_view line) {
    // With exceptions turned off, a line that is not JSON parses to a discarded value, which is
    // not an object, so stray output is skipped.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    const std::string event = j.value("event", "");
    std::lock_guard lock(mu);
    if (event == "listening") {
      port = j.value("port", 0);
    } else if (event == "connection") {
      ++connections;
    } else if (event == "closed") {
      ++closed;
    } else if (event == "request") {
      TusRequest r;
      r.Method = j.value("method", "");
      r.Target = j.value("url", "");
      // A missing key falls back to JSON null, which Number turns into "not sent".
      r.Offset = Number(j.value("offset", nlohmann::json()));
      r.Length = Number(j.value("length", nlohmann::json()));
      r.Status = j.value("status", 0);
      r.Received = j.value("received", std::int64_t{0});
      r.Cut = j.value("cut", false);
      r.Held = Number(j.value("held", nlohmann::json()));
      requests.push_back(std::move(r));
    }
    cv.notify_all();
  }
};

TusServer::TusServer(const FakeService& authority, TusServerOptions options)
    : state_(std::make_shared<State>()), options_(std::move(options)), authority_(authority.Settings()) {
  const std::filesystem::path script = std::filesystem::path(TORVAN_TEST_SUPPORT_DIR) / "node" / "tus-server";
  if (!std::filesystem::exists(script / "node_modules" / "@tus" / "server")) {
    throw std::runtime_error("tus server: " + (script / "node_modules").string() +
                             " is missing; run scripts/setup");
  }
  const std::filesystem::path node = platform::FindOnSearchPath("node");
  if (node.empty()) throw std::runtime_error("tus server: node is not on the search path; run scripts/setup");

  state_->dir = std::make_unique<TempDir>();
  const std::filesystem::path dir = state_->dir->Path();
  // The child is given these two files by name, so they are written before it starts.
  authority.IssueCertificate(options_.Host, dir / "cert.pem", dir / "key.pem");

  platform::ProcessOptions run;
  run.Program = node;
  run.Args = {(script / "server.js").string(),
              "--cert", (dir / "cert.pem").string(),
              "--key", (dir / "key.pem").string(),
              "--dir", (dir / "store").string(),
              "--path", options_.Path,
              "--port", "0"};
  if (options_.Expiration.count() > 0) {
    run.Args.insert(run.Args.end(), {"--expire-ms", std::to_string(options_.Expiration.count())});
  }
  if (options_.RelativeLocation) run.Args.push_back("--relative-location");
  if (options_.CutEvery > 0) run.Args.insert(run.Args.end(), {"--cut-every", std::to_string(options_.CutEvery)});

  // State owns the thread that uses this pointer and joins it before going away. A shared pointer
  // here would make State keep itself alive while the child runs.
  State* st = state_.get();
  run.OnStdoutLine = [st](std::string_view line) { st->OnLine(line); };
  state_->runner = std::jthread([st, run](std::stop_token stop) {
    auto result = platform::RunProcess(stop, run);
    std::lock_guard lock(st->mu);
    // Set however the run ended, so a child that fails early ends the constructor's wait at once
    // instead of after 60 s.
    st->exited = true;
    if (!result) {
      st->exitText = result.Err().Message();
    } else {
      st->exitText = "exit status " + std::to_string(result->ExitCode) + ": " + result->StderrTail;
    }
    st->cv.notify_all();
  });

  std::unique_lock lock(state_->mu);
  const bool ready = state_->cv.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return state_->port > 0 || state_->exited; });
  if (state_->port > 0) {
    port_ = state_->port;
    return;
  }
  const std::string why = ready ? state_->exitText : "it did not listen within 60 s";
  // The thread takes this mutex to record its exit, so joining while holding it would deadlock.
  // The reason was copied above, while still locked.
  lock.unlock();
  state_->runner.request_stop();
  state_->runner.join();
  throw std::runtime_error("tus server did not start: " + why);
}

TusServer::~TusServer() {
  // Kills the server and waits until it is gone; then its files go.
  state_->runner.request_stop();
  if (state_->runner.joinable()) state_->runner.join();
}

std::string TusServer::Endpoint() const { return "https://" + options_.Host + options_.Path; }

std::string TusServer::ConnectTo() const { return options_.Host + ":443:127.0.0.1:" + std::to_string(port_); }

HTTPSettings TusServer::Settings() const {
  HTTPSettings s = authority_;
  s.ConnectTo.push_back(ConnectTo());
  return s;
}

std::filesystem::path TusServer::Folder() const { return state_->dir->Path(); }

// Cuts the query or fragment first, since it may hold slashes of its own, then takes what follows
// the last slash: "/files/abc?x=1" becomes "/files/abc", then "abc". A bare name is used as it is.
std::filesystem::path TusServer::StoredFile(const std::string& uploadAddress) const {
  std::string path = uploadAddress;
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return state_->dir->Path() / "store" / name;
}

std::vector<TusRequest> TusServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

bool TusServer::WaitForRequests(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mu);
  // Counts from the server's start, not from this call, so a second wait needs the running total.
  return state_->cv.wait_for(lock, bound, [&] { return state_->requests.size() >= n; });
}

bool TusServer::WaitFor(const std::function<bool(const std::vector<TusRequest>&)>& done,
                        std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mu);
  // `done` runs with the mutex held, so it must not call Requests() or another Wait method of this
  // object.
  return state_->cv.wait_for(lock, bound, [&] { return done(state_->requests); });
}

bool TusServer::WaitForIdle(std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mu);
  // Also true at 0 == 0, before a first connection, so call it after the client has done its work.
  return state_->cv.wait_for(lock, bound, [&] { return state_->closed == state_->connections; });
}

}  // namespace torvan::test
