// Saving the result through the real window and controller, off the happy
// path: saved again beside the first save (which the user may have edited)
// rather than over it, a damaged package that leaves nothing half-written,
// the package written in the data folder while it downloads; and a report
// that the service refuses is not shown as sent.
#include <QPushButton>
#include <QtTest>

#include <algorithm>

#include "app/app_rig.h"
#include "app/dialog_driver.h"
#include "app/result_paths.h"
#include "app/shell.h"
#include "core/base/paths.h"
#include "support/temp_dir.h"
#include "support/zip_craft.h"
#include "wui/choosers.h"
#include "wui/message_box.h"

using namespace torvan;
using test::AppRig;
namespace fs = std::filesystem;

namespace {

constexpr const char* kReference = "TDC-7Q";

test::CraftEntry Entry(const std::string& name, const std::string& data) {
  test::CraftEntry e;
  e.Name = name;
  e.Data = data;
  return e;
}

// The order is complete and its result ready; the result action answers
// with `result`.
void ServeResult(AppRig& rig, test::Reply result) {
  rig.SetOrder({.Reference = kReference, .Status = "complete", .ResultReady = true});
  rig.Script("result", {std::move(result)});
}

test::Reply Package(const std::vector<test::CraftEntry>& entries) {
  return {.Body = test::CraftZip(entries), .ContentType = "application/zip"};
}

// Every path below `dir`, relative to it, sorted.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().lexically_relative(dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

class ResultTest : public QObject {
  Q_OBJECT

 private slots:
  // The rough cut saved, edited, and saved again: the second save goes to
  // "… (2)", the message and the status line name that folder, and the
  // first save keeps the user's edits.
  void savedAgainBesideTheFirst() {
    AppRig rig;
    ServeResult(rig, Package({Entry("Timelines/cut.fcpxml", "<fcpxml/>"), Entry("script.pdf", "%PDF")}));
    wui::BoxScript boxes;
    boxes.Answer(QMessageBox::No);  // the offer after the first load: later
    wui::ChooserScript choosers;
    const fs::path chosen = rig.media.Path();
    choosers.Answer({QString::fromStdString(PathText(chosen))});
    choosers.Answer({QString::fromStdString(PathText(chosen))});
    app::ShellRecorder shell;
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{1}, 30000);

