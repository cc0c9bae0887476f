/*
 * Runs the TLS client against loopback servers that hold a good certificate, a self-signed one or
 * none, that answer in plain text, or that stay silent. Each test starts its own server and hands
 * it to TryTLS, which connects, shakes hands and, if that works, trades one message with the
 * Greeter handler. The outcome comes back as a single Error, so the tests judge a failure by its
 * text and by the typed detail attached to it.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/stream.h"
#include "tests/support/loopback_server.h"
#include "tests/support/testing.h"
#include "tests/support/trusted_certs.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using korbo::testing::LoopbackServer;
using korbo::testing::ServerStream;
using korbo::testing::ServerTls;
using base::Clock;
using korbo::testing::kPrompt;

// Initialised with the globals, so UseTrustedCerts has run before a test body starts a client.
const korbo::testing::TestCerts& gCerts = korbo::testing::UseTrustedCerts().certs();

class TlsTest : public ::testing::Test {
 protected:
  // Answers "ping" with "hi ping", 7 bytes, which is the length TryTLS waits for; change both
  // together.
  static LoopbackServer::Handler Greeter() {
    return [](ServerStream& s) {
      std::string in;
      if (s.ReadExact(in, 4)) s.WriteAll("hi " + in);
    };
  }

  // Connects to `server`, runs the handshake under `token`, and on success
  // one exchange.
  static base::Error TryTLS(IoContext& io, const LoopbackServer& server,
                                  std::string name, bool insecure, base::Token token = {}) {
    // The closure is a temporary that lives until RunSync returns, which keeps its by-reference
    // captures valid across each co_await.
    return RunSync(io, [&]() -> Task<base::Error> {
      // Connect gets an empty token, so a deadline or cancel on `token` acts on the handshake
      // alone.
      auto plain = co_await Connect({}, server.Address(), 10s);
      if (plain.err) co_return plain.err;
      auto tls = co_await StartTLS(token, std::move(plain.value), name, insecure);
      if (tls.err) co_return tls.err;
      if (base::Error err = co_await tls.value->Write("ping")) co_return err;
      std::string got;
      char buf[64];
      // One Read may deliver only part of the reply, so collect until "hi " (3) plus "ping" (4) is
      // there.
      while (got.size() < 7) {
        auto r = co_await tls.value->Read(buf, sizeof buf);
        if (r.err) co_return r.err;
        got.append(buf, r.value);
      }
      EXPECT_EQ(got, "hi ping");
      tls.value->Close();
      co_return base::Error();
    }());
  }
};

TEST_F(TlsTest, VerifiesTheCertificateAndTheName) {
  IoContext io(1);
  LoopbackServer server(Greeter(), {ServerTls::kCertificate, gCerts.certFile, gCerts.keyFile});
  // An Error tests true when it holds a failure, so EXPECT_FALSE means the whole exchange worked.
  EXPECT_FALSE(TryTLS(io, server, "localhost", false));
  EXPECT_FALSE(TryTLS(io, server, "127.0.0.1", false));  // the IP in the certificate
  struct {
    const char* name;
    const char* reason;
  } mismatches[] = {{"router.example", "hostname mismatch"}, {"127.0.0.2", "IP address mismatch"}};
  for (const auto& m : mismatches) {
    base::Error err = TryTLS(io, server, m.name, false);
    EXPECT_EQ(err.Text(), std::string("tls: failed to verify certificate: ") + m.reason);
    const auto* cert = err.As<CertificateError>();
    ASSERT_NE(cert, nullptr) << m.name;
    EXPECT_TRUE(cert->NameMismatch()) << m.name;
  }
  EXPECT_FALSE(TryTLS(io, server, "router.example", true));  // verification off: any name
}

TEST_F(TlsTest, SelfSignedAndAnonymousDHOnlyWithVerificationOff) {
  IoContext io(1);
  LoopbackServer self(Greeter(),
                      {ServerTls::kCertificate, gCerts.selfCertFile, gCerts.selfKeyFile});
  base::Error untrusted = TryTLS(io, self, "localhost", false);
  EXPECT_EQ(untrusted.Text(), "tls: failed to verify certificate: self-signed certificate");
  ASSERT_NE(untrusted.As<CertificateError>(), nullptr);
  // An untrusted issuer must stay distinguishable from a wrong name, though both arrive as
  // CertificateError.
  EXPECT_FALSE(untrusted.As<CertificateError>()->NameMismatch());
  EXPECT_FALSE(TryTLS(io, self, "localhost", true));
  LoopbackServer anonymous(Greeter(), {ServerTls::kAnonymousDH});
  EXPECT_FALSE(TryTLS(io, anonymous, "127.0.0.1", true));
  base::Error err = TryTLS(io, anonymous, "127.0.0.1", false);
  EXPECT_TRUE(err.Text().starts_with("tls: ")) << err.Text();
  // A TLS server that refuses us with an alert still speaks TLS.
  EXPECT_EQ(err.As<NotTLS>(), nullptr);
}

TEST_F(TlsTest, PlainPeerFailsTheHandshake) {
  IoContext io(1);
  LoopbackServer server([](ServerStream& s) {
    char buf[512];
    s.ReadSome(buf, sizeof buf);
    s.WriteAll("this is not TLS at all, sorry\n");
  });
  // Verification is off so that a certificate complaint cannot be the cause of the failure.
  base::Error err = TryTLS(io, server, "localhost", true);
  EXPECT_TRUE(err.Text().starts_with("tls: ")) << err.Text();
  ASSERT_NE(err.As<NotTLS>(), nullptr);
  EXPECT_EQ(err.As<NotTLS>()->What, NotTLS::Seen::kOtherBytes);
}

TEST_F(TlsTest, SilentPeerIsBoundedByTheToken) {
  IoContext io(1);
  // Reads until the client goes away and never writes, so only the token can end the handshake.
  LoopbackServer server([](ServerStream& s) {
    char buf[512];
    while (s.ReadSome(buf, sizeof buf) > 0) {
    }
  });
  auto [soon, release] = base::WithTimeout(base::Token(), 200ms);
  base::Error err = TryTLS(io, server, "localhost", true, soon);
  EXPECT_TRUE(err.Is(base::kDeadlineExceeded));
  EXPECT_EQ(err.Text(), base::kDeadlineExceeded.Text());
  // Nothing came back: not a TLS server, as far as the client can tell.
  ASSERT_NE(err.As<NotTLS>(), nullptr);
  EXPECT_EQ(err.As<NotTLS>()->What, NotTLS::Seen::kNothing);
  release();

  auto [token, cancel] = base::WithCancel(base::Token());
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(200ms);  // the handshake is waiting by then
    c();
  });
  const auto start = Clock::now();
  // A cancelled handshake is ours, and stays the token's own error.
  EXPECT_EQ(TryTLS(io, server, "localhost", true, token), base::kCanceled);
  // Allows the canceller's 200 ms sleep, then kPrompt plus 500 ms of slack.
  EXPECT_LT(Clock::now() - start, 200ms + kPrompt + 500ms);
  // A std::thread destroyed while joinable terminates the process; the EXPECT checks above do not
  // return early, so a failed one still gets here.
  canceller.join();
}

}  // namespace
}  // namespace korbo::net
