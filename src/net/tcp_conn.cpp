/*
 * Gives blocking connect, read and write calls over a non-blocking socket, bounded by one shared
 * deadline. A call is counted in by begin() and out by end(); when the socket would block, it goes
 * through wait(), which suspends a fiber or sits in poll(). The lock mu_ is released during socket
 * I/O and waiting, so Close and SetDeadline can get in and wake the waiter. A wake-up carries no
 * reason: the woken call goes round its loop, and its next wait finds the closed flag or the new
 * deadline. Connect must come first, since it opens the socket.
 */
#include "net/tcp_conn.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

#include <cerrno>
#include <climits>

namespace korbo::net {

namespace {

#ifdef MSG_NOSIGNAL
// Sending to a peer that has gone then fails with EPIPE instead of raising SIGPIPE, which by
// default ends the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

[[maybe_unused]] bool setNonBlockingCloexec(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return false;
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// A new non-blocking TCP socket for `family`, or -1 with errno set.
int openSocket(int family) {
#ifdef SOCK_NONBLOCK
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!setNonBlockingCloexec(fd)) {
    // close() may overwrite errno, and the caller reports the fcntl failure from it.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
#ifdef SO_NOSIGPIPE
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
#endif
}

// poll()'s time-out for `deadline`: rounded up, so that the wait never ends
// before the deadline; -1 for none.
int pollTimeout(Clock::time_point deadline, Clock::time_point now) {
  if (deadline == Clock::time_point::max()) return -1;
  if (deadline <= now) return 0;
  // With 1.2 ms left this gives 2; rounding down would give 1 and end the wait early. A wait cut
  // to INT_MAX ends with no events, and the caller simply waits again.
  const auto left = deadline - now;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

base::Error ioError(const char* op, int errnum) {
  return base::Errorf("{}: {}", op, SystemMessage(errnum));
}

}  // namespace

TcpConn::TcpConn() = default;

int TcpConn::openWakeLocked() {
  if (wakeRead_ >= 0) return 0;
#ifdef __linux__
  wakeRead_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeRead_ < 0) return errno;
  wakeWrite_ = wakeRead_;
#else
  int p[2];
  if (::pipe(p) != 0) return errno;
  if (!setNonBlockingCloexec(p[0]) || !setNonBlockingCloexec(p[1])) {
    const int e = errno;
    ::close(p[0]);
    ::close(p[1]);
    return e;
  }
  // Stored only once both ends are set up, so a failure leaves the fields at -1 and the next wait
  // tries again.
  wakeRead_ = p[0];
  wakeWrite_ = p[1];
#endif
  return 0;
}

TcpConn::~TcpConn() {
  std::lock_guard lock(mu_);
  closed_ = true;
  closeDescriptorsLocked();
}

void TcpConn::closeDescriptorsLocked() {
  watch_.reset();  // before the socket closes
  if (fd_ >= 0) ::close(fd_);
  // With an eventfd both fields hold the same number. Closing it twice could close a descriptor
  // that another thread had just been given.
  if (wakeWrite_ >= 0 && wakeWrite_ != wakeRead_) ::close(wakeWrite_);
  if (wakeRead_ >= 0) ::close(wakeRead_);
  // The -1 values make a second run harmless, as when the destructor follows Close.
  fd_ = wakeRead_ = wakeWrite_ = -1;
}

void TcpConn::wakeLocked() {
  for (const auto& w : fiberWaiter_) w.Wake();
  if (!polling_[kReader] && !polling_[kWriter]) return;  // the next wait sees the change
  ++generation_;
  // The generation is counted before this return, so a waiter can still tell that a newer change
  // came while the descriptor was already readable.
  if (signalled_ || wakeWrite_ < 0) return;  // already readable: every poller returns
#ifdef __linux__
  const uint64_t one = 1;
  ssize_t rc;
  do {
    rc = ::write(wakeWrite_, &one, sizeof one);
  } while (rc < 0 && errno == EINTR);
#else
  const char one = 1;
  ssize_t rc;
  do {
    rc = ::write(wakeWrite_, &one, 1);
  } while (rc < 0 && errno == EINTR);
#endif
  signalled_ = true;
}

void TcpConn::drainLocked() {
  // The loop ends when a read finds nothing left (EAGAIN), so it depends on the descriptor being
  // non-blocking.
  char buf[64];
  ssize_t rc;
  do {
    rc = ::read(wakeRead_, buf, sizeof buf);
  } while (rc > 0 || (rc < 0 && errno == EINTR));
  signalled_ = false;
}

TcpConn::Stop TcpConn::begin(fiber::FdWatch** watch) {
  std::lock_guard lock(mu_);
  // Closed is tested before the deadline, so a closed connection reports kClosed even when its
  // deadline has passed too. Only kNone counts the call, and only then may end() follow.
  if (closed_) return Stop::kClosed;
  if (Clock::now() >= deadline_) return Stop::kTimeout;
  ++running_;
  if (watch != nullptr) *watch = watchHereLocked();
  return Stop::kNone;
}

fiber::FdWatch* TcpConn::watchHereLocked() const {
  return watch_ && watch_->OnCurrentScheduler() ? watch_.get() : nullptr;
}

void TcpConn::end() {
  std::lock_guard lock(mu_);
  if (--running_ == 0 && closed_) closeDescriptorsLocked();
}

std::optional<TcpConn::Stop> TcpConn::waitOnFiber(Role role, short events, short& revents,
                                                  int& err) {
  fiber::FdWatch* watch;
  fiber::Waiter waiter;
  Clock::time_point deadline;
  {
    std::lock_guard lock(mu_);
    if (watch_ && !watch_->OnCurrentScheduler()) return std::nullopt;
    if (closed_) return Stop::kClosed;
    if (Clock::now() >= deadline_) return Stop::kTimeout;
    deadline = deadline_;
    if (!watch_) {
      watch_ = fiber::FdWatch::Open(fd_);
      if (!watch_) {
        err = errno;
        return Stop::kNone;
      }
    }
    // Kept until Close: a running call keeps the descriptors open.
    watch = watch_.get();
    // Registered under the same lock that checked closed_ and copied the deadline, so a later
    // Close or SetDeadline finds this waiter in fiberWaiter_.
    waiter = fiber::PrepareWait();
    fiberWaiter_[role] = waiter;
  }
  const fiber::Woke woke = watch->Wait(waiter, role == kWriter, deadline);
  {
    std::lock_guard lock(mu_);
    fiberWaiter_[role] = fiber::Waiter();
  }
  // A wake-up without readiness gives no events and still kNone; the caller's next wait reports
  // the close or time-out.
  revents = woke == fiber::Woke::kReady ? events : 0;
  return Stop::kNone;
}

TcpConn::Stop TcpConn::wait(Role role, short events, short& revents, int& err) {
  if (fiber::OnFiber()) {
    if (auto stop = waitOnFiber(role, events, revents, err)) return *stop;
    // A socket watched by another scheduler's poller is polled here instead.
  }
  const Role other = role == kReader ? kWriter : kReader;
  // The descriptor is emptied only when no other waiting call still needs
  // to see the wake-up it holds.
  auto drainIfSeen = [&] {
    // Say both calls poll at generation 4 and SetDeadline makes it 5. The reader returns first and
    // leaves the descriptor full, because the writer has still seen only 4; when the writer
    // returns, it empties it. Emptying it earlier could leave the writer asleep on the old
    // deadline.
    if (signalled_ && !(polling_[other] && seen_[other] != generation_)) drainLocked();
  };
  Clock::time_point deadline;
  Clock::time_point now;
  {
    std::lock_guard lock(mu_);
    if (closed_) return Stop::kClosed;
    now = Clock::now();
    if (now >= deadline_) return Stop::kTimeout;
    deadline = deadline_;
    if ((err = openWakeLocked()) != 0) return Stop::kNone;
    drainIfSeen();
    // Set under the lock that checked closed_ and deadline_: a change made after unlocking sees
    // the flag and fills the descriptor, so poll() returns even if it had not started yet.
    polling_[role] = true;
    seen_[role] = generation_;
  }
  pollfd fds[2] = {{fd_, events, 0}, {wakeRead_, POLLIN, 0}};
  const int rc = ::poll(fds, 2, pollTimeout(deadline, now));
  // An interrupting signal is no failure: it leaves no events, and the caller tries again.
  err = rc < 0 && errno != EINTR ? errno : 0;
  revents = rc > 0 ? fds[0].revents : 0;
  std::lock_guard lock(mu_);
  polling_[role] = false;
  seen_[role] = generation_;
  drainIfSeen();
  return Stop::kNone;
}

int TcpConn::Connect(const sockaddr* addr, socklen_t len) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return ECANCELED;
    // The socket is kept after a failed attempt, so a further Connect on this object also ends
    // here.
    if (fd_ >= 0) return EISCONN;
    fd_ = openSocket(addr->sa_family);
    if (fd_ < 0) return errno;
  }
  if (const int err = errnoOf(begin())) return err;
  struct Guard {
    TcpConn* c;
    ~Guard() { c->end(); }
  } guard{this};

