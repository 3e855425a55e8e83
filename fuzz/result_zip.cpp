// The result package: any bytes as the downloaded zip file unpack into a
// fresh folder or fail. Nothing is written outside that folder, every file
// written is the whole of one entry (its declared size and CRC-32) and is
// listed, and the total stays within the limit.
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <set>
#include <utility>

#include "check.h"
#include "core/roughcut/result_package.h"

namespace {

namespace fs = std::filesystem;
using torvan::fuzz::Check;

// The declared size and CRC-32 of every entry that declares both.
std::set<std::pair<std::uint64_t, std::uint32_t>> Declared(const fs::path& zipFile) {
  std::set<std::pair<std::uint64_t, std::uint32_t>> out;
  int code = 0;
  zip_t* za = zip_open(zipFile.string().c_str(), ZIP_RDONLY, &code);
  if (!za) return out;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        (st.valid & ZIP_STAT_CRC)) {
      out.insert({st.size, st.crc});
    }
  }
  zip_discard(za);
  return out;
}

std::pair<std::uint64_t, std::uint32_t> SizeAndCrc(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return {bytes.size(), static_cast<std::uint32_t>(crc)};
}

bool Below(const fs::path& path, const fs::path& dir) {
  const fs::path rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = torvan::fuzz::Fresh(torvan::fuzz::ScratchDir() / "zip");
  const fs::path zipFile = root / "package.zip";
  {
    std::ofstream out(zipFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Deep enough that a name climbing out of the destination lands in a
  // folder this target looks at.
  const fs::path dest = root / "a" / "b" / "c" / "Rough cut";
  const torvan::Extraction result = torvan::ExtractResult(zipFile, dest);
  Check(!result.Files.empty() || result.Err, "an unpacking that wrote nothing is an error");

  const auto declared = Declared(zipFile);
  const std::set<fs::path> listed(result.Files.begin(), result.Files.end());
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const fs::path& p = it->path();
    Check(!it->is_symlink(), "no link is made");
    if (it->is_directory()) {
      Check(p == root / "a" || p == root / "a" / "b" || p == root / "a" / "b" / "c" || p == dest || Below(p, dest),
            "folders are made only inside the destination");
      continue;
    }
    if (p == zipFile) continue;
    Check(it->is_regular_file(), "only plain files are made");
    Check(Below(p, dest), "files are written only inside the destination");
    Check(listed.count(p) == 1, "every file written is listed");
    const auto got = SizeAndCrc(p);
    Check(declared.count(got) == 1, "every file written is one whole entry as declared");
    total += got.first;
  }
  for (const auto& f : result.Files) Check(fs::is_regular_file(f), "every listed file is there");
  Check(total <= torvan::kMaxResultUnpacked, "the total stays within the limit");
  return 0;
}
