// The client against the router simulator: both login methods, both TLS
// kinds, and faults a real device shows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/io.h"
#include "routerosapi/client.h"
#include "routersim/routersim.h"
#include "tests/support/loopback_server.h"
#include "tests/support/testing.h"
#include "tests/support/trusted_certs.h"

namespace korbo::routerosapi {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using routersim::RouterDef;
using routersim::Simulator;
using routersim::Transport;

// The router definition and the dial options both take this value, so a login succeeds unless a
// test changes one side. The unusual string can be searched for in error texts without chance
// matches.
const char kPassword[] = "S3cret-pw-XYZ";

// Bound during static initialisation, so UseTrustedCerts has run before the first test dials over
// TLS.
const korbo::testing::TestCerts& gCerts = korbo::testing::UseTrustedCerts().certs();

// Pairs a simulated router with dial options that fit it: Def and Options agree on the user name
// and password, and Start turns a definition into a running simulator. Start takes the definition
// by value, so faults, login mode and password have to be set before the call.
class ClientSimTest : public ::testing::Test {
 protected:
  // One simulated router with `def`; the server certificate is signed by
  // the test CA unless `selfSigned`.
  std::unique_ptr<Simulator> Start(RouterDef def, bool selfSigned = false) {
    Simulator::Options o;
    o.Routers = {std::move(def)};
    o.CertFile = selfSigned ? gCerts.selfCertFile : gCerts.certFile;
    o.KeyFile = selfSigned ? gCerts.selfKeyFile : gCerts.keyFile;
    o.Threads = 1;
    auto sim = Simulator::Start(std::move(o));
    // ASSERT macros need a function that returns void, so a failed start is only recorded here.
    // The callers check the returned pointer before they use it.
    EXPECT_FALSE(sim.err) << sim.err.Text();
    return std::move(sim.value);
  }

  static RouterDef Def(Transport t = Transport::kPlain) {
    RouterDef def = routersim::SampleRouter(0);
    def.Username = "admin";
    def.Password = kPassword;
    def.Transport = t;
    return def;
  }

