// Speed and time left: the rate over a sliding window, the work still to do,
// and the shown countdown that never jumps around.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/pipeline/time_left.h"

namespace torvan {
namespace {

constexpr double MB = 1e6;

TEST(RateMeter, MeasuresOverTheWindowOnceThereIsEnoughToGoOn) {
  struct Case {
    const char* name;
    std::function<void(RateMeter&)> feed;
    std::optional<double> rate;  // bytes per second
  };
  const std::vector<Case> cases = {
      {"nothing measured", [](RateMeter&) {}, std::nullopt},
      {"one reading", [](RateMeter& m) { m.Add(0, 0); }, std::nullopt},
      {"too short a span", [](RateMeter& m) { m.Add(0, 0); m.Add(5, 5 * MB); }, std::nullopt},
      {"steady 1 MB/s",
       [](RateMeter& m) { for (int t = 0; t <= 300; t += 5) m.Add(t, t * MB); }, 1 * MB},
      {"52 MB chunks every 15 s",
       [](RateMeter& m) {
         for (int k = 0; k <= 20; ++k) {
           for (int s = 0; s < 15; ++s) m.Add(k * 15 + s, k * 52 * MB);
         }
       },
       52 * MB / 15},
      {"a stall after a steady minute: the window still remembers the minute",
       [](RateMeter& m) {
         for (int t = 0; t <= 60; ++t) m.Add(t, t * MB);
         for (int t = 61; t <= 90; ++t) m.Add(t, 60 * MB);
       },
       60 * MB / 90},
      {"a long stall: nothing grew within the window",
       [](RateMeter& m) {
         for (int t = 0; t <= 60; ++t) m.Add(t, t * MB);
         for (int t = 61; t <= 400; ++t) m.Add(t, 60 * MB);
       },
       std::nullopt},
      {"a burst after a slow start counts over the window, not the burst alone",
       [](RateMeter& m) {
         for (int t = 0; t <= 100; ++t) m.Add(t, t * 0.1 * MB);
         m.Add(101, 10 * MB + 50 * MB);
       },
       60 * MB / 101},
      {"a total that falls starts over",
       [](RateMeter& m) { for (int t = 0; t <= 60; ++t) m.Add(t, t * MB); m.Add(61, 0); m.Add(65, 4 * MB); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    RateMeter m;
    c.feed(m);
    auto rate = m.PerSecond();
    ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.name;
    if (rate) {
      EXPECT_NEAR(*rate, *c.rate, *c.rate * 0.02) << c.name;
    }
  }
}

Item Clip(const std::string& id, const char* stage, double duration, int64_t size, int64_t proxy, double progress = 0) {
  Item it;
  it.ID = id;
  it.Stage = stage;
  if (duration > 0) {
    it.Info = MediaInfo{};
    it.Info->Duration = duration;
  }
  it.Size = size;
  it.ProxySize = proxy;
  it.Progress = progress;
  return it;
}

TEST(LeftOf, ReckonsWhatIsStillToDoFromTheClipsSoFar) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::optional<WorkLeft> left;
  };
  const std::vector<Case> cases = {
      {"nothing queued", {}, WorkLeft{0, 0}},
      {"all done or set aside",
       {Clip("a", "done", 10, 1, 100), Clip("b", "failed", 10, 1, 0), Clip("c", "duplicate", 10, 1, 0)},
       WorkLeft{0, 0}},
      {"half of a proxy sent", {Clip("a", "reserved", 10, 1, 100 * 1000, 0.5)}, WorkLeft{50 * 1000, 0}},
      {"no proxy made yet: nothing to go on", {Clip("a", "probed", 10, 1000, 0)}, std::nullopt},
      // A 10 s clip made a 1 MB proxy; a 600 s clip still to encode needs 60 MB,
      // and a queued clip of twice the first one's bytes reads as 20 s of footage.
      {"clips of very different sizes",
       {Clip("a", "done", 10, 50 * 1000 * 1000, 1 * 1000 * 1000), Clip("b", "probed", 600, 3000 * 1000 * 1000ll, 0, 0.25),
        Clip("c", "queued", 0, 100 * 1000 * 1000, 0)},
       WorkLeft{620 * 100 * 1000.0, 450 + 20}},
  };
  for (const auto& c : cases) {
    auto left = LeftOf(c.items);
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.name;
    if (!left) continue;
    EXPECT_NEAR(left->UploadBytes, c.left->UploadBytes, 1) << c.name;
    EXPECT_NEAR(left->MediaSecondsToEncode, c.left->MediaSecondsToEncode, 1e-6) << c.name;
  }
}

TEST(SecondsLeft, AddsEncodingAndUploadingAtTheirRates) {
  EXPECT_EQ(SecondsLeft({0, 0}, std::nullopt, std::nullopt), 0.0);
  EXPECT_EQ(SecondsLeft({100 * MB, 0}, 2 * MB, std::nullopt), 50.0);
  EXPECT_EQ(SecondsLeft({0, 120}, std::nullopt, 4.0), 30.0);
  EXPECT_EQ(SecondsLeft({100 * MB, 120}, 2 * MB, 4.0), 80.0);
  EXPECT_EQ(SecondsLeft({100 * MB, 0}, std::nullopt, 4.0), std::nullopt);
  EXPECT_EQ(SecondsLeft({0, 120}, 2 * MB, std::nullopt), std::nullopt);
}

// Encoding while the uploads go on: the card takes the longer half.
TEST(SecondsLeft, SideBySideTakesTheLongerHalf) {
  EXPECT_EQ(SecondsLeft({100 * MB, 120}, 2 * MB, 4.0, true), 50.0);
  EXPECT_EQ(SecondsLeft({20 * MB, 120}, 2 * MB, 4.0, true), 30.0);
  EXPECT_EQ(SecondsLeft({0, 0}, std::nullopt, std::nullopt, true), 0.0);
  EXPECT_EQ(SecondsLeft({100 * MB, 120}, std::nullopt, 4.0, true), std::nullopt);
}

TEST(Countdown, FollowsEstimatesCountsDownAndNeverRisesForOneSlowChunk) {
  Countdown c;
  EXPECT_EQ(c.Update(0, std::nullopt), std::nullopt);  // nothing to go on yet
  EXPECT_EQ(c.Update(0, 600), 600);
  // Nothing new for 10 s: counts down.
  EXPECT_DOUBLE_EQ(*c.Update(10, std::nullopt), 590);
  // One slow chunk makes one estimate jump: the shown time does not rise.
  EXPECT_LE(*c.Update(20, 1200), 590);
  // The next estimate is on track again.
  double shown = *c.Update(30, 570);
  EXPECT_LE(shown, 580);
  EXPECT_GE(shown, 570);
  // Estimates that stay higher for half a minute are believed, bit by bit.
  double before = shown;
  for (int t = 40; t <= 100; t += 10) shown = *c.Update(t, 1200);
  EXPECT_GT(shown, before);
  EXPECT_LT(shown, 1200);
  // A much better estimate is followed smoothly, not at once.
  double next = *c.Update(110, 60);
  EXPECT_LT(next, shown - 10);
  EXPECT_GT(next, 60);
}

TEST(SpeedLine, SaysItTheWayPeopleDo) {
  struct Case {
    double seconds;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{0, "less than a minute"},
                                         {59, "less than a minute"},
                                         {60, "about 1 min"},
                                         {25 * 60 + 20, "about 25 min"},
                                         {3590, "about 1 h"},
                                         {2 * 3600 + 10 * 60, "about 2 h 10 min"},
                                         {2 * 3600 + 14 * 60, "about 2 h 10 min"},
                                         {2 * 3600 + 56 * 60, "about 3 h"}}) {
    EXPECT_EQ(AboutTime(c.seconds), c.text) << c.seconds;
  }
  EXPECT_EQ(SpeedText(3.4 * MB), "3.4 MB/s");
  EXPECT_EQ(SpeedText(850e3), "850 KB/s");
  EXPECT_EQ(SpeedLine(12, 40, 3.4 * MB, 25 * 60), "12 of 40 clips in Torvan · 3.4 MB/s · about 25 min left");
  EXPECT_EQ(SpeedLine(0, 3, std::nullopt, std::nullopt), "0 of 3 clips in Torvan");
  EXPECT_EQ(SpeedLine(1, 3, 2 * MB, std::nullopt), "1 of 3 clips in Torvan · 2.0 MB/s");
  // A cap on the upload speed, in the megabytes it was set in.
  EXPECT_EQ(SpeedLine(1, 3, 1.9 * MB, 60, 2 * MB),
            "1 of 3 clips in Torvan · 1.9 MB/s · limited to 2 MB/s · about 1 min left");
  EXPECT_EQ(SpeedLine(0, 3, std::nullopt, std::nullopt, 1.5 * MB), "0 of 3 clips in Torvan · limited to 1.5 MB/s");
  // The cap reads as it was set, small ones too.
  for (const auto& [mb, text] : std::vector<std::pair<double, std::string>>{{0.5, "0.5 MB/s"},
                                                                            {10, "10 MB/s"},
                                                                            {2.25, "2.25 MB/s"},
                                                                            {0.05, "0.05 MB/s"},
                                                                            {0.04, "0.04 MB/s"},
                                                                            {0.0004, "0.0004 MB/s"}}) {
    EXPECT_EQ(LimitText(mb * MB), text) << mb;
  }
}

// An upload taken up again after a restart first shows where the server
// stood; those bytes were sent before, so the speed does not count them.
TEST(ProgressTotals, WhatAResumedUploadHeldIsNotSentNow) {
  const int64_t proxy = 100 * 1000 * 1000;
  Item it = Clip("a", "reserved", 60, 1, proxy, 0);
  ProgressTotals totals;
  totals.Observe({it});
  it.Status = "Resuming upload";
  it.Progress = 0.4;
  totals.Observe({it});
  EXPECT_EQ(totals.BytesSent(), 0);
  it.Status = "Uploading 45%";
  it.Progress = 0.45;
  totals.Observe({it});
  EXPECT_NEAR(totals.BytesSent(), 5e6, 1);
}

// The running totals count only growth, clip by clip: work done again is
// counted as it is done again, and nothing is taken back.
TEST(ProgressTotals, CountOnlyWhatGrows) {
  const int64_t proxy = 60 * 1000 * 1000;
  struct Case {
    const char* name;
    std::vector<std::vector<Item>> seen;  // the queue as it was seen, in turn
    double sent;
  };
  const std::vector<Case> cases = {
      {"an upload that goes on",
       {{Clip("a", "reserved", 60, 1, proxy, 0.1)}, {Clip("a", "reserved", 60, 1, proxy, 0.5)}},
       0.5 * proxy},
      {"a restarted upload whose sent bytes go down, then up again",
       {{Clip("a", "reserved", 60, 1, proxy, 0.5)},
        {Clip("a", "reserved", 60, 1, proxy, 0.2)},
        {Clip("a", "reserved", 60, 1, proxy, 0.3)}},
       0.6 * proxy},
      {"an upload that expired and is reserved again",
       {{Clip("a", "reserved", 60, 1, proxy, 0.5)},
        {Clip("a", "analysed", 60, 1, proxy)},
        {Clip("a", "reserved", 60, 1, proxy, 0.1)}},
       0.6 * proxy},
      {"a finished clip that leaves the list",
       {{Clip("a", "done", 60, 1, proxy), Clip("b", "reserved", 60, 1, proxy, 0.1)},
        {Clip("b", "reserved", 60, 1, proxy, 0.2)}},
       1.2 * proxy},
  };
  for (const auto& c : cases) {
    ProgressTotals totals;
    for (const auto& items : c.seen) totals.Observe(items);
    EXPECT_NEAR(totals.BytesSent(), c.sent, 1) << c.name;
  }
}

// The line as an upload goes on, second by second: the speed is that of
// the bytes sent, and the time left never jumps, also when the upload
// starts over part-way.
TEST(UploadForecast, LinesAsTheUploadGoes) {
  const int64_t proxy = 600 * 1000 * 1000;
  struct Case {
    const char* name;
    std::function<double(int)> sent;  // MB sent at second t
    int until;
    std::string line;
  };
  auto restarted = [](int t) { return t <= 30 ? t : t - 31; };  // 30 MB sent, then all of it lost
  const std::vector<Case> cases = {
      {"nothing measured yet", [](int t) { return t; }, 5, "0 of 1 clips in Torvan"},
      {"a steady 1 MB/s", [](int t) { return t; }, 40, "0 of 1 clips in Torvan · 1.0 MB/s · about 9 min left"},
      // 39 MB sent in 40 s, 591 MB still to send: the speed is that of the
      // bytes sent, and the time left counts on rather than jump up.
      {"a restarted upload whose sent bytes go down", restarted, 40,
       "0 of 1 clips in Torvan · 975 KB/s · about 9 min left"},
      // A minute on, the estimates stayed higher: the time left follows them.
      {"a restarted upload, a minute on", restarted, 100, "0 of 1 clips in Torvan · 990 KB/s · about 9 min left"},
  };
  for (const auto& c : cases) {
    UploadForecast f;
    std::string line;
    for (int t = 0; t <= c.until; ++t) {
      line = f.Update(t, {Clip("a", "reserved", 60, 1, proxy, c.sent(t) * MB / proxy)});
    }
    EXPECT_EQ(line, c.line) << c.name;
  }
}

// The whole line as an upload goes on: a clip's sent bytes keep
// counting after it is done and leaves the queue, so the speed holds steady.
TEST(UploadForecast, SpeedHoldsAcrossClipsThatFinishAndLeave) {
  UploadForecast f;
  const int64_t proxy = 30 * 1000 * 1000;
  std::vector<Item> items = {Clip("a", "reserved", 60, 1, proxy, 0), Clip("b", "analysed", 60, 1, proxy)};
  std::string line;
  for (int t = 0; t <= 30; ++t) {  // 1 MB/s on clip a
    items[0].Progress = t * 1e6 / proxy;
    if (t == 30) items[0].Stage = stage::kDone;
    line = f.Update(t, items);
  }
  items.erase(items.begin());  // finished clips cleared from the list
  items[0].Stage = stage::kReserved;
  for (int t = 31; t <= 40; ++t) {
    items[0].Progress = (t - 30) * 1e6 / proxy;
    line = f.Update(t, items);
  }
  EXPECT_EQ(line, "0 of 1 clips in Torvan · 1.0 MB/s · less than a minute left");
}

}  // namespace
}  // namespace torvan
