#pragma once

// Internal to net: the client TLS session that both TLS connections use, a
// memory-BIO engine whose bytes the caller moves over its own stream.

#include <openssl/ssl.h>

#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace korbo::net {

/// A client session with memory BIOs: SNI for a host name (not an IP
/// literal); with verification the system's roots and a host-name or IP
/// check, without it anonymous Diffie-Hellman suites too; SHA-1 signature
/// algorithms accepted in TLS 1.2. The caller frees it with SSL_free.
base::Result<SSL*> NewClientSession(std::string_view serverName, bool insecureSkipVerify);

/// The error of a failed OpenSSL call whose SSL_get_error was `code` (other
/// than WANT_READ or WANT_WRITE): "tls: failed to verify certificate: ..."
/// (carrying CertificateError), or "tls: <OpenSSL's reason>". Clears this
/// thread's OpenSSL error queue.
base::Error SessionError(SSL* ssl, int code);

}  // namespace korbo::net