  static DialOptions Options(const routersim::SimRouter& r, bool tls = false, bool insecure = false) {
    DialOptions o;
    o.Address = r.Address();
    o.Username = "admin";
    o.Password = kPassword;
    o.UseTLS = tls;
    o.InsecureSkipVerify = insecure;
    // Tests that wait on a silent router set a shorter bound of their own, through o.Timeout or a
    // token deadline.
    o.Timeout = 5s;
    return o;
  }
};

// The recorded commands tell the two methods apart: password mode takes one /login, while
// challenge mode takes two, the first drawing the challenge and the second carrying the response.
// A fresh simulator per mode keeps the recorded lists separate.
TEST_F(ClientSimTest, BothLoginMethodsThenCommands) {
  for (auto mode : {routersim::LoginMode::kPassword, routersim::LoginMode::kChallenge}) {
    RouterDef def = Def();
    def.Login = mode;
    auto sim = Start(def);
    ASSERT_TRUE(sim);
    auto& r = sim->Router(0);
    auto client = net::RunSync(Dial(base::Token(), Options(r)));
    ASSERT_FALSE(client.err) << client.err.Text();
    auto rows = net::RunSync(client.value->Run(base::Token(), "/system/resource/print"));
    ASSERT_FALSE(rows.err) << rows.err.Text();
    ASSERT_EQ(rows.value.size(), 1u);
    EXPECT_EQ(rows.value[0].Attr("version").first, def.Version);
    rows = net::RunSync(client.value->Run(base::Token(), "/system/identity/print"));
    ASSERT_FALSE(rows.err);
    EXPECT_EQ(rows.value.at(0).Attr("name").first, def.Identity);
    EXPECT_FALSE(client.value->Close());
    if (mode == routersim::LoginMode::kPassword) {
      EXPECT_THAT(r.ReceivedCommands(),
                  ElementsAre("/login", "/system/resource/print", "/system/identity/print"));
    } else {
      EXPECT_THAT(r.ReceivedCommands(), ElementsAre("/login", "/login", "/system/resource/print",
                                                    "/system/identity/print"));
    }
  }
}

TEST_F(ClientSimTest, WrongPassword) {
  for (auto mode : {routersim::LoginMode::kPassword, routersim::LoginMode::kChallenge}) {
    RouterDef def = Def();
    def.Login = mode;
    // Changes the router's side alone. The client still sends kPassword, which the error text must
    // then leave out.
    def.Password = "other";
    auto sim = Start(def);
    ASSERT_TRUE(sim);
    auto client = net::RunSync(Dial(base::Token(), Options(sim->Router(0))));
    ASSERT_TRUE(client.err);
    // One error has to yield both types, so a caller can ask for the device's trap or simply
    // whether the login was refused.
    EXPECT_NE(client.err.As<TrapError>(), nullptr);
    EXPECT_NE(client.err.As<LoginRefused>(), nullptr);
    EXPECT_THAT(client.err.Text(), Not(HasSubstr(kPassword)));
    if (mode == routersim::LoginMode::kChallenge) {
      EXPECT_THAT(client.err.Text(), ::testing::StartsWith("routerosapi: login as \"admin\": "));
    }
    // The client closed the connection after the failed login.
    EXPECT_TRUE(sim->Router(0).WaitFor([](const routersim::Stats& s) { return s.Closed >= 1; }));
  }
}

TEST_F(ClientSimTest, TLSWithCertificate) {
  auto sim = Start(Def(Transport::kTLS));
  ASSERT_TRUE(sim);
  auto& r = sim->Router(0);
  // Verified against the test CA; the certificate names 127.0.0.1.
  auto client = net::RunSync(Dial(base::Token(), Options(r, true, false)));
  ASSERT_FALSE(client.err) << client.err.Text();
  EXPECT_FALSE(net::RunSync(client.value->Run(base::Token(), "/system/identity/print")).err);
  EXPECT_FALSE(client.value->Close());
}

// Both dials go to the same router and differ in InsecureSkipVerify alone. The second one
// succeeding shows that the first failed over the certificate and not over the listener or the
// login.
TEST_F(ClientSimTest, TLSSelfSigned) {
  auto sim = Start(Def(Transport::kTLS), /*selfSigned=*/true);
  ASSERT_TRUE(sim);
  auto& r = sim->Router(0);
  auto client = net::RunSync(Dial(base::Token(), Options(r, true, false)));
  EXPECT_EQ(client.err.Text(), "routerosapi: TLS handshake with " + r.Address() +
                                   ": tls: failed to verify certificate: self-signed certificate");
  client = net::RunSync(Dial(base::Token(), Options(r, true, true)));
  ASSERT_FALSE(client.err) << client.err.Text();
  EXPECT_FALSE(client.value->Close());
}

// The insecure dial runs first and proves that the router answers, so the later failure comes from
// verification being on. Only the start of that error is compared, which leaves the TLS library's
// own wording open.
TEST_F(ClientSimTest, TLSAnonymousNeedsInsecure) {
  auto sim = Start(Def(Transport::kAnonTLS));
  ASSERT_TRUE(sim);
  auto& r = sim->Router(0);
  auto client = net::RunSync(Dial(base::Token(), Options(r, true, true)));
  ASSERT_FALSE(client.err) << client.err.Text();
  EXPECT_FALSE(net::RunSync(client.value->Run(base::Token(), "/system/resource/print")).err);
  EXPECT_FALSE(client.value->Close());
  client = net::RunSync(Dial(base::Token(), Options(r, true, false)));
  EXPECT_THAT(client.err.Text(),
              ::testing::StartsWith("routerosapi: TLS handshake with " + r.Address() + ": tls: "));
}

// The prefix alone takes the sentence past its cap: refused at once, not
// waited out (the exchange's time-out would say "i/o timeout").
TEST_F(ClientSimTest, HugeLengthPrefixIsRefusedAtOnce) {
  RouterDef def = Def();
  def.Faults.HugeLengthOn = "/system/resource/print";
  auto sim = Start(def);
  ASSERT_TRUE(sim);
  DialOptions o = Options(sim->Router(0));
  o.Timeout = 300ms;
  auto client = net::RunSync(Dial(base::Token(), o));
  ASSERT_FALSE(client.err) << client.err.Text();
  auto rows = net::RunSync(client.value->Run(base::Token(), "/system/resource/print"));
  EXPECT_EQ(rows.err.Text(), "routerosapi: reply too large (more than 262144 bytes)");
  ASSERT_NE(rows.err.As<ReplyTooLarge>(), nullptr);
  EXPECT_EQ(rows.err.As<ReplyTooLarge>()->Limit, kMaxSentenceBytes);
}

// The token's 300 ms end before the 5 s of Options, so the error speaks of the context deadline
// and not of an i/o timeout. With TLS the hang is met in the handshake, without it in the wait for
// the /login reply, hence the two expected texts.
TEST_F(ClientSimTest, HangingRouterBoundsTheHandshakeAndLogin) {
  for (bool tls : {false, true}) {
    RouterDef def = Def(tls ? Transport::kTLS : Transport::kPlain);
    def.Faults.Hang = true;
    auto sim = Start(def);
    ASSERT_TRUE(sim);
    auto [token, cancel] = base::WithTimeout(base::Token(), 300ms);
    auto client = net::RunSync(Dial(token, Options(sim->Router(0), tls, true)));
    cancel();
    const std::string want = tls ? "routerosapi: TLS handshake with " + sim->Router(0).Address() +
                                       ": context deadline exceeded"
                                 : "routerosapi: read reply for /login: context deadline exceeded";
    EXPECT_EQ(client.err.Text(), want);
  }
}

}  // namespace
}  // namespace korbo::routerosapi
