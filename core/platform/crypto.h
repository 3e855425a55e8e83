// The few cryptographic services the core needs from the system: SHA-1
// digests, random bytes and wiping secrets. Linux asks OpenSSL; Windows asks
// its own cryptography (CNG), so no OpenSSL ships with the program. Base64 is
// the same code everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace torvan::platform {

// A SHA-1 digest made piece by piece.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  // False when the system offers no SHA-1; Update and Final then do nothing.
  bool Ok() const;
  void Update(std::string_view data);
  // The digest of everything given so far; call once.
  std::array<std::uint8_t, 20> Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills `out` with `n` bytes from the system's cryptographic random source;
// false when that source fails.
bool RandomBytes(void* out, std::size_t n);
// Overwrites `n` bytes at `p` with zeros in a way the compiler keeps.
void SecureZero(void* p, std::size_t n);
// Standard base64 (RFC 4648, with padding).
std::string Base64(std::string_view data);

}  // namespace torvan::platform
