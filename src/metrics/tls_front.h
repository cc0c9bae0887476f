#pragma once
// TLS in front of the endpoint's civetweb. Debian 12's civetweb 1.15 loads
// OpenSSL by name at run time and asks it for SSL_get_peer_certificate,
// which OpenSSL 3 no longer exports, so its own TLS never starts (civetweb
// issue #1334). The front ends TLS with Asio and OpenSSL, as the rest of
// Korbo does, and passes the bytes to civetweb on a loopback port: HTTP,
// its limits and the login all stay civetweb's.

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "metrics/metrics.h"

namespace korbo::metrics {

class TLSFront {
 public:
  /// Listens on `host` (an IP address, IPv6 without brackets) and `port`
  /// (0: a free one) and relays every connection, once its handshake is
  /// done, to 127.0.0.1:`innerPort`. Errors: "metrics: cannot listen on
  /// ADDRESS: <reason>", or the certificate's (as loadCertificate words
  /// them). One thread of its own.
  static base::Result<std::unique_ptr<TLSFront>> Start(const std::string& host, uint16_t port,
                                                       const WebConfig& web, uint16_t innerPort);
  /// Stops listening, ends every relayed connection and joins its thread.
  ~TLSFront();
  TLSFront(const TLSFront&) = delete;
  TLSFront& operator=(const TLSFront&) = delete;

  /// The port bound.
  uint16_t Port() const;

 private:
  TLSFront();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Puts the certificate chain and key of `web` in `sslCtx` (an SSL_CTX*);
/// errors name the file: "metrics: TLS certificate FILE: <reason>",
/// "metrics: TLS key FILE: <reason>", "metrics: TLS key FILE does not
/// belong to the certificate FILE".
base::Error LoadCertificate(void* sslCtx, const WebConfig& web);

}  // namespace korbo::metrics
