// The demo through the real window, as a person tries it: the code, a folder
// of clips made with FFmpeg, the brief, the names, the saved rough cut; a
// wrong code; a restart while uploading; a rough cut that fails and is
// reported. With TORVAN_PICTURES set to a folder, the journey and the failed
// cut also save the window at each step there (scripts/demo-pictures).
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/controller.h"
#include "app/dialog_driver.h"
#include "app/main_window.h"
#include "app/result_paths.h"
#include "app/shell.h"
#include "core/base/paths.h"
#include "core/store/queue.h"
#include "demo/demo.h"
#include "demo/timeline_files.h"
#include "support/clips.h"
#include "support/login_manager.h"
#include "support/temp_dir.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
using test::DialogDriver;
namespace fs = std::filesystem;

namespace {

constexpr int kLong = 60000;  // bound on any one wait; the demo runs at a fiftieth of its pace

const QString kReady = QString::fromUtf8("Step 4 of 4 \xE2\x80\x94 Your rough cut is ready");

// The demo service, a data folder and a card of three clips; the app is
// opened and closed on them as often as a test likes.
struct DemoApp {
  explicit DemoApp(DemoOptions options = {}) {
    options.Pace = 0.02;
    options.ClipProcessingSeconds = 1;
    auto started = StartDemo(std::move(options));
    if (!started) qFatal("the demo did not start: %s", started.Err().Message().c_str());
    demo = std::move(*started);
    fs::create_directories(card / "DCIM");
    for (int i = 1; i <= 3; ++i) {
      test::ClipSpec spec;
      spec.Shots = {5.2, 7.8};  // three of them make enough for a one-minute film
      spec.Timecode = "10:00:0" + std::to_string(i) + ":00";
      const fs::path file = card / "DCIM" / ("C000" + std::to_string(i) + ".MP4");
      test::MakeClip(file, spec);
      clips.push_back(PathText(file));
    }
  }
  ~DemoApp() { Shut(); }

  void Open() {
    app::ControllerOptions options;
    options.Dir = dir.Path();
    options.HTTP = demo->Settings();
    options.MediaTools = Tools{test::FFmpegPath().string(), test::FFprobePath().string()};
    options.TickPeriod = std::chrono::milliseconds(150);
    options.DemoCode = std::string(kDemoCode);
    app = std::make_unique<app::Controller>(options);
    window = std::make_unique<app::MainWindow>(*app);
    window->resize(980, 700);
    window->show();
    app->Start();
  }
  void Shut() {
    window.reset();
    app.reset();
  }

  QPushButton* Button(const char* name) const { return window->findChild<QPushButton*>(QString::fromLatin1(name)); }
  QWidget* Widget(const char* name) const { return window->findChild<QWidget*>(QString::fromLatin1(name)); }
  QString Text(const char* name) const {
    auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
  }

  void EnterCode(const QString& code) {
    window->findChild<QLineEdit*>(QStringLiteral("codeEdit"))->setText(code);
    QTest::mouseClick(Button("codeBtn"), Qt::LeftButton);
  }
  bool SignedIn() const { return QTest::qWaitFor([&] { return app->getOrder() != nullptr; }, kLong); }

  void DropCard() {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(card.string()))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
  }

  // The clips of the queue, by stage.
  std::multiset<std::string> Stages() const {
    std::multiset<std::string> out;
    for (const Item& it : app->Q().Snapshot()) out.insert(it.Stage);
    return out;
  }
  bool AllDone() const {
    return QTest::qWaitFor([&] { return Stages() == std::multiset<std::string>{"done", "done", "done"}; }, kLong);
  }

  // Saves the window (and `dialog`, when given) as `name`.png in the
  // TORVAN_PICTURES folder, when that is set.
  static void Picture(QWidget* widget, const char* name) {
    const char* folder = std::getenv("TORVAN_PICTURES");
    if (!folder || !*folder) return;
    QCoreApplication::processEvents();
    widget->grab().save(QString::fromLocal8Bit(folder) + "/" + QString::fromLatin1(name) + ".png");
  }

  // Copies the diagnostics log of the run so far beside the pictures, as
  // `name`.log, when TORVAN_PICTURES is set.
  void KeepLog(const char* name) const {
    const char* folder = std::getenv("TORVAN_PICTURES");
    if (!folder || !*folder) return;
    std::error_code ec;
    fs::copy_file(dir.Path() / "logs" / "torvan.log", fs::path(folder) / (std::string(name) + ".log"),
                  fs::copy_options::overwrite_existing, ec);
  }

  test::TempDir dir;    // the data folder
  test::TempDir media;  // the card and the saved rough cut
  fs::path card = media.Path() / "A7S";
  std::vector<std::string> clips;
  std::unique_ptr<DemoService> demo;
  std::unique_ptr<app::Controller> app;
  std::unique_ptr<app::MainWindow> window;
};

void Click(QWidget* dialog, const char* name) {
  auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  QVERIFY2(b, name);
  b->click();
}

