/*
 * Makes a uniquely named folder that is deleted with its contents when its object goes, and reads
 * and writes whole files in binary mode, without newline translation.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "core/platform/platform.h"
#endif

namespace torvan::test {

#ifdef _WIN32
TempDir::TempDir() {
  const std::filesystem::path base = platform::TempDir();
  for (int i = 0; i < 1000; ++i) {
    // Any failure to create the folder moves on to the next `i`, which changes the name.
    std::filesystem::path p = base / (L"torvan-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(i));
    if (::CreateDirectoryW(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("could not make a temporary folder");
}
#else
TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "torvan-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `templ` holds the real name only after this call.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  // A file that can't be opened reads as an empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace torvan::test
