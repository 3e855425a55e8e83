// The controller's actions from the brief onwards: the rough-cut request, the
// check of the names, saving the result, the account link and the report.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "app/controller.h"
#include "app/report_dialog.h"
#include "app/result_paths.h"
#include "app/shell.h"
#include "app/texts.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/roughcut/dedud_cut.h"
#include "core/roughcut/result_download.h"
#include "core/roughcut/result_package.h"
#include "core/store/timestamp.h"
#include "wui/choosers.h"
#include "wui/dialogs.h"
#include "wui/message_box.h"

namespace torvan::app {
namespace {

namespace fs = std::filesystem;
using wui::BoxIcon;

// The starting point for a first request; makeDedudCut replaces it with the earlier brief when a
// failed request can be retried.
Brief DefaultBrief() {
  Brief b;
  b.TargetMinutes = 5;
  b.Language = "en";
  b.AllFootage = true;
  return b;
}

// Starts with a blank line because saveResult appends it straight after the folder path or the
// note about an earlier folder.
const char* kEditors =
    "\n\n\xE2\x80\xA2 Final Cut Pro: File \xE2\x80\xBA Import \xE2\x80\xBA XML \xE2\x80\xBA the .fcpxml in Timelines"
    "\n\xE2\x80\xA2 DaVinci Resolve: File \xE2\x80\xBA Import \xE2\x80\xBA Timeline \xE2\x80\xBA the Resolve .fcpxml"
    "\n\xE2\x80\xA2 Premiere Pro: File \xE2\x80\xBA Import \xE2\x80\xBA the .xml"
    "\n\nThe timelines point at your camera files where they are now. Keep them there, or relink in your editor.";

// What a save came to, handed from its task to the window thread.
struct SaveOutcome {
  // Set by the download or, when that succeeded, by the unpacking. When it is set, the window
  // shows its message and leaves the other fields unused.
  Error Err;
  std::size_t Files = 0;
  std::string Destination;
  std::string Earlier;  // the folder name in use that the save went beside; empty when none
};

// The report's confirmation, with where the log is when there is one.
std::string ReportSentText(const fs::path& logFolder) {
  std::string text = "Sent. You'll get an email when your rough cut is ready to try again.";
  // An empty folder means there is no log to point to, so the second paragraph is left out.
  if (!logFolder.empty()) {
    text += "\n\nIf Torvan asks for more detail, this app keeps a log of what it did in:\n" + PathText(logFolder);
  }
  return text;
}

}  // namespace

// Checks the footage, asks for the brief and its confirmation, then queues a request or retries
// the one in place. Runs on the window thread; nothing is queued until the review is confirmed, so
// each early return leaves the queue as it was.
void Controller::makeDedudCut() {
  auto order = getOrder();
  if (!order || !order->State) return;
  QWidget* owner = win_ ? win_->Owner() : nullptr;
  if (Adding()) {
    // The brief's footage checks and the clip limit need every clip.
    wui::ShowBox(owner, BoxIcon::Information, kAppTitle,
                 QText("Your footage is still being read. Describe your film once every clip is in the list."));
    return;
  }
  const Footage f = footage();
  if (f.Clips == 0) {
    wui::ShowBox(owner, BoxIcon::Information, kAppTitle,
                 QText("Add your footage first: a camera card, a folder or video files."));
    return;
  }
  // Applies once every counted clip has a length and the order has a limit above 0. A minute of
  // slack is allowed: with a limit of 3600 seconds, 3660 still passes and 3661 is stopped.
  if (f.Measured && order->FootageLimit > 0 && f.Seconds > order->FootageLimit + 60) {
    wui::ShowBox(owner, BoxIcon::Information, kAppTitle,
                 QText("Your clips run " + FmtDur(f.Seconds) + ", but one rough cut can use up to " +
                       FmtDur(order->FootageLimit) +
                       ". Clips past the limit aren't uploaded; wait for the list to show which ones, then carry "
                       "on."));
    return;
  }
  Brief brief = DefaultBrief();
  // A request that failed but may be retried brings its own brief back, so the user doesn't
  // describe the film again.
  if (auto active = queue_->ActiveAutomation(order->ProductionID);
      active && active->Status == autostatus::kFailed && active->Retryable) {
    brief = active->Brief;
  }
  const std::string note = "Included in your rough cut (order " + order->Reference +
                           "). Torvan uploads your clips, then asks you to check the names before it cuts.";
  // "Back" in the review returns to the brief dialog with the same brief object, which lives
  // outside the loop. Cancelling the brief, or any review answer other than back or confirm, ends
  // the action.
  for (;;) {
    if (!wui::BriefDialog(owner, kProductionName, f, *order->State, brief)) return;
    const std::string choice = wui::ReviewDialog(owner, kProductionName, f, *order->State, std::nullopt, brief,
                                                 note, "Confirm and make my rough cut");
    if (choice == wui::kReviewBack) continue;
    if (choice != wui::kReviewConfirm) return;
    break;
  }
  // Set again after the dialogs, so the request covers all footage whatever the brief held when
  // they closed.
  brief.AllFootage = true;
  // Looked up afresh, since the dialogs may have been open for a long time and the request may
  // have changed meanwhile. One that exists is retried under its own ID, so the order doesn't get
  // a second one.
  if (auto active = queue_->ActiveAutomation(order->ProductionID)) {
    auto_->Retry(active->ID, brief);
  } else {
    Automation a;
    a.ID = randomURLSafe(9);
    a.ProductionID = order->ProductionID;
    a.Production = kProductionName;
    a.Brief = brief;
    a.Status = autostatus::kWaitingUploads;
    // Just the first text for the status; a request with no uploads left still starts as
    // kWaitingUploads and moves on from there.
    a.Detail = hasPendingUploads() ? "Waiting for your clips to finish uploading" : "Starting the automatic rough cut";
    a.CreatedAt = Timestamp::Now();
    log::Info("rough cut " + a.ID + ": requested for production " + std::to_string(a.ProductionID));
    (void)queue_->AddAutomation(a);  // kept in memory either way; a failed save is told by checkSaved
  }
  startProcessorIfPending();
  refresh();
  // Runs the automator on a task, after the request is queued, so that it is acted on without
  // holding up the window.
  task([this](std::stop_token stop) { auto_->Tick(stop); });
}

// Shows the questions and blocks in the dialog until the user confirms or closes it. Both
// namesAsked and reopenConfirm end here, so the bookkeeping in asking_, askedHere_ and later_ is
// done in one place.
void Controller::askConfirm(const Automation& automation, const Discovery& discovery) {
  // The dialog keeps handling events while it is open, so another request to ask can arrive; it is
  // dropped here rather than stacking a second dialog.
  if (asking_) return;
  asking_ = true;
  // Asked this run: an order state read before the answer went out must not
  // bring the dialog back by itself (the "Check the names…" button still does).
  askedHere_ = true;
  const int64_t productionID = automation.ProductionID;
  const int64_t jobID = automation.JobID;
  // The dialog sends the answers on a task of its own and stays open while
  // it does; exit abandons the request.
  if (win_) win_->CallBack("Check the names Torvan found in your footage.");
  // Captures the client, a stop token and the two IDs by value and not the controller, because the
  // dialog calls it from its own task.
  wui::SubmitConfirmation submit = [client = client_, stop = stop_.get_token(), productionID,
                                    jobID](const Confirmation& c) {
    return DedudCutConfirm(stop, *client, productionID, jobID, c);
  };
  const bool confirmed = wui::ConfirmDialog(win_ ? win_->Owner() : nullptr, "your film", std::move(submit),
                                            discovery.Title, discovery.Logline, discovery.People,
                                            discovery.Locations, discovery.Questions);
  asking_ = false;
  if (confirmed) {
    // The answers are out, so nothing is put off any more.
    later_.reset();
  } else {
    // Keeps the job together with the exact questions; namesAsked compares both to tell a repeat
    // from something new.
    later_.emplace(jobID, discovery);
  }
  // Told after either outcome, so the automator isn't left waiting for a dialog that has closed.
  auto_->ConfirmDone(jobID);
  log::Info("names for job " + std::to_string(jobID) + (confirmed ? ": confirmed" : ": dialog closed without confirming"));
  if (confirmed) {
    status("Thanks \xE2\x80\x94 Torvan is cutting your film and writing the AV script.");
    task([this](std::stop_token stop) { auto_->Tick(stop); });
  }
}

// The way in for questions that turn up by themselves. Both the job and the whole discovery must
// equal what was put off: a new job, or one changed question, opens the dialog again.
void Controller::namesAsked(const Automation& automation, const Discovery& discovery) {
  // Put off with "Later": the same questions again are not put by
  // themselves; "Check the names…" still opens the dialog.
  if (later_ && later_->first == automation.JobID && later_->second == discovery) {
    auto_->ConfirmDone(automation.JobID);  // asked again next cycle, in case they change
    return;
  }
  askConfirm(automation, discovery);
}

// Opens the dialog from the loaded order at the user's wish, without looking at later_. Does
// nothing unless the job is waiting for confirmation and its questions have been loaded.
void Controller::reopenConfirm() {
  auto order = getOrder();
  if (!order || !order->State || !order->State->Job) return;
  const RCJob& job = *order->State->Job;
  if (!job.Discovery || job.Status != jobstatus::kAwaitingConfirmation) return;
  // askConfirm reads just these two IDs from the request, so a bare one will do even when the
  // queue holds none for this order.
  Automation automation;
  automation.ProductionID = order->ProductionID;
  automation.JobID = job.ID;
  askConfirm(automation, *job.Discovery);
}

void Controller::offerSave() {
  // Once per run, whoever asks: the first load and the automator's cycle
  // both see the result ready after a restart.
  if (offered_) return;
  // Set before the box opens: the box handles events while it waits, and a second call in that
  // time must find the offer already made.
  offered_ = true;
  refresh();
  if (win_) win_->CallBack("Your rough cut is ready.");
  auto answer = wui::ShowBox(win_ ? win_->Owner() : nullptr, BoxIcon::Information, "Your rough cut is ready",
                             QText("Torvan has made your rough cut, with an AV script and a full transcript.\n\nSave "
                                   "it to this computer now?"),
                             QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) saveResult();
}

// Asks for a folder, then downloads the package and unpacks it on a task, and reports back on the
// window thread. The work phase marks the save as running from the Move below until the task's
// final sync.
void Controller::saveResult() {
  auto order = getOrder();
  if (!order || saving()) return;
  QWidget* owner = win_ ? win_->Owner() : nullptr;
  if (Adding()) {
    // One long piece of work at a time; the add is the order's own.
    wui::ShowBox(owner, BoxIcon::Information, kAppTitle,
                 QText("Your footage is still being read. Save your rough cut once every clip is in the list."));
    return;
  }
  QString startIn;
  if (auto home = platform::HomeDir()) startIn = QText(PathText(*home / "Documents"));
  auto folder = wui::ChooseFolder(owner, QStringLiteral("Choose where to save your rough cut"), startIn);
  if (!folder) return;
  const fs::path destination = ResultDestination(U8Path(folder->toStdString()), order->Reference);
  // The package goes to the data folder, not the chosen one, so the user's folder receives just
  // the unpacked result.
  const fs::path package = ResultPackageFile(dir_, order->Reference);

  log::Info("saving the result of order " + order->Reference + " into " + PathText(destination));
  // The phase change can be refused, so it comes before the button, the status and the task; a
  // refusal then leaves nothing to undo.
  if (!Move(window_, WorkPhase::SavingResult, "a save was asked for")) return;
  holdAwake();
  if (win_) win_->SetSaveEnabled(false);
  status("Downloading your rough cut\xE2\x80\xA6");
  // The paths are captured by value because this method returns long before the task ends.
  task([this, destination, package](std::stop_token stop) {
    SaveOutcome outcome;
    {
      // The size of the part written so far, in the status line.
      std::jthread watcher([this, part = fs::path(package) += ".part"](std::stop_token done) {
        // Below any real figure, so the first pass always posts a text, even for 0 MB.
        long long shown = -1;
        while (!done.stop_requested()) {
          std::error_code ec;
          const auto bytes = fs::file_size(part, ec);
          // Shifting by 20 bits gives whole units of 1,048,576 bytes: 5,500,000 bytes show as 5. A
          // part file that can't be read, such as one not created yet, counts as 0.
          const long long mb = ec ? 0 : static_cast<long long>(bytes >> 20);
          if (mb != shown) {
            shown = mb;
            const std::string text = "Downloading your rough cut\xE2\x80\xA6 " + std::to_string(mb) + " MB so far";
            sync([this, text] {
              if (saving()) progress(text);
            });
          }
          // Nothing notifies this condition and its predicate stays false, so it serves as a sleep
          // of 250 ms that a stop request cuts short. A plain sleep would hold up the join when
          // the download ends.
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          cv.wait_for(lock, done, std::chrono::milliseconds(250), [] { return false; });
        }
      });
      // When this returns, the block ends and the watcher's destructor asks it to stop and joins
      // it, so no thread is reading the part file once unpacking begins.
      outcome.Err = DownloadResult(stop, *client_, package);
    }
    if (!outcome.Err) {
      // Into a fresh folder that takes its place only when complete; beside
      // an earlier save rather than over it.
      Placement placed = UnpackResult(package, destination);
      // The package is removed whether or not it unpacked, and a failure to remove it doesn't
      // count against the save.
      std::error_code ec;
      fs::remove(package, ec);
      outcome.Err = placed.Err;
      outcome.Files = placed.Files.size();
      outcome.Destination = PathText(placed.Folder);
      // A folder name other than the one asked for means that name was taken; it is kept for the
      // closing message.
      if (!placed.Err && placed.Folder.filename() != destination.filename()) outcome.Earlier = PathText(destination.filename());
    }
    // On exit nothing is posted to the window any more.
    if (stop.stop_requested()) return;
    sync([this, outcome] {
      // Back to idle before any box opens, so the app isn't held in the saving phase until the
      // user closes it. Progress texts still queued by the watcher then fail their saving() check
      // and can't overwrite the final status.
      Move(window_, WorkPhase::Idle, "the save ended");
      holdAwake();
      if (win_) win_->SetSaveEnabled(true);
      QWidget* owner = win_ ? win_->Owner() : nullptr;
      if (outcome.Err) {
        log::Fail("saving the result", outcome.Err);
        status("");
        wui::ShowBox(owner, BoxIcon::Warning, "Save my rough cut", QText(outcome.Err.Message()));
        return;
      }
      log::Info("saved " + std::to_string(outcome.Files) + " files to " + outcome.Destination);
      // Set after success alone, so a failed save keeps the folder that openSaved used before.
      saved_ = outcome.Destination;
      status("Saved " + std::to_string(outcome.Files) + " files to " + outcome.Destination);
      refresh();
      (void)OpenFolder(outcome.Destination);
      const std::string beside =
          outcome.Earlier.empty()
              ? ""
              : "\n\nA folder \xE2\x80\x9C" + outcome.Earlier + "\xE2\x80\x9D was already there; it was left untouched.";
      wui::ShowBox(owner, BoxIcon::Information, "Saved",
                   QText("Your rough cut is in:\n" + outcome.Destination + beside + kEditors));
    });
  });
}

void Controller::openSaved() {
  // OpenFolder checks that the folder still exists; its error is dropped, so a folder deleted
  // since then simply doesn't open.
  if (!saved_.empty()) (void)OpenFolder(saved_);
}

void Controller::claim() {
  QWidget* owner = win_ ? win_->Owner() : nullptr;
  auto answer = wui::ShowBox(
      owner, BoxIcon::Question, "Save to a Torvan account",
      QText("Keep this rough cut in Torvan?\n\nWe'll email a link to the address you paid with. Open it, join "
            "Torvan for free (or sign in), and the rough cut, AV script, transcript and footage are added to your "
            "account \xE2\x80\x94 and no longer deleted after 30 days."),
      QMessageBox::Ok | QMessageBox::Cancel);
  if (answer != QMessageBox::Ok) return;
  // Off while the request is out, so a second click can't send for another link; the sync below
  // turns it on again after success and failure alike.
  if (win_) win_->SetClaimEnabled(false);
  task([this](std::stop_token stop) {
    Result<std::string> hint = GuestClaimLink(stop, *client_);
    if (stop.stop_requested()) return;
    sync([this, hint] {
      if (win_) win_->SetClaimEnabled(true);
      // The window is looked up again, not captured, so the answer doesn't depend on a pointer
      // taken before the request.
      QWidget* owner = win_ ? win_->Owner() : nullptr;
      if (!hint) {
        wui::ShowBox(owner, BoxIcon::Information, "Save to a Torvan account", QText(hint.Err().Message()));
        return;
      }
      wui::ShowBox(owner, BoxIcon::Information, "Check your email",
                   QText("We've sent the link to " + *hint + ". It works once; open it on any computer or phone."));
    });
  });
}

void Controller::report() {
  if (!getOrder()) return;
  // Cancelling gives no note and ends here, while an empty note is still a note and is sent.
  auto note = AskReportNote(win_ ? win_->Owner() : nullptr, log::Folder());
  if (!note) return;
  // The order is loaded again after the report, unless its code has gone meanwhile.
  task([this, note = *note, session = session()](std::stop_token stop) {
    // The nested braces make a JSON object with one key, not an array.
    const nlohmann::json body = {{"note", note}};
    Error err = client_->Call(stop, "POST", "/api/guest_dedud_cut.php", {{"action", {"report"}}}, &body);
    if (stop.stop_requested()) return;
    sync([this, err, session] {
      QWidget* owner = win_ ? win_->Owner() : nullptr;
      if (err) {
        log::Fail("sending the report", err);
        wui::ShowBox(owner, BoxIcon::Warning, kAppTitle, QText(err.Message()));
        return;
      }
      log::Info("report sent");
      wui::ShowBox(owner, BoxIcon::Information, kAppTitle, QText(ReportSentText(log::Folder())));
      // Loading needs the network, so it goes on a task of its own. It carries the session from
      // when the report was begun, not the current one.
      task([this, session](std::stop_token stop) { loadOrder(stop, false, session); });
    });
  });
}

}  // namespace torvan::app
