// The diagnostics log through a whole run of the real window and controller:
// a sign-in with a code, a clip read, encoded and uploaded to the independent
// tus server, a rough cut requested, its names confirmed and its result
// saved. Secrets planted along the way (the code, the token, a refresh
// token, the upload token, the brief and the names) never reach the log, and
// the events do. And a data folder whose log can't be written leaves the
// program working.
#include <cstdio>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <mutex>
#include <set>

#include "app/app_rig.h"
#include "app/dialog_driver.h"
#include "app/shell.h"
#include "core/base/log.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "support/zip_craft.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
using test::DialogDriver;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The planted values: each one, anywhere in the log, is a leak.
const std::string kCode = "CANRY-KEYXW-TUVWX-23456";
const std::string kToken = [] {
  std::string t = "tvguestCanaryAccessToken";
  t.resize(71, 'Q');
  return t;
}();
const std::string kRefresh = "CanaryRefreshToken-zq8Xk2";
const std::string kUploadToken = "CanaryUploadToken-77Hq";
const std::string kStory = "CanaryStory: a day at the hammer club, from the first throw to the last.";
const std::string kKnown = "CanaryKnownPerson, hammer thrower";
const std::string kNameTyped = "CanaryNameTyped";
const std::string kDiscovered = "CanaryDiscoveredName";

void Click(QWidget* dialog, const char* name) {
  auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
  QVERIFY2(b, name);
  b->click();
}

// `s` percent-encoded, as an address or a form would carry it.
std::string URLEncoded(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out;
}

// The stand-in service for a whole run: the job starts when asked, waits
// for the names, and is complete once they are confirmed. Its first answer to
// the sign-in, to the first reservation and to the first state call of each
// step is an error whose text echoes every planted value it has been sent or
// has handed out by then, as sent, URL-encoded, and cut part-way.
class Journey {
 public:
  explicit Journey(AppRig& rig) : rig_(rig) {
    auto answer = [this](const test::Request& r) { return Answer(r); };
    rig.svc.Handle("POST", test::kGuestPath, answer);
    rig.svc.Handle("GET", test::kGuestPath, answer);
  }

  test::Reply Answer(const test::Request& r) {
    std::lock_guard lock(mu_);
    const std::string action = r.Param("action");
    if (action == "activate" && !refused_.contains("activate")) {
      refused_.insert("activate");
      return Refusal(400);
    }
    if (action == "create_upload" && !refused_.contains("create_upload")) {
      refused_.insert("create_upload");
      return Refusal(409);
    }
    if (action == "state" && !refused_.contains("state" + std::to_string(phase_))) {
      refused_.insert("state" + std::to_string(phase_));
      return Refusal(500);
    }
    if (action == "activate") {
      tokenSent_ = true;
      json reply = Order();
      reply["token"] = kToken;
      reply["refresh_token"] = kRefresh;
      return {.Body = reply.dump()};
    }
    if (action == "state") return {.Body = Order().dump()};
    if (action == "create_upload") {
      uploadTokenSent_ = true;
      return {.Body = json{{"session_uuid", "s-1"},
                           {"asset_id", 11},
                           {"version_id", 22},
                           {"upload_endpoint", rig_.tus->Endpoint()},
                           {"upload_token", kUploadToken},
                           {"direct_tus_location", ""},
                           {"upload_expires_at", "2030-01-01T00:00:00Z"}}
                          .dump()};
    }
    if (action == "source_lookup") {
      const json asked = json::parse(r.Body);
      json found = json::object();
      for (const auto& id : asked.at("source_ids")) found[id.get<std::string>()] = json::object({{"status", "ready"}});
      return {.Body = json{{"ok", true}, {"found", found}}.dump()};
    }
    if (action == "start") {
      phase_ = 1;
      return {.Body = json{{"ok", true}, {"job", Job()}}.dump()};
    }
    if (action == "confirm") {
      phase_ = 2;
      return {.Body = R"({"ok": true})"};
    }
    if (action == "result") {
      test::CraftEntry e;
      e.Name = "Timelines/cut.fcpxml";
      e.Data = "<fcpxml/>";
      return {.Body = test::CraftZip({e}), .ContentType = "application/zip"};
    }
    return {.Body = R"({"ok": true})"};
  }

