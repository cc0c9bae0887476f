#include "rows/cause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mikrotik/mikrotik.h"
#include "net/io.h"
#include "net/stream.h"
#include "proxy/proxy.h"
#include "routersim/routersim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"
#include "tests/support/stand_in.h"
#include "tests/support/testing.h"
#include "tests/support/trusted_certs.h"

namespace korbo::rows {
namespace {

using namespace std::chrono_literals;
using routersim::Transport;

const char kPassword[] = "pw-4711";

const korbo::testing::TestCerts& gCerts = korbo::testing::UseTrustedCerts().certs();

routersim::RouterDef Def(int i, Transport transport = Transport::kPlain,
                         routersim::Faults faults = {}) {
  routersim::RouterDef def = routersim::SampleRouter(i);
  def.Password = kPassword;
  def.Transport = transport;
  def.Faults = std::move(faults);
  return def;
}

std::unique_ptr<routersim::Simulator> Serve(std::vector<routersim::RouterDef> routers,
                                            const std::string& cert, const std::string& key) {
  auto sim = routersim::Simulator::Start(
      {.Routers = std::move(routers), .CertFile = cert, .KeyFile = key, .Threads = 1});
  EXPECT_FALSE(sim.err) << sim.err.Text();
  return std::move(sim.value);
}

// An entry for a scripted peer on `port`.
config::Router Peer(int port, bool tls) {
  config::Router r;
  r.Name = "peer";
  r.Address = "127.0.0.1";
  r.Port = port;
  r.Username = "admin";
  r.Password = kPassword;
  r.UseTLS = tls;
  r.InsecureSkipVerify = tls;
  return r;
}

// Dials `address` whatever the router's own address says, as a proxy would.
net::DialFunc DialTo(std::string address) {
  return [address](base::Token token, std::string, std::string) {
    return net::Connect(std::move(token), address, 10s);
  };
}

// A microsocks SOCKS5 proxy on `port` that wants `user` and `password`;
// stopped when the result goes away.
std::unique_ptr<korbo::testing::Process> StartMicrosocks(int port, const std::string& user,
                                                         const std::string& password) {
  std::string err;
  auto p = korbo::testing::Process::Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                           std::to_string(port), "-u", user, "-P", password},
                                          "", &err);
  EXPECT_NE(p, nullptr) << err;
  if (p && !korbo::testing::WaitForPort(port)) {
    ADD_FAILURE() << "microsocks does not listen on " << port;
    return nullptr;
  }
  return p;
}

net::DialFunc Socks5(int port, std::string user, std::string password) {
  config::Proxy p;
  p.Address = "127.0.0.1";
  p.Port = port;
  p.Username = std::move(user);
  p.Password = std::move(password);
  return proxy::Dialer(p);
}

