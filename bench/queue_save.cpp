// Save of a queue of 5,000 items against writing, syncing and renaming the
// bytes Save writes, directly: both put the same file on disk the same safe
// way, so the ratio is the cost of encoding and of Save's own steps. Runs in
// pairs, order alternating. Last line: "queue_save <ratio> ratio".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/support/interrupt.h"
#include "core/store/queue.h"

int main() {
  constexpr int kRuns = 9;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "torvan-bench-queue";
  fs::remove_all(dir);
  torvan::bench::RemoveOnInterrupt(dir);
  fs::create_directories(dir);
  auto q = torvan::LoadQueue(dir);
  q->Update([&] {
    for (int i = 0; i < 5000; ++i) {
      auto it = std::make_shared<torvan::Item>();
      it->ID = std::string(36, 'a') + std::to_string(1000 + i);
      it->ProductionID = 77;
      it->Production = "Your film";
      it->Path = "/media/user/EOS_DIGITAL/DCIM/100CANON/MVI_" + std::to_string(i) + ".MOV";
      it->RelPath = "DCIM/100CANON/MVI_" + std::to_string(i) + ".MOV";
      it->CardLabel = "EOS_DIGITAL";
      it->Size = 123456789;
      it->Stage = "analysed";
      it->Info = torvan::MediaInfo{12.5, 1920, 1080, 25, 1, "01:00:00:00", 2, true, true, "2023-06-01 14:03:22",
                                   "h264", "Canon", "EOS R5"};
      it->Sound = {{1, 4, "loud_sustained", -12.5}, {8, 8.5, "loud_onset", -9.0}};
      it->Shots = {{3.2, 3.2, "cut", std::nullopt}};
      it->Status = "Waiting";
      it->AddedAt = torvan::Timestamp::Now();
      q->Items.push_back(it);
    }
  });
  const std::string bytes = *q->Encode();
  const fs::path ref = dir / "ref.json";
  const fs::path refTmp = dir / "ref.json.tmp";

  auto save = [&] {
    if (q->Save()) std::abort();
  };
  auto direct = [&] {
    int fd = ::open(refTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
    if (::rename(refTmp.c_str(), ref.c_str()) != 0) std::abort();
  };
  std::vector<double> oursT, directT;
  for (int i = 0; i < kRuns; ++i) {
    torvan::bench::InTurn(
        i, [&] { oursT.push_back(torvan::bench::MedianMs(1, save)); },
        [&] { directT.push_back(torvan::bench::MedianMs(1, direct)); });
  }
  const double ours = torvan::bench::Median(oursT), directMs = torvan::bench::Median(directT);
  // For the breakdown: the encoding alone, into a reused buffer as Save does.
  std::string buffer;
  double encode = torvan::bench::MedianMs(kRuns, [&] {
    auto r = q->Encode(std::move(buffer));
    if (!r) std::abort();
    buffer = std::move(*r);
  });
  fs::remove_all(dir);
  std::printf("Save %.2f ms (encoding %.2f ms), write+fsync+rename %.2f ms (%zu bytes)\n", ours, encode, directMs,
              bytes.size());
  std::printf("queue_save %.2f ratio\n", ours / directMs);
  return 0;
}