// Answers the brief with a story and the review with "Confirm".
void AnswerBriefAndReview(DialogDriver& dialogs) {
  dialogs.Then([](QWidget* d) {
    d->findChild<QPlainTextEdit*>(QStringLiteral("story"))
        ->setPlainText(QStringLiteral("Three friends try the hammer throw for the first time, and one of "
                                      "them is rather good at it."));
    auto* minutes = d->findChild<QComboBox*>(QStringLiteral("running_minutes"));
    QVERIFY(minutes);
    minutes->setCurrentIndex(minutes->findData(QStringLiteral("1")));
    DemoApp::Picture(d, "demo-3b-brief-dialog");
    Click(d, "next");
  });
  dialogs.Then([](QWidget* d) {
    DemoApp::Picture(d, "demo-3c-review-dialog");
    Click(d, "confirm");
  });
}

}  // namespace

class DemoWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void fromCodeToSavedRoughCut() {
    test::Login login;  // the computer is kept awake while clips are read and uploaded
    QVERIFY(login.manager.Ready());
    DemoApp rig;
    wui::BoxScript boxes;
    wui::ChooserScript choosers;
    app::ShellRecorder shell;
    DialogDriver dialogs;
    rig.Open();
    QVERIFY(rig.Widget("codePane")->isVisible());
    QVERIFY(rig.Text("demoCode").contains(QString::fromLatin1(kDemoCode.data(), kDemoCode.size())));
    DemoApp::Picture(rig.window.get(), "demo-1-code");

    rig.EnterCode(QString::fromLatin1(kDemoCode.data(), kDemoCode.size()));
    QVERIFY(rig.SignedIn());
    QTRY_VERIFY_WITH_TIMEOUT(rig.Button("addDirBtn")->isEnabled(), kLong);
    DemoApp::Picture(rig.window.get(), "demo-2-adding");

