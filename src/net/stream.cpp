#include "net/stream.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <optional>
#include <vector>

#include "net/address.h"

namespace korbo::net {

namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

// "<op>: <reason>", with the code kept for callers that tell failures apart.
base::Error systemError(std::string_view op, const std::error_code& ec) {
  return base::Error::WithPayload(fmt::format("{}: {}", op, SystemMessage(ec)), ec);
}

class tcpStream final : public Stream {
 public:
  explicit tcpStream(tcp::socket socket) : socket_(std::move(socket)) {}

  Task<base::Result<size_t>> Read(char* buf, size_t len) override {
    if (closed_) co_return kClosed;
    if (interrupted_) co_return systemError("read", asio::error::operation_aborted);
    if (len == 0) co_return size_t{0};
    std::error_code ec;
    const size_t n = co_await socket_.async_read_some(asio::buffer(buf, len),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) co_return n;
    if (closed_) co_return kClosed;
    if (ec == asio::error::eof) co_return base::kEOF;
    co_return systemError("read", ec);
  }

  Task<base::Error> Write(std::string_view data) override {
    if (closed_) co_return kClosed;
    if (interrupted_) co_return systemError("write", asio::error::operation_aborted);
    std::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (closed_) co_return kClosed;
    if (ec) co_return systemError("write", ec);
    co_return base::Error();
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    socket_.close(ignored);
  }

  void Interrupt() override {
    interrupted_ = true;
    std::error_code ignored;
    socket_.cancel(ignored);
  }

  void Resume() override { interrupted_ = false; }

 private:
  tcp::socket socket_;
  bool closed_ = false;
  bool interrupted_ = false;
};

// The Resolver's answer for `host`, awaited on the calling strand; nullopt
// when the coroutine is cancelled first (the lookup is then forgotten, and
// may finish later on its own thread). The answer arrives on a lookup
// thread and is handed over on the strand, where it ends the wait.
Task<std::optional<Lookup>> lookUp(Resolver& resolver, std::string host) {
  struct handover {
    explicit handover(const asio::any_io_executor& ex) : signal(ex, Clock::time_point::max()) {}
    asio::steady_timer signal;
    std::optional<Lookup> answer;
  };
  auto executor = co_await asio::this_coro::executor;
  auto h = std::make_shared<handover>(executor);
  Resolver::Request request = resolver.Start(host, [executor, h](const Lookup& answer) {
    asio::post(executor, [h, answer] {
      h->answer = answer;
      h->signal.cancel();
    });
  });
  // Nothing runs on the strand before this wait starts, so the answer
  // cannot come unseen.
  std::error_code ignored;
  co_await h->signal.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  request.Forget();
  co_return std::move(h->answer);
}

// The connection attempts of one dial to a name with several addresses. All
// run on the dial's strand; the dial waits on `wake`, which each attempt's
// end and the token's end cancel.
struct race {
  explicit race(const asio::any_io_executor& ex, size_t n) : wake(ex), errors(n) {}
  asio::steady_timer wake;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::shared_ptr<tcp::socket> winner;
  std::vector<std::error_code> errors;
  size_t running = 0;
  bool over = false;

  void end() {
    over = true;
    for (auto& s : sockets) {
      if (s != winner) {
        std::error_code ignored;
        s->close(ignored);
      }
    }
  }
};

Task<void> attempt(std::shared_ptr<race> r, size_t i, tcp::endpoint endpoint) {
  auto socket = std::make_shared<tcp::socket>(co_await asio::this_coro::executor);
  r->sockets.push_back(socket);
  std::error_code ec;
  co_await socket->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  --r->running;
  if (!ec && !r->over && !r->winner) {
    r->winner = socket;
  } else {
    r->errors[i] = ec ? ec : asio::error::operation_aborted;
  }
  r->wake.cancel();
}

}  // namespace

StreamPtr TcpStream(tcp::socket socket) {
  std::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  return std::make_unique<tcpStream>(std::move(socket));
}

