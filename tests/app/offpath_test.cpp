// The window off the happy path, through the real window and controller: a
// way out of every state (a refused start, the names after "Later", a start
// without a network, a refused token), only the current order's clips, a
// close that asks while footage is read or the result saved, one offer per
// run, a queue that can't be saved, and outside text shown as it stands.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <fstream>

#include "app/app_rig.h"
#include "app/dialog_driver.h"
#include "app/main_window.h"
#include "app/shell.h"
#include "app/view_rules.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "support/rendered_text.h"
#include "support/zip_craft.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
using test::DialogDriver;
namespace fs = std::filesystem;

namespace {

const QString kAdding = QString::fromUtf8("Step 1 of 4 \xE2\x80\x94 Add your footage");
const QString kNames = QString::fromUtf8("Step 3 of 4 \xE2\x80\x94 Check the names");
const QString kOffer = QStringLiteral("Your rough cut is ready");
const QString kMarkup = QStringLiteral("<img src=\"file://host/share/x.png\"><b>Bold</b> & <i>co</i>");

using torvan::testing::Rendered;

void Click(QWidget* dialog, const char* name) {
  auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  QVERIFY2(b, name);
  b->click();
}
DialogDriver::Step Press(const char* name) {
  return [name](QWidget* d) { Click(d, name); };
}
DialogDriver::Step BriefNext() {
  return [](QWidget* d) {
    d->findChild<QPlainTextEdit*>(QStringLiteral("story"))
        ->setPlainText(QStringLiteral("A day at the hammer club: Nora trains, the coach watches, and the season's "
                                      "first meet."));
    Click(d, "next");
  };
}

// A file that passes for a clip in a folder walk (its content is never played).
void FakeClip(const fs::path& path, std::size_t bytes = 64 * 1024) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string data(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 131 + path.string().size()) & 0xff);
  out << path.string() << data;
}

// Clips already in the service, of this production, each a minute long.
void QueueDone(AppRig& rig, int64_t production, int clips) {
  auto q = LoadQueue(rig.dir.Path());
  for (int n = 0; n < clips; ++n) {
    auto it = std::make_shared<Item>();
    it->ID = std::string(38, 'c') + std::to_string(10 + n);
    it->ProductionID = production;
    it->Production = "Your film";
    it->Path = "/media/card/P" + std::to_string(production) + "C" + std::to_string(n) + ".MP4";
    it->CardLabel = "card";
    it->Stage = "done";
    it->Status = "In Torvan";
    MediaInfo info;
    info.Duration = 60;
    it->Info = info;
    q->Update([&] { q->Items.push_back(it); });
  }
  (void)q->Save();
}

void QueueRequest(AppRig& rig, const Automation& a) {
  auto q = LoadQueue(rig.dir.Path());
  (void)q->AddAutomation(a);
}

Automation Request(const std::string& status, const std::string& detail) {
  Automation a;
  a.ID = "req-" + status;
  a.ProductionID = 42;
  a.Production = "Your film";
  a.Status = status;
  a.Detail = detail;
  a.Brief.Story = "The story as it was first told.";
  a.Brief.TargetMinutes = 5;
  a.Brief.Language = "en";
  return a;
}

// The calls an upload makes after its reservation, answered as the service
// does (the reservation itself hands out the tus server's address).
void ScriptUploads(AppRig& rig) {
  rig.Script("mark_uploaded", {{.Body = R"({"ok": true})"}});
  rig.Script("source_meta", {{.Body = R"({"ok": true})"}});
}

void EnterCode(AppRig& rig, bool viaEnter = false) {
  auto* edit = rig.window->findChild<QLineEdit*>(QStringLiteral("codeEdit"));
  edit->setText(QString::fromLatin1(test::kGoodCode));
  if (viaEnter) {
    QTest::keyClick(edit, Qt::Key_Return);
  } else {
    QTest::mouseClick(rig.Button("codeBtn"), Qt::LeftButton);
  }
}

// The "activate" reply for the order the rig holds now.
test::Reply Activated(const test::OrderSpec& spec, bool stall = false) {
  nlohmann::json reply = test::OrderJSON(spec);
  reply["token"] = "tvguest" + std::string(64, 'c');
  return test::Reply{.Body = reply.dump(), .Stall = stall};
}

// The boxes shown with this title.
std::size_t Count(const wui::BoxScript& boxes, const QString& title) {
  std::size_t n = 0;
  for (const auto& b : boxes.ShownBoxes()) n += b.Title == title;
  return n;
}

}  // namespace

class OffPathTest : public QObject {
  Q_OBJECT

 private slots:
  // ---- 1. A way out of every state --------------------------------------------

