/*
 * Keeps a randomly named temporary folder for the life of the process and empties subfolders on
 * request, so one fuzz input leaves no files behind for the next.
 */
#include <random>
#include <system_error>

#include "check.h"

namespace torvan::fuzz {
namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path Dir;
  Scratch() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    Dir = base / ("tvcl-fuzz-" + std::to_string(std::random_device{}()));
    fs::remove_all(Dir, ec);
    fs::create_directories(Dir, ec);
    Check(!ec, "the scratch folder can be made");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

}  // namespace

const fs::path& ScratchDir() {
  // Made on the first call; the destructor removes the tree at normal process exit, not after a
  // crash.
  static Scratch scratch;
  return scratch.Dir;
}

fs::path Fresh(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  Check(!ec, "a fresh folder can be made");
  return dir;
}

}  // namespace torvan::fuzz
