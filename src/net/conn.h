#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/result.h"
#include "base/token.h"

namespace korbo::net {

using base::Clock;

/// The connection's own time-out error ("i/o timeout"): a read or write that
/// its deadline stopped. Callers test err.Is(kTimeout).
extern const base::Error kTimeout;
/// An operation on a connection after Close ("use of closed network connection").
extern const base::Error kClosed;

/// A system error's message with its first letter in lower case, as error
/// texts of this program read ("connection refused").
std::string SystemMessage(const std::error_code& ec);
inline std::string SystemMessage(int errnum) {
  return SystemMessage(std::error_code(errnum, std::system_category()));
}

/// A bidirectional byte stream with one deadline for reads and writes.
/// Read and Write are called from one thread at a time; SetDeadline and Close
/// may be called from any thread, also while a Read or Write is blocked.
class Conn {
 public:
  virtual ~Conn() = default;

  /// Reads between 1 and `len` bytes into `buf`; blocks until some arrive.
  /// Fails with base::kEOF at the end of the stream, kTimeout when the
  /// deadline passes, kClosed after Close, or the system's error.
  virtual base::Result<size_t> Read(char* buf, size_t len) = 0;
  /// Writes all of `data`; fails like Read.
  [[nodiscard]] virtual base::Error Write(std::string_view data) = 0;
  /// Closes the stream; a second Close returns no error.
  [[nodiscard]] virtual base::Error Close() = 0;
  /// Sets the instant at which a blocked or later Read or Write fails with
  /// kTimeout. Setting it to now (or the past) makes a blocked call return at
  /// once. Clock::time_point::max() means no deadline.
  [[nodiscard]] virtual base::Error SetDeadline(Clock::time_point deadline) = 0;
};

using ConnPtr = std::unique_ptr<Conn>;

/// Opens a connection to `address` ("host:port") over `network` ("tcp"),
/// bounded by the token's deadline and ended at once by its cancellation.
using DialFunc = std::function<base::Result<ConnPtr>(const base::Token& token,
                                                     std::string_view network,
                                                     std::string_view address)>;

}  // namespace korbo::net
