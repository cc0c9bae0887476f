#include "routersim/routersim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "routerosapi/codec.h"
#include "routersim/session.h"
#include "tests/support/testing.h"

namespace korbo::routersim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Words = std::vector<std::string>;

// A blocking test client over plain TCP or TLS that speaks through the
// project's codec, so that the simulator is checked on the real wire.
class WireClient {
 public:
  explicit WireClient(int port, bool tls = false) : sock_(io_), ssl_ctx_(asio::ssl::context::tls_client) {
    asio::error_code ec;
    sock_.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
    connect_error_ = ec;
    if (!ec && tls) {
      // Accepts both the certificate and the anonymous kind, like a client
      // that skips verification.
      SSL_CTX_set_security_level(ssl_ctx_.native_handle(), 0);
      SSL_CTX_set_cipher_list(ssl_ctx_.native_handle(), "ALL:@SECLEVEL=0");
      tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(sock_, ssl_ctx_);
      tls_->handshake(asio::ssl::stream_base::client, ec);
      connect_error_ = ec;
    }
    reader_ = std::make_unique<routerosapi::BufferedReader>(
        [this](char* buf, size_t len) -> base::Result<size_t> {
          asio::error_code e;
          size_t n = tls_ ? tls_->read_some(asio::buffer(buf, len), e)
                          : sock_.read_some(asio::buffer(buf, len), e);
          if (e == asio::error::eof || e == asio::ssl::error::stream_truncated) return base::kEOF;
          if (e) return base::Errorf("read: {}", e.message());
          return n;
        });
  }

  asio::error_code ConnectError() const { return connect_error_; }
  std::string Cipher() const {
    return tls_ ? SSL_get_cipher_name(tls_->native_handle()) : std::string();
  }

  void Send(const Words& words) {
    auto err = routerosapi::WriteSentence(
        [this](std::string_view data) {
          asio::error_code e;
          if (tls_) {
            asio::write(*tls_, asio::buffer(data), e);
          } else {
            asio::write(sock_, asio::buffer(data), e);
          }
          return e ? base::Errorf("write: {}", e.message()) : base::Error();
        },
        words);
    ASSERT_FALSE(err) << err.Text();
  }

  base::Result<routerosapi::Sentence> Read() { return routerosapi::ReadSentence(*reader_); }

