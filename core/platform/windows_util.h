// Helpers shared by the Windows files of the platform layer: text between
// UTF-8 and UTF-16, system error texts, handles, long paths and the owner-only
// security used for the app's own folders and files.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace torvan::platform::win {

// UTF-8 to UTF-16 and back. Invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// "what: <the system's text for code>".
Error SystemError(const std::string& what, DWORD code);
// SystemError with GetLastError().
Error LastError(const std::string& what);

// The form of an absolute path that the file functions accept at any length
// (\\?\C:\... or \\?\UNC\server\share\...), with "/" turned into "\" and "."
// and ".." resolved. Relative paths are made absolute first; a path that
// already has a device prefix is left alone.
std::wstring LongPath(const std::filesystem::path& path);

// What GetFileAttributesW says of a path (INVALID_FILE_ATTRIBUTES when it
// can't be examined), and the two questions asked of it most.
DWORD Attributes(const std::filesystem::path& path);
bool IsFolder(const std::filesystem::path& path);
bool IsFileNotFolder(const std::filesystem::path& path);

// Owns a handle; closes it on destruction. Null and INVALID_HANDLE_VALUE both
// count as none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.Release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  ~Handle() { Reset(); }

  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) {
    if (Valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A security descriptor that gives full control to the current user and to
// the system account only, and does not inherit from the parent folder; the
// folders and files below a folder created with it inherit it. Null when it
// can't be built (the object then gets the default security).
struct OwnerOnly {
  OwnerOnly();
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // For CreateFileW and CreateDirectoryW; null when unavailable.
  SECURITY_ATTRIBUTES* Attributes() { return descriptor_ ? &attributes_ : nullptr; }
  // The access list alone, for setting it on an existing object.
  PACL Dacl() const { return dacl_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PACL dacl_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace torvan::platform::win
