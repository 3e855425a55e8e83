// The rough-cut actions through the real window and controller: the request
// with its footage checks and the brief and review loop, the names dialog,
// saving the result, and the report.
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <set>

#include "app/app_rig.h"
#include "app/dialog_driver.h"
#include "app/result_paths.h"
#include "core/roughcut/result_package.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "support/zip_craft.h"
#include "support/temp_dir.h"
#include "app/shell.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
using test::DialogDriver;
namespace fs = std::filesystem;

namespace {

// Tests type this text and later compare the stored brief with it, so both sides must keep using
// the same constant.
const char* kStory = "A day at the hammer club: Nora trains, the coach watches, and the season's first meet.";

// Finds a button by its exact object name, and click() runs the connected slots before it returns.
// QVERIFY2 inside a helper leaves only the helper: the failure is recorded and the null pointer is
// not used, but the calling test runs on.
void Click(QWidget* dialog, const char* name) {
  auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  QVERIFY2(b, name);
  b->click();
}

// Types a story into the brief and goes on to the review.
DialogDriver::Step BriefNext(std::string story = kStory) {
  // The story is captured by value because the step runs later, when the dialog opens, long after
  // this function has returned.
  return [story](QWidget* d) {
    d->findChild<QPlainTextEdit*>(QStringLiteral("story"))->setPlainText(QString::fromStdString(story));
    Click(d, "next");
  };
}
DialogDriver::Step Press(const char* name) {
  // Only the pointer is captured, so the name has to outlive the step. The string literals passed
  // here do.
  return [name](QWidget* d) { Click(d, name); };
}

// Clips already in the service, with these lengths (0: not measured yet).
void QueueDone(AppRig& rig, const std::vector<double>& seconds) {
  auto q = LoadQueue(rig.dir.Path());
  int n = 0;
  for (double s : seconds) {
    auto it = std::make_shared<Item>();
    // 39 letters plus one digit give a 40-character ID. The digit is n % 10, so IDs stay distinct
    // for up to ten clips; an eleventh would repeat the first.
    it->ID = std::string(39, 'c') + std::to_string(n % 10);
    it->ProductionID = 42;
    it->Production = "Your film";
    // n goes up here, after the ID has used it, so the first clip has an ID ending in 0 and the
    // path C0.MP4.
    it->Path = "/media/card/C" + std::to_string(n++) + ".MP4";
    it->CardLabel = "card";
    // Stage and status are the pair a real upload ends with, as storedSessionLoadsAtOnceAndResumes
    // in signin_test.cpp checks, so the app has nothing left to send for these clips.
    it->Stage = "done";
    it->Status = "In Torvan";
    // A length of 0 leaves Info unset, which is how an unmeasured clip differs from a measured
    // one.
    if (s > 0) {
      MediaInfo info;
      info.Duration = s;
      it->Info = info;
    }
    q->Update([&] { q->Items.push_back(it); });
  }
  (void)q->Save();
}

// Loads the queue again, so clips saved earlier by QueueDone stay in it. There is no Save here:
// the tests count on AddAutomation to store the request itself.
void QueueRequest(AppRig& rig, Automation a) {
  auto q = LoadQueue(rig.dir.Path());
  (void)q->AddAutomation(std::move(a));
}

test::CraftEntry Entry(const std::string& name, const std::string& data) {
  test::CraftEntry e;
  e.Name = name;
  e.Data = data;
  return e;
}

}  // namespace

