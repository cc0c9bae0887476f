#include "net/tls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "net/dial.h"
#include "net/stream.h"
#include "tests/support/loopback_server.h"
#include "tests/support/testing.h"

namespace korbo::net {
namespace {

using namespace std::chrono_literals;
using korbo::testing::LoopbackServer;
using korbo::testing::ServerStream;
using korbo::testing::ServerTls;
using base::Clock;
constexpr auto kSoon = 10s;
using korbo::testing::kPrompt;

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

  // TryTLS on the coroutine core: Connect, StartTLS under `token`, and on
  // success one exchange.
  static base::Error TryStreamTLS(IoContext& io, const LoopbackServer& server,
                                  std::string name, bool insecure, base::Token token = {}) {
    return RunSync(io, [&]() -> Task<base::Error> {
      auto plain = co_await Connect({}, server.Address(), 10s);
      if (plain.err) co_return plain.err;
      auto tls = co_await StartTLS(token, std::move(plain.value), name, insecure);
      if (tls.err) co_return tls.err;
      if (base::Error err = co_await tls.value->Write("ping")) co_return err;
      std::string got;
      char buf[64];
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

TEST_F(TlsTest, StreamVerifiesTheCertificateAndTheName) {
  IoContext io(1);
  LoopbackServer server(Greeter(), {ServerTls::kCertificate, certs_->certFile, certs_->keyFile});
  EXPECT_FALSE(TryStreamTLS(io, server, "localhost", false));
  EXPECT_FALSE(TryStreamTLS(io, server, "127.0.0.1", false));  // the IP in the certificate
  EXPECT_EQ(TryStreamTLS(io, server, "router.example", false).Text(),
            "tls: failed to verify certificate: hostname mismatch");
  EXPECT_EQ(TryStreamTLS(io, server, "127.0.0.2", false).Text(),
            "tls: failed to verify certificate: IP address mismatch");
  EXPECT_FALSE(TryStreamTLS(io, server, "router.example", true));  // verification off: any name
}

TEST_F(TlsTest, StreamSelfSignedAndAnonymousDHOnlyWithVerificationOff) {
  IoContext io(1);
  LoopbackServer self(Greeter(),
                      {ServerTls::kCertificate, certs_->selfCertFile, certs_->selfKeyFile});
  EXPECT_EQ(TryStreamTLS(io, self, "localhost", false).Text(),
            "tls: failed to verify certificate: self-signed certificate");
  EXPECT_FALSE(TryStreamTLS(io, self, "localhost", true));
  LoopbackServer anonymous(Greeter(), {ServerTls::kAnonymousDH});
  EXPECT_FALSE(TryStreamTLS(io, anonymous, "127.0.0.1", true));
  base::Error err = TryStreamTLS(io, anonymous, "127.0.0.1", false);
  EXPECT_TRUE(err.Text().starts_with("tls: ")) << err.Text();
}

TEST_F(TlsTest, StreamPlainPeerFailsTheHandshake) {
  IoContext io(1);
  LoopbackServer server([](ServerStream& s) {
    char buf[512];
    s.ReadSome(buf, sizeof buf);
    s.WriteAll("this is not TLS at all, sorry\n");
  });
  base::Error err = TryStreamTLS(io, server, "localhost", true);
  EXPECT_TRUE(err.Text().starts_with("tls: ")) << err.Text();
}

TEST_F(TlsTest, StreamSilentPeerIsBoundedByTheToken) {
  IoContext io(1);
  LoopbackServer server([](ServerStream& s) {
    char buf[512];
    while (s.ReadSome(buf, sizeof buf) > 0) {
    }
  });
  auto [soon, release] = base::WithTimeout(base::Token(), 200ms);
  EXPECT_EQ(TryStreamTLS(io, server, "localhost", true, soon), base::kDeadlineExceeded);
  release();

  auto [token, cancel] = base::WithCancel(base::Token());
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(200ms);  // the handshake is waiting by then
    c();
  });
  const auto start = Clock::now();
  EXPECT_EQ(TryStreamTLS(io, server, "localhost", true, token), base::kCanceled);
  EXPECT_LT(Clock::now() - start, 200ms + kPrompt + 500ms);
  canceller.join();
}

}  // namespace
}  // namespace korbo::net
