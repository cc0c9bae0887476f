/*
 * Checks the simulator from outside, over real sockets, and its session logic directly. WireClient
 * connects over plain TCP or TLS and speaks through the project's codec; def, start and loggedIn
 * prepare a router with known credentials, a running Simulator and a logged-in client. Several
 * tests compare whole answers and then wait on the statistics, because the I/O threads may count
 * an event a little after the client sees it. The health table calls Session through answer, with
 * no network at all. Tests that need a Simulator start their own, on ports chosen by the system,
 * so they share no state.
 */
#include "routersim/routersim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/json.h"
#include "routerosapi/codec.h"
#include "routersim/session.h"
#include "tests/support/loopback_server.h"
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
  // The address must be IPv4. A failed connect or handshake is kept in connect_error_ instead of
  // being thrown, so that tests can expect refusals.
  explicit WireClient(int port, bool tls = false, const char* address = "127.0.0.1")
      : sock_(io_), ssl_ctx_(asio::ssl::context::tls_client) {
    asio::error_code ec;
    sock_.connect({asio::ip::make_address_v4(address), static_cast<uint16_t>(port)}, ec);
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
          // A TLS peer that closes without a close-notify gives stream_truncated; it counts as the
          // plain end of stream, so that tests read both transports alike.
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
    // ASSERT leaves only Send, so the calling test goes on after a failed write, already marked as
    // failed.
    ASSERT_FALSE(err) << err.Text();
  }

  base::Result<routerosapi::Sentence> Read() { return routerosapi::ReadSentence(*reader_); }

  // Exactly n bytes straight off the wire, bypassing the codec.
  std::string ReadRaw(size_t n) {
    // Reads plain TCP only and misses bytes that reader_ has already buffered, so callers use it
    // after complete answers. On failure the partial data is dropped and the error text returned,
    // which a comparison then prints.
    std::string out(n, '\0');
    asio::error_code e;
    asio::read(sock_, asio::buffer(out), e);
    if (e) return "error: " + e.message();
    return out;
  }

  // Whether anything arrives (or the peer closes) within `wait`.
  bool Quiet(std::chrono::milliseconds wait) {
    pollfd p{sock_.native_handle(), POLLIN, 0};
    // True means that nothing became readable in the whole wait. Data, a closing peer and a poll
    // error all give false; bytes already in reader_ are not seen.
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

  // Sends a command and collects its answer up to and including "!done"
  // (or "!fatal"), each sentence as its String().
  std::vector<std::string> Ask(const Words& words) {
    Send(words);
    std::vector<std::string> out;
    for (;;) {
      auto s = Read();
      // A read error becomes the last element, so a comparison shows the answer up to the break
      // together with its cause.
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
  // Declared before tls_, which holds a reference to it: members are destroyed in reverse order,
  // so the TLS stream goes first.
  asio::ip::tcp::socket sock_;
  asio::ssl::context ssl_ctx_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  std::unique_ptr<routerosapi::BufferedReader> reader_;
  asio::error_code connect_error_;
};

RouterDef def(int i = 0) {
  // The index counts from 0, while the sample names these tests expect count from 1: def(0) is
  // sim-0001 and def(4) is sim-0005.
  RouterDef s = SampleRouter(i);
  s.Username = "admin";
  s.Password = "secret";
  return s;
}

std::unique_ptr<Simulator> start(std::vector<RouterDef> routers, Simulator::Options options = {}) {
  options.Routers = std::move(routers);
  auto sim = Simulator::Start(std::move(options));
  // EXPECT, because ASSERT cannot be used in a function that returns a value. Callers check the
  // returned pointer before using it.
  EXPECT_FALSE(sim.err) << sim.err.Text();
  return std::move(sim.value);
}

// Each case pairs seconds with text: 245540 s is 2 days, 20 hours, 12 minutes and 20 seconds,
// hence "2d20h12m20s", and 604805 s gives "1w5s" with the empty units left out. A negative time
// counts as zero.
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
  auto sim = start({def(0)});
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

  const RouterDef s = r.Def();
  auto res = c.Ask({"/system/resource/print"});
  ASSERT_EQ(res.size(), 2u);
  EXPECT_THAT(res[0], HasSubstr("=version=" + s.Version));
  EXPECT_THAT(res[0], HasSubstr("=board-name=hEX"));
  EXPECT_THAT(res[0], HasSubstr("=architecture-name=mmips"));
  // Only the first two characters are compared, because time goes by between the start and the
  // answer.
  EXPECT_THAT(res[0], HasSubstr("=uptime=" + FormatUptime(s.UptimeAtStart).substr(0, 2)));
  EXPECT_EQ(res[1], "!done");
  EXPECT_THAT(c.Ask({"/system/identity/print"}), ElementsAre("!re =name=sim-0001", "!done"));
  res = c.Ask({"/system/routerboard/print"});
  ASSERT_EQ(res.size(), 2u);
  EXPECT_THAT(res[0], HasSubstr("=model=RB750Gr3"));
  EXPECT_THAT(res[0], HasSubstr("=current-firmware="));

  // An unknown path is answered by two traps and then "!done", so a client has to read on after
  // the first trap.
  EXPECT_THAT(c.Ask({"/ip/adress/print"}),
              ElementsAre("!trap =category=0 =message=no such command or directory (ip)",
                          "!trap =message=no such command prefix", "!done"));
  c.Send({});  // ignored
  // A "!fatal" comes with no "!done" after it, which is why Ask stops on either. The stream then
  // ends.
  EXPECT_THAT(c.Ask({"/quit"}), ElementsAre("!fatal session terminated on request"));
  EXPECT_TRUE(c.Read().err.Is(base::kEOF));

  // The client can see the end of the stream before the I/O thread has counted it, so the counters
  // are read only after this wait.
  EXPECT_TRUE(r.WaitFor([](const Stats& st) { return st.Closed == 1; }));
  const Stats st = r.GetStats();
  EXPECT_EQ(st.Connections, 1);
  EXPECT_EQ(st.Open, 0);
  EXPECT_EQ(st.Logins, 1);
  EXPECT_EQ(st.FailedLogins, 1);
  // Five prints, two logins and "/quit" make 8; the print refused before login counts, the empty
  // sentence does not.
  EXPECT_EQ(st.Commands, 8);
  EXPECT_THAT(r.ReceivedCommands(),
              ElementsAre("/system/identity/print", "/login", "/login", "/system/resource/print",
                          "/system/identity/print", "/system/routerboard/print",
                          "/ip/adress/print", "/quit"));
}

TEST(SimulatorTest, RoutersJsonListsEveryRouterInKeyOrder) {
  RouterDef tls = def(1);
  // This kind needs no certificate files, and gives the second entry use_tls true against false in
  // the first.
  tls.Transport = Transport::kAnonTLS;
  auto sim = start({def(0), tls});
  ASSERT_TRUE(sim);
  testing::TempDir dir;
  const std::string path = (dir.path() / "routers.json").string();
  ASSERT_FALSE(sim->WriteRoutersJson(path));
  const std::string text = testing::ReadFile(path);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"name\": \"sim-0001\",\n    \"address\": ")) << text;
  // ordered_json keeps the keys in file order; plain nlohmann::json would sort them and hide a
  // wrong order.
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

