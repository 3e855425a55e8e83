// The computer is kept awake while footage is read and while the result
// downloads, and let go once that work has ended: a login manager of the
// tests' own on a private system bus sees each hold.
#include <QPushButton>
#include <QtTest>

#include <fstream>

#include "app/app_rig.h"
#include "support/login_manager.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
namespace fs = std::filesystem;

namespace {

using Calls = std::vector<test::StandInLoginManager::Call>;

void FakeClip(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << path.string() << std::string(64 * 1024, 'x');
}

bool AllGivenBack(const Calls& calls) {
  return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.Released; });
}

}  // namespace

class AwakeTest : public QObject {
  Q_OBJECT

  // One bus for the whole run: the bus library reads the system bus's
  // address once per process.
  test::Login login;

  // The holds taken from now on.
  Calls since(std::size_t before) {
    Calls all = login.manager.Calls();
    return Calls(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
  }

 private slots:
  // While a folder is read. The add's outcome reaches the window through its
  // events, so the add lasts for the window until they run.
  void whileFootageIsRead() {
    QVERIFY(login.manager.Ready());
    const std::size_t before = login.manager.Calls().size();
    AppRig rig;
    for (int i = 0; i < 3; ++i) FakeClip(rig.media / "card" / ("C" + std::to_string(i) + ".mp4"));
    rig.SetOrder({.MaxClips = 1});  // nothing is added, so no upload holds the computer afterwards
    wui::BoxScript boxes;
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(since(before).empty());
    rig.app->addPaths({(rig.media / "card").string()});
    QVERIFY(rig.app->Adding());
    QVERIFY(login.manager.WaitFor([&](const Calls& calls) { return calls.size() > before; }));
    QVERIFY(!since(before).at(0).Released);
    QCOMPARE(since(before).at(0).Who, std::string("Torvan Dedud Cut"));
    QVERIFY(rig.WaitAdded());
    QCOMPARE(boxes.ShownBoxes().size(), std::size_t{1});  // the clip limit
    QVERIFY(QTest::qWaitFor([&] { return AllGivenBack(since(before)); }, 30000));
  }

  // While the result downloads.
  void whileTheResultDownloads() {
    QVERIFY(login.manager.Ready());
    const std::size_t before = login.manager.Calls().size();
    AppRig rig;
    wui::BoxScript boxes;
    wui::ChooserScript choosers;
    QVERIFY(rig.OpenSavingStalled(choosers, "not a package"));
    QVERIFY(login.manager.WaitFor([&](const Calls& calls) { return calls.size() > before; }));
    QVERIFY(!since(before).at(0).Released);
    rig.svc.Release();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{1}, 30000);  // it could not be unpacked
    QCOMPARE(boxes.ShownBoxes()[0].Title, QStringLiteral("Save my rough cut"));
    QVERIFY(QTest::qWaitFor([&] { return AllGivenBack(since(before)); }, 30000));
  }
};

QTEST_MAIN(AwakeTest)
#include "awake_test.moc"