    const fs::path first = app::ResultDestination(chosen, kReference);
    QTest::mouseClick(rig.Button("saveBtn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{2}, 30000);
    QCOMPARE(boxes.ShownBoxes()[1].Title, QStringLiteral("Saved"));
    QVERIFY(boxes.ShownBoxes()[1].Text.startsWith(QStringLiteral("Your rough cut is in:\n") +
                                                  QString::fromStdString(PathText(first)) + "\n\n"));
    test::WriteFile(first / "Timelines" / "cut.fcpxml", "<fcpxml>the user's edit</fcpxml>");
    test::WriteFile(first / "my notes.txt", "notes");

    QTest::mouseClick(rig.Button("saveBtn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{3}, 30000);
    const fs::path second = chosen / (first.filename().string() + " (2)");
    QCOMPARE(boxes.ShownBoxes()[2].Title, QStringLiteral("Saved"));
    QVERIFY2(boxes.ShownBoxes()[2].Text.startsWith(QStringLiteral("Your rough cut is in:\n") +
                                                   QString::fromStdString(PathText(second)) + "\n\n"),
             qPrintable(boxes.ShownBoxes()[2].Text));
    QVERIFY(boxes.ShownBoxes()[2].Text.contains(
        QString::fromUtf8("\n\nA folder \u201C") + QString::fromStdString(first.filename().string()) +
        QString::fromUtf8("\u201D was already there; it was left untouched.\n\n")));
    QVERIFY(!boxes.ShownBoxes()[1].Text.contains(QStringLiteral("already there")));
    QCOMPARE(rig.Text("status"), QStringLiteral("Saved 2 files to ") + QString::fromStdString(PathText(second)));
    QCOMPARE(test::ReadFile(second / "Timelines" / "cut.fcpxml"), std::string("<fcpxml/>"));
    QCOMPARE(test::ReadFile(first / "Timelines" / "cut.fcpxml"), std::string("<fcpxml>the user's edit</fcpxml>"));
    QCOMPARE(test::ReadFile(first / "my notes.txt"), std::string("notes"));
    const std::string a = first.filename().string(), b = second.filename().string();
    std::vector<std::string> want = {a, a + "/Timelines", a + "/Timelines/cut.fcpxml", a + "/my notes.txt",
                                     a + "/script.pdf", b, b + "/Timelines", b + "/Timelines/cut.fcpxml",
                                     b + "/script.pdf"};
    std::sort(want.begin(), want.end());
    QCOMPARE(Tree(chosen), want);
    // "Open the folder" opens the one just saved.
    QCOMPARE(shell.Folders.back(), PathText(second));
    QTest::mouseClick(rig.Button("openBtn"), Qt::LeftButton);
    QCOMPARE(shell.Folders.back(), PathText(second));
  }

  // A package whose second entry is damaged, saved where an earlier save
  // is: a warning, and the earlier save as it was, with no new folder and no
  // working folder left beside it.
  void damagedPackageChangesNothing() {
    AppRig rig;
    test::CraftEntry bad = Entry("Timelines/cut.xml", "<xmeml/>");
    bad.Crc = 0x12345678;
    ServeResult(rig, Package({Entry("Timelines/cut.fcpxml", "<fcpxml/>"), bad, Entry("script.pdf", "%PDF")}));
    const fs::path chosen = rig.media.Path();
    const fs::path earlier = app::ResultDestination(chosen, kReference);
    test::WriteFile(earlier / "Timelines" / "cut.fcpxml", "the user's edit");
    test::WriteFile(earlier / "Timelines" / "cut.xml", "the user's Premiere timeline");
    const std::vector<std::string> before = Tree(chosen);
    wui::BoxScript boxes;
    boxes.Answer(QMessageBox::Yes);  // the offer after the first load
    wui::ChooserScript choosers;
    choosers.Answer({QString::fromStdString(PathText(chosen))});
    app::ShellRecorder shell;
    QVERIFY(rig.OpenSignedIn());
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{2}, 30000);
    QCOMPARE(boxes.ShownBoxes()[1].Title, QStringLiteral("Save my rough cut"));
    QVERIFY(boxes.ShownBoxes()[1].Icon == wui::BoxIcon::Warning);
    QVERIFY2(boxes.ShownBoxes()[1].Text.startsWith(
                 QStringLiteral("the rough cut package is damaged: Timelines/cut.xml")),
             qPrintable(boxes.ShownBoxes()[1].Text));
    QCOMPARE(Tree(chosen), before);
    QCOMPARE(test::ReadFile(earlier / "Timelines" / "cut.fcpxml"), std::string("the user's edit"));
    QCOMPARE(test::ReadFile(earlier / "Timelines" / "cut.xml"), std::string("the user's Premiere timeline"));
    QVERIFY(shell.Folders.empty());
    QVERIFY(!rig.Button("openBtn")->isVisible());
  }

  // While it downloads, the package and its partial file are in the data
  // folder, under the name the save uses, and nothing is in the folder the
  // user chose; a download cut short leaves neither.
  void packageDownloadsInTheDataFolder() {
    AppRig rig;
    const std::string zip = test::CraftZip({Entry("script.pdf", std::string(64 * 1024, 'p'))});
    ServeResult(rig, {.Body = zip, .ContentType = "application/zip", .CutAfter = zip.size() / 2, .Stall = true});
    const fs::path chosen = rig.media / "Documents";
    fs::create_directories(chosen);
    wui::BoxScript boxes;
    boxes.Answer(QMessageBox::Yes);
    wui::ChooserScript choosers;
    choosers.Answer({QString::fromStdString(PathText(chosen))});
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(rig.WaitStalled());
    const fs::path part = rig.dir.Path() / ("result-" + std::string(kReference) + ".zip.part");
    std::error_code ec;
    QTRY_COMPARE_WITH_TIMEOUT(fs::file_size(part, ec), std::uintmax_t{zip.size() / 2}, 30000);
    QVERIFY(Tree(chosen).empty());
    rig.svc.Release();  // the connection drops
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{2}, 30000);
    QCOMPARE(boxes.ShownBoxes()[1].Title, QStringLiteral("Save my rough cut"));
    QVERIFY(!fs::exists(part));
    QVERIFY(!fs::exists(rig.dir.Path() / ("result-" + std::string(kReference) + ".zip")));
    QVERIFY(Tree(chosen).empty());
  }

  // The service refuses the report: the refusal is shown as a warning with
  // the service's words, never as "Sent", and the report can be sent again.
  void refusedReportIsNotShownAsSent() {
    AppRig rig;
    rig.SetOrder({.Status = "failed"});
    rig.Script("report", {{.Status = 503, .Body = R"({"error": "Reports are closed for now."})"}});
    wui::BoxScript boxes;
    test::DialogDriver dialogs;
    dialogs.Then([](QWidget* d) { d->findChild<QPushButton*>(QStringLiteral("send"))->click(); });
    QVERIFY(rig.OpenSignedIn());
    QVERIFY(rig.Button("reportBtn")->isVisible());
    QTest::mouseClick(rig.Button("reportBtn"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.ShownBoxes().size(), std::size_t{1}, 30000);
    QCOMPARE(rig.Calls("report").size(), std::size_t{1});
    const auto& box = boxes.ShownBoxes()[0];
    QVERIFY2(!box.Text.contains(QStringLiteral("Sent")), qPrintable(box.Text));
    QVERIFY(box.Icon == wui::BoxIcon::Warning);
    QVERIFY2(box.Text.contains(QStringLiteral("Reports are closed for now.")), qPrintable(box.Text));
    QVERIFY(rig.Button("reportBtn")->isVisible());  // it can be sent again
  }
};

QTEST_MAIN(ResultTest)
#include "result_test.moc"
