#include "net/conn.h"

#include <cctype>

namespace korbo::net {

const base::Error kTimeout = base::Error::New("i/o timeout");
const base::Error kClosed = base::Error::New("use of closed network connection");

std::string SystemMessage(const std::error_code& ec) {
  std::string m = ec.message();
  if (m.size() > 1 && std::isupper(static_cast<unsigned char>(m[0])) &&
      std::islower(static_cast<unsigned char>(m[1]))) {
    m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  }
  return m;
}

}  // namespace korbo::net
