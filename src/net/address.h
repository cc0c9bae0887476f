#pragma once

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace korbo::net {

/// Splits "host:port", "[ipv6]:port" or "[host%zone]:port" into host (without
/// brackets) and port. Fails with "address %s: missing port in address",
/// "address %s: too many colons in address" and similar texts. Pure.
base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

/// A dial target: host (without brackets) and port number.
struct DialTarget {
  std::string host;
  uint16_t port = 0;
};

/// `address` ("host:port") as a dial target. Errors: "dial tcp %s: <why>"
/// from SplitHostPort, or "dial tcp %s: unknown port".
base::Result<DialTarget> ParseDialTarget(std::string_view address);

/// Whether `host` is an IPv4 or IPv6 address literal (without brackets).
bool IsIPLiteral(std::string_view host);

/// A socket address, IPv4 or IPv6.
using Endpoint = asio::ip::tcp::endpoint;

/// `host` as an IPv4 or IPv6 literal (the latter with an optional "%zone",
/// an interface name or number, which sets the scope of a link-local
/// address) and `port`; nullopt when `host` is no literal. Pure, apart from
/// looking up the zone's interface index.
std::optional<Endpoint> ParseIPLiteral(std::string_view host, uint16_t port);

}  // namespace korbo::net
