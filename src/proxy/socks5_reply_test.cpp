/*
 * Feeds hand-built replies to the SOCKS5 parsers and checks the exact error text together with the
 * payload behind it, since callers can tell failures apart by either. The size test plays a reader
 * that receives a reply byte by byte. No socket is opened; the proxy and target addresses serve
 * only as text in the errors.
 */
#include "proxy/socks5_reply.h"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <system_error>

#include "net/conn.h"

namespace korbo::proxy {
namespace {

constexpr std::string_view kProxy = "127.0.0.1:1080";
constexpr std::string_view kTarget = "10.0.0.1:8728";

// Taking ints lets a case write 0xFF without a narrowing error, and push_back keeps zero bytes, at
// which a string built from a plain literal would end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(Socks5ReplyTest, MethodReply) {
  // An empty `err` stands for success, as the text of an unset error is compared with it too.
  struct Case {
    std::string reply;
    bool offered;
    int method;  // -1 when it fails
    std::string err;
    net::ProxyFailure::Kind kind = net::ProxyFailure::Kind::kOther;  // when it fails
  } cases[] = {
      {Bytes({5, 0}), false, 0, ""},
      {Bytes({5, 0}), true, 0, ""},
      {Bytes({5, 2}), true, 2, ""},
      {Bytes({5, 2}), false, -1,
       "socks5: proxy 127.0.0.1:1080 chose authentication method 2, which was not offered"},
      {Bytes({5, 1}), true, -1,
       "socks5: proxy 127.0.0.1:1080 chose authentication method 1, which was not offered"},
      {Bytes({5, 0xFF}), true, -1,
       "socks5: proxy 127.0.0.1:1080 accepts none of the offered authentication methods"},
      {Bytes({5, 0xFF}), false, -1,
       "socks5: proxy 127.0.0.1:1080 requires authentication, but no user name is set",
       net::ProxyFailure::Kind::kLoginRefused},
      {Bytes({4, 0}), false, -1,
       "socks5: proxy 127.0.0.1:1080 is not a SOCKS5 server (version 4 in its reply)"},
      {Bytes({0xFF, 0xFF}), true, -1,
       "socks5: proxy 127.0.0.1:1080 is not a SOCKS5 server (version 255 in its reply)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto got = ParseMethodReply(c.reply, kProxy, c.offered);
    EXPECT_EQ(got.err.Text(), c.err);
    if (c.method >= 0) {
      EXPECT_EQ(got.value, c.method);
    } else {
      // The proxy's failure, never to be taken for the router's.
      const auto* failure = got.err.As<net::ProxyFailure>();
      // ASSERT, not EXPECT: the next line dereferences the pointer, so the test has to stop here
      // on null.
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(failure->What, c.kind);
    }
  }
}

// Version bytes 1 and 5 both pass with status 0, which pins that the first byte is ignored.
TEST(Socks5ReplyTest, AuthReplyChecksOnlyTheStatus) {
  EXPECT_FALSE(ParseAuthReply(Bytes({1, 0}), kProxy));
  EXPECT_FALSE(ParseAuthReply(Bytes({5, 0}), kProxy));
  const base::Error refused = ParseAuthReply(Bytes({1, 0x80}), kProxy);
  EXPECT_EQ(refused.Text(), "socks5: proxy 127.0.0.1:1080 refused the user name or password");
  ASSERT_NE(refused.As<net::ProxyFailure>(), nullptr);
  EXPECT_EQ(refused.As<net::ProxyFailure>()->What, net::ProxyFailure::Kind::kLoginRefused);
}

// Every prefix of a whole reply asks for more, never past the reply's end,
// and the reply's own size once it is there, whatever follows it.
TEST(Socks5ReplyTest, ConnectReplySizeGrowsToTheWholeReply) {
  // 255 is the longest name a length byte can state, and a length read as a signed char would go
  // wrong here. The whole reply is 4 + 1 + 255 + 2 = 262 bytes.
  const std::string name(255, 'n');
  // Whole sizes are 10, 22, 7, 11 and 262; the third has an empty name, the shortest reply there
  // can be.
  const std::string cases[] = {
      Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}),
      Bytes({5, 0, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
      Bytes({5, 0, 0, 3, 0, 0, 80}),
      Bytes({5, 0, 0, 3, 4}) + "bind" + Bytes({0, 80}),
      Bytes({5, 0, 0, 3, 255}) + name + Bytes({0, 80}),
  };
  for (const std::string& reply : cases) {
    SCOPED_TRACE(reply.size());
    // For the 11-byte reply, cuts 0 to 3 ask for 4, cut 4 asks for 5 to get the length byte, and
    // cuts 5 to 10 ask for 11.
    for (size_t cut = 0; cut < reply.size(); ++cut) {
      auto got = ConnectReplySize(reply.substr(0, cut), kProxy, kTarget);
      ASSERT_FALSE(got.err) << cut;
      // A size not above `cut` would make a reader believe that the reply was whole too early.
      EXPECT_GT(got.value, cut);
      EXPECT_LE(got.value, reply.size());
    }
    EXPECT_EQ(ConnectReplySize(reply, kProxy, kTarget).value, reply.size());
    // Bytes that already belong to the router must not change the size.
    EXPECT_EQ(ConnectReplySize(reply + "!done", kProxy, kTarget).value, reply.size());
  }
}

// Four bytes are enough for each failure, so none of these cases holds an address. The head with
// code 3 has the unknown address type 9 as well, and must still fail as a refusal.
TEST(Socks5ReplyTest, ConnectReplyFailures) {
  struct Case {
    std::string head;
    std::string err;
    std::error_code ec;
  } cases[] = {
      {Bytes({4, 0, 0, 1}), "socks5: proxy 127.0.0.1:1080 sent a reply of version 4", {}},
      {Bytes({5, 0, 0, 2}), "socks5: proxy 127.0.0.1:1080 replied with unknown address type 2", {}},
      {Bytes({5, 1, 0, 1}),
       "socks5: proxy 127.0.0.1:1080 could not connect to 10.0.0.1:8728: general SOCKS server "
       "failure",
       {}},
      {Bytes({5, 3, 0, 9}),
       "socks5: proxy 127.0.0.1:1080 could not connect to 10.0.0.1:8728: network unreachable",
       asio::error::network_unreachable},
      {Bytes({5, 4, 0, 1}),
       "socks5: proxy 127.0.0.1:1080 could not connect to 10.0.0.1:8728: host unreachable",
       asio::error::host_unreachable},
      {Bytes({5, 5, 0, 1}),
       "socks5: proxy 127.0.0.1:1080 could not connect to 10.0.0.1:8728: connection refused",
       asio::error::connection_refused},
      {Bytes({5, 0xFF, 0, 1}),
       "socks5: proxy 127.0.0.1:1080 could not connect to 10.0.0.1:8728: unknown reply code 255",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto got = ConnectReplySize(c.head, kProxy, kTarget);
    EXPECT_EQ(got.err.Text(), c.err);
    const auto* ec = got.err.As<std::error_code>();
    // A zero error_code converts to false, so cases with {} demand that there is no such payload
    // at all, rather than one holding zero.
    EXPECT_EQ(ec != nullptr, static_cast<bool>(c.ec));
    if (ec != nullptr) {
      EXPECT_EQ(*ec, c.ec);
    }
  }
}

}  // namespace
}  // namespace korbo::proxy
