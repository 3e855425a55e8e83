/*
 * Measures a proxy's sound levels and shot changes with one FFmpeg run and turns them into timed
 * events. Analyse makes a work folder, runs the tool there with the arguments from analysisArgs,
 * and reads back the two text files that the filters print. The level file goes through
 * parseLoudness to classifyLoudness and silentThroughout, the shot file through parseShots. The
 * file names in the filter graph and those read afterwards are the same constants, and the folder
 * must outlive the reading, since its guard deletes it at the end of Analyse.
 */
#include "core/media/analyse.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>

#include "core/base/cancel.h"
#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/base/text.h"

namespace torvan {
namespace fs = std::filesystem;
namespace {

// Stands in for the "-inf" of digital silence, so that sorting, sums and means stay finite. It is
// also where the peak of a run starts.
constexpr double kSilenceDB = -120;
constexpr double kLoudFloorDB = -24;
constexpr double kLoudOverMedianDB = 9;
constexpr double kQuietDB = -50;
constexpr double kMinRunSeconds = 3;
constexpr double kSilentDB = -60;
constexpr double kOnsetMinDB = -26;
constexpr double kOnsetRiseDB = 15;
constexpr double kOnsetSpacingSeconds = 3;
constexpr double kMinCutSpacingSeconds = 0.5;
constexpr size_t kMaxSoundEvents = 400;

// Bare names, so FFmpeg writes the files into its working folder and no path has to be escaped
// inside the filter graph.
constexpr const char* kLevelFile = "audio.txt";
constexpr const char* kShotFile = "video.txt";

// The patterns are compiled once and only read afterwards, so any thread may
// use them.
const RE2& TimePattern() {
  static const RE2 re(R"(pts_time:([0-9.]+))");
  return re;
}
const RE2& LevelPattern() {
  static const RE2 re(R"(lavfi\.astats\.Overall\.RMS_level=(-?[0-9.]+|-inf))");
  return re;
}
const RE2& ShotPattern() {
  static const RE2 re(R"(lavfi\.scd\.time=([0-9.]+))");
  return re;
}

// A number as the files print it; anything that does not read counts as 0.
double Number(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return 0;
  return v;
}

// Rounds to 1/scale: with 100, 12.346 becomes 12.35; with 10, -23.46 becomes -23.5.
double Round(double v, double scale) { return std::round(v * scale) / scale; }
double Seconds(double v) { return Round(v, 100); }
double Decibels(double v) { return Round(v, 10); }

// Gives nullopt when the file can't be opened or read. An empty file gives an empty string,
// because copying no characters marks only `s` as failed, not `in`.
std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// A new, empty folder "tvcl-analyse-<suffix>" in the temporary folder.
Result<fs::path> MakeWorkDir() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path base = platform::TempDir();
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    fs::path dir = base / (std::string("tvcl-analyse-") + suffix);
    // A folder that already exists gives false without an error, and only then is another name
    // tried. A real error ends the search at once.
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return NewError("could not create " + PathText(dir) + ": " + ec.message());
  }
  return NewError("could not create a temporary folder in " + PathText(base));
}

// Owns the work folder and deletes it with all its contents. It can't be copied, so two guards
// never hold the same folder, and the deletion ignores errors because a destructor must not throw.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path dir) : dir_(std::move(dir)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
};

// Adds an event for every maximal run of samples that `in` accepts and that
// lasts at least kMinRunSeconds.
template <class Pred>
void AddRuns(const std::vector<sample>& s, double step, double duration, const char* kind, Pred in,
             std::vector<Event>& out) {
  size_t i = 0;
  while (i < s.size()) {
    if (!in(s[i].db)) {
      ++i;
      continue;
    }
    size_t j = i;
    double peak = kSilenceDB;
    while (j < s.size() && in(s[j].db)) {
      peak = std::max(peak, s[j].db);
      ++j;
    }
    double start = s[i].t;
    // The last reading covers `step` seconds of its own, so the run ends that much after its time.
    // Six half-second readings from 10 to 12.5 end at 13 and just make the 3 s; five do not. The
    // end is cut to the clip's duration only after this test.
    double end = s[j - 1].t + step;
    if (end - start >= kMinRunSeconds) {
      out.push_back({Seconds(start), Seconds(std::min(end, duration)), kind, Decibels(peak)});
    }
    i = j;
  }
}

}  // namespace

std::vector<sample> parseLoudness(std::string_view text) {
  std::vector<sample> out;
  // No time seen yet. A level is paired with the latest time line above it, and levels that come
  // before any time are dropped.
  double current = -1;
  size_t pos = 0;
  // With "<=" a last line without a newline is still read; `pos` then moves past the end and stops
  // the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    re2::StringPiece line(text.data() + pos, nl - pos);
    re2::StringPiece value;
    if (RE2::PartialMatch(line, TimePattern(), &value)) current = Number(value);
    if (RE2::PartialMatch(line, LevelPattern(), &value) && current >= 0) {
      out.push_back({current, value == "-inf" ? kSilenceDB : Number(value)});
    }
    pos = nl + 1;
  }
  return out;
}

