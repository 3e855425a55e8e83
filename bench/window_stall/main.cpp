// The longest stall of the window thread, in ms: a timer on the window thread
// fires every 10 ms and records how late each firing comes, first while the
// real controller adds a folder of 200 clips of 8 MiB each, then while the
// processor encodes a clip and reports its progress (with the 200 clips in
// the table), then while the processor starts and is paused again as the
// login manager takes 3 s to answer the keep-awake hold's call (a stand-in
// login manager on a private system bus; the window takes the hold when the
// processor runs and gives it back when it stops). For scale, the same
// timer's lateness on an idle window is measured first. Last line:
// "window_stall <ms> ms", the longest of the three.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/app_rig.h"
#include "core/base/paths.h"
#include "core/media/probe.h"
#include "core/store/queue.h"
#include "support/clips.h"
#include "support/login_manager.h"

using namespace torvan;
namespace fs = std::filesystem;

namespace {

constexpr int kClips = 200;
constexpr std::size_t kClipBytes = 8 << 20;
// How long the slow login manager takes to answer (the call's own time-out
// is 5 s).
constexpr auto kSlowAnswer = std::chrono::milliseconds(3000);

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "window_stall: %s\n", what.c_str());
  std::exit(1);
}

// Measures how late a 10 ms timer on the window thread fires while `done`
// is false; the worst lateness in ms.
double LongestStall(const std::function<bool()>& done, int boundMs = 600000) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed();
  qint64 worst = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    worst = std::max(worst, now - last - 10);
    last = now;
  });
  timer.start(10);
  if (!QTest::qWaitFor(done, boundMs)) Fail("the work did not end");
  return static_cast<double>(worst);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);

  // The system bus of this process from the start (the bus library reads its
  // address once): a private one with a stand-in login manager that answers
  // at once until the last part.
  test::Login login;
  if (!login.bus.Up() || !login.manager.Ready()) Fail("no private bus with a stand-in login manager");

  test::AppRig rig;
  // Reservations are held back: the processor keeps running with the real
  // clip until it is paused.
  rig.Script("create_upload", {{.Stall = true}});
  const fs::path card = rig.media / "card";
  fs::create_directories(card);
  std::string data(kClipBytes, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 24);
  for (int i = 0; i < kClips; ++i) {
    std::ofstream out(card / ("C" + std::to_string(1000 + i) + ".MP4"), std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  fs::create_directories(rig.media / "real");
  test::ClipSpec spec;
  spec.Width = 1280;
  spec.Height = 720;
  spec.Shots = {6, 6, 6};
  test::MakeClip(rig.media / "real" / "R001.mp4", spec);

  rig.StoreSession();
  rig.Open();
  if (!QTest::qWaitFor([&] { return rig.app->getOrder() != nullptr; }, 30000)) Fail("no order");

  // The idle window, for scale.
  QElapsedTimer idle;
  idle.start();
  const double idleStall = LongestStall([&] { return idle.elapsed() > 2000; });

  // Adding the folder.
  rig.app->addPaths({PathText(card)});
  const double addStall = LongestStall([&] { return !rig.app->Adding(); });
  if (static_cast<int>(rig.app->Q().Snapshot().size()) != kClips) Fail("not every clip was added");

  // The stand-in clips can't be encoded: set them aside as done, then let
  // the processor encode a real one while the table holds all the rows.
  rig.app->Proc().Pause();
  if (!QTest::qWaitFor([&] { return !rig.app->Proc().Running(); }, 60000)) Fail("the processor did not pause");
  rig.app->Q().Update([&] {
    for (auto& it : rig.app->Q().Items) {
      it->Stage = stage::kDone;
      it->Error.clear();
      it->Status = "In Torvan";
    }
  });
  rig.app->addPaths({PathText(rig.media / "real")});
  if (!QTest::qWaitFor([&] { return !rig.app->Adding(); }, 60000)) Fail("the real clip was not added");
  auto stageOfLast = [&] { return rig.app->Q().Snapshot().back().Stage; };
  const double encodeStall = LongestStall([&] {
    const std::string s = stageOfLast();
    return s != stage::kQueued && s != stage::kProbed;
  });
  if (stageOfLast() != stage::kProxied && stageOfLast() != stage::kAnalysed && stageOfLast() != stage::kReserved &&
      stageOfLast() != stage::kFailed) {
    std::printf("(the clip reached %s)\n", stageOfLast().c_str());
  }

  // The processor stops; every hold taken so far is given back.
  rig.app->Proc().Pause();
  if (!QTest::qWaitFor([&] { return !rig.app->Proc().Running(); }, 60000)) Fail("the processor did not pause");
  auto allGivenBack = [&] {
    const auto calls = login.manager.Calls();
    return static_cast<int>(calls.size()) == login.manager.Received() &&
           std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.Released; });
  };
  if (!QTest::qWaitFor(allGivenBack, 30000)) Fail("a hold was not given back");
  if (login.manager.Received() == 0) Fail("the window never asked to keep the computer awake");

  // The login manager turns slow: the processor starts (the window asks for
  // the hold), and is paused again while the call is still on the bus (the
  // window gives the hold back).
  login.manager.SetAnswerDelay(kSlowAnswer);
  const int asked = login.manager.Received();
  int step = 0;
  QElapsedTimer sinceStop;
  rig.app->Proc().Start();
  const double awakeStall = LongestStall([&] {
    if (step == 0 && login.manager.Received() > asked) {
      rig.app->Proc().Pause();
      step = 1;
    }
    if (step == 1 && !rig.app->Proc().Running()) {
      sinceStop.start();
      step = 2;
    }
    // Until the slow answer has come and its hold was given back.
    return step == 2 && sinceStop.elapsed() > 200 && allGivenBack();
  }, 60000);
  rig.svc.Release();

  std::printf("idle window: longest stall %.0f ms\n", idleStall);
  std::printf("adding %d clips of %zu MiB: longest stall %.0f ms\n", kClips, kClipBytes >> 20, addStall);
  std::printf("encoding with progress: longest stall %.0f ms\n", encodeStall);
  std::printf("pausing while the login manager takes %lld ms to answer: longest stall %.0f ms\n",
              static_cast<long long>(kSlowAnswer.count()), awakeStall);
  std::printf("window_stall %.0f ms\n", std::max({addStall, encodeStall, awakeStall}));
  rig.Shut();
  return 0;
}
