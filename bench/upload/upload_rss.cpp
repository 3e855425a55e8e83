// Peak resident memory that TusUpload adds while sending a 1 GiB file in
// 50 MiB chunks to the independent tus server: the process's high-water mark
// is reset before each run (Linux: /proc/self/clear_refs) and compared with
// the resident size at the start of the run (after freed heap memory has
// been handed back to the system). For scale, the same is measured
// for reading the same file once through a 1 MiB buffer. Median of five runs.
// Last line: "upload_rss <MiB> MiB".
#include <malloc.h>

#include <fstream>

#include "upload/common.h"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

bool ResetPeak() {
  // Freed heap memory stays resident and would be used again unseen: hand it
  // back first, so the run starts from what is really in use.
  malloc_trim(0);
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// MiB added to the resident peak while `fn` runs.
template <class F>
double PeakAdded(F fn) {
  if (!ResetPeak()) torvan::bench::Fail("upload_rss", "could not reset the resident peak");
  const long before = StatusKiB("VmRSS");
  fn();
  const long peak = StatusKiB("VmHWM");
  return static_cast<double>(std::max(0L, peak - before)) / 1024.0;
}

}  // namespace

int main() {
  using namespace torvan;
  using namespace torvan::bench;
  const std::string name = "upload_rss";
  constexpr int kRuns = 5;

  UploadRig rig(1024 * MiB);
  std::vector<double> ours, ref;
  for (int i = 0; i < kRuns; ++i) {
    ref.push_back(PeakAdded([&] {
      std::ifstream in(rig.file, std::ios::binary);
      std::vector<char> buf(1 << 20);
      while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      }
    }));
    ours.push_back(PeakAdded([&] { rig.Ours(name); }));
  }
  std::printf("file: %lld MiB in chunks of %lld MiB, median of %d runs each\n",
              static_cast<long long>(rig.size / MiB), static_cast<long long>(kTusChunkSize / MiB), kRuns);
  std::printf("reference: reading the file through a 1 MiB buffer adds %.1f MiB\n", Median(ref));
  std::printf("upload_rss %.1f MiB\n", Median(ours));
  return 0;
}
