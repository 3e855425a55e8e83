// Files on Windows: owner-only folders and files, whole-file writes flushed to
// the disk, replacement that waits out a brief holder, open output files, and
// files created below a folder without following any link planted there.
// Every path goes to the system in its \\?\ form, so length is no limit and
// names such as "CON" are plain names.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/platform/platform.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace fs = std::filesystem;
using win::Handle;
using win::LongPath;

namespace {

// Creates or truncates `path` for writing, owner-only: a new file through the
// security it is created with, an existing one by setting it afresh (when the
// user may; a file the user may write but not re-permission is written all
// the same).
Result<Handle> OpenOwnerOnly(const fs::path& path, DWORD share, const std::string& what) {
  const std::wstring target = LongPath(path);
  win::OwnerOnly security;
  bool canSetDacl = true;
  Handle file(::CreateFileW(target.c_str(), GENERIC_WRITE | WRITE_DAC, share, security.Attributes(), CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD opened = ::GetLastError();
  if (!file.Valid() && opened == ERROR_ACCESS_DENIED) {
    canSetDacl = false;
    file.Reset(::CreateFileW(target.c_str(), GENERIC_WRITE, share, security.Attributes(), CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    opened = ::GetLastError();
  }
  if (!file.Valid()) return win::SystemError(what + " " + PathText(path), opened);
  if (opened == ERROR_ALREADY_EXISTS && canSetDacl && security.Dacl()) {
    ::SetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, security.Dacl(), nullptr);
  }
  return file;
}

Error WriteAll(HANDLE file, std::string_view data, const fs::path& path) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(file, p, chunk, &wrote, nullptr)) return win::LastError("could not write " + PathText(path));
    p += wrote;
    left -= wrote;
  }
  return {};
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

Error NotBelow(const fs::path& root, const fs::path& relative, const std::string& why) {
  return NewError("could not create " + PathText(root / relative) + ": " + why);
}

}  // namespace

Error MakeOwnerOnlyDirs(const fs::path& dir) {
  if (dir.empty() || win::IsFolder(dir)) return {};
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Error err = MakeOwnerOnlyDirs(parent)) return err;
  }
  win::OwnerOnly security;
  if (!::CreateDirectoryW(LongPath(dir).c_str(), security.Attributes())) {
    DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS && win::IsFolder(dir)) return {};
    return win::SystemError("could not create " + PathText(dir), code);
  }
  return {};
}

Error WriteFileSynced(const fs::path& path, std::string_view data) {
  auto file = OpenOwnerOnly(path, 0, "could not write");
  if (!file.Ok()) return file.Err();
  if (Error err = WriteAll(file->Get(), data, path)) return err;
  if (!::FlushFileBuffers(file->Get())) return win::LastError("could not write " + PathText(path));
  if (!::CloseHandle(file->Release())) return win::LastError("could not write " + PathText(path));
  return {};
}

Error ReplaceFile(const fs::path& from, const fs::path& to) {
  const std::wstring source = LongPath(from);
  const std::wstring target = LongPath(to);
  // Virus scanners, indexers and backup tools open a freshly written file for
  // a moment; the rename then fails with a sharing or access error. Try again
  // for up to about two seconds before giving up.
  constexpr int kAttempts = 12;
  DWORD code = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    code = ::GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION) break;
    if (attempt + 1 < kAttempts) ::Sleep(std::min(10u << attempt, 250u));
  }
  return win::SystemError("could not replace " + PathText(to), code);
}

// ---- Output files --------------------------------------------------------------

