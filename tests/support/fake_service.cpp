/*
 * Runs a real HTTP or HTTPS server on a loopback port inside the test process and answers with
 * scripted replies. Its worker threads record each request in a shared State, pick a handler by
 * method and path, and send the reply whole, generated, chunked or cut short. Test threads
 * register handlers, wait for requests and release stalled replies through the same mutex and
 * condition variable. The constructor returns once the server is running, and Stop wakes held
 * replies before it joins the server thread.
 */
#include "support/fake_service.h"

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "demo/throwaway_ca.h"
#include "support/temp_dir.h"

namespace torvan::test {
namespace {

template <class T>
T Must(Result<T> r) {
  if (!r) throw std::runtime_error("fake service: " + r.Err().Message());
  return std::move(r).Value();
}

// An Error is true when something failed, while a Result is false, so the two overloads test
// opposite conditions.
void Must(const Error& err) {
  if (err) throw std::runtime_error("fake service: " + err.Message());
}

bool EqualFold(const std::string& a, const std::string& b) {
  // The size check comes first because std::equal reads as many characters from b as a has. The
  // casts matter because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---- Request -------------------------------------------------------------------

bool Request::HasHeader(const std::string& name) const {
  // Tells a header sent with an empty value from a missing one, which Header can't.
  return std::any_of(Headers.begin(), Headers.end(), [&](const auto& h) { return EqualFold(h.first, name); });
}

std::string Request::Header(const std::string& name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::string Request::Param(const std::string& key) const {
  auto it = Query.find(key);
  return it == Query.end() ? std::string() : it->second;
}

// ---- FakeService ---------------------------------------------------------------

struct FakeService::State {
  FakeServiceOptions options;
  // Guards the requests, handlers, fallback, both counters and the stopping flag. The options,
  // server, directory and authority are set before the server thread starts.
  mutable std::mutex mu;
  // Shared by waits for requests, for stalls and for releases, so each change must notify all
  // waiters.
  mutable std::condition_variable cv;
  std::vector<Request> requests;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  Handler fallback;
  unsigned long releases = 0;  // Release() calls so far
  std::size_t stalled = 0;     // replies being held back now
  bool stopping = false;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::unique_ptr<TempDir> dir;
  std::optional<ThrowawayCA> ca;  // none for a plain server

  // Holds the calling worker until the next Release, Stop or five minutes. The count is read on
  // entry, so an earlier Release doesn't free this reply: with 2 seen, it takes a third. A test
  // should therefore call WaitForStalled before Release.
  void WaitForRelease() {
    std::unique_lock lock(mu);
    const unsigned long seen = releases;
    ++stalled;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::minutes(5), [&] { return releases != seen || stopping; });
    --stalled;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.Method = req.method;
    r.Path = req.path;
    r.Target = req.target;
    for (const auto& [k, v] : req.params) r.Query.emplace(k, v);
    for (const auto& [k, v] : req.headers) r.Headers.emplace_back(k, v);
    r.Body = req.body;

    // The handler is copied under the lock and called without it, so it may block or call back
    // into the service. The request is recorded first, so a handler already finds its own request
    // in the list.
    Handler handler;
    {
      std::lock_guard lock(mu);
      requests.push_back(r);
      auto it = handlers.find({r.Method, r.Path});
      if (it != handlers.end()) {
        handler = it->second;
      } else {
        handler = fallback;
      }
    }
    cv.notify_all();

    test::Reply reply;
    if (handler) {
      reply = handler(r);
    } else {
      reply.Status = 404;
      reply.Body = R"({"error": "no handler for )" + r.Method + " " + r.Path + R"("})";
    }
    // Holds back the whole reply, status included. With a cut set, the stall comes after the
    // partial body instead.
    if (reply.Stall && !reply.CutAfter) WaitForRelease();
    res.status = reply.Status;
    for (const auto& [k, v] : reply.Headers) res.set_header(k, v);
    // Generated takes precedence over Chunked, and Chunked over CutAfter.
    if (reply.Generated > 0) {
      res.set_content_provider(reply.Generated, reply.ContentType,
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char block[64 * 1024];
                                 const size_t n = std::min(length, sizeof block);
                                 // Each byte depends only on its position in the body, so block
                                 // boundaries don't show: offset 27 is 'b' however the reply is
                                 // split.
                                 for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>('a' + (offset + i) % 26);
                                 return sink.write(block, n);
                               });
    } else if (reply.Chunked) {
      // The provider runs after this function has returned, so it must share ownership of the
      // body.
      auto body = std::make_shared<std::string>(std::move(reply.Body));
      res.set_chunked_content_provider(reply.ContentType, [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    } else if (reply.CutAfter) {
      auto body = std::make_shared<std::string>(std::move(reply.Body));
      const size_t cut = std::min(*reply.CutAfter, body->size());
      const bool stall = reply.Stall;
      // The full size is announced but only the cut is sent: a 10-byte body cut after 4 promises
      // 10, delivers 4 and then ends the connection.
      res.set_content_provider(body->size(), reply.ContentType,
                               [this, body, cut, stall](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                                 if (stall) WaitForRelease();
                                 return false;  // drops the connection
                               });
    } else if (!reply.Body.empty()) {
      res.set_content(reply.Body, reply.ContentType);
    }
  }
};

FakeService::FakeService() : FakeService(FakeServiceOptions{}) {}

FakeService::FakeService(FakeServiceOptions options) : state_(std::make_shared<State>()) {
  // A client that hangs up mid-reply must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  state_->options = std::move(options);
  state_->dir = std::make_unique<TempDir>();
  dir_ = state_->dir->Path();
  caFile_ = dir_ / "ca.pem";

  if (state_->options.PlainHTTP) {
    state_->server = std::make_unique<httplib::Server>();
  } else {
    // The authority is kept in the state afterwards, so IssueCertificate can sign more hosts that
    // clients of the same CA file accept.
    ThrowawayCA ca = Must(ThrowawayCA::New("Throwaway Test CA"));
    IssuedCert leaf = Must(ca.Issue({state_->options.Host}));
    Must(ca.WriteCertificate(caFile_));
    // The server takes its own references to the certificate and the key.
    auto ssl = std::make_unique<httplib::SSLServer>(leaf.Certificate(), leaf.Key());
    if (!ssl->is_valid()) throw std::runtime_error("fake service: TLS set-up failed");
    state_->server = std::move(ssl);
    state_->ca = std::move(ca);
  }

  auto* server = state_->server.get();
  // Each stalled reply occupies one of these threads until it is released.
  server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Idle connections give their worker back after a second, which also keeps Stop short.
  server->set_keep_alive_timeout(1);
  server->set_tcp_nodelay(true);  // no 40 ms waits for delayed acknowledgements
  // A weak reference: the handlers run on the server's threads, which end
  // before the state does (the destructor joins them).
  State* st = state_.get();
  // Capturing the shared pointer would make a cycle, since the state owns the server and the
  // server stores this lambda.
  auto serve = [st](const httplib::Request& req, httplib::Response& res) { st->Serve(req, res); };
  server->Get(".*", serve);
  server->Post(".*", serve);
  server->Put(".*", serve);
  server->Patch(".*", serve);
  server->Delete(".*", serve);
  server->Options(".*", serve);

  // Binding before the thread starts makes the port known here, and a system-chosen port lets
  // several services run side by side.
  port_ = server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service: could not bind to 127.0.0.1");
  state_->thread = std::thread([server] { server->listen_after_bind(); });
  // stop() only reaches a server that is already running.
  for (int i = 0; !server->is_running() && i < 30000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server->is_running()) throw std::runtime_error("fake service: the server did not start");
}

FakeService::~FakeService() { Stop(); }

// The flag must be set before the join, or a stalled reply could hold it up for minutes. A second
// call finds the thread already joined.
void FakeService::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeService::Origin() const {
  return (state_->options.PlainHTTP ? "http://" : "https://") + state_->options.Host;
}

std::string FakeService::ConnectTo(const std::string& host) const {
  return host + (state_->options.PlainHTTP ? ":80" : ":443") + ":127.0.0.1:" + std::to_string(port_);
}

HTTPSettings FakeService::Settings() const {
  HTTPSettings s;
  s.CAFile = caFile_.string();
  s.ConnectTo = {ConnectTo(state_->options.Host)};
  return s;
}

// Replaces an earlier handler for the same pair. The path must match exactly.
void FakeService::Handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->handlers[{method, path}] = std::move(handler);
}

void FakeService::HandleAll(Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->fallback = std::move(handler);
}

void FakeService::Answer(const std::string& method, const std::string& path, std::vector<test::Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("fake service: no replies");
  auto list = std::make_shared<std::vector<test::Reply>>(std::move(replies));
  // Serve copies the handler for each request, so the copies must share one counter, and it is
  // atomic because workers run in parallel. Three replies are used as 0, 1, 2, 2 and so on, the
  // last one repeating.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  Handle(method, path, [list, next](const Request&) {
    size_t i = next->fetch_add(1);
    return (*list)[std::min(i, list->size() - 1)];
  });
}

std::vector<Request> FakeService::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::size_t FakeService::RequestCount() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

// Counts all requests since the start, so waiting for one more takes RequestCount() + 1. Returns
// false when the time runs out.
bool FakeService::WaitForRequests(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, bound, [&] { return state_->requests.size() >= n; });
}

// Counts only replies held at this moment, so the number falls again after Release.
bool FakeService::WaitForStalled(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, bound, [&] { return state_->stalled >= n; });
}

void FakeService::Release() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->releases;
  }
  state_->cv.notify_all();
}

void FakeService::IssueCertificate(const std::string& host, const std::filesystem::path& certFile,
                                   const std::filesystem::path& keyFile) const {
  if (!state_->ca) throw std::logic_error("fake service: a plain server has no certificate authority");
  IssuedCert leaf = Must(state_->ca->Issue({host}));
  Must(leaf.WriteCertificate(certFile));
  Must(leaf.WriteKey(keyFile));
}

void WriteUnrelatedCA(const std::filesystem::path& path) {
  // The inner Must unwraps the new authority and the outer one checks the write. This authority
  // signs nothing for the service, so a client trusting only this file refuses its certificate.
  Must(Must(ThrowawayCA::New("Unrelated Test CA")).WriteCertificate(path));
}

}  // namespace torvan::test
