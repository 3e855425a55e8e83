// Helpers of the Windows tests: temporary folders (removed at any path
// length), whole-file reads and writes through the wide functions, the helper
// programs built beside the tests, and environment changes undone at scope end.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace torvan::wintest {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadWhole(const std::filesystem::path& path);
void WriteWhole(const std::filesystem::path& path, const std::string& data);
bool Exists(const std::filesystem::path& path);

// A program built beside the test executable.
std::filesystem::path Helper(const std::wstring& name);

// UTF-8 texts from and to UTF-16, independently of the code under test.
std::string U8(const std::wstring& w);
std::wstring W(const std::string& s);

// Sets (or, with nullopt, removes) an environment variable until scope end.
class EnvOverride {
 public:
  EnvOverride(const wchar_t* name, std::optional<std::wstring> value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Whom the access list of a file or folder lets in: the current user, the
// system account, anyone else. Read is false when the list can't be read.
struct AccessHolders {
  bool Read = false;
  int User = 0;
  int System = 0;
  int Others = 0;
};
AccessHolders WhoMayAccess(const std::filesystem::path& path);

// True once `pid` has ended, waiting up to `ms` for it. One still running
// then is killed, so that a failed test leaves nothing behind.
bool ProcessEnded(DWORD pid, DWORD ms);

}  // namespace torvan::wintest
