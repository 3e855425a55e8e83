// Data protection for the current user with the system's own service: the
// key is the user's, kept by Windows, so only this user on this computer can
// read the data back, and a changed blob fails its integrity check.
#include <windows.h>
#include <dpapi.h>

#include <memory>
#include <new>

#include "core/platform/platform.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace {

// The text stored in the clear inside every blob.
constexpr const wchar_t* kDescription = L"Torvan Clipmere";

// Owns the buffer that the protection functions allocate; `wipe` clears it
// before it is freed, for buffers holding the plain data.
class SystemBlob {
 public:
  explicit SystemBlob(bool wipe) : wipe_(wipe) {}
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;
  ~SystemBlob() {
    if (!blob_.pbData) return;
    if (wipe_) ::SecureZeroMemory(blob_.pbData, blob_.cbData);
    ::LocalFree(blob_.pbData);
  }
  DATA_BLOB* Out() { return &blob_; }
  std::string Copy() const { return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData); }

 private:
  DATA_BLOB blob_{};
  bool wipe_;
};

Result<DATA_BLOB> In(std::string_view data, const char* what) {
  if (data.size() > MAXDWORD) return NewError(std::string(what) + ": the data is too large");
  return DATA_BLOB{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
}

}  // namespace

Result<std::string> Protect(std::string_view plain) {
  constexpr const char* kWhat = "could not protect the data";
  if (plain.empty()) return std::string();
  auto in = In(plain, kWhat);
  if (!in.Ok()) return in.Err();
  SystemBlob out(false);
  if (!::CryptProtectData(&*in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.Out())) {
    return win::LastError(kWhat);
  }
  try {
    return out.Copy();
  } catch (const std::bad_alloc& e) {
    return FromException(e, kWhat);
  }
}

Result<std::string> Unprotect(std::string_view blob) {
  constexpr const char* kWhat = "could not unprotect the data";
  if (blob.empty()) return std::string();
  auto in = In(blob, kWhat);
  if (!in.Ok()) return in.Err();
  SystemBlob out(true);
  if (!::CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.Out())) {
    return win::LastError(kWhat);
  }
  try {
    return out.Copy();
  } catch (const std::bad_alloc& e) {
    return FromException(e, kWhat);
  }
}

}  // namespace torvan::platform