    rig.DropCard();
    QVERIFY(QTest::qWaitFor([&] { return rig.Stages().size() == 3; }, kLong));
    // The speed and time-left line is shown while the clips go (not merely
    // absent once they are through).
    QVERIFY(QTest::qWaitFor(
        [&] { return rig.Widget("speed")->isVisible() && rig.Text("speed").contains(QStringLiteral(" clips in Torvan")); },
        kLong));
    DemoApp::Picture(rig.window.get(), "demo-3-uploading");
    QVERIFY(rig.AllDone());
    // Held while the work ran, given back once it ended.
    // (More than one hold when the work paused in between.)
    // The window thread lets go, so its events must go on meanwhile.
    const bool letGo = QTest::qWaitFor(
        [&] {
          const auto calls = login.manager.Calls();
          return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.Released; });
        },
        kLong);
    std::string holds;
    for (const auto& c : login.manager.Calls()) holds += c.Released ? "given back; " : "held; ";
    QVERIFY2(letGo, (holds + (rig.app->Proc().Running() ? "working" : "idle")).c_str());
    QCOMPARE(login.manager.Calls()[0].Who, std::string("Torvan Dedud Cut"));

    AnswerBriefAndReview(dialogs);
    bool namesSeen = false;
    dialogs.Then([&](QWidget* d) {
      namesSeen = true;
      DemoApp::Picture(rig.window.get(), "demo-5-names");
      DemoApp::Picture(d, "demo-5-names-dialog");
      d->findChild<QLineEdit*>(QStringLiteral("title"))->setText(QStringLiteral("First throws"));
      Click(d, "confirm");
    });
    boxes.Answer(QMessageBox::Yes);  // save it now
    const fs::path chosen = rig.media.Path() / "Rough cuts";
    fs::create_directories(chosen);
    choosers.Answer({QString::fromStdString(chosen.string())});

    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    QCOMPARE(dialogs.Seen(), (std::vector<std::string>{"brief", "review"}));
    QTRY_VERIFY_WITH_TIMEOUT(rig.Text("step").contains(QStringLiteral("making")), kLong);
    DemoApp::Picture(rig.window.get(), "demo-4-making");
    rig.window->showMinimized();  // the user turns to something else meanwhile
    QTRY_VERIFY_WITH_TIMEOUT(namesSeen, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.ShownBoxes().size() >= 2, kLong);

    // Asked once, offered once, saved where chosen.
    QCOMPARE(dialogs.Seen(), (std::vector<std::string>{"brief", "review", "names"}));
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Your rough cut is ready"));
    QCOMPARE(boxes.ShownBoxes()[1].Title, QStringLiteral("Saved"));
    // Called back once for the names and once for the finished rough cut.
    QCOMPARE(rig.window->CalledBack(), (std::vector<std::string>{"Check the names Torvan found in your footage.",
                                                                 "Your rough cut is ready."}));
    rig.window->showNormal();
    const fs::path dest = app::ResultDestination(chosen, rig.app->getOrder()->Reference);
    std::set<std::string> saved;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (e.is_regular_file()) saved.insert(PathText(fs::relative(e.path(), dest)));
    }
    QCOMPARE(saved, (std::set<std::string>{"Timelines/First throws - Final Cut Pro.fcpxml",
                                           "Timelines/First throws - DaVinci Resolve.fcpxml",
                                           "Timelines/First throws - Premiere Pro.xml",
                                           "First throws - AV script.csv", "First throws - Transcript.txt"}));
    for (const char* timeline : {"First throws - Final Cut Pro.fcpxml", "First throws - DaVinci Resolve.fcpxml",
                                 "First throws - Premiere Pro.xml"}) {
      const test::TimelineFiles xml = test::FilesIn(test::ReadFile(dest / "Timelines" / timeline));
      QCOMPARE(xml.Error, std::string());
      QCOMPARE(test::Distinct(xml.Files), rig.clips);
    }
    QCOMPARE(rig.Text("step"), kReady);
    QVERIFY(rig.Button("openBtn")->isVisible());
    QCOMPARE(shell.Folders, std::vector<std::string>{dest.string()});
    DemoApp::Picture(rig.window.get(), "demo-6-saved");
    for (const Item& it : LoadQueue(rig.dir.Path())->Snapshot()) QCOMPARE(it.Stage, std::string("done"));

    // Opened again on the same data folder: signed in, and ready at once.
    rig.Shut();
    rig.Open();
    QVERIFY(!rig.Widget("codePane")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("step"), kReady, kLong);
    QVERIFY(rig.Button("saveBtn")->isVisible());
    DemoApp::Picture(rig.window.get(), "demo-7-ready");
    QCOMPARE(dialogs.Seen().size(), std::size_t{3});
    rig.KeepLog("demo-journey");
  }

  void wrongCodeIsRefusedWithTheDemosWords() {
    DemoApp rig;
    wui::BoxScript boxes;
    rig.Open();
    rig.EnterCode(QStringLiteral("ABCDE-FGHJK-LMNPQ-RSTUV"));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.ShownBoxes().empty(), kLong);
    QVERIFY(boxes.ShownBoxes()[0].Text.contains(QString::fromUtf8(
        "We don\xE2\x80\x99t know that code. This is the demo: its code is TRYAD-EDUDC-UTFRE-E2345.")));
    QVERIFY(rig.Widget("codePane")->isVisible());
    QVERIFY(!fs::exists(rig.dir.Path() / "session.bin"));
  }

  // Closed while clips are on their way, the app carries on where each one
  // was: every clip ends in the service, each through one upload of the
  // demo's tus store (a clip that started over would leave a second one).
  void restartWhileUploading() {
    DemoApp rig;
    wui::BoxScript boxes;
    rig.Open();
    rig.EnterCode(QString::fromLatin1(kDemoCode.data(), kDemoCode.size()));
    QVERIFY(rig.SignedIn());
    rig.DropCard();
    QVERIFY(QTest::qWaitFor(
        [&] {
          for (const Item& it : rig.app->Q().Snapshot()) {
            if (!it.Location.empty() || it.Stage == stage::kReserved || it.Stage == stage::kUploaded) return true;
          }
          return false;
        },
        kLong));
    rig.Shut();
    QVERIFY2(LoadQueue(rig.dir.Path())->Snapshot().size() == 3, "every clip kept");
    rig.Open();
    QVERIFY(rig.AllDone());
    std::set<std::string> ids;
    for (const Item& it : rig.app->Q().Snapshot()) ids.insert(it.ID);
    QCOMPARE(ids.size(), std::size_t{3});
    int uploads = 0;
    for (const auto& e : fs::directory_iterator(rig.demo->Folder() / "uploads")) uploads += e.is_regular_file();
    QCOMPARE(uploads, 3);
  }

  // A rough cut that fails part-way: the failed view, the report, and the
  // view that says it was reported.
  void failedRoughCutIsReported() {
    DemoOptions failing;
    failing.FailJob = true;
    DemoApp rig(failing);
    wui::BoxScript boxes;
    DialogDriver dialogs;
    rig.Open();
    rig.EnterCode(QString::fromLatin1(kDemoCode.data(), kDemoCode.size()));
    QVERIFY(rig.SignedIn());
    rig.DropCard();
    QVERIFY(rig.AllDone());
    AnswerBriefAndReview(dialogs);
    // The job may fail before or after the names are asked for.
    auto namesOrReport = [](QWidget* d) {
      if (DialogDriver::Kind(d) == "names") return Click(d, "confirm");
      DemoApp::Picture(d, "demo-9-report-dialog");
      d->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("It stopped at the cutting."));
      Click(d, "send");
    };
    dialogs.Then(namesOrReport);
    dialogs.Then(namesOrReport);
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Button("reportBtn")->isVisible(), kLong);
    QCOMPARE(rig.Text("step"), QString::fromUtf8("Your rough cut couldn\xE2\x80\x99t be finished"));
    DemoApp::Picture(rig.window.get(), "demo-8-failed");
    QTest::mouseClick(rig.Button("reportBtn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text("detail"),
                              QStringLiteral("Reported to Torvan. You'll get an email when you can try again, at no "
                                             "charge."),
                              kLong);
    QVERIFY(!rig.Button("reportBtn")->isVisible());
    QCOMPARE(dialogs.Seen().back(), std::string("report"));
    DemoApp::Picture(rig.window.get(), "demo-9-reported");
  }
};

QTEST_MAIN(DemoWindowTest)
#include "window_test.moc"
