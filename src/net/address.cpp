#include "net/address.h"

#include <asio/ip/address.hpp>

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

bool IsIPLiteral(std::string_view host) {
  std::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  return !ec;
}

}  // namespace korbo::net
