#pragma once

#include <string_view>

#include "base/result.h"
#include "base/token.h"
#include "net/conn.h"

namespace korbo::net {

/// Runs a client-side TLS handshake over `plain` (any Conn: TCP, a SOCKS5
/// tunnel ...) and returns the TLS connection, which owns `plain`.
///
/// `serverName` is sent as SNI when it is a host name (not an IP literal).
/// With verification the system's trusted roots and a host-name (or IP)
/// check apply; with `insecureSkipVerify` nothing is verified and anonymous
/// Diffie-Hellman suites are offered as well, as RouterOS api-ssl without a
/// certificate needs. SHA-1 signature algorithms are accepted in TLS 1.2.
///
/// Blocks until the handshake ends, at most until the token's deadline, and
/// returns at once when the token is cancelled. On failure returns the token's
/// own error when it has ended, the plain connection's error, or a text such
/// as "tls: failed to verify certificate: self-signed certificate"; on
/// failure `plain` has been closed and released. The returned connection has
/// no deadline set; its Read and Write run on the caller's thread, SetDeadline
/// and Close may come from any thread, as for every Conn.
base::Result<ConnPtr> ClientTLS(const base::Token& token, ConnPtr plain, std::string_view serverName,
                                bool insecureSkipVerify);

}  // namespace korbo::net