std::vector<Event> classifyLoudness(const std::vector<sample>& s, double duration) {
  std::vector<Event> events;
  // Too few readings to judge by. The check also guards s[0], s[1] and the median below.
  if (s.size() < 4) return events;

  std::vector<double> sorted;
  sorted.reserve(s.size());
  for (const sample& x : s) sorted.push_back(x.db);
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  // Loud is relative to the clip but never below the floor: a median of -20 gives -11, while a
  // median of -40 would give -31 and so gives -24.
  const double loud = std::max(kLoudFloorDB, median + kLoudOverMedianDB);
  // The spacing comes from the first two readings. The lower bound keeps the division for the
  // window from running into zero.
  const double step = std::max(0.1, s[1].t - s[0].t);

  AddRuns(s, step, duration, "loud_sustained", [&](double db) { return db >= loud; }, events);
  AddRuns(s, step, duration, "quiet", [](double db) { return db <= kQuietDB; }, events);

  // The number of readings in two seconds, but at least two: a step of 0.5 gives 4. The search
  // starts at this index, so every candidate has a full window before it.
  const size_t window = static_cast<size_t>(std::max(2.0, std::trunc(2 / step)));
  double lastOnset = -10;
  for (size_t i = window; i < s.size(); ++i) {
    double sum = 0;
    for (size_t k = i - window; k < i; ++k) sum += s[k].db;
    const double mean = sum / static_cast<double>(window);
    // An onset must be loud in itself, stand out from the two seconds before it, and keep its
    // distance from the last one. After a mean of -40, a reading of -22 rises 18 dB and counts;
    // -28 fails the first test.
    if (s[i].db > kOnsetMinDB && s[i].db - mean >= kOnsetRiseDB && s[i].t - lastOnset > kOnsetSpacingSeconds) {
      events.push_back({Seconds(s[i].t), Seconds(std::min(s[i].t + step, duration)), "loud_onset", Decibels(s[i].db)});
      lastOnset = s[i].t;
    }
  }

  // Events that start together keep the order they were added in. Sorting comes before the cut, so
  // the events kept are the earliest ones.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.Start < b.Start; });
  if (events.size() > kMaxSoundEvents) events.resize(kMaxSoundEvents);
  return events;
}

bool silentThroughout(const std::vector<sample>& samples) {
  // all_of is true for an empty list, so without this test a clip with no readings would pass as
  // silent.
  return !samples.empty() &&
         std::all_of(samples.begin(), samples.end(), [](const sample& s) { return s.db <= kSilentDB; });
}

std::vector<Event> parseShots(std::string_view text) {
  std::vector<Event> shots;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece value;
  while (RE2::FindAndConsume(&input, ShotPattern(), &value)) {
    double t = Number(value);
    // The distance is taken from the last kept cut, not the last one seen: of 10.0, 10.4 and 10.8,
    // the first and the third stay.
    if (shots.empty() || t - shots.back().Start > kMinCutSpacingSeconds) {
      shots.push_back({Seconds(t), Seconds(t), "cut", std::nullopt});
    }
  }
  return shots;
}

std::string lastLine(std::string_view text) {
  text = TrimSpace(text);
  // FFmpeg ends its running statistics line with a bare carriage return, so
  // that ends a line here as well.
  size_t cut = text.find_last_of("\r\n");
  if (cut != std::string_view::npos) text.remove_prefix(cut + 1);
  return std::string(text);
}

// The sound branch makes one reading per 24000 samples, half a second at 48 kHz; reset=1 restarts
// the statistics for each block, so a level does not carry over. The picture branch shrinks the
// frames before scdet compares them, and sc_pass=1 lets only the frames at a scene change through
// to be printed.
std::string analysisGraph(bool hasAudio) {
  std::string video =
      "[0:v]scale=160:-2,scdet=threshold=12:sc_pass=1,metadata=mode=print:file=" + std::string(kShotFile) + "[v]";
  if (!hasAudio) return video;
  return "[0:a]asetnsamples=n=24000:p=0,astats=metadata=1:reset=1:measure_perchannel=none,"
         "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=" +
         std::string(kLevelFile) + "[a];" + video;
}

// The path must be absolute, since FFmpeg runs in another folder. "[a]" is mapped only when the
// graph defines it, and the null output discards the streams, as the results are in the two files.
std::vector<std::string> analysisArgs(const std::string& absoluteProxyPath, bool hasAudio) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-i", absoluteProxyPath,
                                   "-filter_complex", analysisGraph(hasAudio)};
  if (hasAudio) {
    args.insert(args.end(), {"-map", "[a]"});
  }
  args.insert(args.end(), {"-map", "[v]", "-f", "null", "-"});
  return args;
}

Result<Analysis> Analyse(std::stop_token cancel, const Tools& tools, const std::string& proxyPath,
                         const MediaInfo& info) {
  auto dir = MakeWorkDir();
  if (!dir.Ok()) return dir.Err();
  RemoveOnExit cleanup(*dir);

  std::error_code ec;
  fs::path proxy = fs::absolute(U8Path(proxyPath), ec);
  if (ec) proxy = U8Path(proxyPath);

  platform::ProcessOptions opts;
  opts.Program = ProgramPath(tools.FFmpeg);
  opts.Args = analysisArgs(PathText(proxy), info.HasAudio);
  opts.WorkDir = *dir;
  auto run = platform::RunProcess(cancel, opts);
  if (!run.Ok()) return Wrap(run.Err(), "analysis failed");
  if (run->ExitCode != 0) return NewError("analysis failed: " + lastLine(run->StderrTail));

  Analysis result;
  // A file that can't be read is no error and leaves its part empty. For a clip without sound no
  // level file is written, so Silent stays false.
  if (auto shots = ReadWhole(*dir / kShotFile)) result.Shots = parseShots(*shots);
  if (auto levels = ReadWhole(*dir / kLevelFile)) {
    const std::vector<sample> samples = parseLoudness(*levels);
    result.Sound = classifyLoudness(samples, info.Duration);
    result.Silent = silentThroughout(samples);
  }
  return result;
}

}  // namespace torvan
