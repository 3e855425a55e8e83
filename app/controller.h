// The application controller: it owns the app's state (the queue, the service
// client, the clip processor, the automator and the current order), wires
// their callbacks to the window, runs the ticker and every user action, and
// tells the window what to show through WindowPort. It holds no widgets.
//
//   Controller app(options);             // data folder, queue, client, tools, processor, automator
//   MainWindow window(app);              // attaches itself
//   window.show();
//   app.Start();                         // first paint, tools check, first load, ticker
//   qApp->exec();
//
// Threads: the public actions and the refresh operations run on the window
// thread. Background work (sign-in, order loads, adding footage, the ticker,
// the processor and the automator) hands its results over with sync(), which
// drops them once the window is gone.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/window_port.h"
#include "app/window_state.h"
#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/footage/summary.h"
#include "core/media/probe.h"
#include "core/pipeline/processor.h"
#include "core/pipeline/time_left.h"
#include "core/platform/keep_awake.h"
#include "core/roughcut/automator.h"
#include "core/service/client.h"
#include "core/service/guest.h"
#include "core/service/http_settings.h"
#include "core/store/queue.h"

namespace torvan::app {

struct ControllerOptions {
  // The data folder; empty: the per-user folder "Dedud Cut".
  std::filesystem::path Dir;
  // How requests reach the network: the service, the sign-in and the
  // uploads. Production leaves it as it is (the system's certificates).
  HTTPSettings HTTP;
  // The media tools; none: looked up with FindTools.
  std::optional<Tools> MediaTools;
  // The ticker's clock and period.
  std::shared_ptr<const Clock> TickClock = RealClock();
  std::chrono::milliseconds TickPeriod{std::chrono::seconds(8)};
  // The demo's order code, shown where a new user sees it; empty outside the
  // demo.
  std::string DemoCode;
  // Run last, just before the process ends (the process ends without
  // running destructors).
  std::function<void()> AtExit;
};

class Controller {
 public:
  explicit Controller(ControllerOptions options = {});
  // Tells all background work to stop and waits for it.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // ---- Start-up, window and exit (window thread) ----------------------------

  // The window exists: from now on sync() posts to `poster` (an object of
  // the window thread) and the view operations update `window`.
  void Attach(WindowPort* window, QObject* poster);
  // The window is going: later syncs are dropped and nothing is shown.
  void Detach();
  // The first paint, the media tools box, the first order load and the ticker.
  void Start();
  // The close guard: true when the window may close (the queue is then saved).
  // Asks first while clips are read or uploaded or the result is saved.
  bool CloseRequested();
  // Tells background work to stop, without waiting: the process ends next.
  void StopAll();

  // Runs `f` on the window thread after what is queued before it; dropped
  // (false) when there is no window. Any thread; never waits.
  bool sync(std::function<void()> f);

  // ---- Actions (window thread) ---------------------------------------------------

  void activate();
  void forget();
  void chooseFolder();
  void chooseFiles();
  void addPaths(std::vector<std::string> paths);
  // Files and folders the program was given (at its start, or by a later
  // start): added as a drop would add them, once the first order load of a
  // signed-in start has ended.
  void addGiven(std::vector<std::string> paths);
  void openBuyPage();
  void openLostCodePage();

  // Rough-cut actions.
  void makeDedudCut();
  // What each of the footage check's notes means for the order's clips, and
  // what the user can do (an information box; nothing is stopped).
  void showNotes();
  void askConfirm(const Automation& automation, const Discovery& discovery);
  // Also "Check the names…": opens the names dialog from the order's job.
  void reopenConfirm();
  void offerSave();
  void saveResult();
  void openSaved();
  void claim();
  void report();

  // ---- The window's state (window thread) ---------------------------------------

  void refresh();
  void refreshRows();
  void refreshMeter();

  bool canAddFootage() const;
  // Some clip of the current order still has work to do: it is read,
  // prepared or uploaded (not only uploads, despite the name).
  bool hasPendingUploads() const;
  Footage footage() const;

  // Fetches the order on the calling thread (not the window thread) and
  // applies the outcome on the window thread, unless the held code has
  // changed since `session` (session() read when the load was decided on,
  // before the client's tokens were looked at).
  void loadOrder(std::stop_token cancel, bool first, uint64_t session);
  // Counts the changes of the held code. Any thread.
  uint64_t session() const { return session_.load(); }

  std::shared_ptr<const GuestOrder> getOrder() const;
  void setOrder(std::shared_ptr<const GuestOrder> order);

  // ---- Parts, for the window, tests and tools ------------------------------------

  const std::filesystem::path& Dir() const { return dir_; }
  const ControllerOptions& Options() const { return options_; }
  Queue& Q() { return *queue_; }
  Client& ServiceClient() { return *client_; }
  Processor& Proc() { return *proc_; }
  Automator& Auto() { return *auto_; }
  const Error& ToolsError() const { return toolsErr_; }
  // Footage is being read, or waits to be.
  bool Adding() const { return window_.Work == WorkPhase::ReadingFootage; }

