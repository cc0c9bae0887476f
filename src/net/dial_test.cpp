/*
 * Tests address splitting, and DialTCP against real sockets on the loopback interface. Failures
 * are checked by their exact text or error value, and waits by a lower and an upper time bound.
 * FullListener supplies an address where a connect hangs, which the time-out, cancellation and
 * address race tests build on. Some dials are repeated on a fiber, because DialTCP waits
 * differently there than on a plain thread.
 */
#include "net/dial.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "fiber/fiber.h"
#include "net/address.h"
#include "tests/support/loopback_server.h"
#include "tests/support/on_fiber.h"
#include "tests/support/testing.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
// Upper bound for things that should end much sooner; reaching it means something hung.
constexpr auto kSoon = 5s;

TEST(AddressTest, SplitsHostAndPort) {
  struct Case {
    std::string in, host, port, err;
  };
  const Case cases[] = {
      {"10.0.0.1:8728", "10.0.0.1", "8728", ""},
      {"router.lan:8729", "router.lan", "8729", ""},
      {"[::1]:8728", "::1", "8728", ""},
      {"[fe80::1%eth0]:1", "fe80::1%eth0", "1", ""},
      {":8728", "", "8728", ""},
      {"host:", "host", "", ""},
      {"host", "", "", "address host: missing port in address"},
      {"::1:8728", "", "", "address ::1:8728: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]:80:1", "", "", "address [::1]:80:1: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.in);
    // An empty err marks a row that must split; otherwise only the error text is compared.
    if (c.err.empty()) {
      ASSERT_FALSE(r.err) << c.in << ": " << r.err.Text();
      EXPECT_EQ(r.value.first, c.host) << c.in;
      EXPECT_EQ(r.value.second, c.port) << c.in;
    } else {
      EXPECT_EQ(r.err.Text(), c.err);
    }
  }
  EXPECT_TRUE(IsIPLiteral("127.0.0.1"));
  EXPECT_TRUE(IsIPLiteral("::1"));
  EXPECT_FALSE(IsIPLiteral("localhost"));
  EXPECT_FALSE(IsIPLiteral("10.0.0"));
  EXPECT_TRUE(IsIPLiteral("fe80::1%1"));
  EXPECT_TRUE(IsIPLiteral("::ffff:10.0.0.1"));
  EXPECT_FALSE(IsIPLiteral("::1%"));
  EXPECT_FALSE(IsIPLiteral("10.0.0.1%1"));
  EXPECT_FALSE(IsIPLiteral("router.lan"));
}

TEST(DialTest, RefusedConnectionNamesTheAddress) {
  // The refusal relies on nobody listening on this port while the test runs.
  const int port = korbo::testing::FreePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string want = "dial tcp " + address + ": connect: connection refused";
  auto r = DialTCP(base::Token(), address, kSoon);
  EXPECT_FALSE(r.value);
  EXPECT_EQ(r.err.Text(), want);
  // On a fiber the refusal is seen by the poller rather than asked of the
  // socket; it must read the same.
  fiber::Pool pool(1);
  EXPECT_EQ(korbo::testing::OnFiber(
                pool, [&] { return DialTCP(base::Token(), address, kSoon).err.Text(); })
                .get(),
            want);
}

TEST(DialTest, BadAddresses) {
  EXPECT_EQ(DialTCP(base::Token(), "nohost", kSoon).err.Text(),
            "dial tcp nohost: address nohost: missing port in address");
  EXPECT_EQ(DialTCP(base::Token(), "127.0.0.1:http", kSoon).err.Text(),
            "dial tcp 127.0.0.1:http: unknown port");
  // A port must fit 16 bits, so 70000 is above the limit of 65535 and reads like an unknown name.
  EXPECT_EQ(DialTCP(base::Token(), "127.0.0.1:70000", kSoon).err.Text(),
            "dial tcp 127.0.0.1:70000: unknown port");
  // The .invalid domain is reserved and never exists. Only the start of the text is checked, since
  // the rest depends on how the lookup fails on this machine.
  auto r = DialTCP(base::Token(), "no-such-host.invalid:8728", kSoon);
  EXPECT_TRUE(r.err.Text().starts_with("dial tcp no-such-host.invalid:8728: ")) << r.err.Text();
}

TEST(DialTest, ResolvesNames) {
  // The handler returns at once: the test needs only an accepted connection, no data.
  korbo::testing::LoopbackServer server([](korbo::testing::ServerStream&) {});
  auto r = DialTCP(base::Token(), "localhost:" + std::to_string(server.Port()), kSoon);
  // localhost may resolve to ::1 first; the IPv4 address follows it.
  EXPECT_FALSE(r.err) << r.err.Text();
}

// A listener whose accept queue is full: further connects hang in SYN_SENT.
class FullListener {
 public:
  // Binds to port 0, so the system picks a free port, which getsockname then reads back for
  // address_.
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Fill the queue with connections nobody accepts.
    for (int i = 0; i < 8; ++i) {
      // A failed dial, normally this short time-out, is the sign that the queue is full and ends
      // the loop. The bound of 8 is more than a backlog of 0 should need.
      auto r = DialTCP(base::Token(), address_, 300ms);
      if (r.err) break;
      // The connections are kept open for the life of the listener, as fillers of its queue.
      fillers_.push_back(std::move(r.value));
    }
  }
  ~FullListener() {
    fillers_.clear();
    ::close(fd_);
  }
  const std::string& Address() const { return address_; }

 private:
  int fd_;
  std::string address_;
  std::vector<ConnPtr> fillers_;
};