Task<base::Result<StreamPtr>> Connect(base::Token token, std::string address,
                                      Clock::duration connectTimeout, Resolver& resolver) {
  if (base::Error err = token.Err()) co_return err;
  auto target = ParseDialTarget(address);
  if (target.err) co_return target.err;
  const std::string& text = address;
  Clock::time_point deadline = Clock::now() + connectTimeout;
  if (auto td = token.Deadline(); td && *td < deadline) deadline = *td;
  auto timeoutError = [&] { return base::Wrapf(kTimeout, "dial tcp {}: {}", text, kTimeout); };

  std::vector<tcp::endpoint> endpoints;
  std::error_code parseErr;
  const auto literal = asio::ip::make_address(target.value.host, parseErr);
  if (!parseErr) {
    endpoints.emplace_back(literal, target.value.port);
  } else {
    auto found = co_await (lookUp(resolver, target.value.host) || Expiry(token, deadline));
    if (found.index() == 1) {
      if (base::Error err = token.Err()) co_return err;
      // The name service kept silent until the deadline.
      co_return base::Error::WithPayload(fmt::format("dial tcp {}: {}", text, kTimeout),
                                         NameServerFailure{target.value.host}, kTimeout);
    }
    const Lookup& answer = *std::get<0>(found);
    for (Endpoint e : answer.endpoints) {
      e.port(target.value.port);
      endpoints.push_back(e);
    }
    if (endpoints.empty()) {
      std::string failed = fmt::format("dial tcp {}: lookup {}: {}", text, target.value.host,
                                       answer.failure.empty() ? "no such host" : answer.failure);
      if (answer.notFound || answer.failure.empty()) {
        co_return base::Error::WithPayload(std::move(failed), NameNotFound{target.value.host});
      }
      co_return base::Error::WithPayload(std::move(failed), NameServerFailure{target.value.host});
    }
  }

  auto executor = co_await asio::this_coro::executor;
  if (endpoints.size() == 1) {
    // One address, as for every router given by its IP: no race to run.
    tcp::socket socket(executor);
    Watch watch(executor);
    watch.Arm(token, deadline, [&socket] {
      std::error_code ignored;
      socket.close(ignored);
    });
    std::error_code ec;
    co_await socket.async_connect(endpoints.front(), asio::redirect_error(asio::use_awaitable, ec));
    if (watch.Disarm()) {
      if (base::Error err = token.Err()) co_return err;
      co_return timeoutError();
    }
    if (ec) co_return systemError(fmt::format("dial tcp {}: connect", text), ec);
    co_return TcpStream(std::move(socket));
  }
  auto r = std::make_shared<race>(executor, endpoints.size());
  // The token ends on any thread; the dial hears of it on its strand.
  base::Token::Registration watch = token.OnDone([executor, weak = std::weak_ptr(r)] {
    asio::post(executor, [weak] {
      if (auto live = weak.lock()) live->wake.cancel();
    });
  });
  size_t next = 0;
  Clock::time_point nextAt = Clock::now();
  for (;;) {
    // Nothing else runs on the strand between these checks and the wait, so
    // no attempt's end can slip in unseen.
    if (r->winner) {
      r->end();
      co_return TcpStream(std::move(*r->winner));
    }
    const Clock::time_point now = Clock::now();
    if (base::Error err = token.Err()) {
      r->end();
      co_return err;
    }
    if (now >= deadline) {
      r->end();
      co_return timeoutError();
    }
    if (next < endpoints.size() && (now >= nextAt || r->running == 0)) {
      ++r->running;
      asio::co_spawn(executor, attempt(r, next, endpoints[next]), asio::detached);
      ++next;
      nextAt = now + kConnectAttemptDelay;
      continue;
    }
    if (next == endpoints.size() && r->running == 0) {
      for (const auto& ec : r->errors) {
        if (ec && ec != asio::error::operation_aborted) {
          co_return systemError(fmt::format("dial tcp {}: connect", text), ec);
        }
      }
      co_return timeoutError();
    }
    r->wake.expires_at(next < endpoints.size() ? std::min(nextAt, deadline) : deadline);
    std::error_code ignored;
    co_await r->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace korbo::net
