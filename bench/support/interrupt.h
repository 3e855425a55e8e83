// A benchmark ended by a signal (Ctrl-C, a time limit's SIGTERM, a closed
// terminal) ends what it started and removes its folders: every child
// process (FFmpeg, the tus server) is killed, every folder handed to
// RemoveOnInterrupt is removed, and the benchmark then ends by the same
// signal.
//
//   bench::RemoveOnInterrupt(dir);   // installs the handling on first use
//   ...
//   bench::KeepOnInterrupt(dir);     // removed by the benchmark itself
#pragma once

#include <filesystem>

namespace torvan::bench {

void RemoveOnInterrupt(const std::filesystem::path& dir);
void KeepOnInterrupt(const std::filesystem::path& dir);

}  // namespace torvan::bench