TEST(DialTest, ConnectTimeoutAndTokenDeadline) {
  FullListener hang;
  auto start = Clock::now();
  auto r = DialTCP(base::Token(), hang.Address(), 200ms);
  EXPECT_EQ(r.err.Text(), "dial tcp " + hang.Address() + ": i/o timeout");
  EXPECT_TRUE(r.err.Is(kTimeout));
  // The lower bound shows that the dial really waited for its time-out instead of failing early.
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_LT(Clock::now() - start, kSoon);

  // The token's deadline comes first: its own error.
  auto [token, cancel] = base::WithTimeout(base::Token(), 200ms);
  // The dial ends at the earlier of the two limits, here the token's 200ms rather than 30s.
  // DialTCP asks the token for its error before it builds its own, so the result is
  // kDeadlineExceeded and not "i/o timeout".
  r = DialTCP(token, hang.Address(), 30s);
  EXPECT_EQ(r.err, base::kDeadlineExceeded);
  cancel();
}

TEST(DialTest, CancellingTheTokenEndsTheDialAtOnce) {
  FullListener hang;
  auto [token, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async,
                           [&, t = token] { return DialTCP(t, hang.Address(), 60s).err; });
  // Still waiting after 100ms shows that the dial is blocked in its connect, so the cancel below
  // has something to interrupt.
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  cancel();
  ASSERT_EQ(result.wait_for(kSoon), std::future_status::ready);
  EXPECT_EQ(result.get(), base::kCanceled);
  // An ended token dials nothing.
  EXPECT_EQ(DialTCP(token, hang.Address(), 60s).err, base::kCanceled);
}

// Listens on `ip` and `port` (0: any) with `backlog`; the descriptor, and the
// port in `port`.
int Listen(const char* ip, int& port, int backlog) {
  // Returns -1 when the address cannot be bound or listened on, for example because the port is
  // taken; the caller must check for it and close a good descriptor itself.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Counts the entries of /proc/self/fd. The descriptor that the iterator itself holds is counted
// too, but equally in each call, so two results can be compared.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// A name whose first address never answers (a full accept queue on
// 127.0.0.1) and whose second accepts (127.0.0.2, same port): the second is
// tried after the attempt delay, while the first still waits, and wins.
TEST(DialTest, NextAddressStartsWhenTheFirstIsSlow) {
  FullListener hang;
  const int port = std::stoi(hang.Address().substr(hang.Address().rfind(':') + 1));
  // A copy, because Listen writes the bound port back into its argument.
  int samePort = port;
  const int accepting = Listen("127.0.0.2", samePort, 64);
  ASSERT_GE(accepting, 0) << "127.0.0.2:" << port << " is taken";
  Resolver resolver([](const std::string&) {
    Lookup l;
    // The order decides which address is tried first. Port 0 is a placeholder: DialTCP puts the
    // dialled port into each looked-up endpoint, which is why both listeners must share one port
    // number.
    for (const char* ip : {"127.0.0.1", "127.0.0.2"}) l.endpoints.push_back(*ParseIPLiteral(ip, 0));
    return l;
  });
  const std::string address = "router.lan.test:" + std::to_string(port);
  // Returns the result with the time taken, so that the same dial can run on this thread and on a
  // fiber.
  auto dial = [&] {
    const auto start = Clock::now();
    auto r = DialTCP(base::Token(), address, 10s, resolver);
    return std::make_pair(std::move(r), Clock::now() - start);
  };
  fiber::Pool pool(1);
  korbo::testing::OnFiber(pool, [] {}).get();  // the pool's descriptors are made
  // Taken after both listeners and the pool exist, so that a higher count later can only come from
  // the dials.
  const size_t before = OpenDescriptors();
  {
    // The winning connection lives only in this block, so it is gone before the descriptors are
    // counted again.
    auto [r, took] = dial();
    ASSERT_FALSE(r.err) << r.err.Text();
    // At least 250ms shows that the second address waited for its turn, and less than 5s that it
    // did not wait for the first to use up the 10s limit.
    EXPECT_GE(took, kAttemptDelay);
    EXPECT_LT(took, 5s);
  }
  {
    // On a fiber the attempts are fibers of the same one-thread pool, so this also shows that a
    // hanging connect does not hold up the thread the second attempt needs.
    auto [r, took] = korbo::testing::OnFiber(pool, dial).get();
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_GE(took, kAttemptDelay);
    EXPECT_LT(took, 5s);
  }
  // The losing attempts close their sockets once the dial has its winner.
  const auto until = Clock::now() + 10s;
  while (OpenDescriptors() > before && Clock::now() < until) std::this_thread::sleep_for(5ms);
  // The loop above also ends when its time is up, so the count is checked here. It has to poll
  // because a losing attempt runs on its own and may close its socket after DialTCP has returned.
  EXPECT_LE(OpenDescriptors(), before);
  ::close(accepting);
}

}  // namespace
}  // namespace korbo::net
