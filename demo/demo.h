// The demo: a stand-in of the Torvan service that runs inside the program, so
// that the whole journey from order code to saved rough cut can be tried on
// one computer without an order. It is a real HTTPS server on 127.0.0.1 and
// a free port, with a certificate for the service's own host names made at
// start by a throwaway authority that only this process's client trusts.
// Everything it keeps (uploads, the package) lives in a temporary folder
// removed when it stops. Nothing leaves the computer.
//
//   auto demo = StartDemo();
//   if (!demo) return demo.Err();
//   auto client = NewClient((*demo)->Site(), tokens);
//   client->HTTP = (*demo)->Settings();     // CA file and connect-to
//   ... Activate(cancel, client->Site, kDemoCode, client->HTTP) ...
//
// The client keeps the production URLs, Host header and certificate check;
// only the connection goes to the demo.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/service/http_settings.h"
#include "core/store/site.h"

namespace torvan {

// The demo's order code, as a person types it. Any other code is refused
// with the service's message.
inline constexpr std::string_view kDemoCode = "TRYAD-EDUDC-UTFRE-E2345";

struct DemoOptions {
  // The origin the program talks to; the certificate is made for its host
  // and for the upload host "uploads." + the service's domain.
  std::string Site = kDefaultSite;
  // Multiplies every wait of the made-up work (1: about a minute and a half
  // for the rough cut, plus the time the user takes to check the names).
  double Pace = 1;
  // The clock the demo's timing reads; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> Now;
  // The rough cut fails part-way through the processing.
  bool FailJob = false;
  // How long an unfinished upload keeps its address.
  std::chrono::milliseconds UploadLifetime = std::chrono::hours(24);
  // Seconds (at pace 1) from recording a clip's camera details to the clip
  // being ready for a rough cut.
  double ClipProcessingSeconds = 3;
  // The port it listens on at 127.0.0.1; any free port when 0. (443, in a
  // network of its own, lets a program reach it by the service's name
  // without connect-to settings.)
  int Port = 0;
  // The FFprobe that reads the camera files for the timelines (the
  // picture's own length, the sound's rate); the one FindTools finds when
  // empty.
  std::string FFprobe;
};

// The options with what the environment asks for, for runs of the program
// by scripts: TORVAN_DEMO_PACE (a number above 0 that multiplies the waits,
// so 0.1 runs ten times faster) and TORVAN_DEMO_FAIL ("1": the rough cut
// fails part-way). Anything else is ignored.
DemoOptions DemoOptionsFromEnvironment();

class DemoService {
 public:
  ~DemoService();  // stops the server and removes its folder
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // The origin to give the client: DemoOptions::Site without a trailing "/".
  const std::string& Site() const;
  // What the client's transport must use: the throwaway authority as its only
  // CA file, and connect-to entries that send the site's host and the upload
  // host (port 443) to 127.0.0.1 and the demo's port.
  HTTPSettings Settings() const;
  // Where uploads are created (the reservations name it).
  std::string UploadEndpoint() const;
  // The temporary folder that holds everything the demo keeps.
  const std::filesystem::path& Folder() const;
  int Port() const;

  struct State;

 private:
  friend Result<std::unique_ptr<DemoService>> StartDemo(DemoOptions options);
  DemoService() = default;
  std::unique_ptr<State> state_;
};

// Makes the authority and the certificate, the temporary folder, and starts
// the server. Fails when the site is not an https origin of the service's
// domain, or when any of that can't be done.
Result<std::unique_ptr<DemoService>> StartDemo(DemoOptions options = {});

}  // namespace torvan
