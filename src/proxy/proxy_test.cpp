/*
 * Checks the dial functions against scripted proxies on loopback: the exact bytes sent, the
 * wording and kind of errors, and how a token ends a stalled handshake. A handler given to StandIn
 * plays the proxy's side with blocking reads and writes while net::RunSync drives the client's
 * coroutine. The handlers read fixed byte counts worked out from the settings and target of each
 * case, so a change to a user name, password or target address must be carried into those counts.
 */
#include "proxy/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "net/io.h"
#include "proxy/socks5.h"
#include "tests/support/conn_echo.h"
#include "tests/support/stand_in.h"
#include "tests/support/testing.h"

namespace korbo::proxy {
namespace {

using namespace std::chrono_literals;
using base::Clock;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::ReadN;
using testing::SeesEOF;
using testing::StandIn;
using testing::WriteAll;

// Takes ints so that values above 127, such as 0xFF, need no cast in the tables. Zero bytes are
// kept, which a plain string literal would lose: Bytes({5, 0}) has size 2.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// The port is an int64_t so that values no port can have, such as -1 and 70000, reach the code
// under test unchanged.
config::Proxy P(std::string address, int64_t port, std::string user = "", std::string pass = "") {
  config::Proxy p;
  p.Address = std::move(address);
  p.Port = port;
  p.Username = std::move(user);
  p.Password = std::move(pass);
  return p;
}

// A blank address alone decides that there is no proxy, even with a port and a login set.
TEST(DialerTest, NoProxyMeansNoDialFunction) {
  EXPECT_FALSE(Dialer(P("", 1080)));
  EXPECT_FALSE(Dialer(P("   ", 1080, "bob", "secret")));
  EXPECT_TRUE(Dialer(P("127.0.0.1", 1080)));
}

TEST(DialerTest, RefusedFailsEveryCallWithItsCause) {
  base::Error cause = base::Errorf("the SOCKS5 dialer does not support contexts");
  auto dial = refused(cause);
  // The second call shows that the function keeps its cause and can be used again.
  for (int i = 0; i < 2; ++i) {
    auto r = net::RunSync(dial(base::Token(), "tcp", "10.0.0.1:8728"));
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.err.Text(), "proxy: the SOCKS5 dialer does not support contexts");
    EXPECT_TRUE(r.err.Is(cause));
  }
}

// The exact bytes of the greeting, the sub-negotiation and the request.
TEST(DialerTest, SendsTheHandshakeOfRfc1928And1929) {
  // Each row pairs the proxy's method choice with the bytes the client must send; an empty auth
  // means that no sub-negotiation takes place. Ports are two bytes, high byte first: 8728 is
  // 0x2218, so 0x22, 0x18. Names carry their length in front: 14 for "router.example", 3 for
  // "bob", and 5 for " p w " with its blanks.
  struct Case {
    std::string name;
    config::Proxy proxy;  // address and port filled in below
    std::string target;
    std::string greeting, method, auth, request;
  } cases[] = {
      {"no credentials, host name unresolved", P("127.0.0.1", 0), "router.example:8728",
       Bytes({5, 1, 0}), Bytes({5, 0}), "",
       Bytes({5, 1, 0, 3, 14}) + "router.example" + Bytes({0x22, 0x18})},
      {"user name of blanks offers method 0 alone", P("127.0.0.1", 0, "   ", "pw"),
       "10.1.2.3:8729", Bytes({5, 1, 0}), Bytes({5, 0}), "",
       Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x22, 0x19})},
      {"user name trimmed, password as stored", P("127.0.0.1", 0, " bob\t", " p w "),
       "[2001:db8::1]:8728", Bytes({5, 2, 0, 2}), Bytes({5, 2}),
       Bytes({1, 3}) + "bob" + Bytes({5}) + " p w ",
       Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x22,
              0x18})},
      {"credentials offered, proxy needs none", P("127.0.0.1", 0, "bob", "pw"), "h:1",
       Bytes({5, 2, 0, 2}), Bytes({5, 0}), "", Bytes({5, 1, 0, 3, 1, 'h', 0, 1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string greeting, auth, request;
    // The reply's bound address is a domain name: all of it must be read
    // before the stream is handed over.
    std::string reply = Bytes({5, 0, 0, 3, 4}) + "bind" + Bytes({0, 80});
    // The handler fills the captured strings before it echoes, and the test compares them only
    // after the echo has come back.
    StandIn server([&](int fd) {
      greeting = ReadN(fd, c.greeting.size());
      WriteAll(fd, c.method);
      if (!c.auth.empty()) {
        auth = ReadN(fd, c.auth.size());
        WriteAll(fd, Bytes({1, 0}));
      }
      request = ReadN(fd, c.request.size());
      WriteAll(fd, reply);
      WriteAll(fd, ReadN(fd, 5));  // echo
    });
    config::Proxy p = c.proxy;
    // The port is known only once the server exists, so it replaces the 0 of the table.
    p.Port = server.port();
    auto r = net::RunSync(Dialer(p)(base::Token(), "tcp", c.target));
    ASSERT_FALSE(r.err) << r.err.Text();
    // The reply is 11 bytes long: 5 up to the name's length, 4 for "bind" and 2 for the port. If
    // the handshake left some unread, they would turn up here ahead of "hello".
    EXPECT_EQ(net::RunSync(testing::EchoThrough(*r.value, "hello")), "hello");
    (void)r.value->Close();
    EXPECT_EQ(greeting, c.greeting);
    EXPECT_EQ(auth, c.auth);
    EXPECT_EQ(request, c.request);
  }
}

TEST(DialerTest, ProxyRefusalsBecomeReadableErrors) {
  // A row ends the exchange at the step it tests. With an empty authReply the proxy stops after
  // its method choice, and with code -1 it sends no CONNECT reply. The rows with a code accept the
  // login first.
  struct Case {
    std::string name;
    std::string method;  // the proxy's method choice
    std::string authReply;
    int code;  // CONNECT reply code, or -1 when the exchange ends before
    std::string want;
  } cases[] = {
      {"no method", Bytes({5, 0xFF}), "", -1, "accepts none of the offered authentication methods"},
      {"wrong password", Bytes({5, 2}), Bytes({1, 1}), -1, "refused the user name or password"},
      {"unoffered method", Bytes({5, 1}), "", -1, "chose authentication method 1"},
      {"not socks5", Bytes({4, 0}), "", -1, "is not a SOCKS5 server"},
      {"1", Bytes({5, 2}), Bytes({1, 0}), 1, "general SOCKS server failure"},
      {"2", Bytes({5, 2}), Bytes({1, 0}), 2, "connection not allowed by ruleset"},
      {"3", Bytes({5, 2}), Bytes({1, 0}), 3, "network unreachable"},
      {"4", Bytes({5, 2}), Bytes({1, 0}), 4, "host unreachable"},
      {"5", Bytes({5, 2}), Bytes({1, 0}), 5, "connection refused"},
      {"6", Bytes({5, 2}), Bytes({1, 0}), 6, "TTL expired"},
      {"7", Bytes({5, 2}), Bytes({1, 0}), 7, "command not supported"},
      {"8", Bytes({5, 2}), Bytes({1, 0}), 8, "address type not supported"},
      {"9", Bytes({5, 2}), Bytes({1, 0}), 9, "unknown reply code 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> closed{false};
    // Held in an optional so that the server can be ended before the closed flag is read.
    std::optional<StandIn> server;
    server.emplace([&](int fd) {
      // The greeting with credentials has 4 bytes: version, method count 2, methods 0 and 2.
      ReadN(fd, 4);
      WriteAll(fd, c.method);
      if (!c.authReply.empty()) {
        // The login message: version and name length (2), "bob" (3), password length (1),
        // "s3cr3t!!" (8), 14 bytes in all.
        ReadN(fd, 2 + 3 + 1 + 8);
        WriteAll(fd, c.authReply);
      }
      if (c.code >= 0) {
        // The CONNECT request for an IPv4 target: 4 bytes of header, 4 of address and 2 of port.
        ReadN(fd, 4 + 4 + 2);
        // The code goes in the second byte; the bound address and port that fill the 10 bytes are
        // zeros.
        WriteAll(fd, Bytes({5, c.code, 0, 1, 0, 0, 0, 0, 0, 0}));
      }
      // The proxy's side stays open here, so an end of stream can only come from the client
      // closing its connection.
      closed = SeesEOF(fd);
    });
    int port = server->port();
    auto r = net::RunSync(Dialer(P("127.0.0.1", port, "bob", "s3cr3t!!"))(base::Token(), "tcp",
                                                              "10.0.0.1:8728"));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_THAT(r.err.Text(), HasSubstr(c.want));
    EXPECT_THAT(r.err.Text(), HasSubstr("127.0.0.1:" + std::to_string(port)));
    // Looks for just the start of the password, so that a shortened copy in the text is caught
    // too.
    EXPECT_THAT(r.err.Text(), Not(HasSubstr("s3cr3t")));
    if (c.code >= 0) {
      // A refusal of the target has its whole text checked, as it must name both the proxy and the
      // target.
      EXPECT_EQ(r.err.Text(), fmt::format("socks5: proxy 127.0.0.1:{} could not connect to "
                                          "10.0.0.1:8728: {}",
                                          port, c.want));
    }
    // The router's refusal, reported by the proxy, keeps its kind.
    const auto* ec = r.err.As<std::error_code>();
    // Both sides are booleans: code 5 must carry connection_refused, and no other row may, so that
    // a proxy's refusal of the login isn't taken for a refusing router.
    EXPECT_EQ(ec != nullptr && *ec == asio::error::connection_refused, c.code == 5);
    server.reset();
    EXPECT_TRUE(closed);  // the connection to the proxy was closed
  }
}

TEST(DialerTest, TokenBoundsTheHandshake) {
  struct Case {
    std::string name;
    bool cancel;  // else a deadline
    base::Error want;
  } cases[] = {{"deadline", false, base::kDeadlineExceeded}, {"cancel", true, base::kCanceled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [token, cancel] = c.cancel ? base::WithCancel(base::Token())
                                    : base::WithTimeout(base::Token(), 300ms);
    // Declared outside the block so that it outlives the server, whose handler reads it.
    std::atomic<bool> release{false};
    {
      // A proxy that takes the greeting and then says nothing; in the cancel
      // case it cancels the token once the client waits for its answer.
      StandIn server([&, cancel = cancel](int fd) {
        // Without credentials the greeting is 3 bytes: version, method count 1, method 0.
        ReadN(fd, 3);
        if (c.cancel) cancel();
        // Keeps the connection open and silent, so the client's read can end only through the
        // token. The 50 ms poll lets the loop notice release; a closed connection ends it as well.
        while (!release) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 50) > 0) {
            char buf[64];
            if (::read(fd, buf, sizeof buf) <= 0) return;
          }
        }
      });
      auto start = Clock::now();
      auto r = net::RunSync(Dialer(P("127.0.0.1", server.port()))(token, "tcp", "10.0.0.1:8728"));
      // Set ahead of the assertions, since ASSERT_TRUE may return early and the handler must not
      // be left looping.
      release = true;
      // A loose bound for slow machines: the deadline case should end after about 300 ms.
      EXPECT_LT(Clock::now() - start, 10s);
      ASSERT_TRUE(r.err);
      EXPECT_TRUE(r.err.Is(c.want)) << r.err.Text();
      EXPECT_THAT(r.err.Text(), HasSubstr(c.want.Text()));
    }
    cancel();
  }
}

