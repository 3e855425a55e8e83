// The readers and the sound classification, on texts and readings made here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/media/analyse.h"
#include "support/event_print.h"

namespace torvan {
namespace {

// Readings `step` seconds apart from `t0`.
std::vector<sample> Readings(const std::vector<double>& levels, double t0 = 0, double step = 0.5) {
  std::vector<sample> out;
  // Times are computed from the index, not by adding the step again and again, so rounding errors
  // don't pile up: with the defaults, reading 20 is at exactly 10.0 s.
  for (size_t i = 0; i < levels.size(); ++i) out.push_back({t0 + step * static_cast<double>(i), levels[i]});
  return out;
}

std::vector<double> Repeat(double db, int n) { return std::vector<double>(static_cast<size_t>(n), db); }

std::vector<double> Join(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Events with equal starts may come in any order.
std::vector<Event> Canonical(std::vector<Event> events) {
  // std::sort isn't stable, so equal starts are ordered by Kind to give one fixed result:
  // loud_onset comes before loud_sustained.
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.Kind < b.Kind;
  });
  return events;
}

Event Ev(const char* kind, double start, double end, double level) { return {start, end, kind, level}; }

// A reading lasts until the next one starts, so six loud readings from 10.0 to 12.5 s end at 13
// and reach the 3 s a sustained event needs, while five end at 12.5 and don't. An onset is judged
// apart from that, by its rise over the mean of the readings before it. In the -30, -25 case that
// mean is (3 * -40 - 30) / 4 = -37.5, so -25 rises by 12.5 dB and nothing is reported.
TEST(ClassifyLoudness, Cases) {
  // The loudness threshold follows the clip's median down to a floor: a median of -20 gives -11,
  // nine dB higher, while for -40 the same step would give -31, so -24 is used. A sustained run
  // can come without an onset, as -20 to -11 is a rise of 9 dB, short of 15.
  struct Case {
    const char* name;
    std::vector<double> levels;
    double duration;
    std::vector<Event> want;
    // Set in the last row alone, where 0.125 puts the onset at 2.125 to 2.625. Both are exact in
    // binary, so they are true ties; rounding to even would give 2.12 and 2.62.
    double t0 = 0;
  } cases[] = {
      {"fewer than 4 readings", {-10, -10, -10}, 10, {}},
      {"6 loud readings last 3.0 s",
       Join({Repeat(-40, 20), Repeat(-20, 6), Repeat(-40, 10)}),
       20,
       {Ev("loud_onset", 10, 10.5, -20), Ev("loud_sustained", 10, 13, -20)}},
      {"5 loud readings last 2.5 s", Join({Repeat(-40, 20), Repeat(-20, 5), Repeat(-40, 10)}), 20,
       {Ev("loud_onset", 10, 10.5, -20)}},
      {"median -40 puts the threshold at the -24 floor, inclusive",
       Join({Repeat(-40, 20), Repeat(-24, 6), Repeat(-40, 10)}),
       20,
       {Ev("loud_onset", 10, 10.5, -24), Ev("loud_sustained", 10, 13, -24)}},
      {"just under the floor is not loud", Join({Repeat(-40, 20), Repeat(-24.1, 6), Repeat(-40, 10)}), 20,
       {Ev("loud_onset", 10, 10.5, -24.1)}},
      {"median -20 puts the threshold at -11", Join({Repeat(-20, 20), Repeat(-11, 6), Repeat(-20, 10)}), 20,
       {Ev("loud_sustained", 10, 13, -11)}},
      {"median -20: -12 is not loud", Join({Repeat(-20, 20), Repeat(-12, 6), Repeat(-20, 10)}), 20, {}},
      {"the highest level of a run, rounded away from zero",
       Join({Repeat(-40, 20), {-20.25, -21, -22, -23, -22, -21}, Repeat(-40, 10)}),
       20,
       {Ev("loud_onset", 10, 10.5, -20.3), Ev("loud_sustained", 10, 13, -20.3)}},
      {"exactly -50 is quiet", Join({Repeat(-30, 10), Repeat(-50, 6), Repeat(-30, 10)}), 20,
       {Ev("quiet", 5, 8, -50)}},
      {"-49.9 is not quiet", Join({Repeat(-30, 10), Repeat(-49.9, 6), Repeat(-30, 10)}), 20, {}},
      {"silence is quiet", Join({Repeat(-120, 8), Repeat(-30, 10)}), 20, {Ev("quiet", 0, 4, -120)}},
      {"an onset over the mean of the four readings before it", Join({Repeat(-40, 4), {-25}, Repeat(-40, 8)}), 20,
       {Ev("loud_onset", 2, 2.5, -25)}},
      {"-26 is not above -26", Join({Repeat(-40, 4), {-26}, Repeat(-40, 8)}), 20, {}},
      {"less than 15 dB over the mean", Join({Repeat(-40, 3), {-30}, {-25}, Repeat(-40, 8)}), 20, {}},
      {"a second onset 3.0 s later is too close",
       Join({Repeat(-40, 4), {-25}, Repeat(-40, 5), {-25}, Repeat(-40, 8)}),
       20,
       {Ev("loud_onset", 2, 2.5, -25)}},
      {"a second onset 3.5 s later counts",
       Join({Repeat(-40, 4), {-25}, Repeat(-40, 6), {-25}, Repeat(-40, 8)}),
       20,
       {Ev("loud_onset", 2, 2.5, -25), Ev("loud_onset", 5.5, 6, -25)}},
      {"the first four readings only form the window", Join({{-10}, Repeat(-40, 3), {-40}, Repeat(-40, 8)}), 20, {}},
      {"a loud run to the end ends at the clip's duration", Join({Repeat(-40, 10), Repeat(-10, 8)}), 8.8,
       {Ev("loud_onset", 5, 5.5, -10), Ev("loud_sustained", 5, 8.8, -10)}},
      {"times rounded to 0.01 away from zero", Join({Repeat(-40, 4), {-25}, Repeat(-40, 8)}), 20,
       {Ev("loud_onset", 2.13, 2.63, -25)}, 0.125},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Canonical(classifyLoudness(Readings(c.levels, c.t0), c.duration)), Canonical(c.want)) << c.name;
  }
}

