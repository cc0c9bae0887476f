/*
 * Runs the client against a scripted router on a loopback connection and compares returned rows,
 * exact error texts and the requests the router recorded. A test lists its steps, the first
 * normally answering the login that Dial performs, then dials and exchanges commands through
 * blocking wrappers around the coroutines. The router serves on a thread of its own, so its script
 * and records are shared under a mutex, and a test waits for the connection to end before it
 * relies on the close. Login, reply caps, cancellation, time-outs and tagged parallel commands are
 * covered this way.
 */
#include "routerosapi/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "base/mutex.h"
#include "net/io.h"
#include "routerosapi/client_internal.h"
#include "tests/support/loopback_server.h"

namespace korbo::routerosapi {
namespace {

using namespace std::chrono_literals;
using korbo::testing::LoopbackServer;
using korbo::testing::ServerStream;
using ::testing::ElementsAre;
using Clock = base::Clock;
using Words = std::vector<std::string>;

constexpr auto kSoon = 10s;  // generous: the machine is shared
const char kPassword[] = "S3cret-pw-XYZ";
// Sixteen bytes as 32 hex digits, in lower and upper case on purpose: decoding has to accept both.
const char kChallenge[] = "0123456789abcdef0123456789ABCDEF";

// What the fake router does for one request.
struct Step {
  // One entry is one sentence. An empty entry sends just the terminating zero byte, which is how a
  // test produces an empty sentence.
  std::vector<Words> replies;
  // kNext goes on to read another request and kClose ends the connection after the replies. kHang
  // keeps it open and silent until the client closes, so the client's own limits have to end the
  // wait.
  enum { kNext, kClose, kHang } after = kNext;
  std::string raw;  // bytes sent after the replies, as they stand
};

// A scripted router: answers the n-th request with the n-th step and records
// every request. Without steps left it closes the connection.
class FakeRouter {
 public:
  // Members are initialised in declaration order, so the script, mutex and records exist before
  // server_ starts and its handler can call serve.
  explicit FakeRouter(std::vector<Step> steps)
      : steps_(steps.begin(), steps.end()), server_([this](ServerStream& s) { serve(s); }) {}

  std::string Address() const { return server_.Address(); }
  std::vector<Words> Requests() {
    base::MutexLock lock(mu_);
    return requests_;
  }
  // Waits until the connection is over (the client closed it, or the
  // script did).
  bool WaitClosed() {
    // A fixed end point, so that wake-ups without a close don't prolong the wait. The loop ends
    // when the flag is set or WaitUntil gives up, and the flag tells the caller which it was.
    const auto until = std::chrono::steady_clock::now() + kSoon;
    base::MutexLock lock(mu_);
    while (!sawEOF_ && cv_.WaitUntil(mu_, until)) {
    }
    return sawEOF_;
  }

 private:
  void serve(ServerStream& s) {
    // The flag is set after converse returns by whichever path, so it covers a client that hung
    // up, a kClose step and an exhausted script alike. It is never reset, so it can't tell a
    // second connection from the first.
    converse(s);
    base::MutexLock lock(mu_);
    sawEOF_ = true;
    cv_.NotifyAll();
  }

  void converse(ServerStream& s) {
    BufferedReader reader([&s](char* buf, size_t len) -> base::Result<size_t> {
      size_t n = s.ReadSome(buf, len);
      // ReadSome reports the end of the stream as zero bytes, which the reader has to see as an
      // error. ReadSentence then fails and the serving loop ends.
      if (n == 0) return base::kEOF;
      return n;
    });
    for (;;) {
      auto req = ReadSentence(reader);
      if (req.err) break;
      Step step;
      {
        base::MutexLock lock(mu_);
        // Recorded before the script is consulted, so a request that finds no step left still
        // appears in Requests().
        requests_.push_back(req.value.Words());
        if (steps_.empty()) break;
        // Copied out under the lock and used after its release, so a blocking write or a hang
        // doesn't stop the test's thread from calling Requests() or WaitClosed().
        step = steps_.front();
        steps_.pop_front();
      }
      std::string out;
      for (const auto& r : step.replies) {
        for (const auto& w : r) (void)writeWord(out, w);
        // A zero-length word ends a sentence. {"!done"} therefore goes out as a length byte of 5,
        // the five characters and a zero byte.
        out.push_back('\0');
      }
      out += step.raw;
      if (!s.WriteAll(out) || step.after == Step::kClose) return;
      if (step.after == Step::kHang) {
        char buf[256];
        // Whatever the client still sends is dropped unrecorded. The read returns zero once the
        // client closes, which lets serve set the flag.
        while (s.ReadSome(buf, sizeof buf) > 0) {
        }
        return;
      }
    }
  }