TEST(DialerTest, UnreachableProxyAndDefaultPort) {
  const testing::ClosedPort closed;
  const int port = closed.port();
  auto r = net::RunSync(Dialer(P("127.0.0.1", port))(base::Token(), "tcp", "10.0.0.1:8728"));
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Text(),
              HasSubstr(fmt::format("socks5: connect to proxy 127.0.0.1:{}: ", port)));
  // The proxy's refusal is the proxy's, not the router's.
  ASSERT_NE(r.err.As<net::ProxyFailure>(), nullptr);
  // Separates a proxy that can't be connected to from one that takes no login, which has a kind of
  // its own.
  EXPECT_EQ(r.err.As<net::ProxyFailure>()->What, net::ProxyFailure::Kind::kUnreachable);
  ASSERT_NE(r.err.As<net::ViaProxy>(), nullptr);
  EXPECT_EQ(r.err.As<net::ViaProxy>()->Address, fmt::format("127.0.0.1:{}", port));
  // Ports out of range fall back to 1080.
  for (int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{70000}}) {
    // The timeout keeps the test short should whatever sits on port 1080 accept the connection and
    // stay silent.
    auto [token, cancel] = base::WithTimeout(base::Token(), 5s);
    auto r2 = net::RunSync(Dialer(P("127.0.0.1", bad))(token, "tcp", "10.0.0.1:8728"));
    cancel();
    // The machine running the test may have a real proxy on port 1080. Then the dial can succeed,
    // and there is no error text to look for the port in.
    if (r2.err) {
      EXPECT_THAT(r2.err.Text(), HasSubstr("127.0.0.1:1080")) << bad;
    } else {
      (void)r2.value->Close();
    }
  }
}

}  // namespace
}  // namespace korbo::proxy