// Benchmarks serve more routers than one address has ports for from
// 127.0.0.2 and up.
TEST(SimulatorTest, ServesOnTheAddressItIsGiven) {
  auto sim = start({def(0)}, {.Address = "127.0.0.2"});
  ASSERT_TRUE(sim);
  SimRouter& r = sim->Router(0);
  EXPECT_EQ(r.Address(), fmt::format("127.0.0.2:{}", r.Port()));
  WireClient c(r.Port(), /*tls=*/false, "127.0.0.2");
  ASSERT_FALSE(c.ConnectError()) << c.ConnectError().message();
  EXPECT_THAT(c.Ask({"/login", "=name=admin", "=password=secret"}), ElementsAre("!done"));
  EXPECT_THAT(c.Ask({"/system/identity/print"}), ElementsAre("!re =name=sim-0001", "!done"));
  EXPECT_EQ(sim->Entries().at(0).Address, "127.0.0.2");
  EXPECT_EQ(nlohmann::json::parse(config::EncodeRouters(sim->Entries()).value)[0]["address"],
            "127.0.0.2");
}

TEST(SimulatorTest, ChallengeLogin) {
  RouterDef s = def(4);
  s.Login = LoginMode::kChallenge;
  auto sim = start({s});
  ASSERT_TRUE(sim);
  WireClient c(sim->Router(0).Port());

  // The current form gets a challenge too, as on routers before 6.43.
  auto first = c.Ask({"/login", "=name=admin", "=password=secret"});
  // The reply is a single "!done" carrying 32 hex digits, and the password sent along is not
  // accepted as a login.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(first[0], ::testing::MatchesRegex("!done =ret=[0-9a-f]{32}"));

  c.Send({"/login"});
  auto reply = c.Read();
  ASSERT_FALSE(reply.err);
  auto [hex, found] = reply.value.Attr("ret");
  ASSERT_TRUE(found);
  ASSERT_EQ(hex.size(), 32u);
  std::string challenge;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // Two hex digits make a byte, "0f" giving 15, so the 32 digits become the 16 bytes that
    // ChallengeResponse takes.
    challenge.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  EXPECT_THAT(c.Ask({"/login", "=name=admin", "=response=" + ChallengeResponse("wrong", challenge)}),
              ElementsAre("!trap =message=cannot log in", "!done"));
  // A challenge answers one response only: the right one now fails as well.
  EXPECT_THAT(c.Ask({"/login", "=name=admin", "=response=" + ChallengeResponse("secret", challenge)}),
              ElementsAre("!trap =message=cannot log in", "!done"));

  // The first challenge is used up, so a new one is needed for the answer that succeeds.
  c.Send({"/login"});
  reply = c.Read();
  ASSERT_FALSE(reply.err);
  hex = reply.value.Attr("ret").first;
  challenge.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    challenge.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  EXPECT_THAT(c.Ask({"/login", "=name=admin", "=response=" + ChallengeResponse("secret", challenge)}),
              ElementsAre("!done"));
  EXPECT_THAT(c.Ask({"/system/identity/print"}), ElementsAre("!re =name=sim-0005", "!done"));
  const Stats st = sim->Router(0).GetStats();
  EXPECT_EQ(st.Logins, 1);
  // The wrong response and the reused challenge count as failures; handing out a challenge counts
  // as neither outcome.
  EXPECT_EQ(st.FailedLogins, 2);
}

