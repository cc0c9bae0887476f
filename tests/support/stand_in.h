#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace korbo::testing {

/// A loopback TCP listener whose accepted connections are handed, one after
/// another, to `serve` on the listener's own thread (at most `accepts` of
/// them). The destructor stops listening and joins. For scripted peers that
/// a test checks byte by byte.
class StandIn {
 public:
  explicit StandIn(std::function<void(int fd)> serve, int accepts = 1);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  /// "127.0.0.1:port".
  std::string address() const;

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

/// Reads exactly `n` bytes from `fd`, or fewer at the end of the stream, on
/// an error or after 20 s without data.
std::string ReadN(int fd, size_t n);
/// Writes all of `data` (stops at the first error).
void WriteAll(int fd, std::string_view data);
/// Whether the peer closes the connection (an end of stream or a reset)
/// within 20 s.
bool SeesEOF(int fd);
/// A `serve` function that echoes every byte until the peer closes.
void EchoServe(int fd);

}  // namespace korbo::testing
