#include "app/controller.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "app/startup_log.h"
#include "app/texts.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/footage/card_label.h"
#include "core/footage/discovery.h"
#include "core/footage/notes.h"
#include "core/platform/platform.h"
#include "core/service/proxy_choice.h"
#include "core/service/session.h"
#include "core/store/site.h"
#include "core/upload/tus.h"
#include "core/upload/upload_limit.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

namespace torvan::app {
namespace {

using wui::BoxIcon;

// Files identified between two progress reports while footage is read.
constexpr std::size_t kAddBatch = 8;

const char* const kUnreachable = "Can't reach Torvan right now: ";

// The status line for a failure a proxy's refusal caused: its plain words, as
// a sentence; empty for any other failure.
std::string ProxyStatus(const Error& err) {
  const auto* refused = As<http::ProxyRefusedError>(err);
  if (!refused) return {};
  std::string text = refused->Message();
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

// The close guard's questions: footage being read, the result being saved,
// clips uploading.
const char* const kCloseReading =
    "Your footage is still being read. Close anyway? The clips read so far are kept, and the next time you open "
    "Torvan Dedud Cut it says which folders to add again.";
const char* const kCloseSaving =
    "Your rough cut is still being saved. Close anyway? Nothing half-saved is left behind; save it again the next "
    "time you open Torvan Dedud Cut.";
const char* const kCloseUploading =
    "Your clips are still uploading. Close anyway? Everything carries on from where it stopped the next time you "
    "open Torvan Dedud Cut.";

// The service origin: TORVAN_SITE when the service accepts it, trailing "/"
// removed; otherwise the built-in one.
std::string ChooseSite() {
  const char* env = std::getenv("TORVAN_SITE");
  std::string site = env ? env : "";
  while (site.ends_with('/')) site.pop_back();
  if (site.empty() || !AllowedSite(site)) return kDefaultSite;
  return site;
}

// Footage found under one of the paths being added, in the log.
void LogFound(const std::string& path, const Result<std::vector<Found>>& found) {
  if (!found) {
    log::Fail("adding footage from " + path, found.Err());
  } else {
    log::Info("adding footage from " + path + ": " + std::to_string(found->size()) + " video file(s) found");
  }
}

// One batch of found files added to the queue, in the log; gives the number
// added.
int LogAdded(const std::string& path, const AddResult& added) {
  for (const Error& err : added.Errors) log::Fail("adding a file from " + path, err);
  log::Info("adding footage from " + path + ": " + std::to_string(added.Count) + " clip(s) added");
  return added.Count;
}

// The status line speaks of adding footage ("3 clip(s) added…"); once the
// window moves on to a later step it no longer applies.
bool LeavesAdding(Step shown, const View& next) {
  return shown == Step::Adding && next.Which != Step::Adding && next.WorkPane;
}

}  // namespace

// ---- Start-up ---------------------------------------------------------------------

Controller::Controller(ControllerOptions options)
    : options_(std::move(options)), awake_(kAppTitle, "Uploading your footage") {
  dir_ = options_.Dir.empty() ? AppDataDir("Dedud Cut") : options_.Dir;
  queue_ = LoadQueue(dir_);

  const std::string site = ChooseSite();
  queue_->Update([&] { queue_->Settings.Site = site; });

  client_ = NewClient(site, LoadSession(dir_));
  client_->HTTP = options_.HTTP;
  client_->Guest = true;
  client_->OnTokens = [this](TokensPtr tokens) {
    if (!tokens) log::Info("signed out: the stored session is removed");
    SaveSession(dir_, tokens);
    const bool held = tokens != nullptr;
    sync([this, held] { tokensChanged(held); });
  };

  Tools tools;
  if (options_.MediaTools) {
    tools = *options_.MediaTools;
  } else {
    std::tie(tools, toolsErr_) = FindTools();
  }
  StartLog({dir_, site, !options_.DemoCode.empty(), tools, toolsErr_, client_->Tokens() != nullptr});

  proc_ = std::make_unique<Processor>(queue_, client_, tools, PathText(dir_));
  proc_->Upload.HTTP = UploadHTTP(options_.HTTP);
  proc_->OnChange = [this] { rowsChanged(); };
  proc_->UploadLimit->Set(LimitBytes(LoadUploadLimit(dir_)));

  auto_ = std::make_unique<Automator>(queue_, client_);
  auto_->OnChange = [this] { sync([this] { refresh(); }); };
  auto_->OnConfirm = [this](const Automation& a, const Discovery& d) {
    sync([this, a, d] { namesAsked(a, d); });  // copies: the automator's may change
  };
  auto_->OnDone = [this](const Automation&) { sync([this] { offerSave(); }); };
}

Controller::~Controller() {
  Detach();
  StopAll();
  if (ticker_.joinable()) ticker_.join();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.Thread.join();
  proc_.reset();  // waits for its worker
  log::Info("stopped");
  log::Stop();
}

void Controller::Attach(WindowPort* window, QObject* poster) {
  win_ = window;
  std::lock_guard lock(postMu_);
  poster_ = poster;
}

void Controller::Detach() {
  win_ = nullptr;
  std::lock_guard lock(postMu_);
  poster_ = nullptr;
}

void Controller::Start() {
  task([tools = proc_->Tools](std::stop_token stop) { LogToolVersions(stop, tools); });
  refresh();
  refreshRows();
  if (toolsErr_) {
    wui::ShowBox(win_ ? win_->Owner() : nullptr, BoxIcon::Error, kAppTitle,
                 QText(MissingToolsText(toolsErr_, proc_->Tools, platform::ExecutableDir())));
  }
  if (!queue_->KeptAside.empty()) {
    // Said once, at the start that found the file unreadable.
    wui::ShowBox(win_ ? win_->Owner() : nullptr, BoxIcon::Warning, kAppTitle,
                 QText("Your list of clips could not be read, so it starts empty. The old file was kept as " +
                       PathText(queue_->KeptAside) + "; nothing in it was changed."));
  }
  tellUnread();
  if (client_->Tokens() && Move(window_, SessionPhase::LoadingOrder, "a start with a stored code")) {
    task([this, session = session()](std::stop_token stop) { loadOrder(stop, true, session); });
  }
  ticker_ = std::thread([this, stop = stop_.get_token()] { loop(stop); });
}

bool Controller::CloseRequested() {
  QWidget* owner = win_ ? win_->Owner() : nullptr;
  const bool reading = Adding();
  const bool uploading = proc_->Running();
  if (reading || saving() || uploading) {
    const char* question = reading ? kCloseReading : saving() ? kCloseSaving : kCloseUploading;
    auto answer = wui::ShowBox(owner, BoxIcon::Question, kAppTitle, QText(question),
                               QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    if (uploading) proc_->Pause();
    // The add stops after the clips it is identifying; the folders not read
    // to the end stay named in UnreadFile for the next start. A download
    // stops with everything else once the window has gone (StopAll).
    if (reading && addStop_) addStop_->request_stop();
  }
  if (Error err = queue_->Save(); err && !saveErrorTold_) {
    // The window closes anyway; what was not saved is lost, so it is said.
    saveErrorTold_ = true;
    wui::ShowBox(owner, BoxIcon::Warning, kAppTitle,
                 QText("Your list of clips could not be saved: " + err.Message() +
                       ". Work since the last save is repeated the next time you open Torvan Dedud Cut."));
  }
  return true;
}

void Controller::StopAll() {
  stop_.request_stop();
  proc_->Pause();
}

bool Controller::sync(std::function<void()> f) {
  std::lock_guard lock(postMu_);
  if (!poster_) return false;
  return QMetaObject::invokeMethod(poster_, std::move(f), Qt::QueuedConnection);
}

void Controller::task(std::function<void(std::stop_token)> f) {
  std::lock_guard lock(tasksMu_);
  std::erase_if(tasks_, [](Task& t) {
    if (!t.Done->load()) return false;
    t.Thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back({std::thread([f = std::move(f), done, stop = stop_.get_token()] {
                      f(stop);
                      done->store(true);
                    }),
                    done});
}

// The ticker: a pass every period, the first one period after start. A pass
// that runs long delays the next one; missed ticks are not made up.
void Controller::loop(std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  auto wait = options_.TickPeriod;
  for (;;) {
    if (options_.TickClock->Sleep(stop, wait)) return;
    const auto began = clock::now();
    const uint64_t session = this->session();  // before the tokens are looked at
    if (client_->Tokens()) {
      auto_->Tick(stop);
      if (stop.stop_requested()) return;
      loadOrder(stop, false, session);
    }
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - began);
    wait = std::max(options_.TickPeriod - spent, std::chrono::milliseconds(0));
  }
}

void Controller::rowsChanged() {
  // At most one row refresh waits: the processor reports every progress line.
  if (rowsQueued_.exchange(true)) return;
  if (!sync([this] {
        rowsQueued_.store(false);
        refreshRows();
      })) {
    rowsQueued_.store(false);
  }
}

void Controller::startProcessorIfPending() {
  // Also while it runs: a run winding down (after a sign-out by the service,
  // say) runs again for the new code's clips once it has ended.
  if (hasPendingUploads()) proc_->Start();
}

int64_t Controller::shownProduction() const {
  if (auto order = getOrder()) return order->ProductionID;
  if (!client_->Tokens()) return 0;
  int64_t production = 0;
  queue_->Update([&] { production = queue_->Settings.Production; });
  return production;
}

void Controller::startOffline() {
  if (!Move(window_, SessionPhase::Offline, "the first load could not reach the service")) return;
  const int64_t production = shownProduction();
  if (production == 0) return;  // no order known yet on this computer
  // Reading clips and making proxies need no network; uploads wait for it.
  proc_->SetProduction(production);
  proc_->HoldNetwork(true);
  if (HasClipsInProgress(queue_->Snapshot(), production)) proc_->Start();
  refreshRows();
}

void Controller::status(const std::string& text) {
  status_ = text;
  unreachable_ = false;
  if (win_) win_->SetStatus(text);
}

void Controller::tokensChanged(bool held) {
  if (!held && !client_->Tokens()) {
    // No session names an order any more. A load under the code that went
    // is dropped when it ends, its sign-out included: the order goes here.
    codeChanged();
    setOrder(nullptr);
    queue_->Update([&] { queue_->Settings.Production = 0; });
    (void)queue_->Save();
    // A window that still holds the code was signed out by the service (a
    // refused token): the code pane says why it is back. After "Use another
    // code" the window has moved on already, perhaps to checking the next
    // code, and this notice has nothing to say.
    if (window_.Session != SessionPhase::SignedOut && window_.Session != SessionPhase::CheckingCode &&
        Move(window_, SessionPhase::SignedOut, "signed out by the service")) {
      status("Enter your code again to carry on.");
    }
  }
  refresh();
}

void Controller::checkSaved() {
  Error err = queue_->LastSaveError();
  if (!err) {
    saveErrorTold_ = false;  // a later failure is said again
    return;
  }
  if (saveErrorTold_ || saveErrorQueued_) return;
  saveErrorQueued_ = true;
  // Shown after the current work: this runs inside the refreshes.
  sync([this] {
    saveErrorQueued_ = false;
    Error now = queue_->LastSaveError();
    if (!now || saveErrorTold_) return;
    saveErrorTold_ = true;
    wui::ShowBox(win_ ? win_->Owner() : nullptr, BoxIcon::Warning, kAppTitle,
                 QText("Your list of clips could not be saved: " + now.Message() +
                       ". Torvan Dedud Cut keeps working and saves it again with every change; if the disk is "
                       "full, make some room on it."));
  });
}

void Controller::progress(const std::string& text) {
  if (win_) win_->SetStatus(text);
}

// ---- Order --------------------------------------------------------------------------

std::shared_ptr<const GuestOrder> Controller::getOrder() const {
  std::lock_guard lock(mu_);
  return order_;
}

void Controller::setOrder(std::shared_ptr<const GuestOrder> order) {
  // Calls go with the order's token: only its production's clips and requests.
  if (order) {
    proc_->SetProduction(order->ProductionID);
    if (auto_) auto_->SetProduction(order->ProductionID);
    // Kept for a start that can't reach the service: its clips are shown.
    bool changed = false;
    queue_->Update([&] {
      changed = queue_->Settings.Production != order->ProductionID;
      queue_->Settings.Production = order->ProductionID;
    });
    if (changed) (void)queue_->Save();  // a failed save is told by checkSaved
  }
  std::lock_guard lock(mu_);
  order_ = std::move(order);
}

void Controller::loadOrder(std::stop_token cancel, bool first, uint64_t session) {
  // codeChanged counts a change only once the client's tokens have changed:
  // a load whose count is still the current one went with the current
  // code's tokens, or with none when there were none to begin with.
  Result<GuestOrder> outcome = GuestState(cancel, *client_);
  if (cancel.stop_requested()) return;
  sync([this, outcome = std::move(outcome), first, session] { orderLoaded(outcome, first, session); });
}

void Controller::codeChanged() { session_.fetch_add(1); }

void Controller::addGiven(std::vector<std::string> paths) {
  if (paths.empty()) return;
  if (window_.Session == SessionPhase::LoadingOrder) {
    // Signed in, the order not known yet: a drop would be refused now.
    givenWaiting_.insert(givenWaiting_.end(), paths.begin(), paths.end());
    return;
  }
  addPaths(std::move(paths));
}

void Controller::orderLoaded(const Result<GuestOrder>& outcome, bool first, uint64_t session) {
  if (first) {
    // What the program was given waits no longer, however the load went.
    if (!givenWaiting_.empty()) sync([this, paths = std::exchange(givenWaiting_, {})] { addPaths(paths); });
  }
  if (session != session_.load()) {
    // Begun under a code given up since: its order, or its sign-out, is not
    // the window's any more. The window has left the first load's state
    // already (the code pane came back), so nothing waits for this outcome.
    log::Info(std::string("an order load begun under an earlier code ended (") + (outcome ? "loaded" : "failed") +
              "): its outcome is dropped");
    if (first) firstLoadEnded();
    return;
  }
  if (!outcome) {
    if (Is(outcome.Err(), ErrSignedOut())) {
      setOrder(nullptr);
      status("Enter your code again to carry on.");
    } else if (std::string refused = ProxyStatus(outcome.Err()); !refused.empty()) {
      // A company proxy in the way: the user (or their IT department) can
      // act on that, so it stays in the status line until a load gets through.
      log::Fail(first ? "loading the order at start" : "loading the order", outcome.Err());
      status(refused);
      unreachable_ = true;
      if (first && !getOrder()) startOffline();
    } else if (first) {
      log::Fail("loading the order at start", outcome.Err());
      // The service's own words when it answered; without any answer the
      // transport's text means nothing to the user and stays in the log.
      status(As<APIError>(outcome.Err()) ? kUnreachable + outcome.Err().Message() : std::string(kOfflineStatus));
      unreachable_ = true;
      if (!getOrder()) startOffline();
    }
    if (first) firstLoadEnded();
    refresh();
    return;
  }
  setOrder(std::make_shared<const GuestOrder>(*outcome));
  if (window_.Session == SessionPhase::Offline) {
    Move(window_, SessionPhase::SignedIn, "a load got through");
  } else if (first) {
    firstLoadEnded();
  }
  proc_->HoldNetwork(false);
  if (unreachable_) status("");  // it can be reached again
  refresh();
  refreshRows();  // the table shows the order's own clips
  // The first load that works starts the clips, also when the one at start
  // failed (no network yet).
  if (!loaded_) {
    loaded_ = true;
    startProcessorIfPending();
  }
  if (outcome->ResultReady && saved_.empty() && !offered_) offerSave();
}

void Controller::firstLoadEnded() {
  // Signed out by the service, or "Use another code", meanwhile: already moved on.
  if (window_.Session != SessionPhase::LoadingOrder) return;
  Move(window_, client_->Tokens() ? SessionPhase::SignedIn : SessionPhase::SignedOut, "the first load ended");
}

// ---- Sign-in --------------------------------------------------------------------------

void Controller::activate() {
  // Enter while a code is being checked does what the disabled "Start" does.
  if (!win_ || window_.Session == SessionPhase::CheckingCode) return;
  const std::string typed = win_->CodeText();
  if (NormaliseCode(typed).size() != 20) {
    wui::ShowBox(win_->Owner(), BoxIcon::Information, "Your code",
                 QText("That code doesn\xE2\x80\x99t look right. It has 20 letters and numbers, like "
                   "ABCDE-FGHJK-LMNPQ-RSTUV."));
    return;
  }
  if (!Move(window_, SessionPhase::CheckingCode, "a code was typed")) return;
  win_->SetCodeEnabled(false);
  status("Checking your code\xE2\x80\xA6");
  task([this, typed, site = client_->Site](std::stop_token stop) {
    Result<SignIn> outcome = Activate(stop, site, typed, options_.HTTP);
    if (stop.stop_requested()) return;
    sync([this, outcome = std::move(outcome)] { activated(outcome); });
  });
}

void Controller::activated(const Result<SignIn>& outcome) {
  Move(window_, outcome ? SessionPhase::SignedIn : SessionPhase::SignedOut,
       outcome ? "the code was accepted" : "the code was refused");
  if (!win_) return;
  win_->SetCodeEnabled(true);
  if (!outcome) {
    log::Fail("signing in with a code", outcome.Err());
    wui::ShowBox(win_->Owner(), BoxIcon::Warning, "Your code", QText(outcome.Err().Message()));
    status(ProxyStatus(outcome.Err()));
    return;
  }
  win_->SetCodeText("");
  log::Info("signed in with a code: order " + outcome->Order.Reference);
  proc_->HoldNetwork(false);
  setOrder(std::make_shared<const GuestOrder>(outcome->Order));
  client_->SetTokens(std::make_shared<const Tokens>(outcome->Tokens));
  codeChanged();
  status("");
  refresh();
  refreshRows();  // the order's clips already in the list, without waiting for its next load
  startProcessorIfPending();
}

void Controller::forget() {
  QWidget* owner = win_ ? win_->Owner() : nullptr;
  if (Adding()) {
    // The clips being read belong to this order: the add finishes under it.
    wui::ShowBox(owner, BoxIcon::Information, kAppTitle,
                 QText("Your footage is still being read. Use another code once every clip is in the list."));
    return;
  }
  if (proc_->Running()) {
    wui::ShowBox(owner, BoxIcon::Information, kAppTitle,
                 QText("Wait for the uploads to finish, or close and reopen the app, before using another code."));
    return;
  }
  auto answer = wui::ShowBox(owner, BoxIcon::Question, kAppTitle,
                             QText("Stop using this code on this computer? You can enter it again later \xE2\x80\x94 "
                               "your rough cut stays with the code."),
                             QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Signed out at once: the code pane is back, and a code typed into it
  // before the client's notice of the given-up session arrives is checked.
  if (!Move(window_, SessionPhase::SignedOut, "\"Use another code\"")) return;
  log::Info("signing out on request");
  client_->SetTokens(nullptr);
  codeChanged();
  setOrder(nullptr);
  // What this run did for the old order is not the next order's: its result
  // is offered, and "Open the folder" and the names dialog start afresh.
  saved_.clear();
  offered_ = false;
  askedHere_ = false;
  later_.reset();
  loaded_ = false;
  forecast_ = UploadForecast{};
  status("");
  refresh();
  refreshRows();
}

// ---- Footage ----------------------------------------------------------------------------

bool Controller::canAddFootage() const {
  auto order = getOrder();
  std::optional<GuestOrder> o;
  std::optional<Automation> active;
  if (order) {
    o = *order;
    active = queue_->ActiveAutomation(order->ProductionID);
  }
  return CanAddFootage(o, client_->Tokens() != nullptr, active);
}

bool Controller::hasPendingUploads() const {
  auto order = getOrder();
  return order && HasClipsInProgress(queue_->Snapshot(), order->ProductionID);
}

Footage Controller::footage() const {
  auto order = getOrder();
  return FootageOf(queue_->Snapshot(), order ? std::optional<GuestOrder>(*order) : std::nullopt);
}

void Controller::chooseFolder() {
  auto folder = wui::ChooseFolder(win_ ? win_->Owner() : nullptr, QText("Choose a camera card or footage folder"));
  if (folder) addPaths({folder->toStdString()});
}

void Controller::chooseFiles() {
  const QStringList filters = {
      QStringLiteral("Video (*.mov *.mp4 *.mxf *.mts *.m2ts *.avi *.mkv *.m4v)"),
      QStringLiteral("All files (*.*)")};
  QStringList files = wui::ChooseFiles(win_ ? win_->Owner() : nullptr, QText("Choose video files"), filters);
  if (files.isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString& f : files) paths.push_back(f.toStdString());
  addPaths(std::move(paths));
}

void Controller::addPaths(std::vector<std::string> paths) {
  if (paths.empty()) return;
  // One add at a time: the next starts when the running one has been applied.
  if (Adding()) {
    waitingAdds_.push_back(std::move(paths));
    noteUnread();
    return;
  }
  startAdding(std::move(paths));
}

void Controller::startAdding(std::vector<std::string> paths) {
  QWidget* owner = win_ ? win_->Owner() : nullptr;
  auto order = getOrder();
  // While the result is being saved the order is past taking footage too.
  if (!order || !canAddFootage() || !Move(window_, WorkPhase::ReadingFootage, "footage was added")) {
    log::Info(!order ? "adding footage refused: not signed in" : "adding footage refused: the rough cut has started");
    // The adds waiting behind this one meet the same refusal: one box says it.
    waitingAdds_.clear();
    noteUnread();
    wui::ShowBox(owner, BoxIcon::Information, kAppTitle,
                 QText(!order ? "Enter your code first."
                              : "Footage can\xE2\x80\x99t be added once your rough cut has started."));
    return;
  }
  reading_.assign(paths.begin(), paths.end());
  noteUnread();
  addStop_ = std::make_shared<std::stop_source>();
  progress("Looking for your clips\xE2\x80\xA6");
  refresh();  // the make button waits for the whole add
  task([this, paths = std::move(paths), production = order->ProductionID, maxClips = order->MaxClips,
        mine = addStop_](std::stop_token stop) {
    auto stopped = [&] { return stop.stop_requested() || mine->stop_requested(); };
    AddOutcome outcome = readFootage(stopped, paths, production, maxClips);
    // Stopped by the close guard or at exit: what is unread stays noted.
    if (stopped()) return;
    sync([this, outcome = std::move(outcome)] { added(outcome); });
  });
}

// Runs on the adding task: the folder walks, the limit check and the
// identification of every clip, with progress shown in the status line.
// What the user is told at the end is collected in order and applied on the
// window thread.
Controller::AddOutcome Controller::readFootage(const std::function<bool()>& stopped,
                                               const std::vector<std::string>& paths, int64_t productionID,
                                               int64_t maxClips) {
  AddOutcome out;
  for (const std::string& path : paths) {
    if (stopped()) break;
    auto found = Discover(path);
    LogFound(path, found);
    if (!found || found->empty()) {
      out.Notes.push_back({false, "No video files found in " + LastPathElement(path)});
      sync([this] { pathRead(); });
      continue;
    }
    // Only the order's own clips count toward its limit.
    std::size_t queued = 0;
    queue_->Update([&] {
      queued = static_cast<std::size_t>(std::count_if(queue_->Items.begin(), queue_->Items.end(),
                                                      [&](const auto& it) { return it->ProductionID == productionID; }));
    });
    if (maxClips > 0 && static_cast<int64_t>(queued + found->size()) > maxClips) {
      log::Info("adding footage from " + path + " refused: over the order's " + std::to_string(maxClips) + " clips");
      out.Notes.push_back({true, "A rough cut can use up to " + std::to_string(maxClips) + " clips."});
      break;
    }
    const std::string label = CardLabel(path);
    const std::size_t total = found->size();
    std::size_t at = 0;
    for (; at < total && !stopped(); at += kAddBatch) {
      const std::string text =
          "Reading your clips\xE2\x80\xA6 " + std::to_string(at) + " of " + std::to_string(total);
      sync([this, text] { progress(text); });
      std::vector<Found> batch(found->begin() + static_cast<std::ptrdiff_t>(at),
                               found->begin() + static_cast<std::ptrdiff_t>(std::min(total, at + kAddBatch)));
      out.Added += LogAdded(path, Add(*queue_, batch, label, productionID, kProductionName));
      rowsChanged();
    }
    if (at >= total) sync([this] { pathRead(); });
  }
  return out;
}

void Controller::pathRead() {
  if (!reading_.empty()) reading_.pop_front();
  noteUnread();
}

std::filesystem::path Controller::UnreadFile(const std::filesystem::path& dir) { return dir / "adding.json"; }

void Controller::noteUnread() {
  std::vector<std::string> paths(reading_.begin(), reading_.end());
  for (const auto& add : waitingAdds_) paths.insert(paths.end(), add.begin(), add.end());
  const std::filesystem::path file = UnreadFile(dir_);
  std::error_code ec;
  if (paths.empty()) {
    std::filesystem::remove(file, ec);
    return;
  }
  // Written whole, as the queue is: a file cut off half-way would name nothing.
  (void)platform::WriteFileReplacing(file, nlohmann::json{{"paths", paths}}.dump(2));
}

void Controller::tellUnread() {
  const std::filesystem::path file = UnreadFile(dir_);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  std::vector<std::string> paths;
  try {
    std::ifstream in(file, std::ios::binary);
    const nlohmann::json doc = nlohmann::json::parse(in);
    for (const auto& p : doc.at("paths")) paths.push_back(p.get<std::string>());
  } catch (const std::exception&) {
    paths.clear();  // unreadable: nothing can be named
  }
  std::filesystem::remove(file, ec);
  if (paths.empty()) return;
  std::string list;
  for (const std::string& p : paths) list += "\n" + p;
  wui::ShowBox(win_ ? win_->Owner() : nullptr, BoxIcon::Information, kAppTitle,
               QText("Torvan Dedud Cut closed while it was reading your footage, so these folders may not have "
                     "been read to the end:\n" + list +
                     "\n\nAdd them again to read the rest; the clips already in your list are not added twice."));
}

void Controller::added(const AddOutcome& outcome) {
  Move(window_, WorkPhase::Idle, "the footage has been read");
  reading_.clear();  // also the paths passed over for the clip limit
  addStop_.reset();
  noteUnread();
  status(status_);  // the progress of the reading goes
  for (const AddNote& note : outcome.Notes) {
    if (note.Box) {
      wui::ShowBox(win_ ? win_->Owner() : nullptr, BoxIcon::Information, kAppTitle, QText(note.Text));
    } else {
      status(note.Text);
    }
  }
  if (outcome.Added > 0) {
    status(std::to_string(outcome.Added) +
           " clip(s) added. They start uploading straight away \xE2\x80\x94 describe your film whenever "
           "you're ready.");
  }
  refresh();
  refreshRows();
  // While it runs, Start has the processor look for the new clips at once.
  if (outcome.Added > 0) proc_->Start();
  if (!waitingAdds_.empty()) {
    auto next = std::move(waitingAdds_.front());
    waitingAdds_.pop_front();
    startAdding(std::move(next));
  }
}

void Controller::openBuyPage() { (void)OpenURL(kDefaultSite + "/dedud-cut/"); }
void Controller::openLostCodePage() { (void)OpenURL(kDefaultSite + "/dedud-cut/resend.php"); }

// ---- The window's state ---------------------------------------------------------------------

void Controller::refresh() {
  if (!win_) return;
  auto order = getOrder();
  ViewState s;
  s.SignedIn = client_->Tokens() != nullptr;
  s.Window = window_;
  if (auto tokens = client_->Tokens()) s.StoredReference = tokens->UserName;
  if (order) {
    s.Order = *order;
    s.Active = queue_->ActiveAutomation(order->ProductionID);
    for (const Automation& a : queue_->Automations()) {
      if (a.ProductionID == order->ProductionID) s.Latest = a;
    }
  }
  s.CanAdd = CanAddFootage(s.Order, s.SignedIn, s.Active);
  s.SavedThisRun = !saved_.empty();
  s.ClipsInProgress = hasPendingUploads();
  const View view = ViewFor(s);
  if (LeavesAdding(shownStep_, view)) status("");
  shownStep_ = view.Which;
  win_->ShowView(view);
  jobBar_ = view.JobBar;
  const int64_t production = shownProduction();
  showTaskbar(production != 0 ? OfProduction(queue_->Snapshot(), production) : std::vector<Item>{});
  holdAwake();
  checkSaved();
  if (view.Which == Step::Code || view.Which == Step::Checking) return;
  if (view.NamesWithoutRequest && !asking_ && !askedHere_) {
    askedHere_ = true;
    sync([this] { reopenConfirm(); });
  }
  refreshMeter();
}

void Controller::refreshRows() {
  if (!win_) return;
  // The current order's clips; before an order is known, the stored one's.
  const int64_t production = shownProduction();
  std::vector<Item> rows = production != 0 ? OfProduction(queue_->Snapshot(), production) : std::vector<Item>{};
  const int progress = ProgressFigure(rows);
  const std::string notes = NotesLine(rows);
  // Speed and time left while the clips are being read or uploaded.
  std::string speed;
  if (proc_->Running()) {
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - started_;
    forecast_.Limit = static_cast<double>(proc_->UploadLimit->Get());
    speed = forecast_.Update(since.count(), rows);
  }
  showTaskbar(rows);
  win_->ShowRows(std::move(rows), progress);
  win_->ShowNotes(notes);
  win_->ShowSpeed(speed);
  holdAwake();
  checkSaved();
  refreshMeter();
}

void Controller::showTaskbar(const std::vector<Item>& rows) {
  win_->ShowTaskbar(TaskbarFor({.Rows = rows, .Working = proc_->Running(), .NetworkHeld = proc_->NetworkHeld(),
                                .JobBar = jobBar_}));
}

void Controller::holdAwake() { awake_.Want(proc_->Running() || window_.Work != WorkPhase::Idle); }

void Controller::refreshMeter() {
  if (!win_) return;
  if (getOrder() || window_.Session != SessionPhase::Offline) {
    win_->ShowMeter(MeterText(getOrder() != nullptr, footage()));
    return;
  }
  // Offline: the stored order's clips, without a limit to measure them by.
  GuestOrder stored;
  stored.ProductionID = shownProduction();
  win_->ShowMeter(MeterText(stored.ProductionID != 0, FootageOf(queue_->Snapshot(), stored)));
}

}  // namespace torvan::app