  int rc;
  do {
    rc = ::connect(fd_, addr, len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno != EINPROGRESS) return errno;
  while (rc < 0) {
    short revents = 0;
    if (const int err = waitOnce(kWriter, POLLOUT, revents)) return err;
    // No events means a wake-up or an interruption, so wait again; that wait notices a close or a
    // passed deadline.
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
    {
      // A connect that failed leaves an error on the socket, which the
      // poller sees; without one the socket is connected.
      std::lock_guard lock(mu_);
      const fiber::FdWatch* watch = watchHereLocked();
      if (watch != nullptr && !watch->Faulted()) break;
    }
    int soErr = 0;
    socklen_t soLen = sizeof soErr;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0) return errno;
    if (soErr != 0) return soErr;
    rc = 0;
  }
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return 0;
}

TcpConn::Call::Call(TcpConn* c) : conn(c) {
  switch (conn->begin(&watch)) {
    case Stop::kTimeout:
      err = kTimeout;
      break;
    case Stop::kClosed:
      err = kClosed;
      break;
    case Stop::kNone:
      break;
  }
}

TcpConn::Call::~Call() {
  // A refused call was never counted, so ending it would drive running_ below the true number and
  // could close descriptors still in use.
  if (!err) conn->end();
}

int TcpConn::errnoOf(Stop stop) {
  switch (stop) {
    case Stop::kTimeout:
      return ETIMEDOUT;
    case Stop::kClosed:
      return ECANCELED;
    case Stop::kNone:
      break;
  }
  return 0;
}

