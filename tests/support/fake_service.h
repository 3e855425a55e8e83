// A stand-in for the Torvan service: a real HTTPS server on 127.0.0.1 and a
// free port, with a certificate for a host under the service's domain signed
// by a throwaway certificate authority made at start. It records every
// request and answers from handlers that each test sets.
//
//   test::FakeService svc;                        // https://api.torvan.com
//   svc.Handle("POST", "/api/prod_media.php", [](const test::Request& r) {
//     return test::Reply{.Body = R"({"session_uuid": "u-1"})"};
//   });
//   auto client = NewClient(svc.Origin(), tokens);
//   client->HTTP = svc.Settings();                // CA file and connect-to
//   ... client->Call(...) ...
//   auto seen = svc.Requests();                   // method, path, query, headers, body
//
// The client keeps its production URL, Host header and certificate check:
// only the connection is redirected (curl's connect-to) and only the
// throwaway authority is trusted (the CA file).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/service/http_settings.h"

namespace torvan::test {

// One request as the server received it.
struct Request {
  std::string Method;
  std::string Path;    // without the query
  std::string Target;  // as sent on the request line: path and "?query", if any
  std::multimap<std::string, std::string> Query;  // decoded
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  bool HasHeader(const std::string& name) const;  // case-insensitive
  std::string Header(const std::string& name) const;
  std::string Param(const std::string& key) const;  // first value; empty when absent
};

// How the server answers one request.
struct Reply {
  int Status = 200;
  std::string Body{};
  std::string ContentType = "application/json";
  std::vector<std::pair<std::string, std::string>> Headers{};
  // Send the body in chunks without a length (Transfer-Encoding: chunked).
  bool Chunked = false;
  // Instead of Body: a body of this many bytes, made as it is sent (the
  // letters a to z over and over), for sizes not worth holding in memory.
  std::size_t Generated = 0;
  // Announce the whole body's length, send only this many bytes of it, then
  // drop the connection.
  std::optional<std::size_t> CutAfter{};
  // Hold the reply back until the next Release() or until the server stops:
  // before anything is sent, or with CutAfter after those bytes.
  bool Stall = false;
};

using Handler = std::function<Reply(const Request&)>;

struct FakeServiceOptions {
  // The host name the certificate is made for (and that Origin() names).
  std::string Host = "api.torvan.com";
  // Plain HTTP instead of HTTPS (for tests of what the client refuses).
  bool PlainHTTP = false;
};

class FakeService {
 public:
  FakeService();
  explicit FakeService(FakeServiceOptions options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://" + host (or "http://" for a plain server).
  std::string Origin() const;
  // CA file of the throwaway authority and a connect-to entry for the host.
  HTTPSettings Settings() const;
  // A connect-to entry that sends `host` (port 443, or 80 when plain) here.
  std::string ConnectTo(const std::string& host) const;
  int Port() const { return port_; }
  // The PEM file of the throwaway authority.
  const std::filesystem::path& CAFile() const { return caFile_; }
  // Writes a server certificate for `host`, signed by the throwaway
  // authority, and its private key as PEM files: for other test servers that
  // clients holding Settings() should trust.
  void IssueCertificate(const std::string& host, const std::filesystem::path& certFile,
                        const std::filesystem::path& keyFile) const;

  // Answers `method` `path` (the path without the query) with `handler`.
  // Requests nobody handles get 404 {"error": "no handler for <method> <path>"}.
  void Handle(const std::string& method, const std::string& path, Handler handler);
  // Answers every request with `handler` (after the specific handlers).
  void HandleAll(Handler handler);
  // Answers `method` `path` with fixed replies in turn, repeating the last.
  void Answer(const std::string& method, const std::string& path, std::vector<Reply> replies);

  std::vector<Request> Requests() const;
  std::size_t RequestCount() const;
  // Waits until `n` requests have arrived; false when `bound` passed first.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
  // Waits until `n` replies are being held back; false when `bound` passed first.
  bool WaitForStalled(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
  // Lets the replies stalled so far go.
  void Release();
  // Stops answering: returns once no handler runs any more, so that what the
  // handlers read may go. Rigs call it before their own state is destroyed;
  // the destructor calls it too.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path caFile_;
};

// Writes the certificate of a fresh certificate authority (that signed
// nothing the fake service uses) to `path` as PEM.
void WriteUnrelatedCA(const std::filesystem::path& path);

}  // namespace torvan::test
