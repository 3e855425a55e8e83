// Runs a fuzz target's inputs without libFuzzer: every file of
// <root>/corpus/<target> (which must hold at least one) and of
// <root>/crashes/<target> (past findings; may be missing), in name order. A
// target that finds a fault aborts, which fails the test.
//
//   fuzz_replay_<target> <root> <target>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && !it->path().filename().string().starts_with(".")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <fuzz folder> <target>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const std::string target = argv[2];
  std::vector<fs::path> corpus = FilesIn(root / "corpus" / target);
  if (corpus.empty()) {
    std::fprintf(stderr, "no inputs in %s\n", (root / "corpus" / target).string().c_str());
    return 1;
  }
  std::vector<fs::path> inputs = corpus;
  for (auto& p : FilesIn(root / "crashes" / target)) inputs.push_back(p);
  for (const auto& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::fprintf(stderr, "could not read %s\n", p.string().c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", p.filename().string().c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%s: %zu inputs replayed (%zu past findings)\n", target.c_str(), inputs.size(),
              inputs.size() - corpus.size());
  return 0;
}
