/*
 * Defines the two error values shared by connections, and turns a system error code into the
 * wording used in error texts. A code is first looked up in a fixed table; failing that, the
 * system's own message is trimmed and its first letter lowered.
 */
#include "net/conn.h"

#include <asio/error.hpp>

#include <cctype>

namespace korbo::net {

const base::Error kTimeout = base::Error::New("i/o timeout");
const base::Error kClosed = base::Error::New("use of closed network connection");

std::string SystemMessage(const std::error_code& ec) {
  // The connection failures a user meets most, worded alike on every system.
  struct known {
    asio::error::basic_errors error;
    const char* text;
  };
  static constexpr known kKnown[] = {
      {asio::error::connection_refused, "connection refused"},
      {asio::error::connection_reset, "connection reset by peer"},
      {asio::error::connection_aborted, "software caused connection abort"},
      {asio::error::timed_out, "connection timed out"},
      {asio::error::host_unreachable, "no route to host"},
      {asio::error::network_unreachable, "network is unreachable"},
      {asio::error::broken_pipe, "broken pipe"},
  };
  for (const auto& k : kKnown) {
    // Error codes are equal only if number and category both match, so a code of another category
    // falls through to its own message.
    if (ec == asio::error_code(k.error, asio::system_category())) return k.text;
  }
  std::string m = ec.message();
  // Windows ends its messages with a full stop and a line break.
  while (!m.empty() && (m.back() == '.' || std::isspace(static_cast<unsigned char>(m.back())))) {
    m.pop_back();
  }
  // The second letter must be lower case, so "Permission denied" becomes "permission denied" while
  // "I/O error" keeps its capital. The size check keeps m[1] in range.
  if (m.size() > 1 && std::isupper(static_cast<unsigned char>(m[0])) &&
      std::islower(static_cast<unsigned char>(m[1]))) {
    m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  }
  return m;
}

}  // namespace korbo::net