TEST(ChallengeResponseTest, CoversZeroBytePasswordAndChallenge) {
  // MD5 of 0x00 "secret" and the bytes 0x00..0x0f, worked out with
  // python3 hashlib.
  std::string challenge;
  // The first byte is zero, so code that treated the challenge as a C string would hash an empty
  // one. The expected text is "00" followed by the 32 hex digits of the MD5.
  for (int i = 0; i < 16; ++i) challenge.push_back(static_cast<char>(i));
  EXPECT_EQ(ChallengeResponse("secret", challenge), "0086dd85cf5cc003b6cb34625c8d768f37");
}

// Router 0 has a certificate and router 1 has none. One client setup must log in to both, and on
// router 1 the negotiated suite must be anonymous.
TEST(SimulatorTest, TlsWithCertificateAndAnonymous) {
  testing::TempDir dir;
  testing::TestCerts certs;
  ASSERT_TRUE(certs.Make(dir.path()));
  RouterDef cert = def(2);
  cert.Transport = Transport::kTLS;
  RouterDef anon = def(1);
  anon.Transport = Transport::kAnonTLS;
  Simulator::Options options;
  options.CertFile = certs.certFile;
  options.KeyFile = certs.keyFile;
  auto sim = start({cert, anon}, options);
  ASSERT_TRUE(sim);

  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    WireClient c(sim->Router(i).Port(), /*tls=*/true);
    ASSERT_FALSE(c.ConnectError()) << c.ConnectError().message();
    EXPECT_THAT(c.Ask({"/login", "=name=admin", "=password=secret"}), ElementsAre("!done"));
    EXPECT_EQ(c.Ask({"/system/identity/print"})[0], "!re =name=" + sim->Router(i).Def().Identity);
    if (i == 1) {
      EXPECT_THAT(c.Cipher(), ::testing::StartsWith("ADH-"));
    }
  }

  // Without a certificate only anonymous suites are offered, so a client
  // that insists on authenticated ones fails its handshake.
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  sock.connect({asio::ip::make_address_v4("127.0.0.1"),
                static_cast<uint16_t>(sim->Router(1).Port())});
  // Left at the library's defaults, which offer no anonymous suites, unlike WireClient's settings.
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  asio::ssl::stream<asio::ip::tcp::socket&> tls(sock, ctx);
  asio::error_code ec;
  tls.handshake(asio::ssl::stream_base::client, ec);
  EXPECT_TRUE(ec);
}