  // A start the service refused may be tried again: the button is there to be
  // seen and pressed, footage may still be added, and the detail ends its
  // sentence once.
  void refusedStartShowsTryAgain() {
    AppRig rig;
    QueueDone(rig, 42, 4);  // enough for the five minutes the brief starts from
    Automation refused = Request("failed", "Torvan is busy right now. Your paid generation has not been used \xE2\x80\x94 "
                                           "change the brief and try again.");
    refused.Retryable = true;
    QueueRequest(rig, refused);
    wui::BoxScript boxes;
    DialogDriver dialogs;
    dialogs.Then(BriefNext());
    dialogs.Then(Press("confirm"));
    QVERIFY(rig.OpenSignedIn());
    QCOMPARE(rig.Text("step"), QString::fromUtf8("Step 2 of 4 \xE2\x80\x94 Your rough cut didn\xE2\x80\x99t start"));
    QCOMPARE(rig.Text("detail"), QString::fromStdString(refused.Detail));
    QPushButton* make = rig.Button("makeBtn");
    QVERIFY(make->isVisible());
    QVERIFY(make->isEnabled());
    QCOMPARE(make->text(), QString::fromUtf8("Try again \xE2\x86\x92"));
    QVERIFY(rig.Button("addDirBtn")->isEnabled());
    QVERIFY(rig.Button("addFiles")->isEnabled());

    QTest::mouseClick(make, Qt::LeftButton);
    QCOMPARE(dialogs.Seen(), (std::vector<std::string>{"brief", "review"}));
    auto autos = rig.app->Q().Automations();
    QCOMPARE(autos.size(), std::size_t{1});
    QCOMPARE(autos[0].ID, refused.ID);
    QCOMPARE(autos[0].Status, std::string("waiting_uploads"));
    // Every clip is in: the step is the service's at once.
    QCOMPARE(rig.Text("step"), QString::fromUtf8("Step 3 of 4 \xE2\x80\x94 Torvan is making your rough cut"));
    QVERIFY(!rig.Text("detail").contains(QStringLiteral("..")));
    QVERIFY(!make->isVisible());
    QCOMPARE(make->text(), QString::fromUtf8("Next: describe your film \xE2\x86\x92"));
  }