OutputFile::OutputFile(std::intptr_t handle, fs::path path) : handle_(handle), path_(std::move(path)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::CloseHandle(AsHandle(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (IsOpen()) ::CloseHandle(AsHandle(handle_));
}

Error OutputFile::Write(std::string_view data) {
  if (!IsOpen()) return NewError("could not write " + PathText(path_) + ": the file is not open");
  return WriteAll(AsHandle(handle_), data, path_);
}

Error OutputFile::Close() {
  if (!IsOpen()) return {};
  HANDLE h = AsHandle(std::exchange(handle_, kNoHandle));
  if (!::CloseHandle(h)) return win::LastError("could not write " + PathText(path_));
  return {};
}

Result<OutputFile> CreateOwnerOnlyFile(const fs::path& path) {
  auto file = OpenOwnerOnly(path, FILE_SHARE_READ, "could not create");
  if (!file.Ok()) return file.Err();
  return OutputFile(reinterpret_cast<std::intptr_t>(file->Release()), path);
}

Result<OutputFile> CreateFileBelow(const fs::path& root, const fs::path& relative) {
  if (relative.has_root_name() || relative.has_root_directory()) {
    return NotBelow(root, relative, "not a path below the folder");
  }
  std::vector<std::wstring> parts;
  for (const fs::path& part : relative) {
    const std::wstring& s = part.native();
    if (s.empty() || s == L".") continue;
    // ":" would name a drive or another stream of the file.
    if (s == L".." || s.find_first_of(L":\\/") != std::wstring::npos) {
      return NotBelow(root, relative, "not a path below the folder");
    }
    parts.push_back(s);
  }
  if (parts.empty()) return NotBelow(root, relative, "no file name");

  // Each folder on the way stays open, without leave to delete or rename it,
  // until the file exists: none can be swapped for a link meanwhile.
  std::vector<Handle> pinned;
  Handle top(::CreateFileW(LongPath(root).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!top.Valid()) return win::LastError("could not open " + PathText(root));
  pinned.push_back(std::move(top));

  fs::path sofar = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    sofar /= parts[i];
    const std::wstring p = LongPath(sofar);
    if (!::CreateDirectoryW(p.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return win::LastError("could not create " + PathText(sofar));
    }
    // Opened as itself: a link or junction is not followed.
    Handle folder(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.Valid()) return win::LastError("could not create " + PathText(sofar));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.Get(), &info)) return win::LastError("could not create " + PathText(sofar));
    // Asked by name as well: some file systems show a link as such only there.
    DWORD byName = ::GetFileAttributesW(p.c_str());
    auto plainFolder = [](DWORD a) {
      return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (!plainFolder(info.dwFileAttributes) || !plainFolder(byName)) {
      return NewError("could not create " + PathText(sofar) + ": it is not a folder");
    }
    pinned.push_back(std::move(folder));
  }

  fs::path target = sofar / parts.back();
  const std::wstring t = LongPath(target);
  // What stands at the name is replaced by a rename, which takes the place of
  // a link itself and never writes through it. A real folder stays (an
  // error); a link to a folder is taken away first, since a file can't be
  // renamed over a folder.
  DWORD a = ::GetFileAttributesW(t.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) return NewError("could not create " + PathText(target) + ": a folder is there");
    if (!::RemoveDirectoryW(t.c_str())) return win::LastError("could not replace " + PathText(target));
  } else if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::SetFileAttributesW(t.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  }

  // A new file under a name of its own in the same (pinned) folder; CREATE_NEW
  // refuses anything already there. Shared for deletion so it can be renamed
  // while open.
  static std::atomic<unsigned> counter{0};
  Handle file;
  fs::path temp;
  for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
    temp = sofar / (L"." + parts.back() + L".tvcl-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(counter.fetch_add(1)));
    file.Reset(::CreateFileW(LongPath(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file.Valid()) return win::LastError("could not create " + PathText(target));
  if (!::MoveFileExW(LongPath(temp).c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Error err = win::LastError("could not replace " + PathText(target));
    file.Reset();
    ::DeleteFileW(LongPath(temp).c_str());
    return err;
  }
  return OutputFile(reinterpret_cast<std::intptr_t>(file.Release()), target);
}

}  // namespace torvan::platform
