// The throwaway authority's certificates: each one verifies with its
// issuer's key, and each signature has both of its numbers at the curve's
// full 32 bytes, the form every verifier reads alike (Wine's chain check
// refuses a valid signature whose number starts with a zero byte, about one
// in 128 of them).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo/throwaway_ca.h"
#include "support/temp_dir.h"

namespace torvan {
namespace {

// The byte lengths of the two numbers of `cert`'s ECDSA signature.
std::pair<int, int> SignatureNumberLengths(const X509* cert) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert);
  if (!sig) return {-1, -1};
  const unsigned char* der = ASN1_STRING_get0_data(sig);
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(sig));
  if (!parsed) return {-1, -1};
  std::pair<int, int> out{BN_num_bytes(ECDSA_SIG_get0_r(parsed)), BN_num_bytes(ECDSA_SIG_get0_s(parsed))};
  ECDSA_SIG_free(parsed);
  return out;
}

// The authority's certificate as a client reads it: from its CA file.
std::unique_ptr<X509, X509Free> ReadCertificate(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.string().c_str(), "rb");
  if (!f) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return std::unique_ptr<X509, X509Free>(cert);
}

TEST(ThrowawayCA, EverySignatureVerifiesAndHasFullLengthNumbers) {
  // Enough certificates that, were the lengths left to chance, a short
  // number would turn up (the chance of none in 2,040 is below one in a
  // million).
  constexpr int kAuthorities = 40;
  constexpr int kLeavesEach = 50;
  test::TempDir dir;
  for (int a = 0; a < kAuthorities; ++a) {
    auto ca = ThrowawayCA::New("Signature Test CA");
    ASSERT_TRUE(ca.Ok()) << ca.Err().Message();
    const auto file = dir.Path() / ("ca-" + std::to_string(a) + ".pem");
    ASSERT_FALSE(ca->WriteCertificate(file));
    const auto self = ReadCertificate(file);
    ASSERT_TRUE(self);
    EVP_PKEY* key = X509_get0_pubkey(self.get());
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(X509_verify(self.get(), key), 1) << "authority " << a;
    const auto [cr, cs] = SignatureNumberLengths(self.get());
    ASSERT_EQ(cr, 32) << "authority " << a;
    ASSERT_EQ(cs, 32) << "authority " << a;
    for (int i = 0; i < kLeavesEach; ++i) {
      auto leaf = ca->Issue({"www.torvan.com", "uploads.torvan.com"});
      ASSERT_TRUE(leaf.Ok()) << leaf.Err().Message();
      ASSERT_EQ(X509_verify(leaf->Certificate(), key), 1) << "authority " << a << ", leaf " << i;
      const auto [r, s] = SignatureNumberLengths(leaf->Certificate());
      ASSERT_EQ(r, 32) << "authority " << a << ", leaf " << i;
      ASSERT_EQ(s, 32) << "authority " << a << ", leaf " << i;
    }
  }
}

}  // namespace
}  // namespace torvan
