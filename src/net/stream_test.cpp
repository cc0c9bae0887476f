#include "net/stream.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "net/address.h"
#include "tests/support/testing.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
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
    // An accept still waiting is woken by a connection that closes at once,
    // rather than by closing the acceptor under it from this thread (a data
    // race); a thread that accepted already ends when its peer closes.
    {
      asio::io_context wake;
      tcp::socket poke(wake);
      std::error_code ignored;
      poke.connect(acceptor_.local_endpoint(), ignored);
    }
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
    base::MutexLock lock(mu_);
    while (!released_) cv_.Wait(mu_);
    return Lookup{{}, "Name or service not known"};
  }};
  ~HungNames() {
    {
      base::MutexLock lock(mu_);
      released_ = true;
    }
    cv_.NotifyAll();
    const auto until = Clock::now() + 20s;
    while (resolver.Threads() > 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  bool released_ GUARDED_BY(mu_) = false;
};

base::Error ConnectErr(IoContext& io, const base::Token& token, const std::string& address,
                       Clock::duration timeout, Resolver& resolver = Resolver::Default()) {
  return RunSync(io, Connect(token, address, timeout, resolver)).err;
}

TEST(ConnectTest, ExactErrors) {
  IoContext io(1);
  const korbo::testing::ClosedPort closed;
  const std::string refused = "127.0.0.1:" + std::to_string(closed.port());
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

TEST(ConnectTest, ErrorsCarryTheirKind) {
  IoContext io(1);
  // One address, and a name with two (::1 and 127.0.0.1) that race.
  const korbo::testing::ClosedPort closed;
  const std::string port = std::to_string(closed.port());
  for (const std::string& address : {"127.0.0.1:" + port, "localhost:" + port}) {
    base::Error err = ConnectErr(io, {}, address, 5s);
    const auto* ec = err.As<std::error_code>();
    ASSERT_NE(ec, nullptr) << err.Text();
    EXPECT_EQ(*ec, asio::error::connection_refused) << err.Text();
  }
  // Only a name the name service denies is "not found"; one it could not
  // answer for may well exist.
  struct {
    Lookup answer;
    bool notFound;
  } lookups[] = {
      {{{}, "Name or service not known", true}, true},
      {{{}, "", false}, true},  // no address at all: "no such host"
      {{{}, "Temporary failure in name resolution", false}, false},
  };
  for (const auto& l : lookups) {
    Resolver names([&](const std::string&) { return l.answer; });
    base::Error err = ConnectErr(io, {}, "gone.lan.test:8728", 5s, names);
    const auto* nf = err.As<NameNotFound>();
    EXPECT_EQ(nf != nullptr, l.notFound) << err.Text();
    if (nf != nullptr) {
      EXPECT_EQ(nf->Host, "gone.lan.test");
    }
    // The other failures are the name server's, not the name's.
    const auto* ns = err.As<NameServerFailure>();
    EXPECT_EQ(ns != nullptr, !l.notFound) << err.Text();
    if (ns != nullptr) {
      EXPECT_EQ(ns->Host, "gone.lan.test");
    }
  }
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
  // A name server silent until the connect time-out: the same text, and the
  // name server's kind.
  HungNames names;
  err = ConnectErr(io, {}, "r1.lan.test:8728", 200ms, names.resolver);
  EXPECT_EQ(err.Text(), "dial tcp r1.lan.test:8728: i/o timeout");
  EXPECT_TRUE(err.Is(kTimeout));
  ASSERT_NE(err.As<NameServerFailure>(), nullptr);
  EXPECT_EQ(err.As<NameServerFailure>()->Host, "r1.lan.test");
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
        io.NextExecutor(),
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

TEST(ConnectTest, ResolvesNames) {
  IoContext io(1);
  Echo echo;
  const std::string port = echo.Address().substr(echo.Address().rfind(':'));
  // localhost may resolve to ::1 first; the IPv4 address follows it.
  auto r = RunSync(io, Connect({}, "localhost" + port, 5s));
  EXPECT_FALSE(r.err) << r.err.Text();
}

// A peer that sends `reply` piece by piece, each after the client's next
// request, and closes after the last: every piece arrives, and the end of
// the stream reads as EOF at once (not as silence until some deadline).
TEST(TcpStreamTest, ReadsEveryPieceOfATricklingReplyAndTheEndBehindIt) {
  IoContext io(1);
  asio::io_context plain;
  tcp::acceptor acceptor(plain, {asio::ip::address_v4::loopback(), 0});
  const std::vector<std::string> pieces = {"ab", "cde", "f"};
  std::thread peer([&] {
    tcp::socket s(plain);
    acceptor.accept(s);
    char c;
    for (const auto& p : pieces) {
      asio::read(s, asio::buffer(&c, 1));
      asio::write(s, asio::buffer(p));
    }
    s.shutdown(tcp::socket::shutdown_both);
  });
  std::string got = RunSync(io, [&]() -> Task<std::string> {
    auto c = co_await Connect({}, Addr(acceptor.local_endpoint()), 5s);
    if (c.err) co_return "<" + c.err.Text() + ">";
    std::string out;
    char buf[16];
    for (const auto& p : pieces) {
      if (co_await c.value->Write("?")) co_return out + "<write>";
      for (size_t have = 0; have < p.size();) {
        auto n = co_await c.value->Read(buf, sizeof buf);
        if (n.err) co_return out + "<" + n.err.Text() + ">";
        out.append(buf, n.value);
        have += n.value;
      }
    }
    auto end = co_await (c.value->Read(buf, sizeof buf) || Expiry({}, Clock::now() + 20s));
    out += end.index() == 0 ? "|" + std::get<0>(end).err.Text() : "|silence";
    co_return out;
  }());
  peer.join();
  EXPECT_EQ(got, "abcdef|EOF");
}

// Close lets the socket go at once: the peer reads the end of the stream
// while the stream object still lives, also when Close ends a read under
// way; and a bound (Expiry) ends a blocked read with nothing left behind.
TEST(TcpStreamTest, CloseReleasesTheSocketAtOnceAndExpiryEndsARead) {
  IoContext io(1);
  asio::io_context plain;
  tcp::acceptor acceptor(plain, {asio::ip::address_v4::loopback(), 0});
  std::promise<std::error_code> peerSaw;
  std::thread peer([&] {
    tcp::socket s(plain);
    acceptor.accept(s);
    char c;
    std::error_code ec;
    s.read_some(asio::buffer(&c, 1), ec);
    peerSaw.set_value(ec);
  });
  auto peerEnd = peerSaw.get_future();
  std::string got = RunSync(io, [&]() -> Task<std::string> {
    auto c = co_await Connect({}, Addr(acceptor.local_endpoint()), 5s);
    if (c.err) co_return "<" + c.err.Text() + ">";
    Stream& s = *c.value;
    char buf[16];
    const auto start = Clock::now();
    auto bounded = co_await (s.Read(buf, sizeof buf) || Expiry({}, Clock::now() + 100ms));
    std::string out = bounded.index() == 1 && Clock::now() - start < kPrompt + 100ms
                          ? "bounded"
                          : "unbounded";
    // A read under way, ended by Close from another coroutine of the strand.
    auto closer = [](Stream& st) -> Task<Expired> {
      co_await Expiry({}, Clock::now() + 50ms);
      st.Close();
      co_return Expired::kDeadline;
    };
    auto ended = co_await (s.Read(buf, sizeof buf) && closer(s));
    out += "|" + std::get<0>(ended).err.Text();
    out += peerEnd.wait_for(20s) == std::future_status::ready ? "|released" : "|held";
    co_return out;
  }());
  peer.join();
  EXPECT_EQ(got, "bounded|use of closed network connection|released");
  EXPECT_EQ(peerEnd.get(), asio::error::eof);
}

}  // namespace
}  // namespace korbo::net
