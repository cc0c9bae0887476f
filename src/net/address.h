#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace korbo::net {

/// Splits "host:port", "[ipv6]:port" or "[host%zone]:port" into host (without
/// brackets) and port. Fails with "address %s: missing port in address",
/// "address %s: too many colons in address" and similar texts. Pure.
base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

/// Whether `host` is an IPv4 or IPv6 address literal (without brackets).
bool IsIPLiteral(std::string_view host);

}  // namespace korbo::net
