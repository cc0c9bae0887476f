#include "net/address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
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
    if (close + 1 == address.size()) return fail("missing port in address");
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
  if (perr != std::errc() || end != portText.data() + portText.size() || port > 65535 ||
      portText.empty()) {
    return base::Errorf("dial tcp {}: unknown port", address);
  }
  return DialTarget{std::move(split.value.first), static_cast<uint16_t>(port)};
}

bool IsIPLiteral(std::string_view host) { return ParseIPLiteral(host, 0).has_value(); }

std::optional<Endpoint> ParseIPLiteral(std::string_view host, uint16_t port) {
  Endpoint e;
  const std::string text(host);
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&e.addr, &v4, sizeof v4);
    e.len = sizeof v4;
    return e;
  }
  const size_t percent = text.find('%');
  const std::string addr = text.substr(0, percent);
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, addr.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  if (percent != std::string::npos) {
    const std::string zone = text.substr(percent + 1);
    if (zone.empty()) return std::nullopt;
    unsigned index = ::if_nametoindex(zone.c_str());
    if (index == 0) {
      // A numeric zone; an unknown interface name leaves the scope unset.
      unsigned n = 0;
      auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), n);
      if (ec == std::errc() && end == zone.data() + zone.size()) index = n;
    }
    v6.sin6_scope_id = index;
  }
  std::memcpy(&e.addr, &v6, sizeof v6);
  e.len = sizeof v6;
  return e;
}

}  // namespace korbo::net