// Each cause from a real failure of a whole check: the simulator, scripted
// peers on loopback sockets, real TLS, a real SOCKS5 proxy and the system's
// name lookup; with the few words the router table shows for it.
TEST(CauseTest, EachCauseFromARealFailure) {
  const auto& certs = gCerts;
  routersim::Faults hang;
  hang.Hang = true;
  routersim::Faults reset;
  reset.ResetOnAccept = true;
  routersim::Faults trap;
  trap.Traps["/system/resource/print"] = {"1", "no resources today"};
  // Certificates signed by the trusted test CA for localhost and 127.0.0.1.
  auto sim = Serve({Def(0), Def(1, Transport::kTLS), Def(2, Transport::kAnonTLS),
                    Def(3, Transport::kPlain, hang), Def(4, Transport::kPlain, reset),
                    Def(5, Transport::kPlain, trap)},
                   certs.certFile, certs.keyFile);
  auto selfSigned = Serve({Def(0, Transport::kTLS)}, certs.selfCertFile, certs.selfKeyFile);
  ASSERT_TRUE(sim && selfSigned);
  const config::Router plain = sim->Router(0).Entry();
  const config::Router tls = sim->Router(1).Entry();
  const std::string tlsPort = std::to_string(tls.Port);

  // Peers that a real router's port may be, scripted byte by byte.
  using korbo::testing::ReadN;
  using korbo::testing::StandIn;
  using korbo::testing::WriteAll;
  auto drain = [](int fd) {
    while (ReadN(fd, 1).size() == 1) {
    }
  };
  // A plain API port answering the TLS hello as API words.
  StandIn apiWords([&](int fd) {
    ReadN(fd, 5);
    WriteAll(fd, std::string("\x06!fatal\x0dnot logged in\x00", 22));
    drain(fd);
  });
  // A port that closes as soon as anything arrives.
  StandIn closes([](int fd) { ReadN(fd, 5); });
  // A TLS port that answers plain words with an alert record
  // (protocol_version) and waits for the client to give up.
  StandIn alert([&](int fd) {
    ReadN(fd, 1);
    WriteAll(fd, std::string_view("\x15\x03\x03\x00\x02\x02\x46", 7));
    drain(fd);
  });

  const int proxyPort = korbo::testing::FreePort();
  auto socks = StartMicrosocks(proxyPort, "korbo", "proxy-pass");
  ASSERT_NE(socks, nullptr);
  const std::string proxyAt = "127.0.0.1:" + std::to_string(proxyPort);
  const korbo::testing::ClosedPort noProxy;
  const int noProxyPort = noProxy.port();

  struct Case {
    std::string name;
    config::Router router;
    Cause want;
    std::string text;  // the whole error text, when it is fixed
    std::chrono::nanoseconds timeout = 10s;
    net::DialFunc dial = nullptr;
  };
  // The Reason column's text for each cause.
  const std::map<Cause, std::string> reasons = {
      {Cause::kNone, ""},
      {Cause::kLogin, "Wrong password"},
      {Cause::kRefused, "Port closed"},
      {Cause::kTimeout, "Timed out"},
      {Cause::kNameNotFound, "Unknown host name"},
      {Cause::kUntrustedCertificate, "Certificate not trusted"},
      {Cause::kWrongHostName, "Certificate for another host"},
      {Cause::kTlsToPlainPort, "TLS to a plain port"},
      {Cause::kPlainToTlsPort, "Plain API to a TLS port"},
      {Cause::kProxyLogin, "Proxy login failed"},
      {Cause::kProxyUnreachable, "Proxy unreachable"},
      {Cause::kNameServer, "Name server not answering"},
      {Cause::kNetworkDown, "Network down"},
      {Cause::kOther, "Other error"},
  };
  net::Resolver silentNames([](const std::string&) {
    return net::Lookup{{}, "Temporary failure in name resolution", false};
  });
  std::vector<Case> cases;
  auto add = [&](std::string name, config::Router r, Cause want, std::string text = "") {
    cases.push_back({std::move(name), std::move(r), want, std::move(text)});
    return &cases.back();
  };
  {
    config::Router r = tls;
    r.Address = "localhost";
    r.InsecureSkipVerify = false;
    add("verified TLS", r, Cause::kNone);
  }
  {
    config::Router r = plain;
    r.Password = "not-the-password";
    add("wrong password", r, Cause::kLogin,
        "mikrotik: connect to sim-0001: routerosapi: device returned an error: "
        "invalid user name or password (6)");
  }
  const korbo::testing::ClosedPort closed;
  {
    config::Router r = plain;
    r.Port = closed.port();
    const std::string at = "127.0.0.1:" + std::to_string(r.Port);
    add("closed port", r, Cause::kRefused,
        "mikrotik: connect to sim-0001: routerosapi: connect to " + at + ": dial tcp " + at +
            ": connect: connection refused");
  }
  add("silent router", sim->Router(3).Entry(), Cause::kTimeout,
      "mikrotik: connect to sim-0004: routerosapi: read reply for /login: i/o timeout")
      ->timeout = 500ms;
  {
    config::Router r = plain;
    r.Name = "";
    r.Address = "no-such-router.invalid";
    add("unknown name", r, Cause::kNameNotFound);
  }
  {
    config::Router r = plain;
    r.UseTLS = true;
    r.InsecureSkipVerify = true;
    // The simulator reads the hello as API words: it waits for the rest of
    // a sentence (context deadline exceeded) or, on some random bytes,
    // closes (EOF).
    add("TLS to the plain port", r, Cause::kTlsToPlainPort)->timeout = 500ms;
  }
  add("TLS to a port answering API words", Peer(apiWords.port(), true), Cause::kTlsToPlainPort);
  add("TLS to a port that closes", Peer(closes.port(), true), Cause::kTlsToPlainPort);
  {
    config::Router r = tls;
    r.UseTLS = false;
    add("plain API to the TLS port", r, Cause::kPlainToTlsPort,
        "mikrotik: connect to sim-0002: routerosapi: read reply for /login: unexpected EOF");
  }
  add("plain API to a TLS port that sends an alert", Peer(alert.port(), false),
      Cause::kPlainToTlsPort)
      ->timeout = 500ms;
  {
    config::Router r = selfSigned->Router(0).Entry();
    r.InsecureSkipVerify = false;
    add("self-signed certificate", r, Cause::kUntrustedCertificate,
        "mikrotik: connect to sim-0001: routerosapi: TLS handshake with 127.0.0.1:" +
            std::to_string(r.Port) +
            ": tls: failed to verify certificate: self-signed certificate");
  }
  {
    config::Router r = tls;
    r.Address = "router.example";
    r.InsecureSkipVerify = false;
    add("certificate for another name", r, Cause::kWrongHostName,
        "mikrotik: connect to sim-0002: routerosapi: TLS handshake with router.example:" + tlsPort +
            ": tls: failed to verify certificate: hostname mismatch")
        ->dial = DialTo(tls.Endpoint());
  }
  add("through the proxy", plain, Cause::kNone)->dial = Socks5(proxyPort, "korbo", "proxy-pass");
  add("wrong proxy password", plain, Cause::kProxyLogin,
      "mikrotik: connect to sim-0001: routerosapi: connect to " + plain.Endpoint() +
          ": socks5: proxy " + proxyAt + " refused the user name or password")
      ->dial = Socks5(proxyPort, "korbo", "not-the-proxy-pass");
  add("proxy without its login", plain, Cause::kProxyLogin,
      "mikrotik: connect to sim-0001: routerosapi: connect to " + plain.Endpoint() +
          ": socks5: proxy " + proxyAt + " requires authentication, but no user name is set")
      ->dial = Socks5(proxyPort, "", "");
  {
    // The proxy refuses for the router: the router's port is what is closed.
    config::Router r = plain;
    r.Port = closed.port();
    add("closed port behind the proxy", r, Cause::kRefused)->dial =
        Socks5(proxyPort, "korbo", "proxy-pass");
  }
  add("proxy not running", plain, Cause::kProxyUnreachable,
      "mikrotik: connect to sim-0001: routerosapi: connect to " + plain.Endpoint() +
          ": socks5: connect to proxy 127.0.0.1:" + std::to_string(noProxyPort) +
          ": dial tcp 127.0.0.1:" + std::to_string(noProxyPort) + ": connect: connection refused")
      ->dial = Socks5(noProxyPort, "korbo", "proxy-pass");
  {
    // The name service fails for the time being (the system's EAI_AGAIN).
    config::Router r = plain;
    r.Address = "router.lan.test";
    add("name server not answering", r, Cause::kNameServer)->dial =
        [&silentNames, port = r.Port](base::Token token, std::string, std::string) {
          return net::Connect(std::move(token), "router.lan.test:" + std::to_string(port), 10s,
                              silentNames);
        };
  }
  // The kernel has no route for a TCP connect to a multicast address: the
  // error a computer without a network gets, with nothing sent.
  add("no network", plain, Cause::kNetworkDown)->dial = DialTo("224.0.0.1:8728");
  // Failures that look alike but tell nothing the user can act on.
  {
    config::Router r = sim->Router(2).Entry();
    r.InsecureSkipVerify = false;
    add("TLS server without a certificate, verification on", r, Cause::kOther);
  }
  add("connection reset on accept", sim->Router(4).Entry(), Cause::kOther);
  add("trap after the login", sim->Router(5).Entry(), Cause::kOther,
      "mikrotik: read system resource of sim-0006: routerosapi: device returned an error: "
      "no resources today (category 1)");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = net::RunSync(mikrotik::Fetch({}, c.router, c.timeout, c.dial));
    EXPECT_EQ(CauseOf(got.err), c.want) << got.err.Text();
    EXPECT_EQ(Explain(CauseOf(got.err)).empty(), c.want == Cause::kNone || c.want == Cause::kOther);
    EXPECT_EQ(Reason(CauseOf(got.err)), reasons.at(c.want));
    if (!c.text.empty()) {
      EXPECT_EQ(got.err.Text(), c.text);
    }
  }
  // Every cause comes from at least one real failure above.
  for (const auto& [cause, reason] : reasons) {
    const auto want = cause;  // clang 14 cannot capture a structured binding
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(),
                            [&](const Case& c) { return c.want == want; }))
        << reason;
  }
}

TEST(CauseTest, NoErrorAndAnErrorOfNoKind) {
  EXPECT_EQ(CauseOf(base::Error()), Cause::kNone);
  EXPECT_EQ(CauseOf(base::Errorf("router {}: address is empty", "x")), Cause::kOther);
  EXPECT_EQ(CauseOf(base::kCanceled), Cause::kOther);
  EXPECT_EQ(Explain(Cause::kNone), "");
  EXPECT_EQ(Explain(Cause::kOther), "");
  EXPECT_EQ(Reason(Cause::kNone), "");
  EXPECT_EQ(Reason(Cause::kOther), "Other error");
}

}  // namespace
}  // namespace korbo::rows
