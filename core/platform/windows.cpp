// Windows implementation of the platform layer: folders, time, volumes and
// the shell. Files are in windows_files.cpp, child processes in
// windows_process.cpp, data protection in windows_protect.cpp. Every call goes through the wide (UTF-16) functions;
// texts cross the layer's edge as UTF-8 and paths as std::filesystem::path,
// whose native form here is already UTF-16.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/platform/shell_address.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace fs = std::filesystem;

namespace {

std::wstring EnvWide(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n < value.size() ? n : 0);
  return value;
}

std::optional<fs::path> KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* p = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &p);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && p && *p) out = fs::path(p);
  ::CoTaskMemFree(p);
  return out;
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view end) {
  if (text.size() < end.size()) return false;
  return ::CompareStringOrdinal(text.data() + text.size() - end.size(), static_cast<int>(end.size()), end.data(),
                                static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

// Balances CoInitializeEx when it succeeded; the shell's functions want COM on
// the calling thread.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

Error ShellOpen(const std::wstring& file, const std::wstring& params, const std::string& what) {
  ComScope com;
  HINSTANCE r = ::ShellExecuteW(nullptr, L"open", file.c_str(), params.empty() ? nullptr : params.c_str(), nullptr,
                                SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(r) > 32) return {};
  DWORD code = ::GetLastError();
  return win::SystemError("could not open " + what, code ? code : static_cast<DWORD>(reinterpret_cast<INT_PTR>(r)));
}

}  // namespace

// ---- Folders -----------------------------------------------------------------

std::optional<fs::path> RoamingAppDataDir() { return KnownFolder(FOLDERID_RoamingAppData); }

fs::path TempDir() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) break;
    if (n < buf.size()) {
      std::wstring dir(buf.data(), n);
      // "C:\Users\x\AppData\Local\Temp\": drop the separator, but keep "C:\".
      if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
      return fs::path(dir);
    }
    buf.resize(n + 1);
  }
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path(L"C:\\Windows\\Temp") : p;
}

std::optional<fs::path> HomeDir() {
  if (auto profile = KnownFolder(FOLDERID_Profile)) return profile;
  std::wstring home = EnvWide(L"USERPROFILE");
  if (home.empty()) return std::nullopt;
  return fs::path(home);
}

fs::path ExecutableDir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return fs::path(std::wstring(buf.data(), n)).parent_path();
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableSuffix() { return ".exe"; }

fs::path FindOnSearchPath(const std::string& name) {
  std::wstring wname = win::Wide(name);
  if (wname.empty() || wname.find_first_of(L"\\/:") != std::wstring::npos) return {};

  // Only programs that CreateProcessW runs itself: a batch file found here
  // would be run through the command interpreter, which reads its arguments
  // by rules of its own.
  std::vector<std::wstring> names;
  if (EndsWithNoCase(wname, L".exe") || EndsWithNoCase(wname, L".com")) names.push_back(wname);
  std::wstring pathext = EnvWide(L"PATHEXT");
  if (pathext.empty()) pathext = L".COM;.EXE";
  for (size_t start = 0; start <= pathext.size();) {
    size_t end = std::min(pathext.find(L';', start), pathext.size());
    std::wstring ext = pathext.substr(start, end - start);
    if (EndsWithNoCase(ext, L".exe") && ext.size() == 4) names.push_back(wname + ext);
    if (EndsWithNoCase(ext, L".com") && ext.size() == 4) names.push_back(wname + ext);
    start = end + 1;
  }

  std::wstring path = EnvWide(L"PATH");
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find(L';', start), path.size());
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    // A relative entry would make the working folder decide which program
    // runs; only absolute folders count.
    if (dir.empty() || !fs::path(dir).is_absolute()) continue;
    for (const auto& n : names) {
      fs::path candidate = fs::path(dir) / n;
      if (win::IsFileNotFolder(candidate)) return candidate;
    }
  }
  return {};
}

fs::path EnvPath(const char* name) { return fs::path(EnvWide(win::Wide(name).c_str())); }

// ---- Time --------------------------------------------------------------------

int LocalUtcOffsetSeconds(std::time_t t) {
  // Seconds between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
  constexpr long long kEpochGap = 11644473600LL;
  constexpr long long kTicks = 10000000LL;  // 100 ns units per second
  // Outside what a FILETIME holds there is no zone to ask.
  if (static_cast<long long>(t) < -kEpochGap || static_cast<long long>(t) > INT64_MAX / kTicks - kEpochGap) return 0;
  long long ticks = (static_cast<long long>(t) + kEpochGap) * kTicks;
  FILETIME utcFile{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&utcFile, &utc)) return 0;
  // The zone's rules of that year, which need not be this year's.
  TIME_ZONE_INFORMATION zone{};
  bool ok = ::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone)
                ? ::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)
                : ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  if (!ok) return 0;
  FILETIME localFile{};
  if (!::SystemTimeToFileTime(&local, &localFile)) return 0;
  long long localTicks =
      static_cast<long long>((static_cast<unsigned long long>(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime);
  return static_cast<int>((localTicks - ticks) / kTicks);
}

// ---- Volumes -------------------------------------------------------------------

std::string VolumeLabel(const fs::path& root) {
  std::wstring r = root.native();
  std::replace(r.begin(), r.end(), L'/', L'\\');
  if (r.empty()) return {};
  if (r.back() != L'\\') r += L'\\';  // the function wants the root with its separator
  // 260 characters and the terminator.
  wchar_t name[MAX_PATH + 1] = {};
  // A card reader without a card must not bring up the system's "insert a
  // disk" box.
  DWORD oldMode = 0;
  bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);
  BOOL ok = ::GetVolumeInformationW(r.c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
  if (modeSet) ::SetThreadErrorMode(oldMode, nullptr);
  if (!ok) return {};
  name[MAX_PATH] = L'\0';
  return win::Utf8(name);
}

std::vector<fs::path> MountPoints() { return {}; }

// ---- The shell ---------------------------------------------------------------

Error OpenURL(const std::string& url) {
  if (!IsPlainHTTPSAddress(url)) return NewError("could not open " + url + ": not an https address");
  return ShellOpen(win::Wide(url), {}, url);
}

Error OpenFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  if (ec) abs = folder;
  // Given a file, the file manager would open the file with its program.
  if (!win::IsFolder(abs)) return NewError("could not open " + PathText(folder) + ": not a folder");
  std::wstring p = abs.lexically_normal().native();
  std::replace(p.begin(), p.end(), L'/', L'\\');
  while (p.size() > 3 && p.back() == L'\\') p.pop_back();
  // A drive root ("E:\") has no blank to protect, and a quote after its
  // separator could be read as an escaped quote.
  std::wstring params = p.back() == L'\\' ? p : L"\"" + p + L"\"";
  return ShellOpen(L"explorer.exe", params, PathText(abs));
}

}  // namespace torvan::platform