  base::Mutex mu_;
  base::CondVar cv_;
  std::deque<Step> steps_ GUARDED_BY(mu_);
  std::vector<Words> requests_ GUARDED_BY(mu_);
  bool sawEOF_ GUARDED_BY(mu_) = false;
  LoopbackServer server_;  // last: stopped first
};

// Accepts the plain login. Scripts that test a later exchange start with it, because Dial uses up
// the first step.
const Step kLoginOK{{{"!done"}}};

// Leaves Timeout at its default; tests that must see a time-out quickly lower it themselves.
DialOptions Options(const std::string& address) {
  DialOptions o;
  o.Address = address;
  o.Username = "admin";
  o.Password = kPassword;
  return o;
}

// The client's coroutines, awaited from the test's thread.
base::Result<std::unique_ptr<Client>> DialNow(base::Token token, DialOptions o) {
  return net::RunSync(Dial(std::move(token), std::move(o)));
}
base::Result<std::vector<Sentence>> Exchange(Client& c, base::Token token, std::string command,
                                             std::vector<std::string> attributes = {}) {
  return net::RunSync(c.Run(std::move(token), std::move(command), std::move(attributes)));
}
// A dial function's answer, as its task.
net::Task<base::Result<net::StreamPtr>> Answer(base::Error err) { co_return err; }

// A failed dial is recorded but can't end the test from a function that returns a value, so
// callers follow up with ASSERT_TRUE on the pointer.
std::unique_ptr<Client> MustDial(const DialOptions& o) {
  auto c = DialNow(base::Token(), o);
  EXPECT_FALSE(c.err) << c.err.Text();
  return std::move(c.value);
}

// Reply words match in either case, and neither "!empty" nor an empty sentence adds a row, so five
// sentences give two rows. The rows keep the spelling the router used, as "!RE" shows.
TEST(ClientTest, CollectsRowsUntilDone) {
  FakeRouter router({kLoginOK,
                     {{{"!re", "=a=1"}, {"!RE", "=a=2"}, {"!empty"}, {}, {"!Done"}}},
                     {{{"!done"}}}});
  auto client = MustDial(Options(router.Address()));
  ASSERT_TRUE(client);
  auto rows = Exchange(*client, base::Token(), "/interface/print", {"name=ether1", "?type=ether", "=x=y"});
  ASSERT_FALSE(rows.err) << rows.err.Text();
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[0].String(), "!re =a=1");
  EXPECT_EQ(rows.value[1].String(), "!RE =a=2");

  rows = Exchange(*client, base::Token(), "/system/identity/print");
  EXPECT_FALSE(rows.err);
  EXPECT_TRUE(rows.value.empty());

