#pragma once

#include <string_view>

#include "base/result.h"
#include "base/token.h"
#include "net/conn.h"
#include "net/resolver.h"

namespace korbo::net {

/// Opens a TCP connection to `address` ("host:port"; an IPv6 host in
/// brackets). IP literals are used as they stand; names are looked up by the
/// program's Resolver, whose lookup may outlive the call. When a name has
/// several addresses they are tried in turn, the next one starting when the
/// one before has failed or has not connected within kAttemptDelay (the
/// earlier attempts go on); the first to connect wins and the others are
/// closed. All within min(token's deadline, now + connectTimeout).
///
/// Blocks at most until that instant, and returns at once when the token is
/// cancelled. On failure returns the token's own error when the token has
/// ended (kCanceled, kDeadlineExceeded), else a text such as
/// "dial tcp 127.0.0.1:1: connect: connection refused" or
/// "dial tcp 10.0.0.1:8728: i/o timeout" (wrapping kTimeout).
/// The connection has no deadline set. Thread-safe.
base::Result<ConnPtr> DialTCP(const base::Token& token, std::string_view address,
                              Clock::duration connectTimeout);
/// DialTCP with names looked up by `resolver`.
base::Result<ConnPtr> DialTCP(const base::Token& token, std::string_view address,
                              Clock::duration connectTimeout, Resolver& resolver);

/// How long one address may try to connect before the next one starts too
/// (RFC 8305, "Happy Eyeballs").
inline constexpr Clock::duration kAttemptDelay = std::chrono::milliseconds(250);

}  // namespace korbo::net
