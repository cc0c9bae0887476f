#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "net/address.h"
#include "net/tls_session.h"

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
// Ciphertext moved per underlying read; on the caller's stack.
constexpr size_t kChunk = 16 * 1024;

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

class TlsConn final : public Conn {
 public:
  TlsConn(ConnPtr plain, SSL* ssl) : plain_(std::move(plain)), ssl_(ssl) {}
  ~TlsConn() override {
    (void)plain_->Close();
    SSL_free(ssl_);
  }

  base::Error Handshake() {
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_connect(ssl_);
      if (rc == 1) return flush();
      base::Error err = pump(rc);
      if (err) return err;
    }
  }

  base::Result<size_t> Read(char* buf, size_t len) override {
    if (len == 0) return size_t{0};
    for (;;) {
      ERR_clear_error();
      size_t got = 0;
      const int rc = SSL_read_ex(ssl_, buf, len, &got);
      if (rc == 1) return got;
      if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) return base::kEOF;
      base::Error err = pump(rc);
      if (err) return err;
    }
  }

  base::Error Write(std::string_view data) override {
    while (!data.empty()) {
      ERR_clear_error();
      size_t sent = 0;
      const int rc = SSL_write_ex(ssl_, data.data(), data.size(), &sent);
      if (rc == 1) {
        data.remove_prefix(sent);
        continue;
      }
      base::Error err = pump(rc);
      if (err) return err;
    }
    return flush();
  }

  base::Error Close() override { return plain_->Close(); }
  base::Error SetDeadline(Clock::time_point deadline) override {
    return plain_->SetDeadline(deadline);
  }

 private:
  // Sends whatever OpenSSL queued for the peer.
  base::Error flush() {
    BIO* wbio = SSL_get_wbio(ssl_);
    char* data = nullptr;
    const long pending = BIO_get_mem_data(wbio, &data);
    if (pending <= 0) return {};
    base::Error err = plain_->Write(std::string_view(data, static_cast<size_t>(pending)));
    (void)BIO_reset(wbio);
    return err;
  }

  // Moves bytes after an OpenSSL call `rc` that did not finish: sends queued
  // output and, when OpenSSL wants input, reads some from the connection.
  base::Error pump(int rc) {
    const int code = SSL_get_error(ssl_, rc);
    if (base::Error err = flush()) return err;
    switch (code) {
      case SSL_ERROR_WANT_WRITE:
        return {};
      case SSL_ERROR_WANT_READ: {
        char chunk[kChunk];
        auto got = plain_->Read(chunk, sizeof chunk);
        if (got.err) return got.err;
        BIO_write(SSL_get_rbio(ssl_), chunk, static_cast<int>(got.value));
        return {};
      }
      default:
        return SessionError(ssl_, code);
    }
  }

  ConnPtr plain_;
  SSL* ssl_;
};

}  // namespace

base::Error SessionError(SSL* ssl, int code) {
  if (code == SSL_ERROR_SSL) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return base::Errorf("tls: failed to verify certificate: {}",
                          X509_verify_cert_error_string(verify));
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

base::Result<ConnPtr> ClientTLS(const base::Token& token, ConnPtr plain, std::string_view serverName,
                                bool insecureSkipVerify) {
  if (base::Error err = token.Err()) {
    (void)plain->Close();
    return err;
  }
  auto session = NewClientSession(serverName, insecureSkipVerify);
  if (session.err) {
    (void)plain->Close();
    return session.err;
  }
  SSL* ssl = session.value;

  Conn* raw = plain.get();
  auto tls = std::make_unique<TlsConn>(std::move(plain), ssl);
  base::Error err = raw->SetDeadline(token.Deadline().value_or(Clock::time_point::max()));
  if (!err) {
    // Cancelling the token ends a blocked handshake read or write at once.
    auto reg = token.OnDone([raw] { (void)raw->SetDeadline(Clock::now()); });
    err = tls->Handshake();
  }
  if (err) {
    if (base::Error tokenErr = token.Err()) err = tokenErr;
    return err;  // destroying tls closes the plain connection
  }
  if (base::Error e = raw->SetDeadline(Clock::time_point::max())) return e;
  return ConnPtr(std::move(tls));
}

}  // namespace korbo::net
