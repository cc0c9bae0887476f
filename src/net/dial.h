#pragma once

#include <string_view>

#include "base/result.h"
#include "base/token.h"
#include "net/conn.h"

namespace korbo::net {

/// Opens a TCP connection to `address` ("host:port"; an IPv6 host in
/// brackets). IP literals are used as they stand; names are resolved on a
/// background thread that may outlive the call. Each address is tried in turn
/// until one connects, all within min(token's deadline, now + connectTimeout).
///
/// Blocks at most until that instant, and returns at once when the token is
/// cancelled. On failure returns the token's own error when the token has
/// ended (kCanceled, kDeadlineExceeded), else a text such as
/// "dial tcp 127.0.0.1:1: connect: connection refused" or
/// "dial tcp 10.0.0.1:8728: i/o timeout" (wrapping kTimeout).
/// The connection has no deadline set. Thread-safe.
base::Result<ConnPtr> DialTCP(const base::Token& token, std::string_view address,
                              Clock::duration connectTimeout);

}  // namespace korbo::net