  EXPECT_THAT(router.Requests(),
              ElementsAre(Words{"/login", "=name=admin", std::string("=password=") + kPassword},
                          Words{"/interface/print", "=name=ether1", "?type=ether", "=x=y"},
                          Words{"/system/identity/print"}));
  EXPECT_FALSE(client->Close());
  // Closing twice must not report an error.
  EXPECT_FALSE(client->Close());
  EXPECT_TRUE(router.WaitClosed());
  EXPECT_EQ(Exchange(*client, base::Token(), "/x").err, kClientClosed);
}

TEST(ClientTest, BuildCommand) {
  // A command without attributes stays a single word. In the next case the empty attribute becomes
  // "=", since it starts with neither marker, while a lone "?" is left as it is.
  EXPECT_EQ(buildCommand("/c", {}), Words{"/c"});
  EXPECT_EQ(buildCommand("/c", {"a=b", "=c=d", "?e=f", "", "?"}),
            (Words{"/c", "=a=b", "=c=d", "?e=f", "=", "?"}));
}

// The first trap decides the error and the second is read but ignored, and rows that came before
// it are dropped. The text takes the message, adds the category if there is one, and falls back to
// the whole sentence when there is no message.
TEST(ClientTest, TrapForms) {
  struct Case {
    Words trap;
    std::string text;
  };
  const Case cases[] = {
      {{"!trap", "=category=0", "=message=no such item"},
       "routerosapi: device returned an error: no such item (category 0)"},
      {{"!trap", "=message=no such command prefix"},
       "routerosapi: device returned an error: no such command prefix"},
      {{"!trap", "=category=1"}, "routerosapi: device returned an error: !trap =category=1"},
  };
  for (const auto& c : cases) {
    FakeRouter router({kLoginOK, {{{"!re", "=a=1"}, c.trap, {"!trap", "=message=second"}, {"!done"}}}});
    auto client = MustDial(Options(router.Address()));
    ASSERT_TRUE(client);
    auto rows = Exchange(*client, base::Token(), "/system/routerboard/print");
    EXPECT_EQ(rows.err.Text(), c.text);
    EXPECT_TRUE(rows.value.empty());
    const TrapError* trap = rows.err.As<TrapError>();
    ASSERT_NE(trap, nullptr);
    EXPECT_EQ(trap->Raw.Words(), c.trap);
    // The client stays open after a trap.
    EXPECT_EQ(Exchange(*client, base::Token(), "/next").err.Text(),
              "routerosapi: read reply for /next: unexpected EOF");
  }
}

// A trap already received outranks the broken stream and stays findable by type, with the cut
// added as a note. Without a trap the read error is returned; it names the command but not its
// arguments, and the row received so far is dropped.
TEST(ClientTest, StreamCutShort) {
  {
    FakeRouter router({kLoginOK, {{{"!trap", "=message=busy"}}, Step::kClose}});
    auto client = MustDial(Options(router.Address()));
    ASSERT_TRUE(client);
    auto rows = Exchange(*client, base::Token(), "/system/resource/print");
    EXPECT_EQ(rows.err.Text(),
              "routerosapi: device returned an error: busy (the reply was cut short: unexpected EOF)");
    EXPECT_NE(rows.err.As<TrapError>(), nullptr);
  }
  {
    FakeRouter router({kLoginOK, {{{"!re", "=a=1"}}, Step::kClose}});
    auto client = MustDial(Options(router.Address()));
    ASSERT_TRUE(client);
    auto rows = Exchange(*client, base::Token(), "/system/resource/print", {"=secret-arg=1"});
    EXPECT_EQ(rows.err.Text(), "routerosapi: read reply for /system/resource/print: unexpected EOF");
    EXPECT_TRUE(rows.err.Is(base::kUnexpectedEOF));
    EXPECT_TRUE(rows.value.empty());
  }
}

// A "!re" sentence of exactly `size` bytes on the wire (two words).
Words RowOfSize(size_t size) {
  Words row{"!re", ""};
  size_t n = size;
  for (;;) {
    row[1] = "=a=" + std::string(n, 'x');
    const size_t got = EncodeSentence(row).value.size();
    if (got == size) return row;
    n = n + size - got;  // the prefix's length settles within a step or two
  }
}

// What a whole sentence counts toward the reply's cap.
size_t Held(const Words& sentence) {
  return EncodeSentence(sentence).value.size() + sentence.size() * kHeldWordBytes +
         kHeldSentenceBytes;
}

TEST(ClientTest, RepliesAreCappedInBytes) {
  const Words done = {"!done"};
  // Five rows and "!done" that together hold exactly the reply's cap.
  std::vector<Words> full;
  // Works backwards from the cap: "!done" is taken off first, then four rows of 200000 wire bytes
  // with their charges, and the last row gets what remains.
  size_t rest = kMaxReplyBytes - Held(done);
  for (int i = 0; i < 4; ++i) {
    full.push_back(RowOfSize(200000));
    rest -= Held(full.back());
  }
  // Takes off the charges for two words and one sentence, leaving the wire size. The four rows use
  // over 800000 of 1048576 bytes, so less than 248576 remain. The check below matters because a
  // last row above 262144 would trip the sentence cap instead of the reply cap.
  const size_t lastRow = rest - 2 * kHeldWordBytes - kHeldSentenceBytes;
  ASSERT_LE(lastRow, kMaxSentenceBytes);
  // Copied before the last row is added, so both replies share the four rows and differ by one
  // byte in the fifth.
  std::vector<Words> over = full;
  full.push_back(RowOfSize(lastRow));
  over.push_back(RowOfSize(lastRow + 1));
  full.push_back(done);
  over.push_back(done);
  // Adds the finished reply up again, so a slip in the subtraction above fails here and not as a
  // puzzling client error.
  size_t held = 0;
  for (const Words& w : full) held += Held(w);
  ASSERT_EQ(held, kMaxReplyBytes);

  // A prefix that alone takes the sentence past its cap: nothing follows it,
  // so only a refusal at once beats the time-out.
  std::string pastCap = "\x03!re";
  // "!re" takes 4 bytes with its prefix and this word's prefix takes 3. The announced word of
  // 262137 bytes would bring the total to 262144, with the byte that ends the sentence still to
  // come.
  ASSERT_FALSE(writeWord(pastCap, std::string(kMaxSentenceBytes - 4 - 3, 'x')));
  pastCap.resize(4 + 3);  // the prefix without the word

  const std::string sentenceCap = "routerosapi: reply too large (more than 262144 bytes)";
  const std::string replyCap = "routerosapi: reply too large (more than 1048576 bytes)";
  struct Case {
    std::string name;
    Step reply;
    size_t rows;        // when it passes
    std::string error;  // "" when it passes
  };
  const Case cases[] = {
      {"sentence at the cap", {{RowOfSize(kMaxSentenceBytes), done}}, 1, ""},
      {"sentence one byte over", {{RowOfSize(kMaxSentenceBytes + 1), done}}, 0, sentenceCap},
      {"prefix past the cap", {{}, Step::kHang, pastCap}, 0, sentenceCap},
      {"prefix past the protocol",
       {{}, Step::kHang, "\x03!re\xff\xff\xff\xff\xff"},
       0,
       sentenceCap},
      {"reply at the cap", {full}, 5, ""},
      {"reply one byte over", {over}, 0, replyCap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The third step answers the follow-up command, which is reached only where the reply passes.
    // In the refused cases the client has closed the connection by then.
    FakeRouter router({kLoginOK, c.reply, {{done}}});
    auto client = MustDial(Options(router.Address()));
    ASSERT_TRUE(client);
    auto rows = Exchange(*client, base::Token(), "/system/resource/print");
    if (c.error.empty()) {
      ASSERT_FALSE(rows.err) << rows.err.Text();
      EXPECT_EQ(rows.value.size(), c.rows);
      EXPECT_FALSE(Exchange(*client, base::Token(), "/system/identity/print").err);
      continue;
    }
    EXPECT_EQ(rows.err.Text(), c.error);
    const auto* cap = rows.err.As<ReplyTooLarge>();
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->Limit, c.error == sentenceCap ? kMaxSentenceBytes : kMaxReplyBytes);
    EXPECT_TRUE(rows.value.empty());
    // The rest of the reply is never read: the connection is closed.
    EXPECT_TRUE(router.WaitClosed());
    EXPECT_EQ(Exchange(*client, base::Token(), "/system/identity/print").err, kClientClosed);
  }
}

// The login is bounded the same way, and its error stays the cap's.
TEST(LoginTest, ReplyPastTheCapFailsTheLogin) {
  std::string endless = "\x03!re";
  // Every filler word is two bytes on the wire, so 131072 of them after the 4 bytes of "!re" make
  // 262148, just past the sentence cap. No terminator is sent, so the refusal must come in
  // mid-sentence.
  for (size_t i = 0; i < kMaxSentenceBytes / 2; ++i) endless += "\x01x";
  FakeRouter router({{{}, Step::kHang, endless}});
  auto c = DialNow(base::Token(), Options(router.Address()));
  EXPECT_EQ(c.err.Text(), "routerosapi: reply too large (more than 262144 bytes)");
  ASSERT_NE(c.err.As<ReplyTooLarge>(), nullptr);
  EXPECT_FALSE(c.value);
  EXPECT_TRUE(router.WaitClosed());
}

// A fatal sentence outranks the trap before it, and the error must not be found as a TrapError.
// The router hangs after sending it, so WaitClosed succeeds only if the client itself closes the
// connection.
TEST(ClientTest, FatalClosesTheClient) {
  struct Case {
    Words fatal;
    std::string text;
  };
  const Case cases[] = {
      {{"!fatal", "session terminated on request"},
       "routerosapi: device closed the connection: !fatal session terminated on request"},
      {{"!FATAL", "=message=too many sessions"},
       "routerosapi: device closed the connection: too many sessions"},
  };
  for (const auto& c : cases) {
    FakeRouter router({kLoginOK, {{{"!trap", "=message=x"}, c.fatal}, Step::kHang}});
    auto client = MustDial(Options(router.Address()));
    ASSERT_TRUE(client);
    auto rows = Exchange(*client, base::Token(), "/quit");
    EXPECT_EQ(rows.err.Text(), c.text);
    EXPECT_NE(rows.err.As<fatalError>(), nullptr);
    EXPECT_EQ(rows.err.As<TrapError>(), nullptr);
    EXPECT_EQ(Exchange(*client, base::Token(), "/system/identity/print").err.Text(),
              "routerosapi: client is closed");
    EXPECT_TRUE(router.WaitClosed());
    // Closing a client that has already shut itself down is no error.
    EXPECT_FALSE(client->Close());
  }
}

TEST(ClientTest, CancellingTheTokenEndsAWaitingRun) {
  FakeRouter router({kLoginOK, {{}, Step::kHang}});
  auto client = MustDial(Options(router.Address()));
  ASSERT_TRUE(client);
  auto [token, cancel] = base::WithCancel(base::Token());
  // The init-capture copies the token, because before C++20 a lambda can't capture a structured
  // binding by name.
  auto result = std::async(std::launch::async, [&, t = token] {
    return Exchange(*client, t, "/system/resource/print").err;
  });
  // Still unfinished after 100 ms, so the cancellation below meets a Run that is waiting and not
  // one that failed early.
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
  const auto start = Clock::now();
  cancel();
  ASSERT_EQ(result.wait_for(kSoon), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, kSoon);
  base::Error err = result.get();
  EXPECT_EQ(err.Text(), "routerosapi: read reply for /system/resource/print: context canceled");
  EXPECT_TRUE(err.Is(base::kCanceled));
  // An ended token fails the next exchange at once, naming only the command.
  err = Exchange(*client, token, "/system/identity/print", {"=x=" + std::string(kPassword)}).err;
  EXPECT_TRUE(err.Is(base::kCanceled)) << err.Text();
  EXPECT_THAT(err.Text(), ::testing::StartsWith("routerosapi: send /system/identity/print: "));
}

// The wording tells which limit ended the wait: the client's own Timeout gives "i/o timeout", a
// token deadline gives "context deadline exceeded".
TEST(ClientTest, ExchangeIsBoundedByTheTimeoutAndTheTokenDeadline) {
  FakeRouter router({kLoginOK, {{}, Step::kHang}});
  DialOptions o = Options(router.Address());
  o.Timeout = 200ms;
  auto client = MustDial(o);
  ASSERT_TRUE(client);
  auto start = Clock::now();
  auto err = Exchange(*client, base::Token(), "/system/resource/print").err;
  EXPECT_EQ(err.Text(), "routerosapi: read reply for /system/resource/print: i/o timeout");
  // The lower bound rules out an exchange that failed at once with the same text.
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_LT(Clock::now() - start, kSoon);

  // A token deadline before T bounds the exchange and names itself.
  FakeRouter router2({kLoginOK, {{}, Step::kHang}});
  auto client2 = MustDial(Options(router2.Address()));
  ASSERT_TRUE(client2);
  auto [token, cancel] = base::WithTimeout(base::Token(), 300ms);
  start = Clock::now();
  err = Exchange(*client2, token, "/system/resource/print").err;
  cancel();
  EXPECT_EQ(err.Text(), "routerosapi: read reply for /system/resource/print: context deadline exceeded");
  EXPECT_LT(Clock::now() - start, kSoon);
}

// An address of blanks is refused before the dial function runs, which the counter proves. With a
// usable address the dial function's error is wrapped with the target, yet Is still finds the
// original.
TEST(ClientTest, DialErrors) {
  int dials = 0;
  DialOptions o = Options(" \t ");
  o.Dial = [&](base::Token, std::string, std::string) {
    ++dials;
    return Answer(base::Errorf("no"));
  };
  EXPECT_EQ(DialNow(base::Token(), o).err.Text(), "routerosapi: address is empty");
  EXPECT_EQ(dials, 0);

  o.Address = "192.0.2.1:8728";
  const base::Error refused = base::Error::New("proxy: refused");
  o.Dial = [&](base::Token, std::string network, std::string address) {
    EXPECT_EQ(network, "tcp");
    EXPECT_EQ(address, "192.0.2.1:8728");
    return Answer(refused);
  };
  auto c = DialNow(base::Token(), o);
  EXPECT_EQ(c.err.Text(), "routerosapi: connect to 192.0.2.1:8728: proxy: refused");
  EXPECT_TRUE(c.err.Is(refused));
  EXPECT_FALSE(c.value);
}

// The token passed in has no deadline, so the one the dial function sees must come from Timeout.
// The function returns an error at once and no connection is attempted.
TEST(ClientTest, TimeoutZeroOrNegativeMeansFiveSeconds) {
  for (auto t : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1)}) {
    DialOptions o = Options("192.0.2.1:8728");
    o.Timeout = t;
    std::optional<Clock::time_point> seen;
    const auto before = Clock::now();
    o.Dial = [&](base::Token tok, std::string, std::string) {
      seen = tok.Deadline();
      return Answer(base::Errorf("stop"));
    };
    (void)DialNow(base::Token(), o);
    ASSERT_TRUE(seen.has_value());
    // "before" is taken ahead of the dial, so the deadline lies at least 5 s after it. The upper
    // bound leaves 10 s for a slow machine.
    EXPECT_GE(*seen - before, 5s);
    EXPECT_LE(*seen - before, 5s + kSoon);
  }
}

