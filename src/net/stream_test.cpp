#include "net/stream.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/address.h"
#include "tests/support/testing.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using base::Clock;

using korbo::testing::kPrompt;

std::string Addr(const tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// A listener on `ip` whose accept queue is full: further connects hang.
class FullListener {
 public:
  explicit FullListener(const char* ip = "127.0.0.1", uint16_t port = 0) : acceptor_(io_) {
    const tcp::endpoint want(asio::ip::make_address(ip), port);
    acceptor_.open(want.protocol());
    acceptor_.bind(want);
    acceptor_.listen(0);
    for (int i = 0; i < 8; ++i) {
      auto s = std::make_unique<tcp::socket>(io_);
      bool done = false;
      s->async_connect(acceptor_.local_endpoint(), [&](std::error_code) { done = true; });
      io_.restart();
      io_.run_for(300ms);
      if (!done) {
        s->close();
        io_.restart();
        io_.run();
        break;
      }
      fillers_.push_back(std::move(s));
    }
  }
  tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<tcp::socket>> fillers_;
};

// Accepts on 127.0.0.1 and echoes what it reads until the peer closes.
class Echo {
 public:
  Echo() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] {
      tcp::socket s(io_);
      std::error_code ec;
      acceptor_.accept(s, ec);
      char buf[256];
      while (!ec) {
        const size_t n = s.read_some(asio::buffer(buf), ec);
        if (n > 0) asio::write(s, asio::buffer(buf, n), ec);
      }
    });
  }
  ~Echo() {
    std::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::string Address() const { return Addr(acceptor_.local_endpoint()); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// A name service that answers only when released.
class HungNames {
 public:
  Resolver resolver{[this](const std::string&) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    return Lookup{{}, "Name or service not known"};
  }};
  ~HungNames() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    const auto until = Clock::now() + 20s;
    while (resolver.Threads() > 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

base::Error ConnectErr(IoContext& io, const base::Token& token, const std::string& address,
                       Clock::duration timeout, Resolver& resolver = Resolver::Default()) {
  return RunSync(io, Connect(token, address, timeout, resolver)).err;
}

TEST(ConnectTest, ExactErrors) {
  IoContext io(1);
  const std::string refused = "127.0.0.1:" + std::to_string(korbo::testing::FreePort());
  EXPECT_EQ(ConnectErr(io, {}, refused, 5s).Text(),
            "dial tcp " + refused + ": connect: connection refused");
  EXPECT_EQ(ConnectErr(io, {}, "nohost", 5s).Text(),
            "dial tcp nohost: address nohost: missing port in address");
  EXPECT_EQ(ConnectErr(io, {}, "127.0.0.1:70000", 5s).Text(),
            "dial tcp 127.0.0.1:70000: unknown port");
  Resolver gone([](const std::string&) { return Lookup{{}, "Name or service not known"}; });
  EXPECT_EQ(ConnectErr(io, {}, "gone.lan.test:8728", 5s, gone).Text(),
            "dial tcp gone.lan.test:8728: lookup gone.lan.test: Name or service not known");
  auto [ended, cancel] = base::WithCancel(base::Token());
  cancel();
  EXPECT_EQ(ConnectErr(io, ended, refused, 5s), base::kCanceled);
}

TEST(ConnectTest, ConnectTimeoutAndTokenDeadline) {
  IoContext io(1);
  FullListener hang;
  const std::string address = Addr(hang.Endpoint());
  const auto start = Clock::now();
  base::Error err = ConnectErr(io, {}, address, 200ms);
  EXPECT_EQ(err.Text(), "dial tcp " + address + ": i/o timeout");
  EXPECT_TRUE(err.Is(kTimeout));
  EXPECT_GE(Clock::now() - start, 200ms);
  auto [token, release] = base::WithTimeout(base::Token(), 200ms);
  EXPECT_EQ(ConnectErr(io, token, address, 30s), base::kDeadlineExceeded);
  release();
}

TEST(ConnectTest, CancellingEndsHundredsOfWaitingConnectsPromptly) {
  IoContext io(2);
  FullListener hang;
  HungNames names;
  auto [token, cancel] = base::WithCancel(base::Token());
  constexpr int kConnects = 400;  // half to a silent listener, half to a hung name server
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<int> canceled{0};
  for (int i = 0; i < kConnects; ++i) {
    const std::string address = i % 2 == 0 ? Addr(hang.Endpoint())
                                            : "r" + std::to_string(i) + ".lan.test:8728";
    asio::co_spawn(
        io.MakeStrand(),
        [&, t = token, address]() -> Task<void> {
          ++started;
          auto r = co_await Connect(t, address, 1h, names.resolver);
          if (r.err == base::kCanceled) ++canceled;
          ++ended;
        },
        asio::detached);
  }
  const auto until = Clock::now() + 20s;
  while (started < kConnects && Clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(started.load(), kConnects);
  const auto cancelledAt = Clock::now();
  cancel();
  while (ended < kConnects && Clock::now() - cancelledAt < 20s) std::this_thread::yield();
  EXPECT_LT(Clock::now() - cancelledAt, kPrompt);
  EXPECT_EQ(canceled.load(), kConnects);
}

// A name whose first address never answers (a full accept queue on
// 127.0.0.1) and whose second accepts (127.0.0.2, same port).
TEST(ConnectTest, NextAddressStartsWhenTheFirstIsSlow) {
  IoContext io(1);
  FullListener hang("127.0.0.1");
  asio::io_context plain;
  tcp::acceptor accepting(plain, {asio::ip::make_address("127.0.0.2"), hang.Endpoint().port()});
  Resolver both([](const std::string&) {
    Lookup l;
    for (const char* ip : {"127.0.0.1", "127.0.0.2"}) l.endpoints.push_back(*ParseIPLiteral(ip, 0));
    return l;
  });
  const auto start = Clock::now();
  auto r = RunSync(io, Connect({}, "router.lan.test:" + std::to_string(hang.Endpoint().port()),
                               10s, both));
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_GE(Clock::now() - start, kConnectAttemptDelay);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(TcpStreamTest, WritesReadsAndEnds) {
  IoContext io(1);
  Echo echo;
  RunSync(io, [&]() -> Task<void> {
    auto c = co_await Connect({}, echo.Address(), 5s);
    EXPECT_FALSE(c.err) << c.err.Text();
    if (c.err) co_return;
    StreamPtr s = std::move(c.value);
    EXPECT_FALSE(co_await s->Write("ping"));
    std::string got;
    char buf[16];
    while (got.size() < 4) {
      auto n = co_await s->Read(buf, sizeof buf);
      EXPECT_FALSE(n.err) << n.err.Text();
      if (n.err) co_return;
      got.append(buf, n.value);
    }
    EXPECT_EQ(got, "ping");
    s->Close();
    EXPECT_EQ((co_await s->Read(buf, sizeof buf)).err, kClosed);
    EXPECT_EQ(co_await s->Write("x"), kClosed);
  }());
}

}  // namespace
}  // namespace korbo::net
