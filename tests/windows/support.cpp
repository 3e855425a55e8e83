/*
 * Does the tests' file, environment, access-list and process work directly through Win32 calls.
 * Paths go through Extended before files are opened, queried or removed, so trees deeper than
 * MAX_PATH still work. Failing to make, open or write something throws std::runtime_error, while
 * the query functions answer through their return values. TempFolder and EnvOverride undo their
 * work in their destructors.
 */
#include "support.h"

#include <aclapi.h>

#include <stdexcept>
#include <vector>

#include "core/platform/platform.h"

namespace torvan::wintest {
namespace fs = std::filesystem;

namespace {

std::wstring Extended(const fs::path& p) {
  std::wstring full = fs::absolute(p).native();
  for (auto& c : full) {
    if (c == L'/') c = L'\\';
  }
  // Must be tested before the share case, since a prefixed path starts with two backslashes as
  // well.
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Works depth first, because RemoveDirectoryW takes only an empty folder. Expects a path from
// Extended: child names are joined on with backslashes, so the prefix carries down to each level.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // Following these two entries would recurse without end.
      if (name == L"." || name == L"..") continue;
      std::wstring child = dir + L"\\" + name;
      // DeleteFileW refuses a read-only file, so a file's attributes are reset before it is
      // deleted.
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  fs::path base = platform::TempDir();
  for (int i = 0; i < 100; ++i) {
    fs::path p = base / (L"tvcl-wtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                         std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(i));
    // Fails when the name is taken, so success means the folder is new and belongs to this object;
    // otherwise the next i gives another name.
    if (::CreateDirectoryW(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("could not make a temporary folder");
}

TempFolder::~TempFolder() { RemoveTree(Extended(path_)); }

std::string ReadWhole(const fs::path& path) {
  // Sharing all three kinds of access lets a file be read while another handle still has it open
  // for writing.
  HANDLE h = ::CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("could not open " + U8(path.native()));
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(h);
  return out;
}

void WriteWhole(const fs::path& path, const std::string& data) {
  HANDLE h = ::CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("could not create " + U8(path.native()));
  DWORD wrote = 0;
  // A short write counts as a failure too. The handle is closed before the throw below.
  bool ok = ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr) && wrote == data.size();
  ::CloseHandle(h);
  if (!ok) throw std::runtime_error("could not write " + U8(path.native()));
}

bool Exists(const fs::path& path) { return ::GetFileAttributesW(Extended(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

fs::path Helper(const std::wstring& name) { return platform::ExecutableDir() / name; }

// The first call measures, the second converts. Passing the length keeps embedded nulls and adds
// no terminator; an empty text returns early because the call treats length 0 as an error.
std::string U8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring W(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

EnvOverride::EnvOverride(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  // The size asked for includes the terminator, the second result does not: "ab" gives 3, then 2,
  // hence the resize. 0 means the variable was not set, and old_ stays empty so that the
  // destructor removes it.
  if (n > 0) {
    std::wstring old(n, L'\0');
    n = ::GetEnvironmentVariableW(name, old.data(), n);
    old.resize(n);
    old_ = old;
  }
  ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

EnvOverride::~EnvOverride() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

// Counts the allowing entries, not the rights they grant. The early returns leave Read false.
AccessHolders WhoMayAccess(const fs::path& path) {
  AccessHolders out;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  char userBuf[256];
  DWORD size = 0;
  BOOL gotUser = ::GetTokenInformation(token, TokenUser, userBuf, sizeof userBuf, &size);
  ::CloseHandle(token);
  if (!gotUser) return out;
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuf)->User.Sid;
  BYTE systemSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemSid;
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize)) return out;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // dacl points into sd, so sd is freed only after the loop.
  if (::GetNamedSecurityInfoW(Extended(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return out;
  }
  // A null list lets everyone in and has no entries to count, so it is reported as not read.
  out.Read = dacl != nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &allowed->SidStart;
    if (::EqualSid(sid, user)) {
      ++out.User;
    } else if (::EqualSid(sid, systemSid)) {
      ++out.System;
    } else {
      ++out.Others;
    }
  }
  ::LocalFree(sd);
  return out;
}

// A process killed here still gives false: the result tells whether it ended by itself in time.
bool ProcessEnded(DWORD pid, DWORD ms) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (!h) return true;  // no such process any more
  bool ended = ::WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(h, 1);
  ::CloseHandle(h);
  return ended;
}

}  // namespace torvan::wintest