TEST(ClientTest, RefusedConnection) {
  std::string address;
  {
    // Started just to obtain a port and destroyed at the end of the block, so nothing listens on
    // the address when the client dials it.
    LoopbackServer gone([](ServerStream&) {});
    address = gone.Address();
  }
  auto c = DialNow(base::Token(), Options(address));
  EXPECT_EQ(c.err.Text(), "routerosapi: connect to " + address + ": dial tcp " + address +
                              ": connect: connection refused");
}

TEST(LoginTest, LegacyResponse) {
  EXPECT_EQ(legacyResponse("secret", kChallenge).value, "0017af66343dc1f26eaae7aaa19f92e3bb");
  EXPECT_EQ(legacyResponse("", kChallenge).value, "00fcb4c16e4375c2590775f3dee281da6b");
  // "0" and "abc" have an odd number of digits, while "zz" and "0g" contain characters that are
  // not hexadecimal. An empty password, as above, is valid.
  for (const char* bad : {"0", "zz", "0g", "abc"}) EXPECT_TRUE(legacyResponse("pw", bad).err) << bad;
}

TEST(LoginTest, ChallengeOf) {
  // The first sentence is skipped for its empty ret and the second for not being "!done". "!DONE"
  // matches regardless of case and gives "bb", so "cc" is never considered.
  std::vector<Sentence> replies = {Sentence({"!done", "=ret="}), Sentence({"!re", "=ret=aa"}),
                                   Sentence({"!DONE", "=ret=bb"}), Sentence({"!done", "=ret=cc"})};
  EXPECT_EQ(challengeOf(replies), std::make_pair(std::string("bb"), true));
  EXPECT_EQ(challengeOf({Sentence({"!done"})}).second, false);
}

