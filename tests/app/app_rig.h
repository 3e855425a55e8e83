// What the window tests share: the real controller and main window on a data
// folder of their own, talking to the stand-in service (and, when asked, the
// independent tus server), with a ticker whose passes the test releases one by
// one. Message boxes and choosers are answered by scripts.
#pragma once

#include <QString>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/controller.h"
#include "app/main_window.h"
#include "core/base/cancel.h"
#include "support/fake_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tus_server.h"

namespace torvan::wui {
class ChooserScript;
}

class QLabel;
class QPushButton;
class QWidget;

namespace torvan::test {

// A clock whose waits last until the test releases them (or the wait is
// cancelled). It records how long each wait was asked to be.
class GateClock final : public Clock {
 public:
  Error Sleep(std::stop_token cancel, std::chrono::milliseconds d) const override;
  // Lets one wait end.
  void Release();
  std::vector<std::chrono::milliseconds> Waits() const;
  // Waits until `n` waits have begun; false when `bound` passed first.
  bool WaitForWaits(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(60)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  mutable std::vector<std::chrono::milliseconds> waits_;
  mutable int released_ = 0;
};

inline constexpr const char* kGuestPath = "/api/guest_dedud_cut.php";
// A code the service accepts, typed as a user might.
inline constexpr const char* kGoodCode = "abcde fghjk lmnpq rstuv";

// The order as the service's "state" and "activate" replies give it.
struct OrderSpec {
  std::string Reference = "ORD-7Q";
  std::string Status = "active";
  int64_t ProductionID = 42;
  double FootageLimit = 3600;
  int64_t MaxClips = 0;
  bool ResultReady = false;
  std::optional<std::string> JobStatus{};  // a job in the state, with this status
};
nlohmann::json OrderJSON(const OrderSpec& spec);

// The service's data folder, service and (optional) upload server; the app is
// opened and closed on them, as often as a test likes.
class AppRig {
 public:
  AppRig();
  ~AppRig();

  // Starts the tus server; reservations hand out its address from then on.
  void StartTus();
  // Writes a stored session, as an earlier sign-in would have.
  void StoreSession();
  // Appends an item for a real clip file to the queue file on disk (before
  // the app opens).
  void QueueClip(const std::filesystem::path& clip, const std::string& stage = "queued");

  // Opens the app: controller, window (shown) and start-up.
  void Open();
  // Opens the app on a stored session; true once it knows the order.
  bool OpenSignedIn();
  // Opens the app with the service out of reach: its address leads to a
  // port where nothing listens. Returns that route (first of the client's).
  std::string OpenUnreachable();
  // Opens the app signed in on a finished rough cut and starts saving it into
  // the media folder (chosen through `choosers`); true once the service holds
  // the download back. Released, it sends `body`.
  bool OpenSavingStalled(wui::ChooserScript& choosers, const std::string& body);
  // When set, changes the options Open starts the app with (a transport
  // that reaches no service, say).
  std::function<void(app::ControllerOptions&)> Adjust;
  // Closes the window as the user would; true when it closed.
  bool CloseWindow();
  // Drops the window and the controller (background work is waited for).
  void Shut();

  // The order every "state" and "activate" reply carries.
  void SetOrder(const OrderSpec& spec);
  // Answers `action` of the guest endpoint with `replies` in turn, repeating
  // the last. Unscripted, "state" and "activate" get the order (SetOrder),
  // and "create_upload" a reservation on the tus server once it runs; any
  // other unscripted action is refused (status 500) and recorded, and the
  // test fails when the rig goes: a call the test did not expect is a fault.
  void Script(const std::string& action, std::vector<Reply> replies);
  // Answers `action` with {"ok": true} whenever it comes.
  void Accept(const std::string& action);
  // The unscripted actions that came, in order.
  std::vector<std::string> Unexpected() const;
  // The requests of the guest endpoint with this action.
  std::vector<Request> Calls(const std::string& action) const;

  // Controls of the window, by object name.
  QLabel* Label(const char* name) const;
  QPushButton* Button(const char* name) const;
  QWidget* Widget(const char* name) const;
  QString Text(const char* name) const;  // a label's text

  // What the app has logged so far, every log file of the data folder.
  std::string Logged() const;

  // Waits until the running add has been applied.
  bool WaitAdded() const;
  // Waits until the service holds a reply back, with the window's events
  // handled meanwhile.
  bool WaitStalled() const;

  TempDir dir;  // the data folder
  TempDir media;  // footage folders
  FakeService svc;
  std::unique_ptr<TusServer> tus;
  std::shared_ptr<GateClock> ticks = std::make_shared<GateClock>();
  std::unique_ptr<ScopedEnv> site;
  std::unique_ptr<app::Controller> app;
  std::unique_ptr<app::MainWindow> window;

 private:
  mutable std::mutex mu_;
  nlohmann::json order_;
  std::map<std::string, std::vector<Reply>> script_;
  std::map<std::string, std::size_t> served_;
  std::vector<std::string> unexpected_;
  int reservations_ = 0;
};

}  // namespace torvan::test
