#include "demo/throwaway_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/platform/platform.h"

namespace torvan {

void X509Free::operator()(X509* c) const { X509_free(c); }
void KeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

Error Failed(const std::string& what) { return NewError("could not make the throwaway certificate: " + what); }

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A random 128-bit serial number (positive), so that certificates of two
// runs never share one.
bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!bn) return false;
  const bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// True when the ECDSA signature of `cert` has both of its numbers at the
// curve's full 32 bytes. About one signature in 128 has a number with a zero
// first byte; such a signature is valid, but some verifiers (Wine's
// CertGetCertificateChain among them) refuse it, as they expect each number
// at full length.
bool FullLengthSignature(const X509* cert) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert);
  if (!sig) return false;
  const unsigned char* der = ASN1_STRING_get0_data(sig);
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(sig));
  if (!parsed) return false;
  const bool full = BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
  ECDSA_SIG_free(parsed);
  return full;
}

// Signs `cert` with `key` (P-256, SHA-256) until its signature reads the
// same in every verifier: each signature draws a fresh random nonce, so a few
// tries are enough.
bool Sign(X509* cert, EVP_PKEY* key) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (X509_sign(cert, key, EVP_sha256()) <= 0) return false;
    if (FullLengthSignature(cert)) return true;
  }
  return false;
}

// A certificate for `key` signed by `issuer` with `issuerKey`; self-signed
// (an authority) when `issuer` is null, else a server certificate for `hosts`.
Result<std::shared_ptr<X509>> MakeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                                       EVP_PKEY* issuerKey, const std::vector<std::string>& hosts) {
  std::shared_ptr<X509> c(X509_new(), X509Free{});
  if (!c) return Failed("no memory");
  X509* cert = c.get();
  X509_NAME* name = X509_get_subject_name(cert);
  const auto* cn = reinterpret_cast<const unsigned char*>(commonName.c_str());
  const auto* org = reinterpret_cast<const unsigned char*>("Torvan Dedud Cut (throwaway)");
  bool ok = X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600) != nullptr && X509_set_pubkey(cert, key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, org, -1, -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1;
  X509* signer = issuer ? issuer : cert;
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1 &&
       AddExtension(cert, signer, NID_subject_key_identifier, "hash") &&
       AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    ok = ok && AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    std::string alt;
    for (const auto& h : hosts) alt += (alt.empty() ? "DNS:" : ",DNS:") + h;
    ok = ok && AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert, signer, NID_subject_alt_name, alt);
  }
  ok = ok && Sign(cert, issuerKey ? issuerKey : key);
  if (!ok) return Failed("OpenSSL refused the certificate for " + commonName);
  return c;
}

Result<std::shared_ptr<EVP_PKEY>> NewKey() {
  std::shared_ptr<EVP_PKEY> k(EVP_EC_gen("P-256"), KeyFree{});
  if (!k) return Failed("no key");
  return k;
}

// The PEM text a writer puts into a memory buffer.
template <class Write>
Result<std::string> PEM(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return Failed("no memory");
  std::string out;
  if (write(bio) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0) out.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(bio);
  if (out.empty()) return Failed("PEM encoding");
  return out;
}

Error WritePEM(const Result<std::string>& pem, const std::filesystem::path& file) {
  if (!pem) return pem.Err();
  return platform::WriteFileSynced(file, *pem);
}

}  // namespace

Error IssuedCert::WriteCertificate(const std::filesystem::path& file) const {
  return WritePEM(PEM([&](BIO* b) { return PEM_write_bio_X509(b, cert_.get()); }), file);
}

Error IssuedCert::WriteKey(const std::filesystem::path& file) const {
  return WritePEM(
      PEM([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key_.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
      file);
}

Result<ThrowawayCA> ThrowawayCA::New(std::string_view commonName) {
  auto key = NewKey();
  if (!key) return key.Err();
  auto cert = MakeCert(key->get(), std::string(commonName), nullptr, nullptr, {});
  if (!cert) return cert.Err();
  ThrowawayCA ca;
  ca.self_.key_ = std::move(*key);
  ca.self_.cert_ = std::move(*cert);
  return ca;
}

Result<IssuedCert> ThrowawayCA::Issue(const std::vector<std::string>& hostNames) const {
  if (hostNames.empty()) return Failed("no host name");
  auto key = NewKey();
  if (!key) return key.Err();
  auto cert = MakeCert(key->get(), hostNames.front(), self_.cert_.get(), self_.key_.get(), hostNames);
  if (!cert) return cert.Err();
  IssuedCert out;
  out.key_ = std::move(*key);
  out.cert_ = std::move(*cert);
  return out;
}

}  // namespace torvan