  // "Check the names…" opens the names dialog again after "Later", however
  // often, also when the dialog has been reopened by itself once this run.
  void checkTheNamesButton() {
    AppRig rig;
    rig.SetOrder({.JobStatus = "awaiting_confirmation"});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    dialogs.Then(Press("later"));
    dialogs.Then(Press("later"));
    dialogs.Then(Press("later"));
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kNames, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Seen().size(), std::size_t{1}, 30000);  // once by itself
    QPushButton* names = rig.Button("namesBtn");
    QVERIFY(names->isVisible());
    QCOMPARE(names->text(), QString::fromUtf8("Check the names\xE2\x80\xA6"));
    QTest::mouseClick(names, Qt::LeftButton);
    QCOMPARE(dialogs.Seen().size(), std::size_t{2});
    QTest::mouseClick(names, Qt::LeftButton);
    QCOMPARE(dialogs.Seen(), (std::vector<std::string>{"names", "names", "names"}));
    QVERIFY(!rig.Button("makeBtn")->isVisible());
  }

  // "Later" puts the names off: the cycles that ask again with the same
  // findings bring no dialog; "Check the names…" does, and so do findings
  // that have changed.
  void laterHoldsUntilTheNamesChange() {
    AppRig rig;
    QueueDone(rig, 42, 1);
    Automation running = Request("running", "Cutting");
    running.JobID = 9;
    QueueRequest(rig, running);
    rig.SetOrder({.JobStatus = "awaiting_confirmation"});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    for (int i = 0; i < 3; ++i) dialogs.Then(Press("later"));
    QVERIFY(rig.OpenSignedIn());
    QCOMPARE(rig.Text("step"), kNames);
    rig.ticks->Release();  // the cycle finds the job waiting and asks
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Seen().size(), std::size_t{1}, 30000);
    for (std::size_t pass = 2; pass <= 4; ++pass) {
      QVERIFY(rig.ticks->WaitForWaits(pass));
      rig.ticks->Release();  // the cycle asks again, with the same findings
    }
    QVERIFY(rig.ticks->WaitForWaits(5));  // the last of them has ended
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    QCOMPARE(dialogs.Seen().size(), std::size_t{1});
    QCOMPARE(rig.Text("step"), kNames);

    QTest::mouseClick(rig.Button("namesBtn"), Qt::LeftButton);  // on request, at once
    QCOMPARE(dialogs.Seen().size(), std::size_t{2});

    nlohmann::json changed = test::OrderJSON({.JobStatus = "awaiting_confirmation"});
    changed["state"]["job"]["discovery"]["questions"] =
        nlohmann::json::array({{{"id", "q1"}, {"question", "Who is the coach?"}}});
    rig.Script("state", {{.Body = changed.dump()}});
    rig.ticks->Release();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Seen().size(), std::size_t{3}, 30000);
    QCOMPARE(dialogs.Seen(), (std::vector<std::string>{"names", "names", "names"}));
    QVERIFY(rig.Calls("confirm").empty());
  }

  // The service has no generation for the production: the request fails for
  // good, and the step says why instead of starting over silently.
  void noGenerationSaysWhy() {
    AppRig rig;
    QueueDone(rig, 42, 1);
    QueueRequest(rig, Request("failed", "This production has no rough cut generation available."));
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QCOMPARE(rig.Text("step"), kAdding);
    QVERIFY(rig.Text("detail").startsWith(
        QStringLiteral("This production has no rough cut generation available. Add camera cards")));
    QVERIFY(rig.Button("makeBtn")->isVisible());
  }

  // The first load fails (no network yet); a later one works: the clips carry
  // on in this run and the status line no longer says Torvan can't be reached.
  void offlineStartResumesWhenTheServiceIsBack() {
    AppRig rig;
    rig.StartTus();
    ScriptUploads(rig);
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    rig.StoreSession();
    rig.Script("state", {{.Status = 503, .Body = R"({"ok": false, "error": "The service is down."})"},
                         {.Body = test::OrderJSON({}).dump()}});
    wui::BoxScript boxes;
    rig.Open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("status"), QStringLiteral("Can't reach Torvan right now: The service is down."),
                              30000);
    QVERIFY(!rig.app->Proc().Running());
    rig.ticks->Release();  // the service is back
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kAdding, 30000);
    QCOMPARE(rig.Text("status"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage, std::string("done"), 120000);
    QCOMPARE(rig.Calls("create_upload").size(), std::size_t{1});
    QVERIFY(boxes.ShownBoxes().empty());
  }

  // No connection at start: the stored order's clips are shown and read and
  // their proxies made, the status line says so in plain words (the
  // transport's own go to the log), nothing is sent; once the service can
  // be reached, the uploads follow by themselves.
  void offlineStartPreparesTheClips() {
    AppRig rig;
    rig.StartTus();
    ScriptUploads(rig);
    QVERIFY(rig.OpenSignedIn());  // an earlier run knew the order
    rig.Shut();
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    wui::BoxScript boxes;
    const std::string nowhere = rig.OpenUnreachable();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("status"), QString::fromUtf8(app::kOfflineStatus), 30000);
    QCOMPARE(rig.Text("step"), QStringLiteral("Waiting for a connection to Torvan"));
    QCOMPARE(rig.Text("detail"), QString::fromUtf8(app::kOfflineDetail));
    QCOMPARE(rig.Text("ref"), QStringLiteral("Order ORD-7Q"));
    QCOMPARE(rig.window->Model().RowCount(), 1);
    QCOMPARE(rig.window->Model().Value(0, 0), std::string("A001.mp4"));
    QVERIFY(rig.Text("meter").startsWith(QStringLiteral("  1 clip(s)")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage, std::string("analysed"), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->Model().Value(0, 3), std::string("Waiting to upload"), 30000);
    QVERIFY(fs::exists(rig.app->Q().Snapshot().at(0).ProxyPath));
    QVERIFY(rig.app->Proc().Running());  // the upload waits for the service
    QVERIFY(rig.Calls("create_upload").empty());

    QVERIFY(rig.Calls("state").size() == 1);  // the earlier run's only

    // The service can be reached again at the next pass (the ticker's wait
    // of the earlier run, cut off when it closed, counts among the waits).
    // Only the ticker, waiting, and the held uploads use the client now.
    QVERIFY(rig.ticks->WaitForWaits(2));
    auto& routes = rig.app->ServiceClient().HTTP.ConnectTo;
    QCOMPARE(routes.front(), nowhere);
    routes.erase(routes.begin());
    rig.ticks->Release();
    rig.ticks->Release();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kAdding, 30000);
    QCOMPARE(rig.Text("status"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage, std::string("done"), 120000);
    QCOMPARE(rig.Calls("create_upload").size(), std::size_t{1});
    QVERIFY(boxes.ShownBoxes().empty());
    rig.Shut();
    const std::string logged = rig.Logged();
    QVERIFY(logged.find("loading the order at start") != std::string::npos);
    QVERIFY(logged.find("Couldn't connect") != std::string::npos);  // the transport's words, kept here
  }

  // A refused token (401) brings the code pane back, and the pane says why;
  // "Checking your code…" shows there too, and Enter meanwhile sends nothing.
  void signedOutSaysWhyWhereItCanBeSeen() {
    AppRig rig;
    rig.StoreSession();
    rig.Script("state", {{.Status = 401, .Body = R"({"ok": false, "error": "That code is no longer valid."})"},
                         {.Body = test::OrderJSON({}).dump()}});
    rig.Script("activate", {Activated({}, true)});
    wui::BoxScript boxes;
    rig.Open();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Widget("codePane")->isVisible(), 30000);
    QVERIFY(!rig.Widget("workPane")->isVisible());
    QVERIFY(!fs::exists(rig.dir.Path() / "session.bin"));
    QLabel* shown = rig.Label("codeStatus");
    QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), 30000);
    QCOMPARE(shown->text(), QStringLiteral("Enter your code again to carry on."));

    EnterCode(rig, true);
    QVERIFY(rig.WaitStalled());
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), QString::fromUtf8("Checking your code\xE2\x80\xA6"));
    QTest::keyClick(rig.window->findChild<QLineEdit*>(QStringLiteral("codeEdit")), Qt::Key_Return);
    QTest::keyClick(rig.window->findChild<QLineEdit*>(QStringLiteral("codeEdit")), Qt::Key_Enter);
    rig.svc.Release();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kAdding, 30000);
    QCOMPARE(rig.Calls("activate").size(), std::size_t{1});
    QVERIFY(!rig.Widget("codePane")->isVisible());
    QCOMPARE(rig.Text("status"), QString());
    QVERIFY(boxes.ShownBoxes().empty());
  }

  // The service refuses the token during an upload: the code pane comes
  // back and says why, as after a refused order load.
  void tokenRefusedWhileUploadingSaysWhy() {
    AppRig rig;
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    rig.Script("create_upload", {{.Status = 401, .Body = R"({"ok": false, "error": "Not signed in."})"}});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QTRY_VERIFY_WITH_TIMEOUT(rig.Widget("codePane")->isVisible(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Label("codeStatus")->isVisible(), 30000);
    QCOMPARE(rig.Text("codeStatus"), QStringLiteral("Enter your code again to carry on."));
    QCOMPARE(rig.app->Q().Snapshot().at(0).Status, std::string("Sign in to continue"));
    QVERIFY(boxes.ShownBoxes().empty());
  }

  // A clip with work left carries on once the code is entered again.
  void clipsResumeAfterTheCodeIsEnteredAgain() {
    AppRig rig;
    rig.StartTus();
    ScriptUploads(rig);
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    wui::BoxScript boxes;
    rig.Open();
    QVERIFY(rig.Widget("codePane")->isVisible());
    EnterCode(rig);
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(0).Stage, std::string("done"), 120000);
    QCOMPARE(rig.Calls("create_upload").size(), std::size_t{1});
    QCOMPARE(rig.Calls("source_meta").size(), std::size_t{1});
  }

  // ---- 2. Another order's clips -----------------------------------------------

  // Clips of an earlier order (another production) stay in the queue as they
  // are: not shown, not counted, and never uploaded with this order's token.
  void onlyTheOrdersClipsAreShownAndSent() {
    AppRig rig;
    rig.StartTus();
    ScriptUploads(rig);
    test::MakeClip(rig.media / "OLD1.mp4", {});
    test::MakeClip(rig.media / "NEW1.mp4", {});
    rig.QueueClip(rig.media / "OLD1.mp4");  // production 42, first in the queue
    rig.QueueClip(rig.media / "NEW1.mp4");
    {
      auto q = LoadQueue(rig.dir.Path());
      q->Update([&] { q->Items[1]->ProductionID = 77; });
      (void)q->Save();
    }
    const Item old = LoadQueue(rig.dir.Path())->Snapshot().at(0);
    rig.SetOrder({.Reference = "ORD-8R", .ProductionID = 77});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Snapshot().at(1).Stage, std::string("done"), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->Proc().Running(), 30000);
    QCOMPARE(rig.app->Q().Snapshot().at(0), old);  // untouched
    auto reservations = rig.Calls("create_upload");
    QCOMPARE(reservations.size(), std::size_t{1});
    QCOMPARE(reservations[0].Param("prod_id"), std::string("77"));
    for (const auto& r : rig.svc.Requests()) QVERIFY2(r.Param("prod_id") != "42", r.Target.c_str());
    QVERIFY(!rig.app->hasPendingUploads());
    QCOMPARE(rig.window->Model().RowCount(), 1);
    QCOMPARE(rig.window->Model().Value(0, 0), std::string("NEW1.mp4"));
    QVERIFY(rig.Text("meter").startsWith(QStringLiteral("  1 clip(s)")));
    QCOMPARE(rig.app->footage().Clips, 1);
  }

  // The brief and the clip limit see only the order's footage.
  void briefAndLimitCountTheOrdersClips() {
    AppRig rig;
    QueueDone(rig, 42, 3);  // an earlier order's
    for (int i = 0; i < 2; ++i) FakeClip(rig.media / "new" / ("N" + std::to_string(i) + ".mp4"));
    rig.SetOrder({.ProductionID = 77, .MaxClips = 2});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    QVERIFY(rig.OpenSignedIn());
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    QVERIFY(dialogs.Seen().empty());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Add your footage first: a camera card, a folder or video files."));
    rig.app->addPaths({(rig.media / "new").string()});
    QVERIFY(rig.WaitAdded());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});  // no clip-limit box
    QCOMPARE(rig.app->Q().Snapshot().size(), std::size_t{5});
    QCOMPARE(rig.window->Model().RowCount(), 2);
  }

  // "Use another code": the next order's result is offered, and "Open the
  // folder" does not open the last order's.
  void anotherCodeStartsAfresh() {
    AppRig rig;
    const std::string zip = test::CraftZip({[] {
      test::CraftEntry e;
      e.Name = "script.pdf";
      e.Data = "%PDF";
      return e;
    }()});
    rig.Script("result", {{.Body = zip, .ContentType = "application/zip"}});
    rig.SetOrder({.Reference = "ORD-7Q", .Status = "complete", .ResultReady = true});
    wui::BoxScript boxes;
    boxes.Answer(QMessageBox::Yes);  // the offer
    wui::ChooserScript choosers;
    choosers.Answer({QString::fromStdString(rig.media.Path().string())});
    app::ShellRecorder shell;
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(Count(boxes, QStringLiteral("Saved")), std::size_t{1}, 30000);
    QVERIFY(rig.Button("openBtn")->isVisible());

    boxes.Answer(QMessageBox::Yes);  // stop using the code
    QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
    QVERIFY(rig.Widget("codePane")->isVisible());
    QVERIFY(!rig.Label("codeStatus")->isVisible());  // the last order's "Saved …" is not shown there
    rig.SetOrder({.Reference = "ORD-8R", .Status = "complete", .ProductionID = 77, .ResultReady = true});
    EnterCode(rig);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("ref"), QStringLiteral("Order ORD-8R"), 30000);
    QVERIFY(rig.Button("saveBtn")->isVisible());
    QVERIFY(!rig.Button("openBtn")->isVisible());
    rig.ticks->Release();  // the next load offers the new order's result
    QTRY_COMPARE_WITH_TIMEOUT(Count(boxes, kOffer), std::size_t{2}, 30000);
  }

  // The names dialog opens by itself once per run for each order.
  void namesAskedAgainForTheNextOrder() {
    AppRig rig;
    rig.SetOrder({.JobStatus = "awaiting_confirmation"});
    wui::BoxScript boxes;
    DialogDriver dialogs;
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Seen().size(), std::size_t{1}, 30000);
    boxes.Answer(QMessageBox::Yes);
    QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
    rig.SetOrder({.ProductionID = 77, .JobStatus = "awaiting_confirmation"});
    EnterCode(rig);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Seen().size(), std::size_t{2}, 30000);
  }

  // Two orders' requests in the queue: the automator follows only the
  // signed-in order's, and asks nothing about the other with its token;
  // under the other order's code, the other way round.
  void eachOrdersRequestIsFollowedOnlyUnderItsCode() {
    AppRig rig;
    QueueDone(rig, 42, 1);
    QueueDone(rig, 77, 1);
    Automation other = Request("running", "Earlier");
    other.ID = "req-77";
    other.ProductionID = 77;
    other.JobID = 9;
    Automation mine = Request("running", "Earlier");
    mine.ID = "req-42";
    mine.JobID = 9;
    QueueRequest(rig, other);  // first in the queue
    QueueRequest(rig, mine);
    rig.SetOrder({.JobStatus = "running"});
    wui::BoxScript boxes;
    auto detailOf = [&](const std::string& id) {
      for (const Automation& a : rig.app->Q().Automations()) {
        if (a.ID == id) return a.Detail;
      }
      return std::string("(gone)");
    };
    // Nothing the service was asked names the production: its id in the
    // query or the body.
    auto asked = [&](int64_t production, std::size_t from) {
      const auto requests = rig.svc.Requests();
      for (std::size_t i = from; i < requests.size(); ++i) {
        const test::Request& r = requests[i];
        if (r.Param("prod_id") == std::to_string(production)) return true;
        const auto body = nlohmann::json::parse(r.Body, nullptr, false);
        if (body.is_object() && body.value("prod_id", int64_t{0}) == production) return true;
      }
      return false;
    };
    const std::string following = "Cutting \xC2\xB7 42%";

    QVERIFY(rig.OpenSignedIn());
    rig.ticks->Release();  // one cycle
    QTRY_COMPARE_WITH_TIMEOUT(detailOf("req-42"), following, 30000);
    QVERIFY(rig.ticks->WaitForWaits(2));  // the pass, with its load, has ended
    QCOMPARE(detailOf("req-77"), std::string("Earlier"));
    QVERIFY(!asked(77, 0));
    QVERIFY(asked(42, 0));

    boxes.Answer(QMessageBox::Yes);  // stop using the code
    QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
    QVERIFY(rig.Widget("codePane")->isVisible());
    rig.SetOrder({.Reference = "ORD-8R", .ProductionID = 77, .JobStatus = "running"});
    const std::size_t switched = rig.svc.Requests().size();
    EnterCode(rig);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("ref"), QStringLiteral("Order ORD-8R"), 30000);
    rig.ticks->Release();
    QTRY_COMPARE_WITH_TIMEOUT(detailOf("req-77"), following, 30000);
    QVERIFY(rig.ticks->WaitForWaits(3));
    QVERIFY(asked(77, switched));
    QVERIFY(!asked(42, switched));
  }

  // An order load of the last code that ends after "Use another code" and
  // the next code's sign-in changes nothing: the window keeps the next
  // order and its clips, and the clips and requests followed stay its own.
  // Both loads: the first one of a start with a stored code, and a later one.
  void lastCodesLateLoadIsDropped() {
    for (const bool atStart : {true, false}) {
      qInfo("%s", atStart ? "the first load" : "a later load");
      AppRig rig;
      QueueDone(rig, 42, 1);
      QueueDone(rig, 77, 2);
      const test::OrderSpec next{.Reference = "ORD-8R", .ProductionID = 77};
      const test::Reply late{.Body = test::OrderJSON({}).dump(), .Stall = true};  // ORD-7Q, production 42
      wui::BoxScript boxes;
      if (atStart) {
        rig.StoreSession();
        rig.Script("state", {late});
        rig.Open();
      } else {
        QVERIFY(rig.OpenSignedIn());
        QTRY_COMPARE_WITH_TIMEOUT(rig.Text("ref"), QStringLiteral("Order ORD-7Q"), 30000);
        rig.Script("state", {late});
        rig.ticks->Release();
      }
      QVERIFY(rig.WaitStalled());

      boxes.Answer(QMessageBox::Yes);  // stop using the code
      QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
      QVERIFY(rig.Widget("codePane")->isVisible());
      rig.SetOrder(next);
      EnterCode(rig);
      QTRY_COMPARE_WITH_TIMEOUT(rig.Text("ref"), QStringLiteral("Order ORD-8R"), 30000);
      QCOMPARE(rig.window->Model().RowCount(), 2);

      rig.svc.Release();  // the last code's reply goes
      // Until the late outcome has been handled: applied (the fault) or dropped.
      const std::string dropped = "an order load begun under an earlier code ended (loaded)";
      QTRY_VERIFY_WITH_TIMEOUT(rig.Text("ref") != QStringLiteral("Order ORD-8R") ||
                                   rig.Logged().find(dropped) != std::string::npos,
                               30000);
      QCOMPARE(rig.Text("ref"), QStringLiteral("Order ORD-8R"));
      QCOMPARE(rig.window->Model().RowCount(), 2);
      QCOMPARE(rig.app->getOrder()->ProductionID, int64_t{77});
      QCOMPARE(rig.app->Proc().Production(), int64_t{77});
      int64_t kept = 0;
      rig.app->Q().Update([&] { kept = rig.app->Q().Settings.Production; });
      QCOMPARE(kept, int64_t{77});
      QVERIFY(rig.Widget("workPane")->isVisible());
      QCOMPARE(rig.Text("status"), QString());
      QCOMPARE(rig.Calls("state").size(), std::size_t{atStart ? 1u : 2u});
      QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});  // the question "Use another code" asks
    }
  }

  // A start's first load that the service refuses after "Use another code"
  // says nothing in the code pane (it was about the code given up), and the
  // next code signs in as usual.
  void lastCodesLateSignOutSaysNothing() {
    AppRig rig;
    rig.StoreSession();
    rig.Script("state", {{.Status = 401, .Body = R"({"ok": false, "error": "That code is no longer valid."})",
                          .Stall = true}});
    wui::BoxScript boxes;
    rig.Open();
    QVERIFY(rig.WaitStalled());
    boxes.Answer(QMessageBox::Yes);  // stop using the code
    QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
    QVERIFY(rig.Widget("codePane")->isVisible());

    rig.svc.Release();
    const std::string dropped = "an order load begun under an earlier code ended (failed)";
    QTRY_VERIFY_WITH_TIMEOUT(
        !rig.Text("codeStatus").isEmpty() || rig.Logged().find(dropped) != std::string::npos, 30000);
    QCOMPARE(rig.Text("codeStatus"), QString());
    QVERIFY(!rig.Label("codeStatus")->isVisible());

    rig.SetOrder({.Reference = "ORD-8R", .ProductionID = 77});
    EnterCode(rig);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("ref"), QStringLiteral("Order ORD-8R"), 30000);
    QVERIFY(rig.Widget("workPane")->isVisible());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
  }

  // ---- 3. Nothing half-done ---------------------------------------------------

  // After a restart the first load and the automator's cycle both see the
  // result ready: it is offered once, and saved once.
  void saveOfferedOncePerRun() {
    AppRig rig;
    QueueDone(rig, 42, 1);
    Automation running = Request("running", "Cutting");
    running.JobID = 9;
    QueueRequest(rig, running);
    rig.SetOrder({.Status = "complete", .ResultReady = true, .JobStatus = "complete"});
    rig.Script("result", {{.Body = test::CraftZip({[] {
                             test::CraftEntry e;
                             e.Name = "script.pdf";
                             e.Data = "%PDF";
                             return e;
                           }()}),
                           .ContentType = "application/zip"}});
    wui::BoxScript boxes;
    boxes.Answer(QMessageBox::Yes);
    boxes.Answer(QMessageBox::Ok);  // "Saved"
    boxes.Answer(QMessageBox::Yes);  // a second offer, if one came
    wui::ChooserScript choosers;
    choosers.Answer({QString::fromStdString((rig.media / "first").string())});
    choosers.Answer({QString::fromStdString((rig.media / "second").string())});
    fs::create_directories(rig.media / "first");
    fs::create_directories(rig.media / "second");
    app::ShellRecorder shell;
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(Count(boxes, QStringLiteral("Saved")), std::size_t{1}, 30000);
    rig.ticks->Release();  // the cycle sees the job complete and reports it done
    QTRY_COMPARE_WITH_TIMEOUT(rig.app->Q().Automations().at(0).Status, std::string("done"), 30000);
    QVERIFY(rig.ticks->WaitForWaits(2));  // the pass, with its load, has ended
    for (int i = 0; i < 5; ++i) QCoreApplication::sendPostedEvents();
    QCOMPARE(Count(boxes, kOffer), std::size_t{1});
    QCOMPARE(choosers.AskedChoosers().size(), std::size_t{1});
    QCOMPARE(rig.Calls("result").size(), std::size_t{1});
  }

  // Closing while a folder is read asks; on Yes the reading stops, and the
  // next start names the folder to add again.
  void closeWhileReading() {
    AppRig rig;
    for (int i = 0; i < 120; ++i) FakeClip(rig.media / "big" / ("L" + std::to_string(100 + i) + ".mp4"), 256 * 1024);
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    const fs::path unread = app::Controller::UnreadFile(rig.dir.Path());
    rig.app->addPaths({(rig.media / "big").string()});
    QVERIFY(rig.app->Adding());
    QVERIFY(fs::exists(unread));
    // The outcome of an add reaches the window through its events, and none
    // run here: the add is still under way for the window at each close.
    boxes.Answer(QMessageBox::No);
    QVERIFY(!rig.CloseWindow());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Your footage is still being read. Close anyway? The clips read so far are kept, and the "
                            "next time you open Torvan Dedud Cut it says which folders to add again."));
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Question);
    boxes.Answer(QMessageBox::Yes);
    QVERIFY(rig.CloseWindow());
    rig.Shut();
    QVERIFY(fs::exists(unread));

    rig.Open();
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{3});
    QVERIFY(boxes.ShownBoxes()[2].Icon == wui::BoxIcon::Information);
    QVERIFY2(boxes.ShownBoxes()[2].Text.contains(QString::fromStdString((rig.media / "big").string())),
             qPrintable(boxes.ShownBoxes()[2].Text));
    QVERIFY(!fs::exists(unread));  // said once
    rig.Shut();
    rig.Open();
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{3});
  }

  // An add read to its end leaves nothing to name; meanwhile the make button
  // waits for it.
  void makeWaitsForTheAdd() {
    AppRig rig;
    for (int i = 0; i < 40; ++i) FakeClip(rig.media / "big" / ("L" + std::to_string(100 + i) + ".mp4"));
    wui::BoxScript boxes;
    DialogDriver dialogs;
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(rig.Button("makeBtn")->isEnabled());
    rig.app->addPaths({(rig.media / "big").string()});
    QVERIFY(rig.Button("makeBtn")->isVisible());
    QVERIFY(!rig.Button("makeBtn")->isEnabled());
    rig.app->makeDedudCut();  // as a click that got through would
    QVERIFY(dialogs.Seen().empty());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Your footage is still being read. Describe your film once every clip is in the list."));
    QVERIFY(rig.WaitAdded());
    QVERIFY(rig.Button("makeBtn")->isEnabled());
    QVERIFY(!fs::exists(app::Controller::UnreadFile(rig.dir.Path())));
    QCOMPARE(rig.app->Q().Snapshot().size(), std::size_t{40});
  }

  // "Use another code" waits for an add too: the clips being read go to the
  // order they were added under, and the add's outcome is told under it.
  void changeCodeWaitsForTheAdd() {
    AppRig rig;
    for (int i = 0; i < 40; ++i) FakeClip(rig.media / "big" / ("L" + std::to_string(100 + i) + ".mp4"));
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(rig.Button("changeBtn")->isEnabled());
    rig.app->addPaths({(rig.media / "big").string()});
    QVERIFY(rig.Button("changeBtn")->isVisible());
    QVERIFY(!rig.Button("changeBtn")->isEnabled());
    boxes.Answer(QMessageBox::Yes);  // were the question asked, stop using the code
    rig.app->forget();               // as a click that got through would
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Your footage is still being read. Use another code once every clip is in the list."));
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Information);
    QVERIFY(rig.Widget("workPane")->isVisible());
    QVERIFY(rig.WaitAdded());
    QVERIFY(rig.Button("changeBtn")->isEnabled());
    QCOMPARE(rig.Text("ref"), QStringLiteral("Order ORD-7Q"));
    QVERIFY2(rig.Text("status").startsWith(QStringLiteral("40 clip(s) added.")), qPrintable(rig.Text("status")));
    QCOMPARE(rig.app->Q().Snapshot().size(), std::size_t{40});
  }

  // Closing while the result downloads asks too.
  void closeWhileSaving() {
    AppRig rig;
    wui::BoxScript boxes;
    wui::ChooserScript choosers;
    QVERIFY(rig.OpenSavingStalled(choosers, "x"));
    boxes.Answer(QMessageBox::No);
    QVERIFY(!rig.CloseWindow());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Your rough cut is still being saved. Close anyway? Nothing half-saved is left behind; "
                            "save it again the next time you open Torvan Dedud Cut."));
    boxes.Answer(QMessageBox::Yes);
    QVERIFY(rig.CloseWindow());
    rig.svc.Release();
  }

  // A queue that can't be saved (the disk is full) is said once, not again
  // with every change, and again only after a save has worked meanwhile.
  void queueSaveErrorToldOnce() {
    AppRig rig;
    for (const char* folder : {"a", "b", "c", "d"}) FakeClip(rig.media / folder / (std::string(folder) + ".mp4"));
    const fs::path blocker = rig.dir.Path() / "queue.json.tmp";
    fs::create_directories(blocker);  // no file can be written there
    rig.SetOrder({.Status = "failed"});  // footage may be added; nothing starts by itself
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    const QString said = QStringLiteral("Your list of clips could not be saved: ");
    auto told = [&] {
      std::size_t n = 0;
      for (const auto& b : boxes.ShownBoxes()) n += b.Text.startsWith(said);
      return n;
    };
    rig.app->addPaths({(rig.media / "a").string()});
    QVERIFY(rig.WaitAdded());
    QTRY_COMPARE_WITH_TIMEOUT(told(), std::size_t{1}, 30000);
    QVERIFY(boxes.ShownBoxes().back().Icon == wui::BoxIcon::Warning);
    rig.app->addPaths({(rig.media / "b").string()});
    QVERIFY(rig.WaitAdded());
    fs::remove_all(blocker);
    rig.app->addPaths({(rig.media / "c").string()});
    QVERIFY(rig.WaitAdded());
    QCOMPARE(told(), std::size_t{1});
    QCOMPARE(LoadQueue(rig.dir.Path())->Snapshot().size(), std::size_t{3});
    fs::create_directories(blocker);
    rig.app->addPaths({(rig.media / "d").string()});
    QVERIFY(rig.WaitAdded());
    QTRY_COMPARE_WITH_TIMEOUT(told(), std::size_t{2}, 30000);
  }

  // ---- 5. What the tests look at ----------------------------------------------

  // "Save to a Torvan account…": Cancel asks the service nothing; OK asks once,
  // and the button can be used again after the answer.
  void accountLink() {
    AppRig rig;
    rig.SetOrder({.Status = "complete"});
    rig.Script("claim_link", {{.Body = R"({"ok": true, "email_hint": "s***@example.com"})"},
                              {.Status = 429, .Body = R"({"ok": false, "error": "Try again in a minute."})"}});
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QPushButton* claim = rig.Button("claimBtn");
    QVERIFY(claim->isVisible());

    boxes.Answer(QMessageBox::Cancel);
    QTest::mouseClick(claim, Qt::LeftButton);
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Save to a Torvan account"));
    QVERIFY(claim->isEnabled());

    boxes.Answer(QMessageBox::Ok);
    QTest::mouseClick(claim, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{3}, 30000);
    QCOMPARE(boxes.ShownBoxes()[2].Title, QStringLiteral("Check your email"));
    QCOMPARE(boxes.ShownBoxes()[2].Text,
             QStringLiteral("We've sent the link to s***@example.com. It works once; open it on any computer or "
                            "phone."));
    QVERIFY(claim->isEnabled());
    QCOMPARE(rig.Calls("claim_link").size(), std::size_t{1});  // the cancelled one sent nothing

    boxes.Answer(QMessageBox::Ok);
    QTest::mouseClick(claim, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{5}, 30000);
    QCOMPARE(boxes.ShownBoxes()[4].Text, QStringLiteral("Try again in a minute."));
    QVERIFY(claim->isEnabled());
    QCOMPARE(rig.Calls("claim_link").size(), std::size_t{2});
  }

  // Outside text (file and folder names, the service's texts) shows as it
  // stands in the window's labels and the clip table's tool tips.
  void outsideTextShownAsItStands() {
    AppRig rig;
    const std::string markup = kMarkup.toStdString();
    {
      auto q = LoadQueue(rig.dir.Path());
      auto it = std::make_shared<Item>();
      it->ID = std::string(40, 'd');
      it->ProductionID = 42;
      it->Path = "/media/card/" + markup + ".MP4";
      it->CardLabel = markup;
      it->Stage = "failed";
      it->Status = "Failed";
      it->Error = markup;
      q->Update([&] { q->Items.push_back(it); });
      (void)q->Save();
    }
    Automation refused = Request("failed", markup);
    refused.Retryable = true;  // footage may still be added
    QueueRequest(rig, refused);
    const fs::path folder = rig.media / "<b>notes";  // a folder name holds no slash
    fs::create_directories(folder);
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    for (const char* name : {"step", "detail", "status", "codeStatus", "meter", "speed", "ref"}) {
      QCOMPARE(rig.Label(name)->textFormat(), Qt::PlainText);
    }
    QLabel* detail = rig.Label("detail");
    QCOMPARE(Rendered(detail->text(), detail->textFormat()), kMarkup + QStringLiteral("."));
    rig.app->addPaths({folder.string()});
    QVERIFY(rig.WaitAdded());
    QLabel* status = rig.Label("status");
    QCOMPARE(Rendered(status->text(), status->textFormat()), QStringLiteral("No video files found in <b>notes"));
    const auto& model = rig.window->Model();
    for (int column = 0; column < 4; ++column) {
      const QString tip = model.data(model.index(0, column), Qt::ToolTipRole).toString();
      QVERIFY2(Rendered(tip, Qt::AutoText) == QString::fromStdString(model.Value(0, column)), qPrintable(tip));
    }
    QVERIFY(Rendered(model.data(model.index(0, 3), Qt::ToolTipRole).toString(), Qt::AutoText).endsWith(kMarkup));
  }

  // The window calls the user back only when they are not looking at it.
  void callBackOnlyWhenNotLooking() {
    AppRig rig;
    rig.StoreSession();
    rig.SetOrder({.Status = "complete", .ResultReady = true});
    rig.Script("state", {{.Body = test::OrderJSON({.Status = "complete", .ResultReady = true}).dump(), .Stall = true}});
    wui::BoxScript boxes;
    rig.Open();
    rig.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
    QVERIFY(rig.WaitStalled());
    rig.svc.Release();  // the result is ready while the user looks at the window
    QTRY_COMPARE_WITH_TIMEOUT(Count(boxes, kOffer), std::size_t{1}, 30000);
    QVERIFY(rig.window->CalledBack().empty());

    QWidget elsewhere;  // the user turns to another window
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    DialogDriver dialogs;
    Automation names;
    names.ProductionID = 42;
    names.JobID = 9;
    rig.app->askConfirm(names, Discovery{});
    QCOMPARE(rig.window->CalledBack(), std::vector<std::string>{"Check the names Torvan found in your footage."});
  }
};

QTEST_MAIN(OffPathTest)
#include "offpath_test.moc"
