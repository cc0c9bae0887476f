// The client TLS session shared by every TLS stream: one OpenSSL context per
// verification mode, and a memory-BIO session whose bytes the stream moves.
#include "net/tls_session.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <string>

#include "net/address.h"
#include "net/conn.h"

namespace korbo::net {

namespace {

// OpenSSL's default signature algorithms plus the SHA-1 ones, which older
// RouterOS certificates and handshakes still use in TLS 1.2.
constexpr const char* kSigalgs =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:ed25519:ed448:"
    "rsa_pss_pss_sha256:rsa_pss_pss_sha384:rsa_pss_pss_sha512:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "RSA+SHA256:RSA+SHA384:RSA+SHA512:ECDSA+SHA224:RSA+SHA224:"
    "RSA+SHA1:ECDSA+SHA1";
// Everything including anonymous DH, for a router's api-ssl without a
// certificate; only ever used when verification is off anyway.
constexpr const char* kInsecureCiphers = "ALL:@SECLEVEL=0";
// The two shared contexts, made once. SSL_CTX is safe to share once set up.
SSL_CTX* sharedContext(bool verify) {
  static SSL_CTX* contexts[2] = {nullptr, nullptr};
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 2; ++i) {
      SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set1_sigalgs_list(ctx, kSigalgs);
      SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
      if (i == 1) {
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      }
      contexts[i] = ctx;
    }
  });
  return contexts[verify ? 1 : 0];
}

// The oldest queued OpenSSL error of this thread, as text; clears the queue.
std::string takeSSLError() {
  unsigned long e = ERR_get_error();
  std::string text;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text = reason != nullptr ? reason : fmt::format("error {:#x}", e);
  }
  ERR_clear_error();
  return text;
}

}  // namespace

bool CertificateError::NameMismatch() const {
  return VerifyResult == X509_V_ERR_HOSTNAME_MISMATCH ||
         VerifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

base::Error SessionError(SSL* ssl, int code) {
  if (code == SSL_ERROR_SSL) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return base::Error::WithPayload(fmt::format("tls: failed to verify certificate: {}",
                                                  X509_verify_cert_error_string(verify)),
                                      CertificateError{verify});
    }
    std::string reason = takeSSLError();
    return base::Errorf("tls: {}", reason.empty() ? "protocol error" : reason);
  }
  std::string reason = takeSSLError();
  return base::Errorf("tls: {}", reason.empty() ? "connection failed" : reason);
}

base::Result<SSL*> NewClientSession(std::string_view serverName, bool insecureSkipVerify) {
  SSL* ssl = SSL_new(sharedContext(!insecureSkipVerify));
  if (ssl == nullptr) return base::Errorf("tls: {}", takeSSLError());
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  BIO_set_mem_eof_return(rbio, -1);  // empty means "more to come", not EOF
  SSL_set_bio(ssl, rbio, wbio);
  SSL_set_connect_state(ssl);

  const std::string name(serverName);
  const bool literal = IsIPLiteral(name);
  if (!literal && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
  if (insecureSkipVerify) {
    SSL_set_cipher_list(ssl, kInsecureCiphers);
  } else if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set1_host(ssl, name.c_str());
  }
  return ssl;
}

}  // namespace korbo::net
