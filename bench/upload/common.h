// Shared by the upload benchmarks: the independent tus server, a source file
// in a temporary folder (removed on the way out), our upload of it, and
// medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/upload/tus.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/tus_server.h"
#include "upload/tus_util.h"

namespace torvan::bench {

constexpr std::int64_t MiB = 1024 * 1024;
inline const std::string kOrigin = "https://www.torvan.com";

inline double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] inline void Fail(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
  std::exit(1);
}

// Folders removed when the benchmark is stopped by a signal, which skips the
// destructors that normally remove them: the large files must not stay.
inline std::vector<std::filesystem::path>& Leftovers() {
  static std::vector<std::filesystem::path> paths;
  return paths;
}

extern "C" inline void RemoveLeftoversAndDie(int sig) {
  std::error_code ec;
  for (const auto& p : Leftovers()) std::filesystem::remove_all(p, ec);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The server, its client settings and one source file of `size` bytes.
struct UploadRig {
  test::FakeService authority;
  test::TusServer server{authority};
  test::TempDir dir;
  std::filesystem::path file;
  std::int64_t size;
  TusOptions options;

  explicit UploadRig(std::int64_t bytes) : size(bytes) {
    Leftovers() = {dir.Path(), server.Folder(), authority.CAFile().parent_path()};
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveLeftoversAndDie);
    file = dir / "source.mp4";
    test::WritePatternFile(file, size);
    options.HTTP = UploadHTTP(server.Settings());
  }

  // Checks that the server holds the whole file at `address`, then removes
  // it so that the runs don't fill the disk.
  void Collect(const std::string& name, const std::string& address) const {
    const auto stored = server.StoredFile(address);
    std::error_code ec;
    const auto got = std::filesystem::file_size(stored, ec);
    if (ec || static_cast<std::int64_t>(got) != size) Fail(name, "the server does not hold the whole file");
    std::filesystem::remove(stored, ec);
    std::filesystem::remove(stored.string() + ".json", ec);
  }

  // Creates an upload and sends the file with our client; milliseconds.
  double Ours(const std::string& name) const {
    Reservation r;
    r.SessionUUID = "bench";
    r.UploadEndpoint = server.Endpoint();
    r.UploadToken = "bench-token";
    const auto start = std::chrono::steady_clock::now();
    auto address = CreateViaWorker({}, r, 1, "source.mp4", size, kOrigin, options);
    if (!address) Fail(name, address.Err().Message());
    if (Error err = TusUpload({}, *address, file, kOrigin, {}, options)) Fail(name, err.Message());
    const double ms = MsSince(start);
    Collect(name, *address);
    return ms;
  }
};

inline double MiBPerSecond(std::int64_t bytes, double ms) {
  return static_cast<double>(bytes) / static_cast<double>(MiB) / (ms / 1000.0);
}

}  // namespace torvan::bench