// In the case names, A is the first /login with name and password, and B a bare /login sent when A
// was trapped without a challenge. A challenge from either is answered with the response. If B
// brings none, the error is A's trap and not B's, as "B refused" shows with its differing message.
TEST(LoginTest, Methods) {
  const std::string response = legacyResponse(kPassword, kChallenge).value;
  const Words plain = {"/login", "=name=admin", std::string("=password=") + kPassword};
  const Words bare = {"/login"};
  const Words respond = {"/login", "=name=admin", "=response=" + response};
  const Words trap = {"!trap", "=message=invalid user name or password (6)"};
  const Words ret = {"!done", std::string("=ret=") + kChallenge};
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Words> requests;
    std::string err;  // "" for success
  };
  const Case cases[] = {
      {"plain accepted", {{{{"!done"}}}}, {plain}, ""},
      {"empty ret is no challenge", {{{{"!done", "=ret="}}}}, {plain}, ""},
      {"challenge in A", {{{ret}}, {{{"!done"}}}}, {plain, respond}, ""},
      {"trap and challenge in A", {{{trap, ret}}, {{{"!done"}}}}, {plain, respond}, ""},
      {"challenge in B", {{{trap, {"!done"}}}, {{ret}}, {{{"!done"}}}}, {plain, bare, respond}, ""},
      {"no challenge in B",
       {{{trap, {"!done"}}}, {{{"!done"}}}},
       {plain, bare},
       "routerosapi: device returned an error: invalid user name or password (6)"},
      {"B refused",
       {{{trap, {"!done"}}}, {{{"!trap", "=message=other"}, {"!done"}}}},
       {plain, bare},
       "routerosapi: device returned an error: invalid user name or password (6)"},
      {"A fatal", {{{{"!fatal", "=message=bye"}}}}, {plain},
       "routerosapi: device closed the connection: bye"},
      {"A cut short", {{{}, Step::kClose}}, {plain},
       "routerosapi: read reply for /login: unexpected EOF"},
      {"response refused",
       {{{trap, {"!done"}}}, {{ret}}, {{{"!trap", "=message=cannot log in"}, {"!done"}}}},
       {plain, bare, respond},
       "routerosapi: login as \"admin\": routerosapi: device returned an error: cannot log in"},
      {"malformed challenge", {{{{"!done", "=ret=not-hex!"}}}}, {plain},
       "routerosapi: login as \"admin\": the router sent a malformed challenge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRouter router(c.steps);
    auto client = DialNow(base::Token(), Options(router.Address()));
    if (c.err.empty()) {
      ASSERT_FALSE(client.err) << client.err.Text();
      ASSERT_TRUE(client.value);
      EXPECT_FALSE(client.value->Close());
    } else {
      EXPECT_EQ(client.err.Text(), c.err);
      EXPECT_FALSE(client.value);
      if (c.name == "no challenge in B" || c.name == "response refused") {
        EXPECT_NE(client.err.As<TrapError>(), nullptr);
      }
    }
    EXPECT_TRUE(router.WaitClosed());  // closed on success and on failure
    // Compared after WaitClosed, when the router has finished recording, so an extra request would
    // show up as well.
    EXPECT_EQ(router.Requests(), c.requests);
  }
}

