#pragma once

// Internal to net. Other components use dial.h and tls.h.

#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "fiber/fiber.h"
#include "net/conn.h"

namespace korbo::net {

/// A TCP connection whose blocking calls do the socket's I/O on the caller's
/// own thread: the socket is non-blocking, and a call that would block waits
/// no longer than the deadline. On a fiber it suspends the fiber until its
/// scheduler's poller sees the socket ready; on an ordinary thread it waits
/// in poll() on the socket and on a wake-up descriptor made at the first such
/// wait. SetDeadline and Close, from any thread, wake a blocked call so that
/// it re-evaluates at once. No thread of its own.
/// One reader and one writer (or Connect) at a time; SetDeadline and Close
/// from any thread.
class TcpConn final : public Conn {
 public:
  /// A connection without a socket yet; Connect opens one.
  TcpConn();
  /// Closes both descriptors. No call may still be running.
  ~TcpConn() override;

  /// Connects to `addr`, bounded by the deadline set beforehand. Returns 0 or
  /// the system's error number (ETIMEDOUT when the deadline passed,
  /// ECANCELED after Close, or why the wait could not be set up).
  int Connect(const sockaddr* addr, socklen_t len);

  base::Result<size_t> Read(char* buf, size_t len) override;
  [[nodiscard]] base::Error Write(std::string_view data) override;
  [[nodiscard]] base::Error Close() override;
  [[nodiscard]] base::Error SetDeadline(Clock::time_point deadline) override;

 private:
  enum Role { kReader = 0, kWriter = 1 };
  enum class Stop { kNone, kTimeout, kClosed };

  // Starts a call: fails when closed or past the deadline, else counts the
  // call as running so that Close leaves the descriptors open for it.
  // `watch`, when given, is set to the fiber watch the caller may use (see
  // watchHereLocked), which stays valid until end().
  Stop begin(fiber::FdWatch** watch = nullptr);
  // Ends a call; the last one out after Close closes the descriptors.
  void end();
  // Waits until the socket is ready for `events`, the deadline passes, Close
  // is called, or the deadline is changed. Returns why it stopped early (a
  // ready socket and a changed deadline both return kNone: try again);
  // `revents` tells what the socket is ready for, `err` a failed poll().
  Stop wait(Role role, short events, short& revents, int& err);
  // wait() on a fiber: the scheduler's poller watches the socket. nullopt
  // when another scheduler's poller watches it (then poll() instead).
  std::optional<Stop> waitOnFiber(Role role, short events, short& revents, int& err);
  // A Read or Write between begin() and end(); `err` says why it may not start.
  struct Call {
    explicit Call(TcpConn* conn);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    TcpConn* conn;
    base::Error err;
    fiber::FdWatch* watch = nullptr;  // see watchHereLocked
  };
  // Why a call stops, as an error number: ETIMEDOUT, ECANCELED, or 0 to go on.
  static int errnoOf(Stop stop);
  // wait() once, its outcome as an error number: 0 (try again; `revents`
  // tells what the socket is ready for), ETIMEDOUT at the deadline,
  // ECANCELED after Close, or why the wait itself failed (which is never
  // one of those two).
  int waitOnce(Role role, short events, short& revents);
  // After a Read or Write would block: waits for `events`; returns the error
  // that ends the call (time-out, close, a failed poll named by `op`), if any.
  base::Error awaitReady(Role role, short events, const char* op);
  // The watch when the calling fiber's scheduler is the one that watches
  // the socket: its poller's knowledge of the socket may then be used.
  // nullptr otherwise. Called with mu_ held.
  fiber::FdWatch* watchHereLocked() const;
  // Makes blocked calls re-evaluate. Called with mu_ held.
  void wakeLocked();
  // Empties the wake-up descriptor. Called with mu_ held.
  void drainLocked();
  // Makes the wake-up descriptor if there is none; 0 or the error number.
  // Called with mu_ held.
  int openWakeLocked();
  // Closes both descriptors. Called with mu_ held and no call running.
  void closeDescriptorsLocked();

  int fd_ = -1;
  int wakeRead_ = -1;  // the eventfd itself on Linux, else a pipe's ends
  int wakeWrite_ = -1;
  std::unique_ptr<fiber::FdWatch> watch_;  // made at the first wait on a fiber

  std::mutex mu_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool closed_ = false;
  int running_ = 0;  // calls between begin() and end()
  // Wake-ups of calls in poll(): every SetDeadline or Close while one waits counts one
  // generation. The descriptor is emptied only once every waiting call has
  // seen the newest generation, so a reader and a writer blocked side by side
  // are both woken.
  uint64_t generation_ = 0;
  bool polling_[2] = {false, false};
  uint64_t seen_[2] = {0, 0};
  bool signalled_ = false;        // the wake-up descriptor holds a wake-up
  fiber::Waiter fiberWaiter_[2];  // a fiber's call blocked in waitOnFiber
};

}  // namespace korbo::net
