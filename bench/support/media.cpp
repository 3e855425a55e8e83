/*
 * Prepares clips for the media benchmarks, runs reference programs directly and collects paired
 * timings. A benchmark makes a scratch folder, generates and probes a clip in it, then times both
 * sides run by run and prints medians at the end. Finding the tools, making the clip and a bare
 * run end the process with status 1 on failure, so their callers have no error to check.
 */
#include "support/media.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <errno.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/clips.h"
#include "support/interrupt.h"

extern char** environ;

namespace torvan::bench {
namespace fs = std::filesystem;

Scratch::Scratch() {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and templ holds the real
  // folder name afterwards.
  std::string templ = (fs::temp_directory_path() / "torvan-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = templ;
  RemoveOnInterrupt(path_);
}

Scratch::~Scratch() {
  KeepOnInterrupt(path_);
  // With an error code remove_all reports failure without throwing a filesystem error, which must
  // not leave a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

std::vector<fs::path> MakeCard(const fs::path& card, const fs::path& clip, int count) {
  const fs::path folder = card / "DCIM" / "100MEDIA";
  fs::create_directories(folder);
  std::vector<fs::path> clips;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%04d.MP4", i);
    clips.push_back(folder / name);
    // copy_file throws when the target exists, so each card needs a folder without these names.
    fs::copy_file(clip, clips.back());
  }
  return clips;
}

Tools FindRealTools() {
  Tools tools{test::FFmpegPath().string(), test::FFprobePath().string()};
  if (tools.FFmpeg.empty() || tools.FFprobe.empty()) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on the search path\n");
    std::exit(1);
  }
  return tools;
}

BenchClip MakeBenchClip(const fs::path& dir) {
  test::ClipSpec spec;
  spec.Width = 1920;
  spec.Height = 1080;
  spec.Rate = 25;
  // Both tracks must last equally long: five shots of 4 s make 20 s, and so do the sound
  // stretches, 5 + 5 + 1 + 3 + 5 + 1.
  spec.Shots = {4, 4, 4, 4, 4};
  spec.Sound = {{5, std::nullopt}, {5, -35.0}, {1, -12.0}, {3, -35.0}, {5, -10.0}, {1, -35.0}};
  BenchClip clip{dir / "source-1080p.mp4", {}};
  try {
    test::MakeClip(clip.Path, spec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not make the clip: %s\n", e.what());
    std::exit(1);
  }
  auto info = Probe({}, FindRealTools(), clip.Path.string());
  if (!info.Ok()) {
    std::fprintf(stderr, "could not probe the clip: %s\n", info.Err().Message().c_str());
    std::exit(1);
  }
  clip.Info = *info;
  return clip;
}

double BareRunSeconds(const std::string& program, const std::vector<std::string>& args, const fs::path& workDir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // argv points into these strings, so the list must be complete before any pointer is taken and
  // must live until the spawn.
  std::vector<std::string> store{program};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // posix_spawn returns the error number itself, hence strerror(rc) below. It does no path search,
  // so `program` must be a path.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "could not start %s: %s\n", program.c_str(), std::strerror(rc));
    std::exit(1);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. Reaping the child also adds its
  // processor time to what CpuSeconds reads.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  double seconds = SecondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the bare run of %s failed\n", program.c_str());
    std::exit(1);
  }
  return seconds;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


double CpuSeconds() {
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  // RUSAGE_CHILDREN counts only children already waited for, so take the second reading after the
  // work's programs have been reaped.
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

void PairedTimes::Add(double ours, double bare, double oursCpu, double bareCpu) {
  ours_.push_back(ours);
  bare_.push_back(bare);
  oursCpu_.push_back(oursCpu);
  bareCpu_.push_back(bareCpu);
  ratios_.push_back(ours / bare);
  std::printf("run %zu: %s %.3f s (cpu %.3f s), %s %.3f s (cpu %.3f s)\n", ours_.size(), oursName_, ours, oursCpu,
              referenceName_, bare, bareCpu);
  std::fflush(stdout);
}

// The median of ratios can differ from the ratio of medians: pairs 2/1, 3/3 and 10/4 give ratios
// 2, 1 and 2.5, median 2, while both sides have median 3. Needs at least one Add before it.
void PairedTimes::Report(const char* name, const char* what) const {
  std::printf("median: %s %.3f s, %s %.3f s; processor time %.3f s against %.3f s (%.3f)\n", what,
              Median(ours_), referenceName_, Median(bare_), Median(oursCpu_), Median(bareCpu_), Median(oursCpu_) / Median(bareCpu_));
  std::printf("%s %.3f ratio\n", name, Median(ratios_));
}

}  // namespace torvan::bench
