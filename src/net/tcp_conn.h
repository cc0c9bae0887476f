#pragma once

// Internal to net: includes Asio. Other components use dial.h and tls.h.

#include <asio.hpp>

#include <condition_variable>
#include <mutex>

#include "net/conn.h"

namespace korbo::net {

/// The process-wide I/O context, run by one I/O thread started on first use
/// and kept for the life of the process. Every socket of the program lives on
/// it, so a connection costs one descriptor and no thread.
asio::io_context& IoContext();

/// A system error's message with its first letter in lower case, as error
/// texts of this program read ("connection refused").
std::string SystemMessage(const std::error_code& ec);

/// A TCP connection whose blocking calls start the asynchronous operation on
/// the shared I/O context and wait, on the caller's thread, for its
/// completion, the deadline or Close: whichever comes first. One reader and
/// one writer (or Connect) at a time; SetDeadline and Close from any thread.
class TcpConn final : public Conn {
 public:
  TcpConn();
  /// Closes the socket and waits until no handler of the I/O thread refers
  /// to this object any more.
  ~TcpConn() override;

  /// Connects to `endpoint`, bounded by the deadline set beforehand. Returns
  /// the system's error code (asio::error::timed_out when the deadline
  /// passed, asio::error::operation_aborted after Close).
  std::error_code Connect(const asio::ip::tcp::endpoint& endpoint);

  base::Result<size_t> Read(char* buf, size_t len) override;
  [[nodiscard]] base::Error Write(std::string_view data) override;
  [[nodiscard]] base::Error Close() override;
  [[nodiscard]] base::Error SetDeadline(Clock::time_point deadline) override;

 private:
  enum class Stop { kNone, kTimeout, kClosed };
  // One blocking operation's completion; reads and writes have one each, so
  // a reader and a writer may block side by side.
  struct Op {
    bool done = false;
    std::error_code ec;
    size_t n = 0;
  };
  // Starts `start` on the I/O thread and waits for the completion it reports
  // through complete(op, ...); cancels the socket when the deadline passes or
  // on Close. Returns why the wait was stopped early, if it was.
  template <class Start>
  Stop runBlocking(Op& op, Start start);
  void complete(Op& op, std::error_code ec, size_t n);
  // Runs `fn` on the I/O thread, counted so the destructor can wait for it.
  template <class Fn>
  void post(Fn fn);

  asio::ip::tcp::socket socket_;

  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool closed_ = false;
  Op readOp_;
  Op writeOp_;  // also used by Connect
  int posted_ = 0;  // handlers queued or running on the I/O thread
};

}  // namespace korbo::net
