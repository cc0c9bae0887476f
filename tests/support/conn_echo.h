#pragma once

#include <string>

#include "net/stream.h"

namespace korbo::testing {

/// Writes `msg` through `stream` and reads back as many bytes from an echoing
/// peer: the stream is carried in both directions. A failure shows in the
/// result as "<error text>". The stream must outlive the task.
inline net::Task<std::string> EchoThrough(net::Stream& stream, std::string msg) {
  if (co_await stream.Write(msg)) co_return "<write failed>";
  std::string got;
  char buf[64];
  while (got.size() < msg.size()) {
    auto r = co_await stream.Read(buf, sizeof buf);
    if (r.err) co_return got + "<" + r.err.Text() + ">";
    got.append(buf, r.value);
  }
  co_return got;
}

}  // namespace korbo::testing