// Each test builds its own AppRig, fills the queue file and the service's answers, and then sets
// up the scripted boxes, dialogs and folder choosers before the window opens, because a modal
// window without a script would hold the test up. DialogDriver steps are used up in the order they
// were added, one for each dialog. Background work is awaited with the QTRY macros, while the
// ticker moves on only when a test releases it.
class RoughCutTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows bracket the tolerance above the 600-second limit: 600 + 59 = 659 seconds still opens
  // the brief, 600 + 61 = 661 does not.
  void footageChecks_data() {
    QTest::addColumn<std::vector<double>>("clips");
    QTest::addColumn<bool>("briefOpens");
    QTest::newRow("limit + 59 s") << std::vector<double>{600, 59} << true;
    QTest::newRow("limit + 61 s") << std::vector<double>{600, 61} << false;
    // The measured clip alone is ten times the limit, yet the brief opens: with one length unknown
    // there is no full total to refuse on.
    QTest::newRow("not all measured") << std::vector<double>{6000, 0} << true;
    QTest::newRow("no clips") << std::vector<double>{} << false;
  }
  void footageChecks() {
    QFETCH(std::vector<double>, clips);
    QFETCH(bool, briefOpens);
    AppRig rig;
    QueueDone(rig, clips);
    // 600 seconds is the 10:00 in the expected message, and the refused total of 661 seconds is
    // its 11:01.
    rig.SetOrder({.FootageLimit = 600});
    wui::BoxScript boxes;
    DialogDriver dialogs;  // closes the brief: nothing is stored
    QVERIFY(rig.OpenSignedIn());
    // The click returns only after the modal brief or box has closed, so the checks below need no
    // waiting.
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    if (briefOpens) {
      QCOMPARE(dialogs.Seen(), std::vector<std::string>{"brief"});
      QVERIFY(boxes.ShownBoxes().empty());
    } else {
      QVERIFY(dialogs.Seen().empty());
      QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
      // The two refusals have different texts: an empty list asks for footage, a list that is too
      // long names both its length and the limit.
      QCOMPARE(boxes.ShownBoxes()[0].Text,
               clips.empty() ? QStringLiteral("Add your footage first: a camera card, a folder or video files.")
                             : QStringLiteral("Your clips run 11:01, but one rough cut can use up to 10:00. Clips "
                                              "past the limit aren't uploaded; wait for the list to show which "
                                              "ones, then carry on."));
    }
    // Holds for every row: neither a refusal nor a brief closed unfinished may leave a request
    // behind.
    QVERIFY(rig.app->Q().Automations().empty());
  }

  void backThenCancelStoresNothing() {
    AppRig rig;
    QueueDone(rig, {600});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    // One step for each dialog in turn: fill in the brief, go back from the review, then cancel
    // the brief that has opened again.
    dialogs.Then(BriefNext());
    dialogs.Then(Press("back"));
    dialogs.Then(Press("cancel"));
    QVERIFY(rig.OpenSignedIn());
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    // The third entry shows that "back" reopens the brief instead of ending the loop. The request
    // is made at "confirm" only, so the queue stays empty.
    QCOMPARE(dialogs.Seen(), (std::vector<std::string>{"brief", "review", "brief"}));
    QVERIFY(rig.app->Q().Automations().empty());
  }

  // "Confirm" with no request yet: a new one starts at once (every clip is
  // in), the window goes straight to the making step and leaves the adding
  // step's status behind, and a cycle runs at once (it asks the service
  // about the clips).
  void confirmMakesARequest() {
    AppRig rig;
    QueueDone(rig, {600});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    dialogs.Then(BriefNext());
    dialogs.Then(Press("confirm"));
    // The cycle that "confirm" sets off asks about the clips, and this gives it an answer.
    rig.Accept("source_lookup");
    QVERIFY(rig.OpenSignedIn());
    // Puts a leftover message in the status line, so that the empty status checked after the click
    // proves it was cleared and not just never set.
    rig.window->SetStatus("1 clip(s) added. They start uploading straight away.");
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    auto autos = rig.app->Q().Automations();
    QCOMPARE(autos.size(), std::size_t{1});
    QCOMPARE(autos[0].Status, std::string("waiting_uploads"));
    QCOMPARE(autos[0].Detail, std::string("Starting the automatic rough cut"));
    // The app makes up the ID, so the test can fix its length but not its value.
    QCOMPARE(autos[0].ID.size(), std::size_t{12});
    QCOMPARE(autos[0].ProductionID, int64_t{42});
    QCOMPARE(autos[0].Production, std::string("Your film"));
    QCOMPARE(autos[0].Brief.Story, std::string(kStory));
    QVERIFY(autos[0].Brief.AllFootage);
    QCOMPARE(rig.Text("step"), QString::fromUtf8("Step 3 of 4 \xE2\x80\x94 Torvan is making your rough cut"));
    QCOMPARE(rig.Text("status"), QString());
    // The cycle runs apart from the click, so its call to the service has to be waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.Calls("source_lookup").empty(), 30000);
    // One wait means the ticker is still in its first, unreleased pause, so "confirm" itself must
    // have caused the lookup.
    QCOMPARE(rig.ticks->Waits().size(), std::size_t{1});  // not the ticker's doing
    // A fresh LoadQueue reads the data folder, not the app's memory, so this shows that the
    // request reached the disk.
    QVERIFY(LoadQueue(rig.dir.Path())->Automations().size() == 1);  // saved
  }

  // A failed request that may be retried is taken up again: the brief opens with its old story,
  // and "confirm" updates the same entry instead of adding a second.
  void confirmRetriesAFailedRequest() {
    AppRig rig;
    QueueDone(rig, {600});
    Automation failed;
    failed.ID = "failed-req-1";
    failed.ProductionID = 42;
    failed.Production = "Your film";
    failed.Status = "failed";
    failed.Retryable = true;
    failed.Brief.Story = "The story as it was first told, before the job failed.";
    failed.Brief.TargetMinutes = 5;
    failed.Brief.Language = "en";
    QueueRequest(rig, failed);
    wui::BoxScript boxes;
    DialogDriver dialogs;
    QString shownStory;
    // Reads the story before BriefNext types over it; the other way round the test would see only
    // its own text.
    dialogs.Then([&](QWidget* d) {
      shownStory = d->findChild<QPlainTextEdit*>(QStringLiteral("story"))->toPlainText();
      BriefNext()(d);
    });
    dialogs.Then(Press("confirm"));
    QVERIFY(rig.OpenSignedIn());
    // Qt Test clicks hidden buttons too: the way to try again must be seen.
    QVERIFY(rig.Button("makeBtn")->isVisible());
    QVERIFY(rig.Button("makeBtn")->isEnabled());
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    QCOMPARE(shownStory, QString::fromStdString(failed.Brief.Story));
    auto autos = rig.app->Q().Automations();
    QCOMPARE(autos.size(), std::size_t{1});
    // The same ID with the new story shows that the entry was reused. A count of one alone would
    // also fit a replacement under a new ID.
    QCOMPARE(autos[0].ID, failed.ID);
    QCOMPARE(autos[0].Brief.Story, std::string(kStory));
    // Asks only that the request has left "failed", not which state it is in by now.
    QVERIFY(autos[0].Status != "failed");
  }

  // Every clip in: from "Confirm" on the window stays at the making step
  // while the cycle starts the job, also before an order load shows the job.
  void confirmGoesStraightToMaking() {
    AppRig rig;
    QueueDone(rig, {600});
    nlohmann::json found = nlohmann::json::object();
    // The answer is built from the IDs in the saved queue, so each clip the app asks about is
    // reported ready and the job can start.
    for (const Item& it : LoadQueue(rig.dir.Path())->Snapshot()) found[it.ID] = {{"status", "ready"}};
    rig.Script("source_lookup", {{.Body = nlohmann::json{{"ok", true}, {"found", found}}.dump()}});
    // The "Queued" in this answer is what the wait below looks for at the start of the detail
    // line.
    rig.Script("start", {{.Body = R"({"ok": true, "job": {"id": 9, "status": "queued", "status_label": "Queued",
                                      "progress": 0}})"}});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    dialogs.Then(BriefNext());
    dialogs.Then(Press("confirm"));
    QVERIFY(rig.OpenSignedIn());
    const QString making = QString::fromUtf8("Step 3 of 4 \xE2\x80\x94 Torvan is making your rough cut");
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    QCOMPARE(rig.Text("step"), making);
    // Collects the step text at each poll. A set keeps one copy of each text, so if another step
    // is seen on the way, even briefly, it stays as a second entry and fails the last check.
    std::set<QString> steps;
    auto started = [&] {
      steps.insert(rig.Text("step"));
      return rig.Text("detail").startsWith(QStringLiteral("Queued."));
    };
    QVERIFY(QTest::qWaitFor(started, 30000));
    QCOMPARE(rig.app->Q().Automations().at(0).Status, std::string("running"));
    QCOMPARE(rig.Calls("start").size(), std::size_t{1});
    // The ticker was never released, so the "Queued" detail can come only from the start call's
    // own answer.
    QCOMPARE(rig.ticks->Waits().size(), std::size_t{1});  // no order load has shown the job
    QCOMPARE(rig.Text("step"), making);
    QCOMPARE(rig.Text("detail"), QStringLiteral("Queued. You can close the app; it carries on."));
    QCOMPARE(steps, std::set<QString>{making});
  }

  // While the names dialog is open a second request opens no second one;
  // closed without confirming, it comes back when the service's findings
  // change.
  void namesDialog() {
    AppRig rig;
    QueueDone(rig, {600});
    Automation running;
    running.ID = "running-req";
    running.ProductionID = 42;
    running.Production = "Your film";
    running.Status = "running";
    running.JobID = 9;
    // With the request held on this computer, it is the cycle that asks for the names. Without one
    // the window opens the dialog by itself, as namesDialogOncePerRun in signin_test.cpp shows.
    QueueRequest(rig, running);
    rig.SetOrder({.JobStatus = "awaiting_confirmation"});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    // The step runs while the first dialog is open, which is the moment a second askConfirm has to
    // be turned away. Closing the dialog then leaves the names unconfirmed.
    dialogs.Then([&](QWidget* d) {
      rig.app->askConfirm(running, Discovery{});  // ignored: one is open
      d->close();
    });
    QVERIFY(rig.OpenSignedIn());
    QCOMPARE(rig.Text("step"), QString::fromUtf8("Step 3 of 4 \xE2\x80\x94 Check the names"));
    rig.ticks->Release();  // the cycle finds the job waiting and asks
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Seen().size(), std::size_t{1}, 30000);
    // A second wait means the first pass is over. Only then is the service's answer changed, so
    // the next release belongs to a new pass.
    QVERIFY(rig.ticks->WaitForWaits(2));
    nlohmann::json changed = test::OrderJSON({.JobStatus = "awaiting_confirmation"});
    // One changed name is enough to make the findings differ from those already shown.
    changed["state"]["job"]["discovery"]["people"][0]["name"] = "Nora Berg";
    rig.Script("state", {{.Body = changed.dump()}});
    rig.ticks->Release();  // asked again: the first one closed unconfirmed, and the findings changed
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Seen().size(), std::size_t{2}, 30000);
    // Exactly two dialogs: the askConfirm made inside the first added none, and the changed
    // findings added one.
    QCOMPARE(dialogs.Seen(), (std::vector<std::string>{"names", "names"}));
  }

  void saveResult_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("goodZip");
    QTest::newRow("plain") << "TDC-7Q" << true;
    // The "..", the slashes, the colon and the quotes would climb out of the chosen folder or are
    // not allowed in Windows file names, so the reference cannot be used as a folder name as it
    // is.
    QTest::newRow("reference that needs cleaning") << "../TDC:7Q/\"x\"" << true;
    QTest::newRow("package that does not unpack") << "TDC-7Q" << false;
  }
  void saveResult() {
    QFETCH(QString, reference);
    QFETCH(bool, goodZip);
    AppRig rig;
    QueueDone(rig, {600});
    rig.SetOrder({.Reference = reference.toStdString(), .Status = "complete", .ResultReady = true});
    // The two entries, one of them in a subfolder, account for the "Saved 2 files" expected below.
    // The other row sends plain text, so the download succeeds and the unpacking fails.
    const std::string zip = goodZip ? test::CraftZip({Entry("Timelines/cut.fcpxml", "<fcpxml/>"),
                                                      Entry("script.pdf", "%PDF")})
                                    : std::string("this is not a zip file at all");
    // The package and the order come from the same path and differ in the action parameter, so the
    // handler has to answer both. It copies the zip but refers to the reference, which was
    // declared before the rig and so outlives it.
    rig.svc.Handle("GET", test::kGuestPath, [&, zip](const test::Request& r) {
      if (r.Param("action") == "result") return test::Reply{.Body = zip, .ContentType = "application/zip"};
      return test::Reply{.Body = test::OrderJSON({.Reference = reference.toStdString(), .Status = "complete",
                                                  .ResultReady = true})
                                     .dump()};
    });
    wui::BoxScript boxes;
    boxes.Answer(QMessageBox::Yes);  // the offer after the first load
    wui::ChooserScript choosers;
    const fs::path chosen = rig.media.Path();
    choosers.Answer({QString::fromStdString(chosen.string())});
    app::ShellRecorder shell;
    QVERIFY(rig.OpenSignedIn());
    // The first box is the offer and the second the outcome, which comes only after the download
    // and unpacking, hence the long wait.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{2}, 30000);
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Your rough cut is ready"));
    QCOMPARE(choosers.AskedChoosers().size(), std::size_t{1});
    QCOMPARE(choosers.AskedChoosers()[0].Title, QStringLiteral("Choose where to save your rough cut"));
    const fs::path dest = app::ResultDestination(chosen, reference.toStdString());
    // The destination comes from the app's own function, so this check is what ties it down: even
    // the reference with ".." must end up as one folder directly inside the chosen one.
    QCOMPARE(dest.parent_path(), chosen);  // nothing outside the chosen folder
    // The package file is gone either way, and never left the data folder.
    for (const auto& e : fs::directory_iterator(rig.dir.Path())) {
      // rfind with position 0 can match only at the start, so this is a test for the "result-"
      // prefix.
      QVERIFY2(e.path().filename().string().rfind("result-", 0) != 0, e.path().string().c_str());
    }
    QVERIFY(app::ResultPackageFile(rig.dir.Path(), reference.toStdString()).parent_path() == rig.dir.Path());
    if (goodZip) {
      QCOMPARE(boxes.ShownBoxes()[1].Title, QStringLiteral("Saved"));
      QVERIFY(boxes.ShownBoxes()[1].Text.startsWith(QStringLiteral("Your rough cut is in:\n") +
                                                    QString::fromStdString(dest.string()) + "\n\n"));
      QVERIFY(fs::exists(dest / "Timelines" / "cut.fcpxml"));
      QVERIFY(fs::exists(dest / "script.pdf"));
      QCOMPARE(rig.Text("status"),
               QStringLiteral("Saved 2 files to ") + QString::fromStdString(dest.string()));
      QVERIFY(rig.Button("openBtn")->isVisible());
      // Saving has already opened the folder once without a click; the button below makes it two.
      QCOMPARE(shell.Folders, std::vector<std::string>{dest.string()});
      QTest::mouseClick(rig.Button("openBtn"), Qt::LeftButton);
      QCOMPARE(shell.Folders.size(), std::size_t{2});
    } else {
      QCOMPARE(boxes.ShownBoxes()[1].Title, QStringLiteral("Save my rough cut"));
      QVERIFY(boxes.ShownBoxes()[1].Icon == wui::BoxIcon::Warning);
      // After a failure no "Saved" line may stay, and the open button is hidden because there is
      // no result to show.
      QCOMPARE(rig.Text("status"), QString());
      QVERIFY(!rig.Button("openBtn")->isVisible());
    }
    // Checked for both outcomes: the button must come back after a save, whether it worked or not,
    // so that the user can save again.
    QVERIFY(rig.Button("saveBtn")->isEnabled());
  }

  void secondSaveWhileSavingDoesNothing() {
    AppRig rig;
    rig.SetOrder({.Status = "complete"});
    rig.Script("result", {{.Stall = true}});
    // The stalled package keeps the first save under way for as long as the test needs, while the
    // order itself is still answered normally.
    rig.svc.Handle("GET", test::kGuestPath, [&](const test::Request& r) {
      if (r.Param("action") == "result") return test::Reply{.Body = "x", .Stall = true};
      return test::Reply{.Body = test::OrderJSON({.Status = "complete"}).dump()};
    });
    wui::BoxScript boxes;
    wui::ChooserScript choosers;
    choosers.Answer({QString::fromStdString(rig.media.Path().string())});
    // The second answer is there for a chooser that must not open. If one did, it would be
    // answered and counted, and the count below would fail.
    choosers.Answer({QString::fromStdString(rig.media.Path().string())});
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(rig.Button("saveBtn")->isVisible());
    QTest::mouseClick(rig.Button("saveBtn"), Qt::LeftButton);
    // Waits until the service holds the download, so the second call surely meets a save in
    // progress.
    QVERIFY(rig.WaitStalled());
    QVERIFY(!rig.Button("saveBtn")->isEnabled());
    // Called directly because a disabled button ignores clicks, so a click would not reach the
    // controller's own guard.
    rig.app->saveResult();  // as a second press would
    QCOMPARE(choosers.AskedChoosers().size(), std::size_t{1});
    // Lets the held answer go, so that the save does not hang while the rig is taken down.
    rig.svc.Release();
  }

  void emptyReportNoteIsSent() {
    AppRig rig;
    rig.SetOrder({.Status = "failed"});
    rig.Accept("report");
    wui::BoxScript boxes;
    DialogDriver dialogs;
    app::ShellRecorder shell;
    // Both buttons are pressed in one dialog: opening the log folder must leave the report open
    // for sending.
    dialogs.Then([](QWidget* d) {
      Click(d, "openLog");
      Click(d, "send");
    });
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(rig.Button("reportBtn")->isVisible());
    // Taken before the report, so that the last check can tell a new load from those made at
    // start-up.
    const std::size_t loads = rig.Calls("state").size();
    QTest::mouseClick(rig.Button("reportBtn"), Qt::LeftButton);
    QCOMPARE(dialogs.Seen(), std::vector<std::string>{"report"});
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{1}, 30000);
    const QString logs = QString::fromStdString((rig.dir.Path() / "logs").string());
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Sent. You'll get an email when your rough cut is ready to try again.\n\nIf Torvan asks "
                            "for more detail, this app keeps a log of what it did in:\n") +
                 logs);
    QCOMPARE(shell.Folders, std::vector<std::string>{logs.toStdString()});
    auto calls = rig.Calls("report");
    QCOMPARE(calls.size(), std::size_t{1});
    // The note is sent as an empty string, not left out, and the body holds no other field.
    QCOMPARE(nlohmann::json::parse(calls[0].Body), (nlohmann::json{{"note", ""}}));
    QTRY_VERIFY_WITH_TIMEOUT(rig.Calls("state").size() > loads, 30000);  // the order is read again
  }
};

QTEST_MAIN(RoughCutTest)
#include "roughcut_test.moc"
