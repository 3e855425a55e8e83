#include "support/fake_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace torvan::test {
namespace {

// ---- A throwaway public-key infrastructure ---------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Key NewKey() {
  Key k(EVP_EC_gen("P-256"));
  Check(k != nullptr, "key generation");
  return k;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, signed by `issuerKey` (itself
// when `issuer` is null). A leaf names `dnsName` as its subject alternative.
Cert NewCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
             const std::string& dnsName) {
  static std::atomic<long> serial{1};
  Cert c(X509_new());
  Check(c != nullptr, "certificate");
  X509* cert = c.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++ + static_cast<long>(std::time(nullptr) % 100000) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert, signer, NID_subject_alt_name, "DNS:" + dnsName);
  }
  Check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return c;
}

void WritePEM(X509* cert, const std::filesystem::path& path) {
  BIO* bio = BIO_new_file(path.string().c_str(), "w");
  Check(bio != nullptr, "opening the PEM file");
  bool ok = PEM_write_bio_X509(bio, cert) == 1;
  BIO_free(bio);
  Check(ok, "writing the PEM file");
}

bool EqualFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---- Request -------------------------------------------------------------------

bool Request::HasHeader(const std::string& name) const {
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
  mutable std::mutex mu;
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
  Key caKey;  // the throwaway authority (none for a plain server)
  Cert ca;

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
    if (reply.Stall && !reply.CutAfter) WaitForRelease();
    res.status = reply.Status;
    for (const auto& [k, v] : reply.Headers) res.set_header(k, v);
    if (reply.Chunked) {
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
    Key caKey = NewKey();
    Cert ca = NewCert(caKey.get(), "Throwaway Test CA", nullptr, nullptr, "");
    Key leafKey = NewKey();
    Cert leaf = NewCert(leafKey.get(), state_->options.Host, ca.get(), caKey.get(), state_->options.Host);
    WritePEM(ca.get(), caFile_);
    // The server takes its own references to the certificate and the key.
    auto ssl = std::make_unique<httplib::SSLServer>(leaf.get(), leafKey.get());
    if (!ssl->is_valid()) throw std::runtime_error("fake service: TLS set-up failed");
    state_->server = std::move(ssl);
    state_->caKey = std::move(caKey);
    state_->ca = std::move(ca);
  }

  auto* server = state_->server.get();
  server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server->set_keep_alive_timeout(1);
  server->set_tcp_nodelay(true);  // no 40 ms waits for delayed acknowledgements
  // A weak reference: the handlers run on the server's threads, which end
  // before the state does (the destructor joins them).
  State* st = state_.get();
  auto serve = [st](const httplib::Request& req, httplib::Response& res) { st->Serve(req, res); };
  server->Get(".*", serve);
  server->Post(".*", serve);
  server->Put(".*", serve);
  server->Patch(".*", serve);
  server->Delete(".*", serve);
  server->Options(".*", serve);

  port_ = server->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service: could not bind to 127.0.0.1");
  state_->thread = std::thread([server] { server->listen_after_bind(); });
  // stop() only reaches a server that is already running.
  for (int i = 0; !server->is_running() && i < 30000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server->is_running()) throw std::runtime_error("fake service: the server did not start");
}

FakeService::~FakeService() {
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

bool FakeService::WaitForRequests(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, bound, [&] { return state_->requests.size() >= n; });
}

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
  Key key = NewKey();
  Cert leaf = NewCert(key.get(), host, state_->ca.get(), state_->caKey.get(), host);
  WritePEM(leaf.get(), certFile);
  BIO* bio = BIO_new_file(keyFile.string().c_str(), "w");
  Check(bio != nullptr, "opening the key file");
  bool ok = PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(bio);
  Check(ok, "writing the key file");
}

void WriteUnrelatedCA(const std::filesystem::path& path) {
  Key key = NewKey();
  Cert ca = NewCert(key.get(), "Unrelated Test CA", nullptr, nullptr, "");
  WritePEM(ca.get(), path);
}

}  // namespace torvan::test