  // The file that names the folders of an add not yet read to the end: kept
  // while they are read, so that the next start can say which were only
  // partly read when the app closed (or was ended) meanwhile.
  static std::filesystem::path UnreadFile(const std::filesystem::path& dir);

 private:
  struct AddNote {
    bool Box = false;  // a message box, else a status text
    std::string Text;
  };
  struct AddOutcome {
    std::vector<AddNote> Notes;
    int Added = 0;
  };

  // Runs `f` on a short task of its own; it is told to stop at exit.
  void task(std::function<void(std::stop_token)> f);
  void loop(std::stop_token stop);
  void rowsChanged();
  void startProcessorIfPending();
  void activated(const Result<SignIn>& outcome);
  // `session`: session() when the load was decided on.
  void orderLoaded(const Result<GuestOrder>& outcome, bool first, uint64_t session);
  // The held code changed (given up, a new one signed in, or signed out by
  // the service): loads begun before are about a code the window has left.
  // Called once the client's tokens have changed.
  void codeChanged();
  void startAdding(std::vector<std::string> paths);
  AddOutcome readFootage(const std::function<bool()>& stopped, const std::vector<std::string>& paths,
                         int64_t productionID, int64_t maxClips);
  // The running add has read `path` to its end.
  void pathRead();
  void added(const AddOutcome& outcome);
  // Writes the paths not yet read to the end (the running add's and the
  // waiting ones) to UnreadFile, or removes it when there are none.
  void noteUnread();
  // At start: names the folders an earlier run did not read to the end.
  void tellUnread();
  // The client's tokens were set (true) or cleared.
  void tokensChanged(bool held);
  // The production whose clips the window shows: the order's, or while no
  // order is known, the one the last order of this session named.
  int64_t shownProduction() const;
  // The first load could not reach the service: the stored order's clips
  // go through their local stages meanwhile.
  void startOffline();
  // The automator asks for the names again.
  void namesAsked(const Automation& automation, const Discovery& discovery);
  // Tells the user once when the queue can't be saved, until a save works.
  void checkSaved();
  // Sets the status line.
  void status(const std::string& text);
  // Keeps the computer awake while clips are read or uploaded or a result
  // downloads, and lets it sleep again once they are not.
  // The taskbar button, from the order's clips (`rows`) and the processor,
  // or the job's progress while the rough cut is made.
  void showTaskbar(const std::vector<Item>& rows);
  void holdAwake();
  // Shows the progress of a running add in the status line, until the add ends.
  void progress(const std::string& text);
  // A result download is in progress.
  bool saving() const { return window_.Work == WorkPhase::SavingResult; }
  // The first order load has ended: signed in, unless the code went meanwhile.
  void firstLoadEnded();

  ControllerOptions options_;
  std::filesystem::path dir_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<Client> client_;
  Error toolsErr_;
  std::unique_ptr<Processor> proc_;
  std::unique_ptr<Automator> auto_;

  std::atomic<uint64_t> session_{0};  // session()

  mutable std::mutex mu_;  // guards order_ only
  std::shared_ptr<const GuestOrder> order_;

  std::mutex postMu_;          // guards poster_ only
  QObject* poster_ = nullptr;  // where sync posts; none without a window
  WindowPort* win_ = nullptr;  // window thread only
  std::atomic<bool> rowsQueued_{false};

  // Window thread only.
  std::optional<int> jobBar_;  // the view's job progress, while the rough cut is made
  std::string status_;  // the status line apart from an add's progress
  std::string saved_;
  // How far signing in has come, and the long piece of work under way
  // (reading footage, saving the result); changed only with Move.
  WindowState window_;
  bool offered_ = false;
  bool asking_ = false;
  bool askedHere_ = false;
  // The step the window shows; leaving the adding step clears its status.
  Step shownStep_ = Step::Code;
  std::deque<std::vector<std::string>> waitingAdds_;
  std::deque<std::string> reading_;  // the running add's paths not yet read to the end
  std::shared_ptr<std::stop_source> addStop_;  // the running add's; the close guard fires it
  std::vector<std::string> givenWaiting_;  // given while the first load is under way (addGiven)
  bool loaded_ = false;      // an order load succeeded since the code was entered
  bool unreachable_ = false;  // the status line says the service can't be reached
  // The names dialog was put off ("Later") for this job with these findings:
  // the automator's next questions bring it back only once they differ.
  std::optional<std::pair<int64_t, Discovery>> later_;
  bool saveErrorTold_ = false;
  bool saveErrorQueued_ = false;

  // Window thread only.
  KeepAwake awake_;  // made in the constructor, in the program's name
  UploadForecast forecast_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  std::stop_source stop_;  // every task and the ticker
  std::mutex tasksMu_;     // guards tasks_ only
  struct Task {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::vector<Task> tasks_;
  std::thread ticker_;
};

}  // namespace torvan::app