int TcpConn::waitOnce(Role role, short events, short& revents) {
  int err = 0;
  const Stop stop = wait(role, events, revents, err);
  return stop == Stop::kNone ? err : errnoOf(stop);
}

base::Error TcpConn::awaitReady(Role role, short events, const char* op) {
  short revents = 0;
  switch (const int err = waitOnce(role, events, revents)) {
    case 0:
      return {};
    case ETIMEDOUT:
      return kTimeout;
    case ECANCELED:
      return kClosed;
    default:
      return ioError(op, err);
  }
}

base::Result<size_t> TcpConn::Read(char* buf, size_t len) {
  // Answered before recv(), whose 0 for an empty buffer would be taken for the end of the stream.
  if (len == 0) return size_t{0};
  Call call(this);
  if (call.err) return call.err;
  // On a fiber the poller tells when data has come since a read emptied the
  // socket, so the read after a request goes straight to waiting.
  fiber::FdWatch* const watch = call.watch;
  for (;;) {
    if (watch == nullptr || !watch->Drained()) {
      const ssize_t n = ::recv(fd_, buf, len, 0);
      if (n > 0) {
        // A stream socket's read returns less than asked only when nothing
        // is left.
        if (watch != nullptr && static_cast<size_t>(n) < len) watch->MarkDrained();
        return static_cast<size_t>(n);
      }
      if (n == 0) return base::kEOF;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return ioError("read", errno);
      if (watch != nullptr) watch->MarkDrained();
    }
    if (base::Error e = awaitReady(kReader, POLLIN, "read")) return e;
  }
}

base::Error TcpConn::Write(std::string_view data) {
  if (data.empty()) {
    std::lock_guard lock(mu_);
    return closed_ ? kClosed : base::Error();
  }
  // The deadline is checked here and in each wait, not between sends that succeed. On an error,
  // part of the data may already have been sent, and the caller isn't told how much.
  Call call(this);
  if (call.err) return call.err;
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), kSendFlags);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ioError("write", errno);
    if (base::Error e = awaitReady(kWriter, POLLOUT, "write")) return e;
  }
  return {};
}

base::Error TcpConn::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  // Closing under a running call would free the descriptor's number for reuse, and that call could
  // then act on an unrelated file or socket.
  if (running_ == 0) {
    closeDescriptorsLocked();
  } else {
    wakeLocked();  // the last running call closes the descriptors
  }
  return {};
}

base::Error TcpConn::SetDeadline(Clock::time_point deadline) {
  std::lock_guard lock(mu_);
  if (closed_) return kClosed;
  // Stays in force for later calls until changed. A time already past makes a blocked call end
  // with a time-out.
  deadline_ = deadline;
  wakeLocked();
  return {};
}

}  // namespace korbo::net
