// Start-up, the order code and "Use another code", driven through the real
// window and controller against the stand-in service.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/app_rig.h"
#include "app/shell.h"
#include "core/store/site.h"
#include "support/clips.h"
#include "support/proxy.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;

namespace {

// The \x escapes spell the curly apostrophe in UTF-8, so the text has to go through fromUtf8. The
// letter after them is no hex digit, which is what ends the last escape.
const QString kCodeBox = QString::fromUtf8(
    "That code doesn\xE2\x80\x99t look right. It has 20 letters and numbers, like ABCDE-FGHJK-LMNPQ-RSTUV.");
// The space after \x94 must stay: "A" is a hex digit and would otherwise be read as part of the
// escape.
const QString kAdding = QString::fromUtf8("Step 1 of 4 \xE2\x80\x94 Add your footage");
const QString kChecking = QString::fromUtf8("Checking your code\xE2\x80\xA6");

// Looks only at whether the file exists, not at what is in it, so it tells a stored sign-in from
// none.
bool SessionStored(const AppRig& rig) { return std::filesystem::exists(rig.dir.Path() / "session.bin"); }

// Submits the code either with Return in the edit or with the Start button, so the tests can check
// that both lead to the same sign-in.
void Enter(AppRig& rig, const QString& code, bool viaEnter) {
  auto* edit = rig.window->findChild<QLineEdit*>(QStringLiteral("codeEdit"));
  edit->setText(code);
  if (viaEnter) {
    QTest::keyClick(edit, Qt::Key_Return);
  } else {
    QTest::mouseClick(rig.Button("codeBtn"), Qt::LeftButton);
  }
}

}  // namespace

class SignInTest : public QObject {
  Q_OBJECT

 private slots:
  void startsSignedOutAndQuiet() {
    AppRig rig;
    wui::BoxScript boxes;
    rig.Open();
    QVERIFY(rig.Widget("codePane")->isVisible());
    QVERIFY(!rig.Widget("workPane")->isVisible());
    QVERIFY(!rig.Button("changeBtn")->isVisible());
    QCOMPARE(rig.Text("ref"), QString());
    QCOMPARE(rig.Text("step"), QStringLiteral("Enter your rough-cut code"));
    // The ticker's first pass comes a whole period after start; a pass while
    // signed out asks nothing of the service.
    QVERIFY(rig.ticks->WaitForWaits(1));
    // The first wait is already the full period of 8000 ms. The test ends it with Release instead
    // of letting the time pass.
    QCOMPARE(rig.ticks->Waits().front(), std::chrono::milliseconds(8000));
    rig.ticks->Release();
    // The second wait begins only when the pass in between is over, so the request count below
    // covers that pass.
    QVERIFY(rig.ticks->WaitForWaits(2));
    // Delivers whatever the pass posted to the window's thread before the checks look for requests
    // and boxes.
    QCoreApplication::processEvents();
    QCOMPARE(rig.svc.RequestCount(), std::size_t{0});
    QVERIFY(boxes.ShownBoxes().empty());
  }

  void site_data() {
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("want");
    const QString fallback = QString::fromStdString(kDefaultSite);
    // Both trailing slashes are dropped and the bare origin is kept. In the rows below, a
    // different scheme or host, a port or a path makes the app fall back to the built-in site.
    QTest::newRow("allowed, trailing slashes") << "https://api.torvan.com//" << "https://api.torvan.com";
    QTest::newRow("plain http") << "http://api.torvan.com" << fallback;
    QTest::newRow("another host") << "https://api.example.com" << fallback;
    QTest::newRow("with a port") << "https://api.torvan.com:8443" << fallback;
    QTest::newRow("with a path") << "https://api.torvan.com/x" << fallback;
    QTest::newRow("empty") << "" << fallback;
  }
  void site() {
    QFETCH(QString, env);
    QFETCH(QString, want);
    AppRig rig;
    rig.site.reset();  // puts back what was there before the next one takes over
    // A plain assignment would build the new variable first, and the old one's destructor would
    // then put the earlier value back over it.
    rig.site = std::make_unique<test::ScopedEnv>("TORVAN_SITE", env.toStdString());
    wui::BoxScript boxes;
    rig.Open();
    QCOMPARE(QString::fromStdString(rig.app->ServiceClient().Site), want);
    QVERIFY(rig.CloseWindow());
    // Read from disk after the window has closed: the site settled on is saved, not the raw text
    // of the variable.
    QCOMPARE(QString::fromStdString(LoadQueue(rig.dir.Path())->Settings.Site), want);
    QVERIFY(boxes.ShownBoxes().empty());
  }

