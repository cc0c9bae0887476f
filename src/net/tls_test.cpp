#include "net/tls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "net/dial.h"
#include "tests/support/loopback_server.h"
#include "tests/support/testing.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using korbo::testing::LoopbackServer;
using korbo::testing::ServerStream;
using korbo::testing::ServerTls;
constexpr auto kSoon = 10s;

// Certificates shared by the suite; the CA stands in for the system's roots
// (OpenSSL reads SSL_CERT_FILE when it loads the default verify paths).
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new korbo::testing::TempDir();
    certs_ = new korbo::testing::TestCerts();
    ASSERT_TRUE(certs_->Make(dir_->path()));
    setenv("SSL_CERT_FILE", certs_->caFile.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }

  static LoopbackServer::Handler Greeter() {
    return [](ServerStream& s) {
      std::string in;
      if (s.ReadExact(in, 4)) s.WriteAll("hi " + in);
    };
  }

  // Dials `server`, runs the handshake, and on success one exchange.
  static base::Error TryTLS(const LoopbackServer& server, std::string_view name, bool insecure) {
    auto plain = DialTCP(base::Token(), server.Address(), kSoon);
    if (plain.err) return plain.err;
    auto [token, cancel] = base::WithTimeout(base::Token(), kSoon);
    auto tls = ClientTLS(token, std::move(plain.value), name, insecure);
    cancel();
    if (tls.err) return tls.err;
    if (base::Error err = tls.value->Write("ping")) return err;
    std::string got;
    char buf[64];
    while (got.size() < 7) {
      auto r = tls.value->Read(buf, sizeof buf);
      if (r.err) return r.err;
      got.append(buf, r.value);
    }
    EXPECT_EQ(got, "hi ping");
    return tls.value->Close();
  }

  static korbo::testing::TempDir* dir_;
  static korbo::testing::TestCerts* certs_;
};
korbo::testing::TempDir* TlsTest::dir_ = nullptr;
korbo::testing::TestCerts* TlsTest::certs_ = nullptr;

TEST_F(TlsTest, VerifiesTheCertificateAndTheName) {
  LoopbackServer server(Greeter(), {ServerTls::kCertificate, certs_->certFile, certs_->keyFile});
  EXPECT_FALSE(TryTLS(server, "localhost", false));
  EXPECT_FALSE(TryTLS(server, "127.0.0.1", false));  // the IP in the certificate
  base::Error err = TryTLS(server, "router.example", false);
  EXPECT_EQ(err.Text(), "tls: failed to verify certificate: hostname mismatch");
  err = TryTLS(server, "127.0.0.2", false);
  EXPECT_EQ(err.Text(), "tls: failed to verify certificate: IP address mismatch");
  // Skipping verification accepts any name.
  EXPECT_FALSE(TryTLS(server, "router.example", true));
}

TEST_F(TlsTest, SelfSignedFailsUnlessVerificationIsOff) {
  LoopbackServer server(Greeter(),
                        {ServerTls::kCertificate, certs_->selfCertFile, certs_->selfKeyFile});
  base::Error err = TryTLS(server, "localhost", false);
  EXPECT_EQ(err.Text(), "tls: failed to verify certificate: self-signed certificate");
  EXPECT_FALSE(TryTLS(server, "localhost", true));
}

TEST_F(TlsTest, AnonymousDHOnlyWithVerificationOff) {
  LoopbackServer server(Greeter(), {ServerTls::kAnonymousDH});
  EXPECT_FALSE(TryTLS(server, "127.0.0.1", true));
  base::Error err = TryTLS(server, "127.0.0.1", false);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("tls: ")) << err.Text();
}

TEST_F(TlsTest, PlainPeerFailsTheHandshake) {
  LoopbackServer server([](ServerStream& s) {
    char buf[512];
    s.ReadSome(buf, sizeof buf);
    s.WriteAll("this is not TLS at all, sorry\n");
  });
  base::Error err = TryTLS(server, "localhost", true);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("tls: ")) << err.Text();
}

TEST_F(TlsTest, SilentPeerIsBoundedByTheToken) {
  LoopbackServer server([](ServerStream& s) {
    char buf[512];
    while (s.ReadSome(buf, sizeof buf) > 0) {
    }
  });
  // Deadline.
  auto plain = DialTCP(base::Token(), server.Address(), kSoon);
  ASSERT_FALSE(plain.err);
  auto [token, cancel] = base::WithTimeout(base::Token(), 200ms);
  auto r = ClientTLS(token, std::move(plain.value), "localhost", true);
  EXPECT_EQ(r.err, base::kDeadlineExceeded);
  cancel();

  // Cancellation from another thread.
  plain = DialTCP(base::Token(), server.Address(), kSoon);
  ASSERT_FALSE(plain.err);
  auto [token2, cancel2] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async, [&, t = token2] {
    return ClientTLS(t, std::move(plain.value), "localhost", true).err;
  });
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  cancel2();
  ASSERT_EQ(result.wait_for(kSoon), std::future_status::ready);
  EXPECT_EQ(result.get(), base::kCanceled);
}

}  // namespace
}  // namespace korbo::net