  // Sends a command and collects its answer up to and including "!done"
  // (or "!fatal"), each sentence as its String().
  std::vector<std::string> Ask(const Words& words) {
    Send(words);
    std::vector<std::string> out;
    for (;;) {
      auto s = Read();
      if (s.err) {
        out.push_back("error: " + s.err.Text());
        return out;
      }
      out.push_back(s.value.String());
      if (s.value.Is("!done") || s.value.Is("!fatal")) return out;
    }
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket sock_;
  asio::ssl::context ssl_ctx_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  std::unique_ptr<routerosapi::BufferedReader> reader_;
  asio::error_code connect_error_;
};

RouterSpec spec(int i = 0) {
  RouterSpec s = SampleRouter(i);
  s.Username = "admin";
  s.Password = "secret";
  return s;
}

std::unique_ptr<Simulator> start(std::vector<RouterSpec> routers,
                                 Simulator::Options options = {}) {
  options.Routers = std::move(routers);
  auto sim = Simulator::Start(std::move(options));
  EXPECT_FALSE(sim.err) << sim.err.Text();
  return std::move(sim.value);
}

TEST(FormatUptimeTest, LeavesOutZeroParts) {
  using std::chrono::seconds;
  const struct {
    int64_t secs;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {-5, "0s"},
      {29, "29s"},
      {60, "1m"},
      {3600, "1h"},
      {86400, "1d"},
      {604800, "1w"},
      {2 * 86400 + 20 * 3600 + 12 * 60 + 20, "2d20h12m20s"},
      {604800 + 4 * 86400 + 3600 + 16 * 60 + 55, "1w4d1h16m55s"},
      {6 * 604800 + 5 * 86400 + 11 * 3600 + 55 * 60 + 45, "6w5d11h55m45s"},
      {604800 + 5, "1w5s"},
      {3 * 3600 + 7, "3h7s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatUptime(seconds(c.secs)), c.want) << c.secs;
  }
}

TEST(SimulatorTest, PasswordLoginAndThePrintCommands) {
  auto sim = start({spec(0)});
  ASSERT_TRUE(sim);
  SimRouter& r = sim->Router(0);
  WireClient c(r.Port());
  ASSERT_FALSE(c.ConnectError());

  // Refused before login.
  EXPECT_THAT(c.Ask({"/system/identity/print"}),
              ElementsAre("!trap =message=not logged in", "!done"));
  EXPECT_THAT(c.Ask({"/login", "=name=admin", "=password=wrong"}),
              ElementsAre("!trap =message=invalid user name or password (6)", "!done"));
  EXPECT_THAT(c.Ask({"/login", "=name=admin", "=password=secret"}), ElementsAre("!done"));

  const RouterSpec s = r.Spec();
  auto res = c.Ask({"/system/resource/print"});
  ASSERT_EQ(res.size(), 2u);
  EXPECT_THAT(res[0], HasSubstr("=version=" + s.Version));
  EXPECT_THAT(res[0], HasSubstr("=board-name=hEX"));
  EXPECT_THAT(res[0], HasSubstr("=architecture-name=mmips"));
  EXPECT_THAT(res[0], HasSubstr("=uptime=" + FormatUptime(s.UptimeAtStart).substr(0, 2)));
  EXPECT_EQ(res[1], "!done");
  EXPECT_THAT(c.Ask({"/system/identity/print"}), ElementsAre("!re =name=sim-0001", "!done"));
  res = c.Ask({"/system/routerboard/print"});
  ASSERT_EQ(res.size(), 2u);
  EXPECT_THAT(res[0], HasSubstr("=model=RB750Gr3"));
  EXPECT_THAT(res[0], HasSubstr("=current-firmware="));

  EXPECT_THAT(c.Ask({"/ip/adress/print"}),
              ElementsAre("!trap =category=0 =message=no such command or directory (ip)",
                          "!trap =message=no such command prefix", "!done"));
  c.Send({});  // ignored
  EXPECT_THAT(c.Ask({"/quit"}), ElementsAre("!fatal session terminated on request"));
  EXPECT_TRUE(c.Read().err.Is(base::kEOF));

  EXPECT_TRUE(r.WaitFor([](const Stats& st) { return st.Closed == 1; }));
  const Stats st = r.GetStats();
  EXPECT_EQ(st.Connections, 1);
  EXPECT_EQ(st.Open, 0);
  EXPECT_EQ(st.Logins, 1);
  EXPECT_EQ(st.FailedLogins, 1);
  EXPECT_EQ(st.Commands, 8);
  EXPECT_THAT(r.ReceivedCommands(),
              ElementsAre("/system/identity/print", "/login", "/login", "/system/resource/print",
                          "/system/identity/print", "/system/routerboard/print",
                          "/ip/adress/print", "/quit"));
}

TEST(SimulatorTest, RoutersJsonListsEveryRouterInKeyOrder) {
  RouterSpec tls = spec(1);
  tls.Transport = Transport::kAnonTLS;
  auto sim = start({spec(0), tls});
  ASSERT_TRUE(sim);
  testing::TempDir dir;
  const std::string path = (dir.path() / "routers.json").string();
  ASSERT_FALSE(sim->WriteRoutersJson(path));
  const std::string text = testing::ReadFile(path);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"name\": \"sim-0001\",\n    \"address\": ")) << text;
  auto j = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(j.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = j[1].begin(); it != j[1].end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("name", "address", "port", "username", "password", "use_tls",
                                "insecure_skip_verify"));
  EXPECT_EQ(j[1]["name"], "sim-0002");
  EXPECT_EQ(j[1]["address"], "127.0.0.1");
  EXPECT_EQ(j[1]["port"], sim->Router(1).Port());
  EXPECT_EQ(j[1]["password"], "secret");
  EXPECT_EQ(j[1]["use_tls"], true);
  EXPECT_EQ(j[0]["use_tls"], false);
}

}  // namespace
}  // namespace korbo::routersim