TEST(ClassifyLoudness, WindowFollowsTheStep) {
  // A tenth of a second apart: the window is 20 readings (2 s), so a rise
  // over the 4 readings before it is not enough when the 16 before those are
  // loud too.
  auto levels = Join({Repeat(-20, 16), Repeat(-45, 4), {-20}, Repeat(-45, 30)});
  // The mean of the 20 readings is (16 * -20 + 4 * -45) / 20 = -25, so the reading at 2.0 s rises
  // by 5 dB. Over four readings it would be 25 dB and count as an onset.
  EXPECT_EQ(classifyLoudness(Readings(levels, 0, 0.1), 10), std::vector<Event>{});
  auto quiet = Join({Repeat(-45, 20), {-20}, Repeat(-45, 30)});
  EXPECT_EQ(classifyLoudness(Readings(quiet, 0, 0.1), 10),
            (std::vector<Event>{Ev("loud_onset", 2, 2.1, -20)}));
}

TEST(ClassifyLoudness, SortedByStartAndCappedAt400Earliest) {
  // Each 5.5 s cycle: a 3 s quiet run, then a sudden loud reading at +5.0 s.
  // Quiet runs are found before onsets, so only sorting before the cut keeps
  // the earliest events of both kinds.
  std::vector<double> levels;
  // 300 cycles of 11 readings give 600 candidates, a quiet run and an onset in each. Onsets are
  // 5.5 s apart, more than the 3.0 s that is still too close, so none is dropped for spacing.
  for (int c = 0; c < 300; ++c) {
    auto cycle = Join({Repeat(-60, 6), Repeat(-40, 4), {-20}});
    levels.insert(levels.end(), cycle.begin(), cycle.end());
  }
  auto events = classifyLoudness(Readings(levels), 2000);
  ASSERT_EQ(events.size(), 400u);
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                             [](const Event& a, const Event& b) { return a.Start < b.Start; }));
  auto quiet = std::count_if(events.begin(), events.end(), [](const Event& e) { return e.Kind == "quiet"; });
  // The 400 earliest events are the pairs from the first 200 cycles. Cutting before sorting would
  // leave 300 quiet runs and 100 onsets.
  EXPECT_EQ(quiet, 200);
  EXPECT_EQ(events.front(), Ev("quiet", 0, 3, -60));
  EXPECT_EQ(events.back(), Ev("loud_onset", 199 * 5.5 + 5, 199 * 5.5 + 5.5, -20));
}

// Silence is stricter than the quiet of classifyLoudness, which begins at -50: a room at -52 is
// quiet but not silent. An empty list gives false, because having measured nothing is no proof of
// silence.
TEST(SilentThroughout, NothingAboveMinus60) {
  struct Case {
    const char* name;
    std::vector<double> levels;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"no readings (nothing measured)", {}, false},
           {"digital silence", Repeat(-120, 10), true},
           {"a noise floor at -60", Join({Repeat(-120, 3), Repeat(-60, 3)}), true},
           {"one reading above it", Join({Repeat(-120, 9), {-59.9}}), false},
           {"a quiet room", Repeat(-52, 10), false},
       }) {
    EXPECT_EQ(silentThroughout(Readings(c.levels)), c.want) << c.name;
  }
}

