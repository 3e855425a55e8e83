// Case mapping through ICU and the cryptographic services through OpenSSL.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

#include "core/platform/crypto.h"
#include "core/platform/unicode.h"

namespace torvan::platform {

char32_t SimpleLower(char32_t c) {
  // Values past U+10FFFF skip ICU, whose character type is signed, and come back as they are.
  return c > 0x10FFFF ? c : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

char32_t SimpleUpper(char32_t c) {
  return c > 0x10FFFF ? c : static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

std::string FullUpper(std::string_view text) {
  // ICU takes a 32-bit length, so text past INT32_MAX bytes is cut off there.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "i" into "İ".
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// A null Ctx marks a digest that could not be set up. Ok reports it, Update then does nothing and
// Final returns zeros.
struct Sha1::State {
  EVP_MD_CTX* Ctx = nullptr;
  ~State() { EVP_MD_CTX_free(Ctx); }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
  state_->Ctx = EVP_MD_CTX_new();
  if (state_->Ctx && EVP_DigestInit_ex(state_->Ctx, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->Ctx);
    state_->Ctx = nullptr;
  }
}

Sha1::~Sha1() = default;

bool Sha1::Ok() const { return state_->Ctx != nullptr; }

void Sha1::Update(std::string_view data) {
  if (state_->Ctx && !data.empty()) EVP_DigestUpdate(state_->Ctx, data.data(), data.size());
}

// Returns 20 zero bytes on failure, so check Ok before relying on the result. Finalising ends the
// digest, so call it once, after the last Update.
std::array<std::uint8_t, 20> Sha1::Final() {
  std::array<std::uint8_t, 20> out{};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (state_->Ctx && EVP_DigestFinal_ex(state_->Ctx, digest, &len) == 1 && len == out.size()) {
    std::copy(digest, digest + len, out.begin());
  }
  return out;
}

bool RandomBytes(void* out, std::size_t n) {
  if (n == 0) return true;
  // RAND_bytes takes its count as an int, so a larger request is refused instead of being
  // narrowed.
  if (n > INT_MAX) return false;
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

// OPENSSL_cleanse is not optimised away, as a plain memset of memory about to be freed may be.
void SecureZero(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

}  // namespace torvan::platform
