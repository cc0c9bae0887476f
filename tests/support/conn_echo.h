#pragma once

#include <string>

#include "net/conn.h"

namespace korbo::testing {

/// Writes `msg` through `conn` and reads back as many bytes from an echoing
/// peer: the stream is carried in both directions. A failure shows in the
/// result as "<error text>".
inline std::string EchoThrough(net::Conn& conn, const std::string& msg) {
  if (conn.Write(msg)) return "<write failed>";
  std::string got;
  char buf[64];
  while (got.size() < msg.size()) {
    auto r = conn.Read(buf, sizeof buf);
    if (r.err) return got + "<" + r.err.Text() + ">";
    got.append(buf, r.value);
  }
  return got;
}

}  // namespace korbo::testing
