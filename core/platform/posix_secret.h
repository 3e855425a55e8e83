// Data protection on Linux, standing in for the per-user data protection of
// Windows: AES-256-GCM under a random key of the user's own, kept in a file
// only the user can read, with the blob bound to the user and the machine.
//
// Blob: one format byte, a 12-byte nonce (fresh for every call), the
// ciphertext and the 16-byte tag. The additional data binds the format, the
// purpose, the user id and the machine id, so a blob copied to another user
// or another machine (even together with the key) fails to open, as does any
// changed, missing or added byte.
//
// The key is 32 bytes from the system's random source in
// <config>/Torvan/keys/secret.key (<config>: XDG_CONFIG_HOME, else
// ~/.config): the folder 0700 and the file 0600, both the user's own, the
// file created exclusively and never through a link. A key file or folder
// with another owner, looser permissions or of another kind is refused, not
// repaired. There is no built-in key.
//
// Protect and Unprotect of platform.h use the current user's binding; the
// functions below take one explicitly so that tests can make blobs for
// another user or machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace torvan::platform::posixsecret {

struct Binding {
  std::filesystem::path KeyDir;  // the folder that holds secret.key
  uint32_t UserID = 0;
  std::string MachineID;
};

// The current user's binding: the key folder from the environment, the
// effective user id and the machine id (/etc/machine-id or the D-Bus copy).
Result<Binding> CurrentBinding();

Result<std::string> ProtectWith(const Binding& binding, std::string_view plain);
Result<std::string> UnprotectWith(const Binding& binding, std::string_view blob);

}  // namespace torvan::platform::posixsecret
