// An independent tus server for tests: the Node.js tus server with its file
// store (tests/support/node/tus-server, installed by scripts/setup) behind
// Node's HTTPS server on 127.0.0.1, with a certificate from the throwaway
// authority of a FakeService, so a client holding that service's Settings()
// plus ConnectTo() below reaches both.
//
//   test::FakeService svc;
//   test::TusServer tus(svc);                     // https://uploads.torvan.com/files
//   HTTPSettings http = svc.Settings();
//   http.ConnectTo.push_back(tus.ConnectTo());
//   ... upload to tus.Endpoint() ...
//   EXPECT_EQ(test::ReadFile(tus.StoredFile(address)), source);
//
// The server runs as a child process for the lifetime of the object: the
// constructor returns once it listens (or throws), the destructor kills it
// and removes its files. It also ends by itself when the test process dies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/http_settings.h"
#include "support/fake_service.h"

namespace torvan::test {

struct TusServerOptions {
  // The host name its certificate is made for and its addresses use.
  std::string Host = "uploads.torvan.com";
  // Where uploads are created; upload addresses are below it.
  std::string Path = "/files";
  // Uploads older than this answer 410 (zero: they never expire).
  std::chrono::milliseconds Expiration{0};
  // Hand out "/files/<id>" instead of a full https address.
  bool RelativeLocation = false;
  // Drop the connection of every Nth PATCH part-way through its body (zero:
  // never). The server keeps the bytes that arrived.
  int CutEvery = 0;
};

// One finished request as the server saw it.
struct TusRequest {
  std::string Method;
  std::string Target;                 // path as requested
  std::optional<std::int64_t> Offset;  // the "Upload-Offset" sent, if any
  std::optional<std::int64_t> Length;  // the "Content-Length" sent, if any
  int Status = 0;                      // 0 when the server cut the connection
  std::int64_t Received = 0;           // body bytes that arrived
  bool Cut = false;
  std::optional<std::int64_t> Held;    // the "Upload-Offset" of the reply, if any
};

class TusServer {
 public:
  explicit TusServer(const FakeService& authority, TusServerOptions options = {});
  ~TusServer();
  TusServer(const TusServer&) = delete;
  TusServer& operator=(const TusServer&) = delete;

  // "https://" + host + path: where uploads are created.
  std::string Endpoint() const;
  // A connect-to entry that sends the host (port 443) to this server.
  std::string ConnectTo() const;
  // The authority's settings with ConnectTo() added.
  HTTPSettings Settings() const;
  int Port() const { return port_; }
  // The temporary folder with the server's certificate, key and uploads;
  // removed by the destructor.
  std::filesystem::path Folder() const;

  // Where the server stores the upload at `uploadAddress` (its last path
  // element is the upload's name).
  std::filesystem::path StoredFile(const std::string& uploadAddress) const;

  // The requests finished so far, in order.
  std::vector<TusRequest> Requests() const;
  // Waits until `n` requests have finished; false when `bound` passed first.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
  // Waits until `done` holds for the requests finished so far; false when
  // `bound` passed first.
  bool WaitFor(const std::function<bool(const std::vector<TusRequest>&)>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
  // Waits until every connection the server accepted has closed, and so every
  // request that came over one is in Requests(); false when `bound` passed
  // first. Once a client has ended (every transfer of it done or broken off),
  // this is when the server's account of it is complete.
  bool WaitForIdle(std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  TusServerOptions options_;
  HTTPSettings authority_;
  int port_ = 0;
};

}  // namespace torvan::test