// Every failure path with a recognisable password: no error text carries it,
// nor the challenge response derived from it.
TEST(LoginTest, NoErrorTextCarriesThePasswordOrResponse) {
  const std::string response = legacyResponse(kPassword, kChallenge).value;
  const Words ret = {"!done", std::string("=ret=") + kChallenge};
  const std::vector<std::vector<Step>> scripts = {
      {{{{"!trap", "=message=invalid"}, {"!done"}}}, {{{"!done"}}}},
      {{{ret}}, {{{"!trap"}, {"!done"}}}},
      {{{ret}}, {{{"!fatal"}}}},
      {{{ret}}, {{}, Step::kClose}},
      {{{{"!fatal"}}}},
      {{{{"!trap"}}, Step::kClose}},
      {{{}, Step::kClose}},
      {{{{"!done", "=ret=xyz"}}}},
      {kLoginOK, {{{"!trap"}, {"!done"}}}},
      {kLoginOK, {{{"!fatal"}}}},
      {kLoginOK, {{}, Step::kClose}},
  };
  // Gets one error per script: from the dial when the login fails, otherwise from the exchange
  // that follows it.
  std::vector<base::Error> errors;
  for (const auto& steps : scripts) {
    FakeRouter router(steps);
    DialOptions o = Options(router.Address());
    o.Timeout = 300ms;
    auto c = DialNow(base::Token(), o);
    if (c.err) {
      errors.push_back(c.err);
      continue;
    }
    // The password travels as an ordinary attribute here, so errors of commands after the login
    // are held to the same rule.
    errors.push_back(Exchange(*c.value, base::Token(), "/tool/fetch", {std::string("password=") + kPassword}).err);
  }
  // A TLS handshake failure and a time-out too.
  FakeRouter plainRouter({{{}, Step::kHang}});
  DialOptions o = Options(plainRouter.Address());
  o.Timeout = 300ms;
  errors.push_back(DialNow(base::Token(), o).err);
  o.UseTLS = true;
  errors.push_back(DialNow(base::Token(), o).err);
  for (const auto& e : errors) {
    // A script that unexpectedly succeeded would make the text checks below pass without testing
    // anything.
    ASSERT_TRUE(e);
    EXPECT_THAT(e.Text(), ::testing::Not(::testing::HasSubstr(kPassword)));
    EXPECT_THAT(e.Text(), ::testing::Not(::testing::HasSubstr(response)));
    // Follows the chain of causes down to the innermost error, since a caller may print a cause on
    // its own.
    for (base::Error c = e; c; c = c.Cause()) {
      EXPECT_THAT(c.Text(), ::testing::Not(::testing::HasSubstr(kPassword)));
    }
  }
}

}  // namespace
}  // namespace korbo::routerosapi

