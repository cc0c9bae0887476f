// Every fault the router simulator can show, reached directly over plain TCP,
// over TLS, and through a real SOCKS5 proxy (microsocks with a user name and
// password), each checked by one round of the monitoring service with its
// default fetcher, as the program runs it. Each cell asserts the router's
// error text, that the check kept its deadline, that no descriptor or thread
// outlives the round, and that no password reaches a log line or the text.
// The floods (answers without end) are checked beside healthy routers in the
// same round, sharing the I/O threads, and with the process's peak memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "config/config.h"
#include "monitor/service.h"
#include "proxy/proxy.h"
#include "routerosapi/client.h"
#include "routersim/routersim.h"
#include "rows/provider.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"
#include "tests/support/trusted_certs.h"

namespace korbo {
namespace {

using namespace std::chrono_literals;
using base::Clock;
using routersim::Faults;
using routersim::Transport;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// Distinctive, so that any leak is found by a plain substring search.
const std::string kPassword = "Quokka-Saffron-8156";
const std::string kProxyUser = "korbo";
const std::string kProxyPassword = "Marmot-Juniper-2293";

// Short, so that the cells that wait out their deadline keep the run brief.
constexpr auto kTimeout = 1s;
// How long after its deadline a check may end: the point of the exercise,
// so it is not scaled for the sanitizers.
constexpr auto kLate = 250ms;

// A CA the TLS client trusts, a certificate from it for localhost and
// 127.0.0.1, and one for router.example only, made after them in their
// directory.
const testing::TrustedCerts& gTrusted = testing::UseTrustedCerts();
class Certificates : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string d = gTrusted.dir();
    const std::string cmd =
        "cd '" + d + "' && (" +
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key "
        "-out other.csr -subj '/CN=router.example' && "
        "printf 'subjectAltName=DNS:router.example\\n' > other.ext && "
        "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out other.pem -days 2 -extfile other.ext) >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make the other-name certificate";
    otherCertFile = d + "/other.pem";
    otherKeyFile = d + "/other.key";
  }

  std::string otherCertFile, otherKeyFile;
};
Certificates* const gCerts =
    static_cast<Certificates*>(::testing::AddGlobalTestEnvironment(new Certificates));

// Every line written to the program log while it lives.
class LogRecorder {
 public:
  LogRecorder() : lines_(std::make_shared<Lines>()) {
    // The tap holds the record itself: a line written as the tap goes away
    // may still reach it.
    base::SetLogTap([lines = lines_](std::string_view line) {
      std::lock_guard lock(lines->mu);
      lines->all.emplace_back(line);
    });
  }
  ~LogRecorder() { base::SetLogTap(nullptr); }
  std::vector<std::string> Take() {
    std::lock_guard lock(lines_->mu);
    return std::exchange(lines_->all, {});
  }

 private:
  struct Lines {
    std::mutex mu;
    std::vector<std::string> all;
  };
  std::shared_ptr<Lines> lines_;
};

size_t Entries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

struct Usage {
  size_t fds = 0;
  size_t threads = 0;
};

Usage Now() { return {Entries("/proc/self/fd"), Entries("/proc/self/task")}; }

// ASan and TSan keep freed memory in quarantine and shadow every byte, so
// under them the process's peak says nothing of what a check holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new peak: the kernel sets the resident high-water mark to what is
// resident now. Returns whether it could.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// What the process's peak rose by over a round, when it can be measured.
constexpr long kMaxPeakGrowthKiB = 4 * 1024;

// Polls `done` until it holds or `limit` passes; returns whether it held.
template <class Pred>
bool Within(Clock::duration limit, Pred done) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What one round of a service gave: the first router's status, and the
// others' (checked beside it in the same round).
struct Round {
  monitor::Status status;
  std::vector<monitor::Status> others;
  Clock::duration took = Clock::duration::max();  // from Start to the round's end
};

