/*
 * Splits "host:port" text for dialing and recognises IP literals. SplitHostPort checks only colons
 * and brackets, so host or port may come back empty; ParseDialTarget builds on it and demands a
 * decimal port up to 65535. ParseIPLiteral takes a bare host without brackets and reports failure
 * as nullopt, not as an error.
 */
#include "net/address.h"


#include <charconv>
#include <string>

namespace korbo::net {

base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) {
    return base::Errorf("address {}: {}", address, why);
  };
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // Must precede the read at close + 1 below, which for "[::1]" would be past the end.
    if (close + 1 == address.size()) return fail("missing port in address");
    // In "[::1]:80" the bracket closes at 4 and the last colon is at 5, so this passes.
    if (close + 1 != colon) {
      // "[::1]x80" or "[::1]:80:1"
      return fail(address[close + 1] == ':' ? "too many colons in address"
                                            : "missing port in address");
    }
    host = address.substr(1, close - 1);
    if (address.find('[', 1) != std::string_view::npos) return fail("unexpected '[' in address");
    if (address.find(']', close + 1) != std::string_view::npos) {
      return fail("unexpected ']' in address");
    }
  } else {
    host = address.substr(0, colon);
    // An IPv6 host needs brackets: "::1:80" is cut into "::1" and "80", then refused here.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) {
      return fail(host.find('[') != std::string_view::npos ? "unexpected '[' in address"
                                                           : "unexpected ']' in address");
    }
  }
  return std::make_pair(std::string(host), std::string(address.substr(colon + 1)));
}

base::Result<DialTarget> ParseDialTarget(std::string_view address) {
  auto split = SplitHostPort(address);
  if (split.err) return base::Wrapf(split.err, "dial tcp {}: {}", address, split.err);
  const std::string& portText = split.value.second;
  unsigned port = 0;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Parsing stops at the first non-digit, so the end check refuses "80x"; 65536 fits in unsigned
  // and needs the range check before the narrowing cast.
  if (perr != std::errc() || end != portText.data() + portText.size() || port > 65535 ||
      portText.empty()) {
    return base::Errorf("dial tcp {}: unknown port", address);
  }
  return DialTarget{std::move(split.value.first), static_cast<uint16_t>(port)};
}

bool IsIPLiteral(std::string_view host) { return ParseIPLiteral(host, 0).has_value(); }

std::optional<Endpoint> ParseIPLiteral(std::string_view host, uint16_t port) {
  // Without a '%', npos + 1 wraps to 0, so an empty host also returns here.
  const size_t percent = host.find('%');
  if (percent + 1 == host.size()) return std::nullopt;  // "%" with no zone
  std::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  // Dotted quads only, as written by the address itself: some systems'
  // parsers also take shorthands such as "10.0.0".
  if (address.is_v4() && address.to_string() != host) return std::nullopt;
  return Endpoint(address, port);
}

}  // namespace korbo::net