 private:
  // An error reply that echoes what the service holds by now.
  test::Reply Refusal(int status) const {
    std::string normalised = kCode;
    std::erase(normalised, '-');
    std::string echo = "Code " + kCode + " (" + normalised + ", " + URLEncoded(kCode) + ") is not right.";
    if (tokenSent_) {
      echo += " Token " + kToken + ", again " + kToken + ", cut " + kToken.substr(0, 40) + ", refresh " + kRefresh +
              ".";
    }
    if (uploadTokenSent_) echo += " Upload token " + kUploadToken + " / " + URLEncoded(kUploadToken) + ".";
    if (phase_ >= 1) {
      echo += " Brief " + kStory + " / " + URLEncoded(kStory) + " / " + kStory.substr(0, 30) + ". Known " + kKnown +
              ".";
    }
    if (phase_ >= 2) echo += " Name " + kNameTyped + ".";
    return {.Status = status, .Body = json{{"ok", false}, {"code", "refused"}, {"error", echo}}.dump()};
  }

  json Job() const {
    json job = {{"id", 9}, {"status", phase_ == 2 ? "complete" : "awaiting_confirmation"},
                {"status_label", "Cutting"}, {"progress", 40}};
    if (phase_ == 1) {
      job["discovery"] = {
          {"title", "Hammer day"},
          {"logline", "A club meets."},
          {"people", json::array({{{"id", "p1"}, {"name", kDiscovered}, {"role", "Thrower"}}})},
          {"locations", json::array()},
          {"questions", json::array()}};
    }
    return job;
  }
  json Order() const {
    json o = test::OrderJSON({.Reference = "ORD-7Q",
                              .Status = phase_ == 2 ? "complete" : "active",
                              .ResultReady = phase_ == 2});
    // A running time short enough for the two seconds of footage.
    o["state"]["wizard"] = {{"running_minutes", {{"0.02", "A moment"}}}};
    if (phase_ > 0) o["state"]["job"] = Job();
    return o;
  }

  AppRig& rig_;
  std::mutex mu_;
  int phase_ = 0;
  std::set<std::string> refused_;  // the calls already refused once
  bool tokenSent_ = false;
  bool uploadTokenSent_ = false;
};

}  // namespace

class LogTest : public QObject {
  Q_OBJECT

