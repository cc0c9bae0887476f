#include "net/tcp_conn.h"

#include <cctype>
#include <thread>

namespace korbo::net {

asio::io_context& IoContext() {
  // Never destroyed: connections may be closed during static destruction.
  static asio::io_context* context = [] {
    auto* ctx = new asio::io_context(1);
    auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(ctx->get_executor());
    (void)guard;
    std::thread([ctx] {
      for (;;) {
        ctx->run();  // returns only if a handler threw; keep serving
        ctx->restart();
      }
    }).detach();
    return ctx;
  }();
  return *context;
}

std::string SystemMessage(const std::error_code& ec) {
  std::string m = ec.message();
  if (m.size() > 1 && std::isupper(static_cast<unsigned char>(m[0])) &&
      std::islower(static_cast<unsigned char>(m[1]))) {
    m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  }
  return m;
}

TcpConn::TcpConn() : socket_(IoContext()) {}

TcpConn::~TcpConn() {
  (void)Close();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return posted_ == 0; });
}

template <class Fn>
void TcpConn::post(Fn fn) {
  {
    std::lock_guard lock(mu_);
    ++posted_;
  }
  asio::post(IoContext(), [this, fn = std::move(fn)]() mutable {
    fn();
    std::lock_guard lock(mu_);
    --posted_;
    cv_.notify_all();
  });
}

void TcpConn::complete(Op& op, std::error_code ec, size_t n) {
  std::lock_guard lock(mu_);
  op.done = true;
  op.ec = ec;
  op.n = n;
  cv_.notify_all();
}

template <class Start>
TcpConn::Stop TcpConn::runBlocking(Op& op, Start start) {
  std::unique_lock lock(mu_);
  if (closed_) return Stop::kClosed;
  if (Clock::now() >= deadline_) return Stop::kTimeout;
  op = Op();
  lock.unlock();
  post(std::move(start));
  lock.lock();
  Stop stop = Stop::kNone;
  while (!op.done) {
    if (stop == Stop::kNone && (closed_ || Clock::now() >= deadline_)) {
      stop = closed_ ? Stop::kClosed : Stop::kTimeout;
      lock.unlock();
      post([this] {
        std::error_code ignored;
        socket_.cancel(ignored);
      });
      lock.lock();
      continue;
    }
    if (stop != Stop::kNone || deadline_ == Clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, deadline_);
    }
  }
  // An operation that finished anyway keeps its result.
  if (!op.ec) return Stop::kNone;
  if (op.ec == asio::error::operation_aborted && stop == Stop::kNone) {
    stop = closed_ ? Stop::kClosed : Stop::kTimeout;
  }
  return stop;
}

std::error_code TcpConn::Connect(const asio::ip::tcp::endpoint& endpoint) {
  std::error_code ec;
  socket_.open(endpoint.protocol(), ec);
  if (ec) return ec;
  Stop stop = runBlocking(writeOp_, [this, endpoint] {
    socket_.async_connect(endpoint, [this](std::error_code e) { complete(writeOp_, e, 0); });
  });
  if (stop == Stop::kTimeout) return asio::error::timed_out;
  if (stop == Stop::kClosed) return asio::error::operation_aborted;
  ec = writeOp_.ec;
  if (!ec) socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  return ec;
}

namespace {

base::Error ioError(const char* op, const std::error_code& ec) {
  if (ec == asio::error::eof) return base::kEOF;
  return base::Errorf("{}: {}", op, SystemMessage(ec));
}

}  // namespace

base::Result<size_t> TcpConn::Read(char* buf, size_t len) {
  if (len == 0) return size_t{0};
  Stop stop = runBlocking(readOp_, [this, buf, len] {
    socket_.async_read_some(asio::buffer(buf, len), [this](std::error_code e, size_t got) {
      complete(readOp_, e, got);
    });
  });
  if (stop == Stop::kTimeout) return kTimeout;
  if (stop == Stop::kClosed) return kClosed;
  if (readOp_.ec) return ioError("read", readOp_.ec);
  return readOp_.n;
}

base::Error TcpConn::Write(std::string_view data) {
  if (data.empty()) {
    std::lock_guard lock(mu_);
    return closed_ ? kClosed : base::Error();
  }
  Stop stop = runBlocking(writeOp_, [this, data] {
    asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                      [this](std::error_code e, size_t sent) { complete(writeOp_, e, sent); });
  });
  if (stop == Stop::kTimeout) return kTimeout;
  if (stop == Stop::kClosed) return kClosed;
  if (writeOp_.ec) return ioError("write", writeOp_.ec);
  return {};
}

base::Error TcpConn::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    cv_.notify_all();
  }
  post([this] {
    std::error_code ignored;
    socket_.close(ignored);
  });
  return {};
}

base::Error TcpConn::SetDeadline(Clock::time_point deadline) {
  std::lock_guard lock(mu_);
  if (closed_) return kClosed;
  deadline_ = deadline;
  cv_.notify_all();
  return {};
}

}  // namespace korbo::net
