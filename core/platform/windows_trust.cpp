// The service's certificate on Windows: the chain the server sent, built and
// checked against the system's trusted roots with the SSL policy for the host
// name, after the handshake. Schannel checks it during the handshake too, but
// not every implementation of the system does, and a connection must never go
// on to a server that isn't the service.
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <cstdio>
#include <memory>

#include "core/platform/platform.h"
#include "core/platform/windows_util.h"

namespace torvan::platform {
namespace {

struct CertFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};

// "0x800b0109": a code as the system's documentation writes it.
std::string Hex(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
  return text;
}

std::string Why(DWORD error, const std::string& host) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "is not from an authority this computer trusts";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "is not for " + host;
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "has expired or is not valid yet";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "is not for a server";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "has been revoked";
    default:
      return "was refused (" + Hex(error) + ")";
  }
}

}  // namespace

std::string UntrustedServer(const void* session, const std::string& host) {
  if (!session) return "could not be read: the connection has no TLS session";
  auto* context = static_cast<CtxtHandle*>(const_cast<void*>(session));
  PCCERT_CONTEXT raw = nullptr;
  if (QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK || !raw) {
    return "is missing: the server sent none";
  }
  std::unique_ptr<const CERT_CONTEXT, CertFree> cert(raw);

  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT rawChain = nullptr;
  // (The certificates the server sent along are in the certificate's store.)
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &para, 0, nullptr, &rawChain) ||
      !rawChain) {
    return "could not be checked: its chain could not be built";
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);
  // The chain's own state first: some implementations' SSL policy lets a
  // chain that ends short of a trusted root pass. (Revocation isn't asked
  // for here; Schannel checks it during the handshake.)
  const DWORD trouble = chain->TrustStatus.dwErrorStatus &
                        ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (trouble & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT)) {
    return Why(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), host);
  }
  if (trouble & CERT_TRUST_IS_NOT_TIME_VALID) return Why(static_cast<DWORD>(CERT_E_EXPIRED), host);
  if (trouble & CERT_TRUST_IS_REVOKED) return Why(static_cast<DWORD>(CRYPT_E_REVOKED), host);
  if (trouble) return "was refused (its chain: " + Hex(trouble) + ")";

  std::wstring name = win::Wide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return "could not be checked";
  }
  return status.dwError == 0 ? std::string() : Why(status.dwError, host);
}

}  // namespace torvan::platform