 private slots:
  void wholeRunKeepsSecretsOut() {
    AppRig rig;
    rig.StartTus();
    Journey journey(rig);
    fs::create_directories(rig.media / "card");
    test::MakeClip(rig.media / "card" / "A001.mp4", {});
    wui::BoxScript boxes;
    boxes.Answer(QMessageBox::Ok);   // the refused first try of the code
    boxes.Answer(QMessageBox::Yes);  // save the result when it is offered
    wui::ChooserScript choosers;
    choosers.Answer({QString::fromStdString(rig.media.Path().string())});
    app::ShellRecorder shell;
    DialogDriver dialogs;
    dialogs.Then([](QWidget* d) {
      d->findChild<QPlainTextEdit*>(QStringLiteral("story"))->setPlainText(QString::fromStdString(kStory));
      d->findChild<QPlainTextEdit*>(QStringLiteral("known_people"))->setPlainText(QString::fromStdString(kKnown));
      auto* minutes = d->findChild<QComboBox*>(QStringLiteral("running_minutes"));
      minutes->setCurrentIndex(minutes->findData(QStringLiteral("0.02")));
      Click(d, "next");
    });
    dialogs.Then([](QWidget* d) { Click(d, "confirm"); });
    dialogs.Then([](QWidget* d) {
      d->findChild<QLineEdit*>(QStringLiteral("person0_name"))->setText(QString::fromStdString(kNameTyped));
      Click(d, "confirm");
    });

    rig.Open();
    // Sign in with the code, typed as a user might; the first try is refused.
    rig.window->findChild<QLineEdit*>(QStringLiteral("codeEdit"))->setText(QString::fromStdString(kCode));
    QTest::mouseClick(rig.Button("codeBtn"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] {
          return std::any_of(boxes.ShownBoxes().begin(), boxes.ShownBoxes().end(),
                             [](const wui::BoxScript::Shown& b) { return b.Title == QStringLiteral("Your code"); });
        },
        30000));
    QVERIFY(QTest::qWaitFor([&] { return rig.Button("codeBtn")->isEnabled(); }, 30000));
    QTest::mouseClick(rig.Button("codeBtn"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return rig.app->getOrder() != nullptr; }, 30000));

    // A clip dropped in goes all the way into the service.
    rig.app->addPaths({(rig.media / "card").string()});
    QVERIFY(rig.WaitAdded());
    QVERIFY(QTest::qWaitFor(
        [&] {
          auto items = rig.app->Q().Snapshot();
          return items.size() == 1 && items[0].Stage == stage::kDone;
        },
        180000));

    // The rough cut: brief, review, the names, and the save.
    QTest::mouseClick(rig.Button("makeBtn"), Qt::LeftButton);
    // The ticker's passes follow one another as soon as each is released.
    std::size_t released = 0;
    const bool saved = QTest::qWaitFor(
        [&] {
          if (rig.ticks->Waits().size() > released) {
            rig.ticks->Release();
            ++released;
          }
          return std::any_of(boxes.ShownBoxes().begin(), boxes.ShownBoxes().end(),
                             [](const wui::BoxScript::Shown& b) { return b.Title == QStringLiteral("Saved"); });
        },
        120000);
    if (!saved) {
      std::string seen = "boxes:";
      for (const auto& b : boxes.ShownBoxes()) seen += " [" + b.Title.toStdString() + ": " + b.Text.toStdString() + "]";
      for (const auto& d : dialogs.Seen()) seen += " dialog " + d;
      QFAIL((seen + "\nlog:\n" + rig.Logged()).c_str());
    }
    {
      std::string seen;
      for (const auto& d : dialogs.Seen()) seen += " " + d;
      if (dialogs.Seen() != std::vector<std::string>{"brief", "review", "names"}) {
        std::fprintf(stderr, "log:\n%s\n", rig.Logged().c_str());
      }
      QVERIFY2(dialogs.Seen() == (std::vector<std::string>{"brief", "review", "names"}), ("dialogs:" + seen).c_str());
    }
    rig.Shut();

    const std::string log = rig.Logged();
    std::string normalised = kCode;
    std::erase(normalised, '-');
    for (const std::string& secret : {kCode, normalised, kToken, kToken.substr(7), kRefresh, kUploadToken, kStory,
                                      kKnown, kNameTyped, std::string("Bearer"), std::string("Authorization")}) {
      QVERIFY2(log.find(secret) == std::string::npos, secret.c_str());
    }
    QVERIFY2(log.find("Canary") == std::string::npos, "a planted value");
    // The run is there, step by step.
    for (const char* event : {"starts", "data folder: ", "media tools: ffmpeg version",
                              "signed in with a code: order ORD-7Q", "adding footage from ", "1 clip(s) added",
                              ": queued \xE2\x86\x92 probed", ": analysed \xE2\x86\x92 reserved after ",
                              "upload: ", " starts at byte 0 of ", "service POST guest_dedud_cut.php create_upload: HTTP 200 in ",
                              ": uploaded \xE2\x86\x92 done", "service POST guest_dedud_cut.php start: HTTP 200",
                              "waiting_uploads \xE2\x86\x92 starting", "names for job 9: confirmed",
                              "\xE2\x86\x92 done", "saved 1 files to ", "stopped"}) {
      QVERIFY2(log.find(event) != std::string::npos, event);
    }
  }

  // A data folder whose log can't be written: the app signs in and works,
  // and says nothing about it.
  void unwritableLogIsQuiet() {
    AppRig rig;
    test::WriteFile(rig.dir / "logs", "a file where the folder would be");
    wui::BoxScript boxes;
    rig.StoreSession();
    rig.Open();
    QVERIFY(QTest::qWaitFor([&] { return rig.app->getOrder() != nullptr; }, 30000));
    QCOMPARE(rig.Text("step"), QString::fromUtf8("Step 1 of 4 \xE2\x80\x94 Add your footage"));
    QVERIFY(boxes.ShownBoxes().empty());
    QVERIFY(!log::On());
  }
};

QTEST_MAIN(LogTest)
#include "log_test.moc"
