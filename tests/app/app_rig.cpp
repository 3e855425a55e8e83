/*
 * Runs the real controller and window against a scripted service. Requests to the guest endpoint
 * reach one handler, which answers from the test's scripts first, then from the current order, and
 * notes whatever neither covers; a mutex guards the state that handler and test share. Whatever
 * Open() reads, such as the stored session, the queue file, the tus server and Adjust, must be in
 * place before it is called. Waits on the app run the Qt event loop, so the window keeps working
 * meanwhile. On destruction the app goes first, then the service, and noted calls fail the test.
 */
#include "app/app_rig.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <iterator>

#include "core/base/paths.h"
#include "core/media/probe.h"
#include "core/service/session.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "wui/choosers.h"

namespace torvan::test {

using nlohmann::json;

// Time never passes here: the duration is only recorded, and the wait's place in the list serves
// as its ticket. The third wait ends once released_ reaches 3, so waits end in the order they
// began, and a release made early counts for a wait still to come.
Error GateClock::Sleep(std::stop_token cancel, std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  waits_.push_back(d);
  const std::size_t mine = waits_.size();
  // WaitForWaits sleeps on the same condition variable as the waits themselves, so all are woken
  // and each tests its own condition; waking just one could pick the wrong sleeper.
  cv_.notify_all();
  cv_.wait(lock, cancel, [&] { return static_cast<std::size_t>(released_) >= mine; });
  // A stop request wins even when the wait was released as well.
  return cancel.stop_requested() ? ErrCancelled() : Error();
}

void GateClock::Release() {
  std::lock_guard lock(mu_);
  ++released_;
  cv_.notify_all();
}

std::vector<std::chrono::milliseconds> GateClock::Waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

bool GateClock::WaitForWaits(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  // Nothing requests a stop on this source, so only the count or the bound ends the wait.
  std::stop_source never;
  return cv_.wait_for(lock, never.get_token(), bound, [&] { return waits_.size() >= n; });
}

json OrderJSON(const OrderSpec& spec) {
  // A brace list made up of pairs that start with a string becomes a JSON object, so the languages
  // are {"en": "English"} and not an array.
  json state = {{"can_start", true}, {"languages", {{"en", "English"}}}};
  if (spec.JobStatus) {
    json job = {{"id", 9}, {"status", *spec.JobStatus}, {"status_label", "Cutting"}, {"progress", 42.9}};
    // Only a job waiting for confirmation carries findings; with any other status the key is
    // absent.
    if (*spec.JobStatus == "awaiting_confirmation") {
      job["discovery"] = {{"title", "Hammer day"},
                          {"logline", "A club meets."},
                          {"people", json::array({{{"id", "p1"}, {"name", "Nora"}, {"role", "Thrower"}}})},
                          {"locations", json::array()},
                          {"questions", json::array()}};
    }
    state["job"] = job;
  }
  return {{"ok", true},
          {"reference", spec.Reference},
          {"status", spec.Status},
          {"email_hint", "a***@example.com"},
          {"production_id", spec.ProductionID},
          {"footage_limit_seconds", spec.FootageLimit},
          {"footage_used_seconds", 0},
          {"max_clips", spec.MaxClips},
          {"can_start", true},
          {"phase", "upload"},
          {"reported", false},
          {"retention_days", 30},
          {"result_ready", spec.ResultReady},
          {"state", state}};
}

AppRig::AppRig() {
  site = std::make_unique<ScopedEnv>("TORVAN_SITE", svc.Origin());
  order_ = OrderJSON({});
  auto answer = [this](const Request& r) {
    // Held for the whole answer, so a reply is chosen from one consistent state even if the test
    // changes the script or the order meanwhile.
    std::lock_guard lock(mu_);
    const std::string action = r.Param("action");
    auto it = script_.find(action);
    if (it != script_.end() && !it->second.empty()) {
      std::size_t& n = served_[action];
      // With two replies, the calls take indexes 0, 1, 1 and so on. The list is known not to be
      // empty, so size() - 1 cannot wrap round.
      const Reply& reply = it->second[std::min(n, it->second.size() - 1)];
      ++n;
      return reply;
    }
    if (action == "state") return Reply{.Body = order_.dump()};
    if (action == "activate") {
      // The token goes into a copy, so later "state" replies do not carry it.
      json reply = order_;
      reply["token"] = "tvguest" + std::string(64, 'a');
      return Reply{.Body = reply.dump()};
    }
    // Without StartTus() this falls through to the refusal below. The number grows with each
    // reservation, from "s-1" and "tok-1" on, while the asset and version IDs stay the same.
    if (action == "create_upload" && tus) {
      const std::string n = std::to_string(++reservations_);
      return Reply{.Body = json{{"session_uuid", "s-" + n},
                                {"asset_id", 11},
                                {"version_id", 22},
                                {"upload_endpoint", tus->Endpoint()},
                                {"upload_token", "tok-" + n},
                                {"direct_tus_location", ""},
                                {"upload_expires_at", "2030-01-01T00:00:00Z"}}
                              .dump()};
    }
    unexpected_.push_back(action);
    return Reply{.Status = 500, .Body = json{{"error", "the test did not expect the action " + action}}.dump()};
  };
  // Both methods share one handler, so a script's replies are used up by GET and POST calls
  // together.
  svc.Handle("POST", kGuestPath, answer);
  svc.Handle("GET", kGuestPath, answer);
}

AppRig::~AppRig() {
  // The app goes while the service still answers, so calls it makes while closing are served and,
  // if unscripted, noted for the check below.
  Shut();
  // The service's handler reads the rig's members: it stops answering before
  // they go.
  svc.Stop();
  const std::vector<std::string> unexpected = Unexpected();
  // Outside a running test function there is no test to fail, so the list is dropped.
  if (unexpected.empty() || !QTest::currentTestFunction()) return;
  std::string list;
  for (const std::string& action : unexpected) list += (list.empty() ? "" : ", ") + action;
  QTest::qFail(("the service got calls the test did not script: " + list).c_str(), __FILE__, __LINE__);
}

void AppRig::StartTus() { tus = std::make_unique<TusServer>(svc); }

void AppRig::StoreSession() {
  // Only the access token is set, expiring a year ahead (24 * 365 hours), and the user name equals
  // the default order reference.
  SaveSession(dir.Path(), std::make_shared<const Tokens>(Tokens{
                              .Access = "tvguest" + std::string(64, 'b'),
                              .AccessExpires = std::chrono::system_clock::now() + std::chrono::hours(24 * 365),
                              .UserName = "ORD-7Q"}));
}

void AppRig::QueueClip(const std::filesystem::path& clip, const std::string& stage) {
  auto q = LoadQueue(dir.Path());
  const std::string path = PathText(clip);
  const std::string rel = PathText(clip.filename());
  // The ID is built from the same path, label and relative name that the item stores below; keep
  // them in step.
  auto id = SourceID(path, "clips", rel);
  auto item = std::make_shared<Item>();
  item->ID = id ? *id : std::string(40, '0');
  item->ProductionID = 42;
  item->Production = "Your film";
  item->Path = path;
  item->RelPath = rel;
  item->CardLabel = "clips";
  // This form of file_size throws when the file is missing, so the clip must exist before it is
  // queued.
  item->Size = static_cast<int64_t>(std::filesystem::file_size(clip));
  item->Stage = stage;
  item->Status = "Waiting";
  q->Update([&] { q->Items.push_back(item); });
  (void)q->Save();
}

void AppRig::Open() {
  app::ControllerOptions options;
  options.Dir = dir.Path();
  options.HTTP = svc.Settings();
  if (tus) options.HTTP.ConnectTo.push_back(tus->ConnectTo());
  options.MediaTools = Tools{FFmpegPath().string(), FFprobePath().string()};
  options.TickClock = ticks;
  // Runs after all the defaults are filled in, so a test can override any of them, and before the
  // controller takes the options.
  if (Adjust) Adjust(options);
  app = std::make_unique<app::Controller>(options);
  // The window is built on the controller, so it comes second here and goes first in Shut();
  // Start() runs once both exist.
  window = std::make_unique<app::MainWindow>(*app);
  window->show();
  app->Start();
}

bool AppRig::CloseWindow() { return window->close(); }

void AppRig::Shut() {
  window.reset();
  app.reset();
}

void AppRig::SetOrder(const OrderSpec& spec) {
  // An open app sees the change with its next "state" or "activate" reply.
  std::lock_guard lock(mu_);
  order_ = OrderJSON(spec);
}

void AppRig::Script(const std::string& action, std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  // Replaces any earlier script and starts counting again, so the next call gets the first new
  // reply. An empty list brings back the unscripted answer.
  script_[action] = std::move(replies);
  served_[action] = 0;
}

void AppRig::Accept(const std::string& action) { Script(action, {{.Body = R"({"ok": true})"}}); }

std::vector<std::string> AppRig::Unexpected() const {
  std::lock_guard lock(mu_);
  return unexpected_;
}

std::vector<Request> AppRig::Calls(const std::string& action) const {
  std::vector<Request> out;
  for (const Request& r : svc.Requests()) {
    if (r.Path == kGuestPath && r.Param("action") == action) out.push_back(r);
  }
  return out;
}

QLabel* AppRig::Label(const char* name) const { return window->findChild<QLabel*>(QString::fromLatin1(name)); }
QPushButton* AppRig::Button(const char* name) const {
  return window->findChild<QPushButton*>(QString::fromLatin1(name));
}
QWidget* AppRig::Widget(const char* name) const { return window->findChild<QWidget*>(QString::fromLatin1(name)); }
QString AppRig::Text(const char* name) const {
  QLabel* l = Label(name);
  // A missing label gives a text that names it, so a comparison fails readably instead of
  // following a null pointer.
  return l ? l->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

bool AppRig::OpenSignedIn() {
  StoreSession();
  Open();
  // Handles window events while waiting, for at most 30 seconds; false means the order did not
  // arrive in that time.
  return QTest::qWaitFor([&] { return app->getOrder() != nullptr; }, 30000);
}

std::string AppRig::OpenUnreachable() {
  const std::string host = svc.Origin().substr(std::string("https://").size());
  // The route reads host, port, new host, new port, so the origin's scheme is cut off first.
  const std::string nowhere = host + ":443:127.0.0.1:1";  // port 1 refuses
  // The route is captured by value because the function outlives this call; it stays set and
  // applies to every later Open() of this rig.
  Adjust = [nowhere](app::ControllerOptions& o) { o.HTTP.ConnectTo.insert(o.HTTP.ConnectTo.begin(), nowhere); };
  Open();
  return nowhere;
}

bool AppRig::OpenSavingStalled(wui::ChooserScript& choosers, const std::string& body) {
  // The order, the stalled reply and the chooser's answer are all set before the click that uses
  // them.
  SetOrder({.Status = "complete"});
  Script("result", {{.Body = body, .Stall = true}});
  choosers.Answer({QString::fromStdString(media.Path().string())});
  if (!OpenSignedIn()) return false;
  QTest::mouseClick(Button("saveBtn"), Qt::LeftButton);
  return WaitStalled();
}

std::string AppRig::Logged() const {
  std::string all;
  std::error_code ec;
  // With the error code, a missing log folder gives an empty text instead of an exception. The
  // files come in no fixed order, so look for text within the result rather than compare its
  // sequence.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path() / "logs", ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

bool AppRig::WaitAdded() const { return QTest::qWaitFor([&] { return !app->Adding(); }, 120000); }

}  // namespace torvan::test

namespace torvan::test {

bool AppRig::WaitStalled() const {
  // The zero bound makes this a mere poll: blocking here would stop the event loop that the app
  // needs to get its request out.
  return QTest::qWaitFor([&] { return svc.WaitForStalled(1, std::chrono::milliseconds(0)); }, 120000);
}

}  // namespace torvan::test
