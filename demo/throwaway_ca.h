// A certificate authority made in memory for one run, and server
// certificates it signs. Nothing but its certificate is ever written out: the
// private keys stay in this process. The demo service and the tests' stand-in
// service both use it, so that a client trusting only that certificate (its
// CA file) reaches them under the service's production host names.
//
//   auto ca = ThrowawayCA::New("Torvan Demo CA");
//   auto leaf = ca->Issue({"www.torvan.com", "uploads.torvan.com"});
//   Error err = ca->WriteCertificate(folder / "ca.pem");
//   httplib::SSLServer server(leaf->Certificate(), leaf->Key());
#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace torvan {

struct X509Free {
  void operator()(X509* c) const;
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const;
};

// A certificate with its private key.
class IssuedCert {
 public:
  X509* Certificate() const { return cert_.get(); }
  EVP_PKEY* Key() const { return key_.get(); }
  // PEM files of the certificate and of its private key (owner-only).
  Error WriteCertificate(const std::filesystem::path& file) const;
  Error WriteKey(const std::filesystem::path& file) const;

 private:
  friend class ThrowawayCA;
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

class ThrowawayCA {
 public:
  // A fresh self-signed authority (P-256, valid from an hour ago for two days).
  static Result<ThrowawayCA> New(std::string_view commonName);

  // A server certificate for `hostNames` (the first is its common name, all
  // are subject alternative names), signed by this authority.
  Result<IssuedCert> Issue(const std::vector<std::string>& hostNames) const;

  // The authority's certificate as a PEM file: the CA file of a client.
  Error WriteCertificate(const std::filesystem::path& file) const { return self_.WriteCertificate(file); }

 private:
  IssuedCert self_;
};

}  // namespace torvan