namespace korbo::routerosapi {
namespace {

using Results = std::vector<base::Result<std::vector<Sentence>>>;

// The results come back in the order of the commands, one for each, so an index identifies the
// command and its tag.
Results ExchangeEach(Client& c, std::vector<Client::Command> commands,
                     base::Token token = base::Token()) {
  return net::RunSync(c.RunEach(std::move(token), std::move(commands)));
}

std::vector<std::string> Strings(const std::vector<Sentence>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.String());
  return out;
}

// Command 0 gets "=b=1" and command 1 the trap, although their sentences alternate; tag 7 and the
// untagged row belong to neither. The "!done" for tag 1 is sent once the router has read the
// second request, so the client must keep reading after command 0 is complete.
TEST(ClientTest, RunEachSendsTaggedCommandsTogetherAndSortsTheirReplies) {
  // Both requests arrive in one write; the replies to them interleave, and
  // sentences of no command or an unknown one are passed over.
  FakeRouter router({kLoginOK,
                     {{{"!re", "=a=1", ".tag=1"},
                       {"!re", "=b=1", ".tag=0"},
                       {"!trap", "=category=0", "=message=no such command", ".tag=1"},
                       {"!empty", ".tag=0"},
                       {"!re", "=x=1", ".tag=7"},
                       {"!re", "=u=1"},
                       {"!done", ".tag=0"}}},
                     {{{"!done", ".tag=1"}}},
                     {{{"!re", "=name=r"}, {"!done"}}}});
  auto client = MustDial(Options(router.Address()));
  ASSERT_TRUE(client);
  auto got = ExchangeEach(*client, {{"/a", {".proplist=b"}}, {"/b", {}}});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_FALSE(got[0].err) << got[0].err.Text();
  EXPECT_THAT(Strings(got[0].value), ElementsAre("!re =b=1 .tag=0"));
  const auto* trap = got[1].err.As<TrapError>();
  ASSERT_NE(trap, nullptr) << got[1].err.Text();
  EXPECT_EQ(got[1].err.Text(),
            "routerosapi: device returned an error: no such command (category 0)");
  EXPECT_TRUE(got[1].value.empty());

  // The client is free and in step for the next exchange.
  auto rows = Exchange(*client, base::Token(), "/system/identity/print");
  ASSERT_FALSE(rows.err) << rows.err.Text();
  EXPECT_THAT(Strings(rows.value), ElementsAre("!re =name=r"));
  // The tag is the command's index and goes last, without a leading "=", whereas ".proplist=b"
  // gets one like other attributes.
  EXPECT_THAT(router.Requests(),
              ElementsAre(Words{"/login", "=name=admin", std::string("=password=") + kPassword},
                          Words{"/a", "=.proplist=b", ".tag=0"}, Words{"/b", ".tag=1"},
                          Words{"/system/identity/print"}));
  // No commands give no results.
  EXPECT_TRUE(ExchangeEach(*client, {}).empty());
}

// A command whose "!done" arrived keeps its rows, and the unfinished ones share the error that
// ended the exchange. That error names the first command of the batch, even in the result of /b.
TEST(ClientTest, RunEachKeepsWhatEndedBeforeTheExchangeWasCut) {
  const struct {
    const char* name;
    Step step;
    std::string firstText;  // empty: the first command succeeded
    std::string secondText;
    bool closed;  // the client is closed afterwards
  } cases[] = {
      {"time-out after the first",
       {{{"!re", "=a=1", ".tag=0"}, {"!done", ".tag=0"}}, Step::kHang},
       "",
       "routerosapi: read reply for /a: i/o timeout",
       false},
      {"connection closed",
       {{{"!re", "=a=1", ".tag=0"}}, Step::kClose},
       "routerosapi: read reply for /a: unexpected EOF",
       "routerosapi: read reply for /a: unexpected EOF",
       false},
      {"untagged fatal",
       {{{"!done", ".tag=1"}, {"!fatal", "too many sessions"}}, Step::kHang},
       "routerosapi: device closed the connection: !fatal too many sessions",
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRouter router({kLoginOK, c.step});
    DialOptions o = Options(router.Address());
    o.Timeout = 300ms;
    auto client = MustDial(o);
    ASSERT_TRUE(client);
    auto got = ExchangeEach(*client, {{"/a", {}}, {"/b", {}}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].err.Text(), c.firstText);
    EXPECT_EQ(got[1].err.Text(), c.secondText);
    if (c.firstText.empty()) {
      EXPECT_THAT(Strings(got[0].value), ElementsAre("!re =a=1 .tag=0"));
    }
    // Of the three endings, only the fatal sentence makes the client report itself closed. After a
    // time-out or a lost connection the next exchange may fail, but not with kClientClosed.
    EXPECT_EQ(Exchange(*client, base::Token(), "/c").err.Is(kClientClosed), c.closed);
  }
}

}  // namespace
}  // namespace korbo::routerosapi