  void badCodeStaysLocal_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("viaEnter");
    // Three groups of five and one of four make 19 symbols, one too few.
    QTest::newRow("19 symbols, Start") << "ABCDE-FGHJK-LMNPQ-RSTU" << false;
    // Twenty characters besides the spaces, but the 0 does not count, which leaves 19. The small
    // letters and spaces are not what makes this code wrong.
    QTest::newRow("19 symbols, Enter") << "abcde fghjk lmnpq rst0u" << true;  // 0 is not a symbol
    QTest::newRow("empty, Enter") << "" << true;
  }
  void badCodeStaysLocal() {
    QFETCH(QString, code);
    QFETCH(bool, viaEnter);
    AppRig rig;
    wui::BoxScript boxes;
    rig.Open();
    Enter(rig, code, viaEnter);
    // The box is there without any waiting, because the code is judged on this computer.
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Your code"));
    QCOMPARE(boxes.ShownBoxes()[0].Text, kCodeBox);
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Information);
    QVERIFY(rig.Button("codeBtn")->isEnabled());  // no sign-in under way
    QCOMPARE(rig.Text("status"), QString());
    // Shutting down before counting means that a request from a late task would still show up in
    // the count.
    rig.Shut();  // waits for any task
    QCOMPARE(rig.svc.RequestCount(), std::size_t{0});
  }

  void acceptedCode_data() {
    QTest::addColumn<bool>("viaEnter");
    QTest::newRow("Start") << false;
    QTest::newRow("Enter") << true;
  }
  void acceptedCode() {
    QFETCH(bool, viaEnter);
    AppRig rig;
    wui::BoxScript boxes;
    rig.Open();
    Enter(rig, QString::fromLatin1(test::kGoodCode), viaEnter);
    // Checked without waiting: the message and the disabled button must be in place as soon as the
    // code is submitted, so that it cannot be sent twice.
    QCOMPARE(rig.Text("status"), kChecking);
    QVERIFY(rig.Label("codeStatus")->isVisible());  // where the user looks
    QCOMPARE(rig.Text("codeStatus"), kChecking);
    QVERIFY(!rig.Button("codeBtn")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kAdding, 30000);
    QVERIFY(!rig.Widget("codePane")->isVisible());
    QVERIFY(rig.Widget("workPane")->isVisible());
    QVERIFY(rig.Button("changeBtn")->isVisible());
    QCOMPARE(rig.Text("ref"), QStringLiteral("Order ORD-7Q"));
    QCOMPARE(rig.Text("status"), QString());
    QCOMPARE(rig.Text("codeStatus"), QString());
    // An accepted code is cleared from the edit, while a refused one stays there to be corrected,
    // as refusedCode checks.
    QCOMPARE(rig.window->findChild<QLineEdit*>(QStringLiteral("codeEdit"))->text(), QString());
    QVERIFY(rig.Button("codeBtn")->isEnabled());
    QVERIFY(SessionStored(rig));
    auto calls = rig.Calls("activate");
    QCOMPARE(calls.size(), std::size_t{1});
    // The service gets the twenty symbols in capitals with no dashes between them.
    QCOMPARE(QString::fromStdString(nlohmann::json::parse(calls[0].Body).at("code").get<std::string>()),
             QStringLiteral("ABCDEFGHJKLMNPQRSTUV"));
    QVERIFY(boxes.ShownBoxes().empty());
  }

  void aProxyThatRefusesIsNamedInTheBoxAndTheStatusLine() {
    test::TinyProxy login(test::TinyProxyOptions{.RequireLogin = true});
    // Set before the rig is built, so the app starts with the proxy in its environment. The
    // variable goes back only after the rig is gone, as locals are destroyed in reverse order.
    test::ProxyEnv env({{"HTTPS_PROXY", login.Address()}});
    AppRig rig;
    wui::BoxScript boxes;
    rig.Open();
    Enter(rig, QString::fromLatin1(test::kGoodCode), false);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{1}, 30000);
    // The shared part starts in the middle of a word because the box says "the company" and the
    // status line "The company". Each check below adds its own beginning, and the status line also
    // ends in a full stop. The %1 takes the proxy's port.
    const QString plain = QString::fromUtf8("ompany proxy 127.0.0.1:%1 refused Torvan Dedud Cut: it asked for a "
                                            "sign-in that your own account did not satisfy (HTTP 407) \xE2\x80\x94 "
                                            "ask your IT department to let the app through")
                              .arg(login.Port());
    QCOMPARE(boxes.ShownBoxes()[0].Text, QStringLiteral("could not reach Torvan: the c") + plain);
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Warning);
    QCOMPARE(rig.Text("status"), QStringLiteral("The c") + plain + QStringLiteral("."));
    // The proxy turned the connection away, so nothing may have reached the service and no session
    // may be stored.
    QCOMPARE(rig.svc.RequestCount(), std::size_t{0});
    QVERIFY(!SessionStored(rig));
  }

  void refusedCode() {
    AppRig rig;
    // The refusal comes with HTTP 200 and is found only in the body's "ok" field, so a good status
    // alone must not count as signed in.
    rig.Script("activate", {{.Status = 200, .Body = R"({"ok": false, "error": "That code has been used up."})"}});
    wui::BoxScript boxes;
    rig.Open();
    Enter(rig, QString::fromLatin1(test::kGoodCode), false);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{1}, 30000);
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Your code"));
    QVERIFY(boxes.ShownBoxes()[0].Text.contains(QStringLiteral("That code has been used up.")));
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Warning);
    // The code stays in the edit, so the user can correct it without typing it all again.
    QCOMPARE(rig.window->findChild<QLineEdit*>(QStringLiteral("codeEdit"))->text(), QString::fromLatin1(test::kGoodCode));
    QCOMPARE(rig.Text("status"), QString());
    QVERIFY(rig.Button("codeBtn")->isEnabled());
    QVERIFY(rig.Widget("codePane")->isVisible());
    QVERIFY(!SessionStored(rig));
  }

  // A stored session: "Checking your code…" at once, the first load without
  // waiting for the ticker, and a clip left half-way carries on.
  void storedSessionLoadsAtOnceAndResumes() {
    AppRig rig;
    rig.StartTus();
    rig.Accept("mark_uploaded");
    rig.Accept("source_meta");
    // A real clip file is made before it is queued, because the app is going to upload its
    // contents.
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    rig.StoreSession();
    wui::BoxScript boxes;
    rig.Open();
    // Checked right after opening: the work pane shows at once, with the checking text standing in
    // until the order has loaded.
    QCOMPARE(rig.Text("step"), kChecking);
    QCOMPARE(rig.Text("detail"), QString());
    QVERIFY(rig.Widget("workPane")->isVisible());
    QVERIFY(!rig.Widget("codePane")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kAdding, 30000);
    // One load only: start-up must not ask for the order twice.
    QCOMPARE(rig.Calls("state").size(), std::size_t{1});
    // The count may be 0 or 1, depending on whether the ticker's thread has reached its first wait
    // yet. Two would mean that a pass had run.
    QVERIFY(rig.ticks->Waits().size() <= 1);  // no pass of the ticker yet
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(rig.app->Q().Snapshot().at(0).Stage), QStringLiteral("done"),
                              120000);
    // Row 0, column 3 holds the clip's status text. It gets its own wait because the table may
    // catch up a little after the queue.
    QTRY_COMPARE_WITH_TIMEOUT(rig.window->Model().Value(0, 3), std::string("In Torvan"), 30000);
    QVERIFY(boxes.ShownBoxes().empty());
  }

  void anotherCodeWhileUploading() {
    AppRig rig;
    test::MakeClip(rig.media / "A001.mp4", {});
    rig.QueueClip(rig.media / "A001.mp4");
    rig.StoreSession();
    // Holds the upload at its very first request, so it is surely still running when the button is
    // pressed.
    rig.Script("create_upload", {{.Stall = true}});
    wui::BoxScript boxes;
    rig.Open();
    QVERIFY(rig.WaitStalled());
    QVERIFY(rig.app->Proc().Running());
    QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    // The box only informs and asks nothing: while uploads run, the session, the order and the
    // work pane must all stay as they are.
    QCOMPARE(boxes.ShownBoxes()[0].Text,
             QStringLiteral("Wait for the uploads to finish, or close and reopen the app, before using another code."));
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Information);
    QVERIFY(SessionStored(rig));
    QVERIFY(rig.Widget("workPane")->isVisible());
    QVERIFY(rig.app->getOrder() != nullptr);
    // Lets the held request go, so that the upload does not hang while the rig is taken down.
    rig.svc.Release();
  }

  void anotherCodeWhenIdle() {
    AppRig rig;
    rig.StoreSession();
    wui::BoxScript boxes;
    rig.Open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kAdding, 30000);
    const QString question = QString::fromUtf8(
        "Stop using this code on this computer? You can enter it again later \xE2\x80\x94 your rough cut stays "
        "with the code.");

    // "No" comes first, on the same window, to show that the question alone changes nothing. The
    // box count runs on, so the second press makes it two.
    boxes.Answer(QMessageBox::No);
    QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.ShownBoxes()[0].Text, question);
    QVERIFY(boxes.ShownBoxes()[0].Icon == wui::BoxIcon::Question);
    QVERIFY(SessionStored(rig));
    QVERIFY(rig.Widget("workPane")->isVisible());

    boxes.Answer(QMessageBox::Yes);
    QTest::mouseClick(rig.Button("changeBtn"), Qt::LeftButton);
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{2});
    // "Yes" removes the stored session as well as the order in memory; if the file stayed, the
    // next start would sign in again.
    QVERIFY(!SessionStored(rig));
    QVERIFY(rig.Widget("codePane")->isVisible());
    QVERIFY(!rig.Widget("workPane")->isVisible());
    QCOMPARE(rig.Text("ref"), QString());
    QVERIFY(rig.app->getOrder() == nullptr);

    QVERIFY(rig.CloseWindow());
    rig.Shut();
    // Counted after the app has shut down, so no late request from the first run is blamed on the
    // second.
    const std::size_t before = rig.svc.RequestCount();
    rig.Open();
    QVERIFY(rig.Widget("codePane")->isVisible());
    // With the session file gone, the second run has no tokens, shows the code pane and sends
    // nothing.
    QVERIFY(rig.app->ServiceClient().Tokens() == nullptr);
    rig.Shut();
    QCOMPARE(rig.svc.RequestCount(), before);
  }

  // The job waits for the names and this computer holds no request for it:
  // the names dialog opens by itself, once per run.
  void namesDialogOncePerRun() {
    AppRig rig;
    rig.SetOrder({.JobStatus = "awaiting_confirmation"});
    rig.StoreSession();
    int dialogs = 0;
    // The timer also fires inside a dialog's own event loop, which is how it can close a modal
    // window while the test is blocked. Each window closed counts as one dialog.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        ++dialogs;
        w->close();
      }
    });
    closer.start(5);
    rig.Open();
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), QString::fromUtf8("Step 3 of 4 \xE2\x80\x94 Check the names"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs, 1, 30000);
    for (std::size_t pass = 1; pass <= 2; ++pass) {  // later loads in the same run
      rig.ticks->Release();
      // One release leads to one pass and then to the next wait, so pass 1 ends at wait 2 and pass
      // 2 at wait 3.
      QVERIFY(rig.ticks->WaitForWaits(pass + 1));  // the pass has handed its order over
      // Delivers the order that the pass posted to the window. It is done several times because
      // handling one event can post another, and a second dialog would have to open here.
      for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    }
    // One load at start and one for each of the two passes make three, so the later loads did
    // happen and still opened no dialog.
    QCOMPARE(rig.Calls("state").size(), std::size_t{3});
    QCOMPARE(dialogs, 1);
    QVERIFY(!rig.Button("makeBtn")->isVisible());
    QVERIFY(!rig.Button("saveBtn")->isVisible());
    QVERIFY(!rig.Button("reportBtn")->isVisible());
  }

  void pageButtonsUseTheBuiltInOrigin() {
    AppRig rig;  // TORVAN_SITE names the stand-in service
    app::ShellRecorder shell;
    rig.Open();
    QTest::mouseClick(rig.Button("buyBtn"), Qt::LeftButton);
    QTest::mouseClick(rig.Button("lostBtn"), Qt::LeftButton);
    // The addresses are built from the built-in site even though the environment names another
    // one, and they come in the order of the clicks.
    QCOMPARE(shell.Urls, (std::vector<std::string>{kDefaultSite + "/dedud-cut/", kDefaultSite + "/dedud-cut/resend.php"}));
  }

  void openUrlRefusesAnythingButHttps() {
    app::ShellRecorder shell;
    for (const char* url : {"http://www.torvan.com/dedud-cut/", "HTTPS://www.torvan.com/", "https:/", "file:///etc/passwd", ""}) {
      Error err = app::OpenURL(url);
      QCOMPARE(QString::fromStdString(err.Message()), QStringLiteral("refusing to open a non-HTTPS address"));
    }
    // The refused addresses must not reach the shell at all; the accepted one below is the first
    // to be recorded.
    QVERIFY(shell.Urls.empty());
    QVERIFY(app::OpenURL("https://www.torvan.com/dedud-cut/").Ok());
    QCOMPARE(shell.Urls.size(), std::size_t{1});
  }

  void everyControlIsNamedAndInOrder() {
    AppRig rig;
    rig.Open();
    // Covers hidden children too, so the buttons of the work pane are checked although the window
    // is signed out.
    for (QWidget* w : rig.window->findChildren<QWidget*>()) {
      if (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) || w->objectName() == "table") {
        QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
      }
    }
    QCOMPARE(rig.Widget("codeEdit")->accessibleName(), QStringLiteral("Order code"));
    QCOMPARE(rig.Widget("table")->accessibleName(), QStringLiteral("Clips"));
    QCOMPARE(rig.Button("codeBtn")->accessibleName(), QStringLiteral("Start"));
    // Tab from the code edit walks down the code pane.
    QWidget* w = rig.Widget("codeEdit");
    QStringList walk;
    for (int i = 0; i < 4; ++i) {
      walk << w->objectName();
      // The focus chain is a ring of all the window's widgets, labels and hidden panes included.
      // Skipping those that take no focus or are not visible leaves the stops the Tab key would
      // make.
      w = w->nextInFocusChain();
      while (w->focusPolicy() == Qt::NoFocus || !w->isVisible()) w = w->nextInFocusChain();
    }
    QCOMPARE(walk, (QStringList{"codeEdit", "codeBtn", "buyBtn", "lostBtn"}));
  }
};

QTEST_MAIN(SignInTest)
#include "signin_test.moc"
