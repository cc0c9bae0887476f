// Dials through real SOCKS5 servers started on loopback: microsocks (with and
// without user/password) and Dante.

#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "proxy/proxy.h"
#include "net/io.h"
#include "tests/support/conn_echo.h"
#include "tests/support/process.h"
#include "tests/support/stand_in.h"
#include "tests/support/testing.h"

namespace korbo::proxy {
namespace {

using ::testing::HasSubstr;
using testing::EchoServe;
using testing::StandIn;

// Returns once the server accepts connections, or null after recording a failure. It uses
// EXPECT_NE and ADD_FAILURE because ASSERT macros work only in functions returning void; callers
// must check for null themselves.
std::unique_ptr<testing::Process> StartMicrosocks(int port, const std::string& user = "",
                                                  const std::string& pass = "") {
  std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                    std::to_string(port)};
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", pass});
  std::string err;
  auto p = testing::Process::Start(argv, "", &err);
  EXPECT_NE(p, nullptr) << err;
  // A started process may not listen yet, and a dial at that moment would be refused.
  if (p && !testing::WaitForPort(port)) {
    ADD_FAILURE() << "microsocks does not listen on " << port;
    return nullptr;
  }
  return p;
}

// The configuration and log are written into the directory, so the caller must keep it alive as
// long as the process. In the tests it is declared first and so destroyed last.
std::unique_ptr<testing::Process> StartDante(const testing::TempDir& dir, int port) {
  auto conf = dir.path() / "danted.conf";
  // The raw string is a fmt format, so literal braces are doubled and the single pair takes the
  // port.
  testing::WriteFile(conf, fmt::format(R"(logoutput: stderr
internal: 127.0.0.1 port = {}
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: root
client pass {{
  from: 127.0.0.0/8 to: 0.0.0.0/0
}}
socks pass {{
  from: 127.0.0.0/8 to: 0.0.0.0/0
  command: connect
}}
)",
                                       port));
  auto log = (dir.path() / "danted.log").string();
  std::string err;
  auto p = testing::Process::Start({"/usr/sbin/danted", "-f", conf.string()}, log, &err);
  EXPECT_NE(p, nullptr) << err;
  if (p && !testing::WaitForPort(port)) {
    // The log goes into the failure message because the directory holding it may be gone once the
    // test ends.
    ADD_FAILURE() << "danted does not listen on " << port << ": " << testing::ReadFile(log);
    return nullptr;
  }
  return p;
}

config::Proxy P(int port, std::string user = "", std::string pass = "") {
  config::Proxy p;
  p.Address = "127.0.0.1";
  p.Port = port;
  p.Username = std::move(user);
  p.Password = std::move(pass);
  return p;
}

// Dials `target` through `dial` and checks that bytes go both ways.
void ExpectEcho(const net::DialFunc& dial, const std::string& target) {
  // The 20 seconds bound the dial alone; the echo below runs without a limit from this token.
  auto [token, cancel] = base::WithTimeout(base::Token(), std::chrono::seconds(20));
  auto r = net::RunSync(dial(token, "tcp", target));
  // Cancelled before the echo on purpose of the check: an opened stream must go on working after
  // the token of its dial has ended.
  cancel();
  // A failed ASSERT leaves only this helper. The calling test goes on, with the failure recorded.
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_NE(r.value, nullptr);
  EXPECT_EQ(net::RunSync(testing::EchoThrough(*r.value, "ping through the proxy")), "ping through the proxy");
  (void)r.value->Close();
}

TEST(RealProxyTest, MicrosocksWithoutAuthentication) {
  // The count matches the two connections that reach the target, one by address and one by host
  // name.
  StandIn echo(EchoServe, 2);
  int port = testing::FreePort();
  auto proxy = StartMicrosocks(port);
  ASSERT_NE(proxy, nullptr);
  auto dial = Dialer(P(port));
  ExpectEcho(dial, echo.address());
  // A host name goes to the proxy unresolved; microsocks resolves it.
  ExpectEcho(dial, "localhost:" + std::to_string(echo.port()));
}

TEST(RealProxyTest, MicrosocksWithUserAndPassword) {
  // One connection is enough: the dials with a wrong or missing login below are turned away by the
  // proxy before it contacts the target.
  StandIn echo(EchoServe, 1);
  int port = testing::FreePort();
  auto proxy = StartMicrosocks(port, "korbo", " pass word ");
  ASSERT_NE(proxy, nullptr);
  // The user name is trimmed, the password is sent as stored.
  ExpectEcho(Dialer(P(port, "  korbo ", " pass word ")), echo.address());

  auto [token, cancel] = base::WithTimeout(base::Token(), std::chrono::seconds(20));
  // The same password without its outer blanks must be refused. This shows that the blanks matter
  // to the server, so the successful dial above did send them.
  auto wrong = net::RunSync(Dialer(P(port, "korbo", "pass word"))(token, "tcp", echo.address()));
  cancel();
  ASSERT_TRUE(wrong.err);
  // Compared as a whole, so neither the user name nor the password can slip into the text
  // unnoticed.
  EXPECT_EQ(wrong.err.Text(),
            fmt::format("socks5: proxy 127.0.0.1:{} refused the user name or password", port));
  // Named by its endpoint, for an alert about the proxy; never its login.
  ASSERT_NE(wrong.err.As<net::ViaProxy>(), nullptr);
  EXPECT_EQ(wrong.err.As<net::ViaProxy>()->Address, fmt::format("127.0.0.1:{}", port));

  // Without credentials the proxy accepts none of the offered methods.
  auto none = net::RunSync(Dialer(P(port))(base::Token(), "tcp", echo.address()));
  ASSERT_TRUE(none.err);
  // With no credentials the client offers method 0 alone, and the error says that a login is
  // needed. A client that did offer one gets a different text when no method is accepted.
  EXPECT_THAT(none.err.Text(), HasSubstr("requires authentication"));
}

TEST(RealProxyTest, DanteWithoutAuthentication) {
  StandIn echo(EchoServe, 1);
  testing::TempDir dir;
  int port = testing::FreePort();
  auto proxy = StartDante(dir, port);
  // Stops here on null, as a dial without a server would only add a misleading second failure.
  ASSERT_NE(proxy, nullptr);
  ExpectEcho(Dialer(P(port)), echo.address());

  // A refused target comes back as the proxy's reply code.
  const testing::ClosedPort closedPort;
  const int closed = closedPort.port();
  auto r = net::RunSync(Dialer(P(port))(base::Token(), "tcp", "127.0.0.1:" + std::to_string(closed)));
  ASSERT_TRUE(r.err);
  // The text names the target, not just the proxy, which tells this failure apart from a proxy
  // that can't be reached.
  EXPECT_THAT(r.err.Text(), HasSubstr(fmt::format("could not connect to 127.0.0.1:{}", closed)));
}

}  // namespace
}  // namespace korbo::proxy
