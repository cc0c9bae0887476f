#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korbo::config {

struct HostPort {
  std::string host;
  std::string port;
};

/// Splits "host:port", "[v6]:port" by the usual network-address rules: the
/// port follows the last colon, and a host containing colons must be in
/// square brackets. Returns nothing for a text that does not split (no port,
/// too many colons, stray brackets). Either part may come back empty.
std::optional<HostPort> SplitHostPort(std::string_view hostport);

/// The value of a port written as one to five decimal digits; none for
/// anything else. The caller checks the range (a value may pass 65535).
std::optional<int> DecimalPort(std::string_view port);

/// Checks an address to listen on, "ADDRESS:PORT" as SplitHostPort reads
/// it, with a host and a decimal port of 0 to 65535 ("127.0.0.1:9436",
/// "[::1]:0"). Errors: "<quoted address> is not ADDRESS:PORT (for example
/// 127.0.0.1:9436)", "<quoted address>: port <port> is out of range".
base::Error CheckListenAddress(std::string_view address);

/// Lexically cleans a slash-separated path: doubled separators, "." and
/// resolvable ".." elements are removed; "" becomes ".".
std::string CleanPath(std::string_view path);

/// `dir` and `name` joined with the separator and cleaned.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace korbo::config
