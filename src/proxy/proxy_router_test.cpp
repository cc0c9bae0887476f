// A router of the simulator reached through each real SOCKS5 proxy, over
// plain TCP and TLS, by the API client with the proxy's dial function.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "proxy/proxy.h"
#include "net/io.h"
#include "routerosapi/client.h"
#include "routersim/routersim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"

namespace korbo::proxy {
namespace {

using namespace std::chrono_literals;

// One proxy setup to test. The name becomes part of the test's name, so it must be unique and made
// of letters, digits or underscores. A login set by auth reaches both the microsocks command line
// and the client's settings; the Dante configuration asks for none.
struct ProxyKind {
  std::string name;
  bool auth;
  bool dante;
};

class ProxyRouterTest : public ::testing::TestWithParam<ProxyKind> {};

TEST_P(ProxyRouterTest, FetchesThroughTheProxy) {
  const ProxyKind& kind = GetParam();
  // Declared before the simulator and the proxy, so it is destroyed after them: their certificate,
  // configuration and log files live in it.
  testing::TempDir dir;
  testing::TestCerts certs;
  ASSERT_TRUE(certs.Make(dir.path()));

  routersim::RouterDef plain = routersim::SampleRouter(0);
  routersim::RouterDef tls = routersim::SampleRouter(1);
  plain.Password = tls.Password = "router-pw";
  tls.Transport = routersim::Transport::kTLS;
  auto sim = routersim::Simulator::Start(
      {.Routers = {plain, tls}, .CertFile = certs.selfCertFile, .KeyFile = certs.selfKeyFile});
  ASSERT_FALSE(sim.err) << sim.err.Text();

  // The port is chosen before the proxy starts because the server's configuration and the client's
  // settings must both name it.
  int port = testing::FreePort();
  std::vector<std::string> argv;
  if (kind.dante) {
    auto conf = dir.path() / "danted.conf";
    // Doubled braces are literal braces to fmt; the single pair takes the port. Logging to stderr
    // lets the log file named at the start of the process show why Dante failed.
    testing::WriteFile(conf, fmt::format("logoutput: stderr\ninternal: 127.0.0.1 port = {}\n"
                                         "external: 127.0.0.1\nsocksmethod: none\n"
                                         "clientmethod: none\nuser.privileged: root\n"
                                         "user.unprivileged: root\n"
                                         "client pass {{\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}}\n"
                                         "socks pass {{\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n"
                                         "  command: connect\n}}\n",
                                         port));
    argv = {"/usr/sbin/danted", "-f", conf.string()};
  } else {
    argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (kind.auth) argv.insert(argv.end(), {"-u", "korbo", "-P", "proxy-pw"});
  }
  std::string err;
  auto proxy = testing::Process::Start(argv, (dir.path() / "proxy.log").string(), &err);
  ASSERT_NE(proxy, nullptr) << err;
  // Without this wait the first dial could come before the proxy listens and be refused.
  ASSERT_TRUE(testing::WaitForPort(port)) << testing::ReadFile(dir.path() / "proxy.log");

  config::Proxy settings;
  settings.Address = "127.0.0.1";
  settings.Port = port;
  if (kind.auth) {
    settings.Username = "korbo";
    settings.Password = "proxy-pw";
  }
  net::DialFunc dial = Dialer(settings);
  // An empty function would mean direct connections, and the fetches below could then succeed
  // without touching the proxy.
  ASSERT_TRUE(dial);
  // The router's identity read through the proxy, or what went wrong.
  auto identityOf = [&](const config::Router& r) -> std::string {
    routerosapi::DialOptions opts;
    opts.Address = r.Endpoint();
    opts.Username = r.Username;
    opts.Password = r.Password;
    opts.UseTLS = r.UseTLS;
    opts.InsecureSkipVerify = r.InsecureSkipVerify;
    opts.Timeout = 20s;
    opts.Dial = dial;
    auto client = net::RunSync(routerosapi::Dial(base::Token(), opts));
    // Error text is returned in place of the name, so the one comparison below fails with the
    // cause in its message.
    if (client.err) return client.err.Text();
    auto replies = net::RunSync(client.value->Run(base::Token(), "/system/identity/print"));
    (void)client.value->Close();
    if (replies.err) return replies.err.Text();
    if (replies.value.empty()) return "no reply";
    return replies.value[0].Attr("name").first;
  };
  // The indexes follow the order given to the simulator: 0 is the plain TCP router, 1 the TLS one.
  // Both go through the same dial function, so it is also checked for reuse.
  for (size_t i = 0; i < 2; ++i) {
    config::Router r = sim.value->Router(i).Entry();
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(identityOf(r), r.Name);
  }
}

// The last argument names each instance after its kind, for example
// Proxies/ProxyRouterTest.FetchesThroughTheProxy/dante.
INSTANTIATE_TEST_SUITE_P(Proxies, ProxyRouterTest,
                         ::testing::Values(ProxyKind{"microsocks", false, false},
                                           ProxyKind{"microsocksAuth", true, false},
                                           ProxyKind{"dante", false, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korbo::proxy