// Logs in on a fresh connection to router 0 of `sim`.
std::unique_ptr<WireClient> loggedIn(Simulator& sim) {
  // Adds one connection, one login and one command to the router's statistics, which tests that
  // compare counts must include. Returned by pointer because the io_context inside cannot be
  // moved.
  auto c = std::make_unique<WireClient>(sim.Router(0).Port());
  EXPECT_THAT(c->Ask({"/login", "=name=admin", "=password=secret"}), ElementsAre("!done"));
  return c;
}

TEST(SimulatorTest, AnswerFaults) {
  const std::string kIdentity = "/system/identity/print";
  Faults script;
  // Three sentences sent as written, "!RE" in capitals included, after which the connection closes
  // without a "!done".
  script.Scripts[kIdentity] = {{{"!RE", "=name=odd"}, {"!trap", "=message=a"}, {"!trap"}}, "",
                               /*CloseAfter=*/true};
  Faults trap;
  trap.Traps[kIdentity] = {"1", "boom"};
  Faults fatal;
  fatal.FatalOn = kIdentity;
  Faults empty;
  empty.EmptyBeforeDone = true;
  Faults drop;
  drop.DropOn = kIdentity;
  Faults garbage;
  garbage.GarbageOn = kIdentity;
  const struct {
    const char* name;
    Faults faults;
    Words request;
    std::vector<std::string> want;  // "EOF" stands for the stream's end
  } cases[] = {
      {"script", script, {kIdentity},
       {"!RE =name=odd", "!trap =message=a", "!trap", "EOF"}},
      {"trap", trap, {kIdentity}, {"!trap =category=1 =message=boom", "!done"}},
      {"fatal", fatal, {kIdentity}, {"!fatal simulated failure", "EOF"}},
      {"empty", empty, {kIdentity}, {"!re =name=sim-0001", "!empty", "!done"}},
      {"tag", {}, {kIdentity, ".tag=7"}, {"!re =name=sim-0001 .tag=7", "!done .tag=7"}},
      {"no routerboard", {}, {"/system/routerboard/print"},
       {"!trap =category=0 =message=no such command or directory (routerboard)",
        "!trap =message=no such command prefix", "!done"}},
      {"drop", drop, {kIdentity}, {"error: routerosapi: read word: unexpected EOF"}},
      {"garbage", garbage, {kIdentity}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouterDef s = def(0);
    // This sample has no routerboard menu, so the case gets its traps without a fault being set.
    if (std::string(c.name) == "no routerboard") s = def(3);  // CHR
    s.Faults = c.faults;
    auto sim = start({s});
    ASSERT_TRUE(sim);
    auto client = loggedIn(*sim);
    client->Send(c.request);
    std::vector<std::string> got;
    // The longest expected answer has four entries; the limit of six keeps garbage that happens to
    // decode from holding the loop.
    for (size_t i = 0; i < 6; ++i) {
      auto r = client->Read();
      if (r.err) {
        // A clean end is told apart from a cut within a word: the drop case must give "unexpected
        // EOF" as an error, not "EOF".
        got.push_back(r.err.Is(base::kEOF) ? "EOF" : "error: " + r.err.Text());
        break;
      }
      got.push_back(r.value.String());
      if (r.value.Is("!done")) break;
    }
    if (std::string(c.name) == "garbage") {
      // Whatever the bytes decode to, they are not an answer and the
      // connection ends.
      EXPECT_THAT(got, ::testing::Not(::testing::Contains(HasSubstr("=name="))));
      EXPECT_THAT(got.back(), ::testing::AnyOf("EOF", ::testing::StartsWith("error: ")));
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(SimulatorTest, HugeLengthHangAndDelay) {
  RouterDef s = def(0);
  s.Faults.HugeLengthOn = "/system/resource/print";
  s.Faults.HangOn = "/system/identity/print";
  auto sim = start({s});
  ASSERT_TRUE(sim);
  SimRouter& r = sim->Router(0);

  auto huge = loggedIn(*sim);
  huge->Send({"/system/resource/print"});
  // The length 5 is given explicitly because the text holds zero bytes, at which a plain literal
  // would end after two. The prefix 0xf0 announces a four-byte length, 0x10000000 or 268,435,456
  // bytes, of which none follow.
  EXPECT_EQ(huge->ReadRaw(5), std::string("\xf0\x10\x00\x00\x00", 5));
  EXPECT_TRUE(huge->Quiet(std::chrono::milliseconds(200)));

  auto hang = loggedIn(*sim);
  hang->Send({"/system/identity/print"});
  // Two logins and two prints make 4. Waiting for them means that the silence is measured after
  // the request has arrived.
  EXPECT_TRUE(r.WaitFor([](const Stats& st) { return st.Commands == 4; }));
  EXPECT_TRUE(hang->Quiet(std::chrono::milliseconds(200)));

  // Faults change while connections are open; the delay holds every answer
  // back at least that long.
  Faults slow;
  slow.ReplyDelay = std::chrono::milliseconds(300);
  // Replaces the whole set, so the huge length and the hang end here too.
  ASSERT_FALSE(r.SetFaults(slow));
  auto c = std::make_unique<WireClient>(r.Port());
  // Started after connecting, so connection setup does not count towards the 300 ms.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THAT(c->Ask({"/login", "=name=admin", "=password=secret"}), ElementsAre("!done"));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

// The floods stream far more than any reply holds, each in its own pattern,
// and stop once the client has gone.
TEST(SimulatorTest, FloodsStreamUntilTheClientCloses) {
  // One whole encoded sentence: a length byte and "!re" (4 bytes), a length byte and "=name=flood"
  // (12), and the zero that ends it, 17 bytes in all.
  std::string row;
  ASSERT_FALSE(routerosapi::writeWord(row, "!re"));
  ASSERT_FALSE(routerosapi::writeWord(row, "=name=flood"));
  row.push_back('\0');
  const struct {
    const char* name;
    std::string Faults::*field;
    std::string head;  // the bytes before the pattern starts
    // "\x01x" is a one-letter word with no closing zero after it, so that sentence never ends; row
    // is a complete sentence that keeps being followed by another.
    std::string unit;  // the pattern that repeats without end
  } cases[] = {
      {"endless word", &Faults::EndlessWordOn, "\xef\xff\xff\xff", "x"},
      {"endless sentence", &Faults::EndlessSentenceOn, "", "\x01x"},
      {"endless sentences", &Faults::EndlessSentencesOn, "", row},
  };
  constexpr size_t kRead = 4 * 1024 * 1024;  // many times the flood's chunk
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouterDef s = def(0);
    s.Faults.*c.field = "/system/identity/print";
    auto sim = start({s});
    ASSERT_TRUE(sim);
    auto client = loggedIn(*sim);
    client->Send({"/system/identity/print"});
    // Whole units only: for the 17-byte row, 4194304 / 17 gives 246723 units, so 4194291 bytes are
    // read.
    const size_t units = (kRead - c.head.size()) / c.unit.size();
    const std::string got = client->ReadRaw(c.head.size() + units * c.unit.size());
    // A failed read returns a short error text, which the size check catches; the message is cut
    // to 100 characters to keep megabytes out of the log.
    ASSERT_EQ(got.size(), c.head.size() + units * c.unit.size()) << got.substr(0, 100);
    EXPECT_EQ(got.substr(0, c.head.size()), c.head);
    size_t wrong = 0;
    for (size_t i = 0; i < units; ++i) {
      // Mismatches are counted and checked once, since a check per unit could print millions of
      // failures.
      wrong += got.compare(c.head.size() + i * c.unit.size(), c.unit.size(), c.unit) != 0;
    }
    EXPECT_EQ(wrong, 0u);
    // Closes the client's socket with the flood still running; Open falls to 0 only once the
    // server has noticed.
    client.reset();
    EXPECT_TRUE(sim->Router(0).WaitFor([](const Stats& st) { return st.Open == 0; },
                                       std::chrono::milliseconds(10000)));
  }
}

// Two cuts as a client meets them on the wire: an answer that ends right
// after a whole word, and a TLS handshake refused with an alert record.
TEST(SimulatorTest, DropBetweenWordsAndFailedHandshake) {
  RouterDef between = def(0);
  between.Faults.DropBetweenWordsOn = "/system/identity/print";
  RouterDef refused = def(1);
  refused.Transport = Transport::kAnonTLS;
  refused.Faults.FailHandshake = true;
  auto sim = start({between, refused});
  ASSERT_TRUE(sim);

  auto c = loggedIn(*sim);
  c->Send({"/system/identity/print"});
  // One length byte and the three letters of "!re", then a clean end where the next word would
  // begin.
  EXPECT_EQ(c->ReadRaw(4), "\x03!re");
  EXPECT_EQ(c->ReadRaw(1), "error: End of file");

  WireClient tls(sim->Router(1).Port(), true);
  // The alert reaches the client as its handshake error, kept by the constructor. A bare close
  // would give another text.
  EXPECT_THAT(tls.ConnectError().message(), HasSubstr("handshake failure"));
  EXPECT_EQ(sim->Router(1).GetStats().Open, 1);  // it waits for the client to close
}

TEST(SimulatorTest, RefuseResetAndHangConnections) {
  RouterDef s = def(0);
  // Set before the start, so Bind takes the port without listening and Port() already has the
  // number to dial.
  s.Faults.Refuse = true;
  auto sim = start({s});
  ASSERT_TRUE(sim);
  SimRouter& r = sim->Router(0);

  EXPECT_EQ(WireClient(r.Port()).ConnectError(), asio::error::connection_refused);

  Faults reset;
  reset.ResetOnAccept = true;
  // SetFaults returns only after the socket listens, so the client may connect at once.
  ASSERT_FALSE(r.SetFaults(reset));
  {
    WireClient c(r.Port());
    ASSERT_FALSE(c.ConnectError());
    auto got = c.Read();
    EXPECT_TRUE(got.err);
    EXPECT_FALSE(got.err.Is(base::kEOF)) << got.err.Text();  // reset, not a clean end
  }

  Faults hang;
  hang.Hang = true;
  ASSERT_FALSE(r.SetFaults(hang));
  {
    WireClient c(r.Port());
    ASSERT_FALSE(c.ConnectError());
    // With Hang even the login stays unanswered, though the connection was accepted.
    c.Send({"/login", "=name=admin", "=password=secret"});
    EXPECT_TRUE(c.Quiet(std::chrono::milliseconds(200)));
  }
  // The refused attempt never reached an accept. The reset connection and the hung one, closed by
  // its client at the end of the block, make 2.
  EXPECT_TRUE(r.WaitFor([](const Stats& st) { return st.Closed == 2 && st.Open == 0; }));

  // Back to normal on the same port.
  ASSERT_FALSE(r.SetFaults({}));
  WireClient c(r.Port());
  EXPECT_THAT(c.Ask({"/login", "=name=admin", "=password=secret"}), ElementsAre("!done"));
  EXPECT_EQ(r.GetStats().Connections, 3);
}

}  // namespace
}  // namespace korbo::routersim

namespace korbo::routersim {
namespace {

// The sentences a logged-in session answers `request` with, each as
// Sentence::String().
std::vector<std::string> answer(const RouterDef& d, const Words& request) {
  Session s;
  // Session keeps the login, so both requests go to the same object, here with no faults and a
  // fixed uptime of 60 s.
  Words login{"/login", "=name=" + d.Username, "=password=" + d.Password};
  EXPECT_EQ(s.Handle(login, d, {}, std::chrono::seconds(60)).LoginOutcome,
            Answer::Login::kAccepted);
  Answer a = s.Handle(request, d, {}, std::chrono::seconds(60));
  std::vector<std::string> out;
  for (const auto& w : a.Sentences) out.push_back(routerosapi::Sentence(w).String());
  return out;
}

TEST(SimulatorHealthTest, BothShapesProplistAndEmptyAnswers) {
  RouterDef ccr = BoardRouter("CCR2004", 2);
  SetReading(ccr, "psu2-state", "fail");
  RouterDef v6 = BoardRouter("hEX PoE lite v6", 4);
  // The v6 shape is one record holding every reading, where v7 gives a row for each.
  v6.Health = {{"voltage", "23.9", "V"}, {"temperature", "37", "C"}};
  RouterDef chr = BoardRouter("CHR", 3);
  // The same router in two versions: 7.15.3 answers an empty list with "!done" alone, while 7.18.2
  // puts "!empty" before it.
  chr.Version = "7.15.3 (stable)";
  RouterDef chr718 = chr;
  chr718.Version = "7.18.2 (stable)";
  RouterDef nomenu = def(0);
  nomenu.HasHealth = false;
  RouterDef due = BoardRouter("update due", 0);
  RouterDef never = def(0);
  // With no latest version known, the answer leaves that attribute out although the proplist asks
  // for it. The expected installed-version is Version up to its first space, as "7.15.3 (stable)"
  // would give "7.15.3".
  never.LatestVersion.clear();
  never.UpdateChannel = "testing";
  RouterDef cold = BoardRouter("wAP ac outdoor", 0);
  // Two readings remain, so two rows are expected. "temperature" is the second of them, and -12
  // must replace its value there rather than add a third row.
  cold.Health.resize(2);
  SetReading(cold, "temperature", "-12");
  const Words health{"/system/health/print"};
  const Words health7{"/system/health/print", "=.proplist=name,value,type"};
  // The answer keeps its own order: channel comes first there, though it is asked for last.
  const Words update{"/system/package/update/print",
                     "=.proplist=installed-version,latest-version,channel"};
  const struct {
    const char* name;
    RouterDef d;
    Words request;
    std::vector<std::string> want;
  } cases[] = {
      {"v7 rows, a failed supply",
       ccr,
       health7,
       {"!re =name=cpu-temperature =value=" + ccr.Health[0].Value + " =type=C",
        "!re =name=board-temperature1 =value=" + ccr.Health[1].Value + " =type=C",
        "!re =name=fan1-speed =value=" + ccr.Health[2].Value + " =type=RPM",
        "!re =name=fan2-speed =value=" + ccr.Health[3].Value + " =type=RPM",
        "!re =name=psu1-state =value=ok =type=", "!re =name=psu2-state =value=fail =type=",
        "!re =name=psu1-voltage =value=" + ccr.Health[6].Value + " =type=V",
        "!re =name=psu2-voltage =value=" + ccr.Health[7].Value + " =type=V", "!done"}},
      {"v7 rows cut by proplist",
       cold,
       {"/system/health/print", "=.proplist=value,nothing"},
       {"!re =value=" + cold.Health[0].Value, "!re =value=-12", "!done"}},
      {"proplist of nothing it has: bare rows",
       cold,
       {"/system/health/print", "=.proplist=nothing"},
       {"!re", "!re", "!done"}},
      {"v6 record", v6, health, {"!re =voltage=23.9 =temperature=37", "!done"}},
      {"CHR before 7.18", chr, health7, {"!done"}},
      {"CHR on 7.18", chr718, health7, {"!empty", "!done"}},
      {"tagged CHR on 7.18",
       chr718,
       {"/system/health/print", ".tag=4"},
       {"!empty .tag=4", "!done .tag=4"}},
      {"no health menu",
       nomenu,
       health,
       {"!trap =category=0 =message=no such command or directory (health)",
        "!trap =message=no such command prefix", "!done"}},
      {"update due",
       due,
       {"/system/package/update/print"},
       {"!re =channel=stable =installed-version=7.16.2 =latest-version=7.19.1 "
        "=status=New version is available",
        "!done"}},
      {"update by proplist, never checked",
       never,
       update,
       {"!re =channel=testing =installed-version=" +
            never.Version.substr(0, never.Version.find(' ')),
        "!done"}},
      {"v6 long-term",
       v6,
       update,
       {"!re =channel=long-term =installed-version=6.49.18 =latest-version=6.49.18", "!done"}},
      {"resource by proplist",
       due,
       {"/system/resource/print", "=.proplist=cpu-load,bad-blocks,board-name"},
       {"!re =cpu-load=7 =bad-blocks=0 =board-name=RB5009UG+S+", "!done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.d, c.request), c.want);
  }
}

TEST(SimulatorHealthTest, ChangesWhileRunningReachTheNextAnswer) {
  RouterDef d = BoardRouter("CCR2004", 2);
  d.Username = "admin";
  d.Password = "secret";
  auto sim = start({d});
  ASSERT_TRUE(sim);
  SimRouter& r = sim->Router(0);
  // This connection stays open across the change, so the later answers show that a session does
  // not hold on to the old description.
  auto c = loggedIn(*sim);
  const Words ask{"/system/health/print", "=.proplist=name,value"};
  EXPECT_THAT(c->Ask(ask), ::testing::Contains("!re =name=psu2-state =value=ok"));

  r.Change([](RouterDef& d) {
    d.CPULoad = 97;
    SetReading(d, "cpu-temperature", "81", "C");
    SetReading(d, "psu2-state", "fail");
    // The board has no such reading, so SetReading appends it and it becomes the last row, just
    // before "!done", at size() - 2.
    SetReading(d, "sfp-temperature", "-3", "C");
  });
  auto got = c->Ask(ask);
  EXPECT_THAT(got, ::testing::Contains("!re =name=cpu-temperature =value=81"));
  EXPECT_THAT(got, ::testing::Contains("!re =name=psu2-state =value=fail"));
  EXPECT_EQ(got.at(got.size() - 2), "!re =name=sfp-temperature =value=-3");
  EXPECT_THAT(c->Ask({"/system/resource/print", "=.proplist=cpu-load"}),
              ElementsAre("!re =cpu-load=97", "!done"));
  EXPECT_EQ(r.Def().CPULoad, 97);
}

}  // namespace
}  // namespace korbo::routersim
