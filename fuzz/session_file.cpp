// The session file: any bytes in session.bin, as they stand or protected for
// this user, give no session or a session that holds a token; a loaded
// session, saved and loaded again, compares equal.
#include <cstdlib>
#include <fstream>

#include "check.h"
#include "core/platform/platform.h"
#include "core/service/session.h"

namespace {

namespace fs = std::filesystem;
using torvan::fuzz::Check;

void Write(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool keyed = [] {
#ifndef _WIN32
    // The protection key of this run, away from the user's own.
    const fs::path config = torvan::fuzz::ScratchDir() / "config";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
#endif
    return true;
  }();
  (void)keyed;
  if (size == 0) return 0;

  // The first byte chooses: the rest protected first (an even byte), so the
  // reader gets past the protection, or the rest as the file's bytes.
  const std::string_view rest = torvan::fuzz::Text(data + 1, size - 1);
  const fs::path dir = torvan::fuzz::Fresh(torvan::fuzz::ScratchDir() / "session");
  if (data[0] % 2 == 0) {
    auto blob = torvan::platform::Protect(rest);
    Check(blob.Ok(), "protection works");
    Write(dir / "session.bin", *blob);
  } else {
    Write(dir / "session.bin", rest);
  }

  torvan::TokensPtr loaded = torvan::LoadSession(dir);
  if (!loaded) return 0;
  Check(!loaded->Access.empty() || !loaded->Refresh.empty(), "a session holds a token");
  torvan::SaveSession(dir, loaded);
  torvan::TokensPtr again = torvan::LoadSession(dir);
  Check(again != nullptr, "a saved session loads");
  Check(*again == *loaded, "a saved session loads back equal");
  return 0;
}
