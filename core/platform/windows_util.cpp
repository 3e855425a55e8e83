/*
 * Converts text between UTF-8 and UTF-16, turns system error codes into Error values, puts paths
 * into the prefixed long form and builds a security descriptor from the current user's SID. The
 * attribute queries send their path through LongPath first, and the system's error texts arrive as
 * UTF-16 and go out through Utf8. A failed conversion gives an empty string and a failed
 * descriptor leaves its pointer null, so callers have to test the result.
 */
#include "core/platform/windows_util.h"

#include <sddl.h>

#include <climits>
#include <vector>

namespace torvan::platform::win {
namespace fs = std::filesystem;

// The first call only measures and the second fills the string. The length is passed explicitly,
// so no terminator is counted: the two bytes of "é" give n = 1. The API takes an int, so longer
// input comes back empty, just as a failure does.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Error SystemError(const std::string& what, DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  // System texts usually end in a full stop and a line break: "Access is denied.\r\n" is cut to
  // "Access is denied", which fits inside a longer message.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return NewError(what + ": system error " + std::to_string(code));
  return NewError(what + ": " + Utf8(message));
}

// Call this directly after the failing call, since other system calls may overwrite the code.
Error LastError(const std::string& what) { return SystemError(what, ::GetLastError()); }

std::wstring LongPath(const fs::path& path) {
  const std::wstring& in = path.native();
  if (in.starts_with(L"\\\\?\\") || in.starts_with(L"\\\\.\\")) return in;
  // GetFullPathNameW (the wide one) handles any length; it turns "/" into
  // "\", resolves "." and ".." and makes the path absolute.
  std::vector<wchar_t> buf(in.size() + MAX_PATH);
  for (;;) {
    DWORD n = ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return in;
    // When the path fits, n leaves out the terminator and is below the buffer's size. When it
    // doesn't, n is the size needed with the terminator, and the loop tries again with that.
    if (n < buf.size()) {
      std::wstring full(buf.data(), n);
      if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
      // \\srv\share\a becomes \\?\UNC\srv\share\a; substr(2) drops the two leading backslashes.
      if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
      return L"\\\\?\\" + full;
    }
    buf.resize(n);
  }
}

DWORD Attributes(const fs::path& path) { return ::GetFileAttributesW(LongPath(path).c_str()); }

bool IsFolder(const fs::path& path) {
  DWORD a = Attributes(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
  // count as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFileNotFolder(const fs::path& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

OwnerOnly::OwnerOnly() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return;
  // The buffer holds TOKEN_USER and also the SID it points to, so it must outlive the conversion
  // to text.
  std::vector<unsigned char> info(size);
  if (!::GetTokenInformation(token, TokenUser, info.data(), size, &size)) return;
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &sid)) return;
  // P: no inheritance from above; OICI: inherited by files and folders below.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
  ::LocalFree(sid);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                              nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  BOOL present = FALSE, defaulted = FALSE;
  // dacl_ points into descriptor_: it is not freed separately and ends with this object.
  if (!::GetSecurityDescriptorDacl(descriptor_, &present, &dacl_, &defaulted) || !present) dacl_ = nullptr;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

OwnerOnly::~OwnerOnly() {
  if (descriptor_) ::LocalFree(descriptor_);
}

}  // namespace torvan::platform::win