// The parser carries the last pts_time forward and pairs it with the levels that follow, so a
// level with no time before it has nowhere to go. -inf becomes -120 and nan is dropped. A broken
// number counts as 0 as a whole: 1.2.3 is not read as 1.2.
TEST(ParseLoudness, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<sample> want;
  } cases[] = {
      {"empty", "", {}},
      {"padded columns and silence",
       "frame:0    pts:0       pts_time:0\n"
       "lavfi.astats.Overall.RMS_level=-inf\n"
       "frame:1    pts:24000   pts_time:0.5\n"
       "lavfi.astats.Overall.RMS_level=-33.027626\n"
       "frame:2    pts:48000   pts_time:1\n"
       "lavfi.astats.Overall.RMS_level=-9.5\n",
       {{0, -120}, {0.5, -33.027626}, {1, -9.5}}},
      {"a level before any time is dropped",
       "lavfi.astats.Overall.RMS_level=-20\nframe:0 pts:0 pts_time:2\nlavfi.astats.Overall.RMS_level=-21\n",
       {{2, -21}}},
      {"a time stays current until the next",
       "pts_time:3\nlavfi.astats.Overall.RMS_level=-1\nlavfi.astats.Overall.RMS_level=-2\n",
       {{3, -1}, {3, -2}}},
      {"both on one line, carriage returns ignored",
       "frame:0 pts_time:4 lavfi.astats.Overall.RMS_level=-10\r\n", {{4, -10}}},
      {"unreadable numbers count as 0",
       "pts_time:1.2.3\nlavfi.astats.Overall.RMS_level=-1.2.3\n", {{0, 0}}},
      {"other keys and unknown levels are ignored",
       "pts_time:5\nlavfi.astats.Overall.Peak_level=-3\nlavfi.astats.Overall.RMS_level=nan\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLoudness(c.text), c.want) << c.name;
  }
}

TEST(ParseShots, KeepsCutsMoreThanHalfASecondAfterTheLastKept) {
  // A block holds its time twice, as pts_time and as lavfi.scd.time, yet must give one cut.
  auto block = [](const std::string& t) {
    return "frame:0    pts:0  pts_time:" + t + "\nlavfi.scd.mafd=25.6\nlavfi.scd.score=24.8\nlavfi.scd.time=" + t +
           "\n";
  };
  auto cut = [](double t) { return Event{t, t, "cut", std::nullopt}; };
  // The distance is taken from the last cut kept, not the last one seen: 10.6 is 0.3 s after the
  // dropped 10.3 but 0.6 s after 10. An unreadable time still takes part as 0, so the 0.4 after it
  // is dropped.
  struct Case {
    const char* name;
    std::string text;
    std::vector<Event> want;
  } cases[] = {
      {"empty", "", {}},
      {"10.30 is dropped; 10.60 is measured from 10.00", block("10") + block("10.3") + block("10.6"),
       {cut(10), cut(10.6)}},
      {"exactly 0.5 s is too close", block("4") + block("4.5") + block("4.51"), {cut(4), cut(4.51)}},
      {"hard cuts", block("4") + block("8") + block("12") + block("16"), {cut(4), cut(8), cut(12), cut(16)}},
      {"rounded to 0.01", block("4.125"), {cut(4.13)}},
      {"an unreadable time counts as 0", block("1.2.3") + block("0.4") + block("2"), {cut(0), cut(2)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseShots(c.text), c.want) << c.name;
  }
}

// Blank lines at the end are passed over. A lone carriage return ends a line too, since FFmpeg
// rewrites its progress line with it; otherwise the progress text would stand in front of the
// error.
TEST(LastLine, Cases) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {" \n\t\n", ""},
      {"only", "only"},
      {"first\nsecond\n\n", "second"},
      {"a\r\nproxy.mp4: No such file or directory\r\n", "proxy.mp4: No such file or directory"},
      {"frame=   10 fps=0.0 q=-0.0 size=N/A\rError while filtering: Invalid argument\n",
       "Error while filtering: Invalid argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastLine(c.text), c.want) << c.text;
  }
}

TEST(AnalysisArgs, AudioChainOnlyWithSound) {
  // sc_pass=1 lets through just the frames where scdet finds a change, so the printed file holds
  // cuts and not the whole clip. The file names are relative, so they are written in the directory
  // where FFmpeg runs.
  const std::string video = "[0:v]scale=160:-2,scdet=threshold=12:sc_pass=1,metadata=mode=print:file=video.txt[v]";
  const std::string audio =
      "[0:a]asetnsamples=n=24000:p=0,astats=metadata=1:reset=1:measure_perchannel=none,"
      "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=audio.txt[a];";
  // The audio chain ends in a semicolon and so must come before the video chain. At 48 kHz its
  // 24000-sample blocks are 0.5 s long, the default step of Readings.
  EXPECT_EQ(analysisArgs("/data/proxies/x.mp4", true),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-i", "/data/proxies/x.mp4", "-filter_complex",
                                      audio + video, "-map", "[a]", "-map", "[v]", "-f", "null", "-"}));
  // With no sound the [a] map has to go along with its chain, as FFmpeg refuses to map a label
  // that no filter defines.
  EXPECT_EQ(analysisArgs("/data/proxies/x.mp4", false),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-i", "/data/proxies/x.mp4", "-filter_complex",
                                      video, "-map", "[v]", "-f", "null", "-"}));
}

}  // namespace
}  // namespace torvan