Round RunRound(const std::vector<config::Router>& routers, const net::DialFunc& dial) {
  auto service = monitor::Service::New(routers, 1h, kTimeout, nullptr, dial, base::ProgramLog());
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> ended;
  auto unsubscribe = service->SubscribeChanges([&](const monitor::Changes& c) {
    if (!c.RoundDone) return;
    std::lock_guard lock(mu);
    if (!ended) ended = Clock::now();
    cv.notify_all();
  });
  auto [token, cancel] = base::WithCancel(base::Token());
  const auto start = Clock::now();
  service->Start(token);
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return ended.has_value(); }))
        << "the round did not end";
  }
  cancel();
  service->Stop();
  unsubscribe();
  Round r;
  std::vector<monitor::Status> all = service->Snapshot();
  r.status = all.at(0);
  r.others.assign(all.begin() + 1, all.end());
  std::lock_guard lock(mu);
  if (ended) r.took = *ended - start;
  return r;
}

Round RunRound(const config::Router& router, const net::DialFunc& dial) {
  return RunRound(std::vector<config::Router>{router}, dial);
}

std::unique_ptr<testing::Process> StartMicrosocks(int port) {
  std::string err;
  auto p = testing::Process::Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                    std::to_string(port), "-u", kProxyUser, "-P", kProxyPassword},
                                   "", &err);
  EXPECT_NE(p, nullptr) << err;
  if (p && !testing::WaitForPort(port)) {
    ADD_FAILURE() << "microsocks does not listen on " << port;
    return nullptr;
  }
  return p;
}

enum Column { kPlain, kTLS, kSocks5, kColumns };
constexpr const char* kColumnNames[kColumns] = {"plain", "TLS", "SOCKS5"};

// What a cell expects of its round.
struct Want {
  enum Kind { kOnline, kFails, kLeftOut } kind = kOnline;
  Matcher<const std::string&> text = ::testing::_;
  std::string why;    // why a cell is left out
  bool model = true;  // an online router reports its routerboard model
};
Want Online() { return {Want::kOnline}; }
Want OnlineWithoutModel() { return {Want::kOnline, ::testing::_, "", false}; }
Want Fails(Matcher<const std::string&> text) { return {Want::kFails, std::move(text)}; }
Want LeftOut(std::string why) { return {Want::kLeftOut, ::testing::_, std::move(why)}; }

// A simulated router and the entry the service checks it by.
struct Target {
  routersim::SimRouter* sim = nullptr;
  config::Router entry;
};

struct Row {
  std::string fault;
  Faults faults;
  std::array<Want, kColumns> want;
  // TLS-only faults: the TLS router they need, reached directly and through
  // the proxy. Other rows use the plain router (plain, SOCKS5) and the
  // verified TLS router.
  const Target* tls = nullptr;
  // A flood: healthy routers share the round, and the peak memory is kept.
  bool flood = false;
};

Faults Fault(auto set) {
  Faults f;
  set(f);
  return f;
}

