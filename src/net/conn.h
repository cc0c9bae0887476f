#pragma once

#include <string>
#include <system_error>

#include "base/error.h"
#include "base/token.h"

namespace korbo::net {

using base::Clock;

/// The connection's own time-out error ("i/o timeout"): a read or write that
/// its deadline stopped. Callers test err.Is(kTimeout).
extern const base::Error kTimeout;
/// An operation on a connection after Close ("use of closed network connection").
extern const base::Error kClosed;

/// A system error's message with its first letter in lower case, as error
/// texts of this program read ("connection refused").
std::string SystemMessage(const std::error_code& ec);

}  // namespace korbo::net