TEST(FaultMatrixTest, EveryFaultThroughEveryTransport) {
  // The proxy first: a child inherits every descriptor open when it starts
  // (Asio opens sockets without close-on-exec), and one holding the
  // simulator's listening sockets would keep their ports listening.
  const int proxyPort = testing::FreePort();
  auto microsocks = StartMicrosocks(proxyPort);
  ASSERT_NE(microsocks, nullptr);
  const auto& certs = gTrusted.certs();
  auto def = [](int i, Transport transport) {
    routersim::RouterDef d = routersim::SampleRouter(i);
    d.Password = kPassword;
    d.Transport = transport;
    return d;
  };
  auto sim = routersim::Simulator::Start(
      {.Routers = {def(0, Transport::kPlain), def(1, Transport::kTLS), def(2, Transport::kAnonTLS)},
       .CertFile = certs.certFile,
       .KeyFile = certs.keyFile});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  auto otherSim = routersim::Simulator::Start({.Routers = {def(3, Transport::kTLS)},
                                               .CertFile = gCerts->otherCertFile,
                                               .KeyFile = gCerts->otherKeyFile});
  ASSERT_FALSE(otherSim.err) << otherSim.err.Text();
  // Routers without faults that share a flooded router's round: with four
  // checks over the I/O threads, handed out in turn, one at least shares
  // the flooded connection's thread.
  auto healthySim =
      routersim::Simulator::Start({.Routers = {def(4, Transport::kPlain), def(5, Transport::kPlain),
                                               def(6, Transport::kPlain)}});
  ASSERT_FALSE(healthySim.err) << healthySim.err.Text();
  config::Proxy proxySettings;
  proxySettings.Address = "127.0.0.1";
  proxySettings.Port = proxyPort;
  proxySettings.Username = kProxyUser;
  proxySettings.Password = kProxyPassword;
  const net::DialFunc socks5 = proxy::Dialer(proxySettings);
  ASSERT_TRUE(socks5);

  auto target = [](routersim::SimRouter& r, std::string name) {
    Target t{&r, r.Entry()};
    t.entry.Name = std::move(name);
    t.entry.InsecureSkipVerify = false;  // certificates are checked
    return t;
  };
  const Target plain = target(sim.value->Router(0), "plain");
  const Target tls = target(sim.value->Router(1), "tls");
  const Target anon = target(sim.value->Router(2), "anon-dh");
  const Target otherName = target(otherSim.value->Router(0), "other-name");
  std::vector<Target> healthy;
  for (int i = 0; i < 3; ++i) {
    healthy.push_back(target(healthySim.value->Router(i), "healthy-" + std::to_string(i + 1)));
  }
  const std::string proxyAt = "127.0.0.1:" + std::to_string(proxyPort);

  // Texts shared by many cells.
  auto connect = [](const Target& t) { return "mikrotik: connect to " + t.entry.Name + ": "; };
  auto handshake = [&](const Target& t) {
    return connect(t) + "routerosapi: TLS handshake with " + t.entry.Endpoint() + ": ";
  };
  const std::string login = "routerosapi: read reply for /login: ";
  const std::string deadline = "context deadline exceeded";
  auto read = [](const std::string& what, const Target& t, const std::string& command) {
    return "mikrotik: read " + what + " of " + t.entry.Name + ": routerosapi: read reply for " +
           command + ": ";
  };
  const std::string resource = "/system/resource/print";
  const std::string identity = "/system/identity/print";
  const std::string routerboard = "/system/routerboard/print";
  auto trapped = [](const std::string& what, const Target& t, const std::string& error) {
    return "mikrotik: read " + what + " of " + t.entry.Name +
           ": routerosapi: device returned an error: " + error;
  };
  // The same expectation for the plain and the proxied plain router, and
  // one for the TLS router.
  auto api = [&](auto text) -> std::array<Want, kColumns> {
    return {Fails(Eq(text(plain))), Fails(Eq(text(tls))), Fails(Eq(text(plain)))};
  };
  const Want tlsOnly = LeftOut("a TLS fault: the plain API has no handshake");
  auto tooLarge = [](size_t limit) {
    return "routerosapi: reply too large (more than " + std::to_string(limit) + " bytes)";
  };
  const std::string sentenceCap = tooLarge(routerosapi::kMaxSentenceBytes);
  const std::string replyCap = tooLarge(routerosapi::kMaxReplyBytes);

  std::vector<Row> rows = {
      {"no fault", {}, {Online(), Online(), Online()}},
      {"refuse",
       Fault([](Faults& f) { f.Refuse = true; }),
       {Fails(Eq(connect(plain) + "routerosapi: connect to " + plain.entry.Endpoint() +
                 ": dial tcp " + plain.entry.Endpoint() + ": connect: connection refused")),
        Fails(Eq(connect(tls) + "routerosapi: connect to " + tls.entry.Endpoint() + ": dial tcp " +
                 tls.entry.Endpoint() + ": connect: connection refused")),
        Fails(Eq(connect(plain) + "routerosapi: connect to " + plain.entry.Endpoint() +
                 ": socks5: proxy " + proxyAt + " could not connect to " + plain.entry.Endpoint() +
                 ": connection refused"))}},
      // The reset meets the client wherever it has got to: the connect, the
      // handshake or the login. The proxy ends the stream it relays, with a
      // reset of its own when the login is still unread.
      {"reset at accept",
       Fault([](Faults& f) { f.ResetOnAccept = true; }),
       {Fails(AllOf(StartsWith(connect(plain) + "routerosapi: "),
                    EndsWith(": connection reset by peer"))),
        Fails(AllOf(StartsWith(connect(tls) + "routerosapi: "),
                    EndsWith(": connection reset by peer"))),
        Fails(AnyOf(Eq(connect(plain) + login + "unexpected EOF"),
                    Eq(connect(plain) + login + "connection reset by peer"),
                    Eq(connect(plain) + login + "read: connection reset by peer")))}},
      {"hang before login",
       Fault([](Faults& f) { f.Hang = true; }),
       {Fails(Eq(connect(plain) + login + deadline)), Fails(Eq(handshake(tls) + deadline)),
        Fails(Eq(connect(plain) + login + deadline))}},
      {"hang after login", Fault([&](Faults& f) { f.HangOn = resource; }),
       api([&](const Target& t) { return read("system resource", t, resource) + deadline; })},
      {"slow replies beyond the deadline",
       Fault([](Faults& f) { f.ReplyDelay = kTimeout + 500ms; }),
       api([&](const Target& t) { return connect(t) + login + deadline; })},
      {"drop mid-word", Fault([&](Faults& f) { f.DropOn = identity; }), api([&](const Target& t) {
         return read("system identity", t, identity) + "unexpected EOF";
       })},
      {"drop between words", Fault([&](Faults& f) { f.DropBetweenWordsOn = resource; }),
       api([&](const Target& t) {
         return read("system resource", t, resource) + "unexpected EOF";
       })},
      // The garbage's first length prefix announces about 2 MB.
      {"garbage bytes", Fault([](Faults& f) { f.GarbageOn = "/login"; }),
       api([&](const Target& t) { return connect(t) + sentenceCap; })},
      // Far past the sentence cap: refused at once, not waited out.
      {"256 MiB length prefix", Fault([&](Faults& f) { f.HugeLengthOn = routerboard; }),
       api([&](const Target& t) {
         return "mikrotik: read routerboard information of " + t.entry.Name + ": " + sentenceCap;
       })},
      {"endless word", Fault([](Faults& f) { f.EndlessWordOn = "/login"; }),
       api([&](const Target& t) { return connect(t) + sentenceCap; }), nullptr, true},
      {"endless sentence", Fault([](Faults& f) { f.EndlessSentenceOn = "/login"; }),
       api([&](const Target& t) { return connect(t) + sentenceCap; }), nullptr, true},
      {"endless sentences", Fault([&](Faults& f) { f.EndlessSentencesOn = resource; }),
       api([&](const Target& t) {
         return "mikrotik: read system resource of " + t.entry.Name + ": " + replyCap;
       }),
       nullptr, true},
      {"!fatal, bare", Fault([](Faults& f) { f.FatalOn = "/login"; }), api([&](const Target& t) {
         return connect(t) + "routerosapi: device closed the connection: !fatal simulated failure";
       })},
      {"!fatal with =message=", Fault([&](Faults& f) {
         f.Scripts[identity] = {{{"!fatal", "=message=too many sessions"}}, "", true};
       }),
       api([&](const Target& t) {
         return "mikrotik: read system identity of " + t.entry.Name +
                ": routerosapi: device closed the connection: too many sessions";
       })},
      {"!trap on /login", Fault([](Faults& f) {
         f.Traps["/login"] = {"", "invalid user name or password (6)"};
       }),
       api([&](const Target& t) {
         return connect(t) +
                "routerosapi: device returned an error: invalid user name or password (6)";
       })},
      {"!trap on " + resource, Fault([&](Faults& f) {
         f.Traps[resource] = {"1", "no resources today"};
       }),
       api([&](const Target& t) {
         return trapped("system resource", t, "no resources today (category 1)");
       })},
      {"!trap on " + identity, Fault([&](Faults& f) {
         f.Traps[identity] = {"", "identity unavailable"};
       }),
       api([&](const Target& t) { return trapped("system identity", t, "identity unavailable"); })},
      // A router without routerboard refuses the menu: still a good check.
      {"!trap on " + routerboard,
       Fault([&](Faults& f) {
         f.Traps[routerboard] = {"0", "no such command or directory (routerboard)"};
       }),
       {OnlineWithoutModel(), OnlineWithoutModel(), OnlineWithoutModel()}},
      {"two !trap in one answer", Fault([&](Faults& f) {
         f.Scripts[resource] = {
             {{"!trap", "=category=0", "=message=no such command or directory (resource)"},
              {"!trap", "=message=no such command prefix"},
              {"!done"}}};
       }),
       api([&](const Target& t) {
         return trapped("system resource", t,
                        "no such command or directory (resource) (category 0)");
       })},
      {"!empty before !done",
       Fault([](Faults& f) { f.EmptyBeforeDone = true; }),
       {Online(), Online(), Online()}},
      {"challenge not hexadecimal", Fault([](Faults& f) {
         f.Scripts["/login"] = {{{"!done", "=ret=zz0123456789abcdef0123456789abcd"}}};
       }),
       api([&](const Target& t) {
         return connect(t) +
                "routerosapi: login as \"admin\": the router sent a malformed challenge";
       })},
      {"TLS handshake failure",
       Fault([](Faults& f) { f.FailHandshake = true; }),
       {tlsOnly, Fails(Eq(handshake(tls) + "tls: sslv3 alert handshake failure")),
        Fails(Eq(handshake(tls) + "tls: sslv3 alert handshake failure"))},
       &tls},
      {"certificate for another name",
       {},
       {tlsOnly,
        Fails(Eq(handshake(otherName) + "tls: failed to verify certificate: IP address mismatch")),
        Fails(Eq(handshake(otherName) + "tls: failed to verify certificate: IP address mismatch"))},
       &otherName},
      {"anonymous-DH router, verification on",
       {},
       {tlsOnly, Fails(Eq(handshake(anon) + "tls: sslv3 alert handshake failure")),
        Fails(Eq(handshake(anon) + "tls: sslv3 alert handshake failure"))},
       &anon},
  };

  LogRecorder log;
  // The program's I/O threads and TLS contexts are made on first use and
  // live on: one clean round per transport before any count is taken.
  config::Router anonSkipping = anon.entry;
  anonSkipping.InsecureSkipVerify = true;  // the anonymous kind's working setting
  for (const config::Router& r : {plain.entry, tls.entry, anonSkipping}) {
    for (const net::DialFunc& dial : {net::DialFunc(), socks5}) {
      auto warm = RunRound(r, dial);
      ASSERT_TRUE(warm.status.Online) << r.Name << ": " << warm.status.Error;
    }
  }
  (void)log.Take();
  std::vector<routersim::SimRouter*> routers = {plain.sim, tls.sim, anon.sim, otherName.sim};
  for (const Target& h : healthy) routers.push_back(h.sim);
  auto allClosed = [&] {
    return std::all_of(routers.begin(), routers.end(),
                       [](routersim::SimRouter* r) { return r->GetStats().Open == 0; });
  };

  // What each cell took and said, printed as a table at the end.
  struct Seen {
    std::array<std::string, kColumns> took;
    std::string text;
    std::array<long, kColumns> peakKiB{-1, -1, -1};  // a flood's peak growth
  };
  std::vector<Seen> seen(rows.size());

  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    for (int column = 0; column < kColumns; ++column) {
      const Want& want = row.want[column];
      SCOPED_TRACE(row.fault + " / " + kColumnNames[column]);
      if (want.kind == Want::kLeftOut) {
        ASSERT_FALSE(want.why.empty());
        seen[r].took[column] = "-";
        continue;
      }
      const Target& t = column == kPlain     ? plain
                        : row.tls != nullptr ? *row.tls
                        : column == kTLS     ? tls
                                             : plain;
      const net::DialFunc dial = column == kSocks5 ? socks5 : nullptr;
      const base::Error set = t.sim->SetFaults(row.faults);
      ASSERT_FALSE(set) << set.Text();
      struct clearFaults {
        routersim::SimRouter* r;
        ~clearFaults() { EXPECT_FALSE(r->SetFaults({})); }
      } clear{t.sim};
      ASSERT_TRUE(Within(20s, allClosed)) << "a router still has a connection";
      const Usage before = Now();

      std::vector<config::Router> checked = {t.entry};
      if (row.flood) {
        for (const Target& h : healthy) checked.push_back(h.entry);
      }
      const bool peak = row.flood && ResetPeak();
      const long rssBefore = peak ? StatusKiB("VmRSS") : -1;
      const Round round = RunRound(checked, dial);
      if (peak) seen[r].peakKiB[column] = StatusKiB("VmHWM") - rssBefore;
      const monitor::Status& st = round.status;
      const rows::Row shown = rows::RowFromStatus(st);

      if (want.kind == Want::kOnline) {
        EXPECT_TRUE(st.Online) << st.Error;
        EXPECT_EQ(st.Error, "");
        EXPECT_EQ(st.Info.Identity, t.sim->Def().Identity);
        EXPECT_EQ(st.Info.Model, want.model ? t.sim->Def().Model : "");
      } else {
        EXPECT_FALSE(st.Online);
        EXPECT_THAT(st.Error, want.text);
        EXPECT_EQ(shown.Error, st.Error);
      }
      if (row.flood) {
        // The cap is asked for by its kind, not only by its text.
        const auto* cap = st.Err.As<routerosapi::ReplyTooLarge>();
        ASSERT_NE(cap, nullptr) << st.Error;
        EXPECT_THAT(st.Error, EndsWith(tooLarge(cap->Limit)));
        // The routers beside the flood kept their deadline and came back.
        ASSERT_EQ(round.others.size(), healthy.size());
        for (const monitor::Status& other : round.others) {
          EXPECT_TRUE(other.Online) << other.Router.Name << ": " << other.Error;
          EXPECT_LE(other.Latency, kTimeout) << other.Router.Name;
        }
        if (!kSanitized && seen[r].peakKiB[column] >= 0) {
          EXPECT_LE(seen[r].peakKiB[column], kMaxPeakGrowthKiB) << "KiB of peak growth";
        }
      }
      EXPECT_LE(st.Latency, kTimeout + kLate);
      EXPECT_LE(round.took, kTimeout + kLate);
      seen[r].took[column] =
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(round.took).count()) +
          " ms";
      if (column == kTLS) seen[r].text = st.Online ? "online" : st.Error;
      const std::vector<std::string> lines = log.Take();
      for (const std::string& secret : {kPassword, kProxyPassword}) {
        EXPECT_THAT(st.Error, Not(HasSubstr(secret)));
        EXPECT_THAT(shown.Detail, Not(HasSubstr(secret)));
        for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(secret)));
      }

      EXPECT_THAT(lines,
                  Contains("monitor: checking " + std::to_string(checked.size()) + " router(s)"))
          << "the log was not seen";

      // The router side ends once the client has gone; then every
      // descriptor and thread of the round is gone too.
      Usage after;
      Within(20s, [&] {
        after = Now();
        return allClosed() && after.fds <= before.fds && after.threads <= before.threads;
      });
      EXPECT_TRUE(allClosed()) << "a router still has a connection";
      EXPECT_LE(after.fds, before.fds) << "descriptors left open";
      EXPECT_LE(after.threads, before.threads) << "threads left running";
    }
  }

  std::printf("\nPeak memory growth of a flooded round (KiB; beside %zu healthy routers):\n",
              healthy.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].flood) continue;
    std::printf("%-37s %8ld %8ld %8ld\n", rows[r].fault.c_str(), seen[r].peakKiB[kPlain],
                seen[r].peakKiB[kTLS], seen[r].peakKiB[kSocks5]);
  }
  std::printf(
      "\nEach check's time to the end of its round (time-out %lld ms, %lld ms more allowed),"
      " and what the TLS router's check said:\n%-37s %8s %8s %8s  %s\n",
      static_cast<long long>(std::chrono::milliseconds(kTimeout).count()),
      static_cast<long long>(kLate.count()), "fault", kColumnNames[kPlain], kColumnNames[kTLS],
      kColumnNames[kSocks5], "TLS text");
  for (size_t r = 0; r < rows.size(); ++r) {
    std::printf("%-37s %8s %8s %8s  %s\n", rows[r].fault.c_str(), seen[r].took[kPlain].c_str(),
                seen[r].took[kTLS].c_str(), seen[r].took[kSocks5].c_str(), seen[r].text.c_str());
  }
}

}  // namespace
}  // namespace korbo
