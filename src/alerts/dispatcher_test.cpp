// Delivery to real webhook receivers on loopback (testdata/http_receiver.py):
// both formats, retries after a hang and after errors, the queue's bound,
// the test alert, certificate checks and a prompt stop.
#include "alerts/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alerts/receivers_test_util.h"
#include "tests/support/loopback_server.h"

namespace korbo::alerts {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Json;
using ::testing::Not;
using testing::Receiver;
using testing::Reports;
using testing::TestOptions;
using ::testing::UnorderedElementsAre;

// The receivers' paths carry a token, as ntfy topics and Slack hooks do: it
// must never reach a log line or an outcome.
constexpr const char* kToken = "s3cret-token";

// Only the title varies, so a test can tell deliveries apart by it. The fixed time is
// 2026-12-18T01:05:26Z, the value the JSON body is checked against.
Alert alert(std::string title) {
  return Alert{.Title = std::move(title),
               .Text = "Branch 4 and Branch-001 do not answer.",
               .Routers = {"Branch 4", "Branch-001"},
               .Kind = "down",
               .Time = std::chrono::system_clock::time_point(std::chrono::seconds(1797555926))};
}

config::Alerts hooks(std::vector<config::Webhook> webhooks) {
  config::Alerts a;
  a.Webhooks = std::move(webhooks);
  return a;
}

// The token sits in the query string, so a message that quoted the whole URL would show it and
// expectNoToken would fail.
std::string hookPath() { return std::string("/korbo?token=") + kToken; }

// Looks at what has been reported up to the call, so call it after waiting for the outcomes a test
// expects. The title is left out because it comes from the alert, not from the URL.
void expectNoToken(Reports& reports) {
  for (const std::string& line : reports.Lines()) EXPECT_THAT(line, Not(HasSubstr(kToken)));
  for (const Outcome& o : reports.Outcomes()) {
    EXPECT_THAT(o.Channel + o.Answer, Not(HasSubstr(kToken)));
  }
}

TEST(Dispatcher, DeliversBothFormats) {
  auto receiver = Receiver::Start("http_receiver.py", {"200"});
  ASSERT_TRUE(receiver);
  Reports reports;
  Dispatcher d(TestOptions(reports, 10s));
  // The first hook names no format and is expected to get JSON. The second writes its scheme in
  // capitals, which URLs allow, and must be delivered just the same.
  d.SetChannels(
      hooks({{.URL = receiver->url("http", hookPath())},
             {.URL = receiver->url("HTTP", "/text"), .Format = config::WebhookFormat::kText}}));
  d.Send(alert("2 routers went offline"));

  const std::string host = "127.0.0.1:" + std::to_string(receiver->port());
  // The two channels may finish in either order, so the matcher ignores it. The channel name stops
  // at host and port; path and query would give the token away.
  EXPECT_THAT(reports.WaitForOutcomes(2),
              UnorderedElementsAre(Outcome{"webhook 1 (" + host + ")", "2 routers went offline",
                                           true, 1, "HTTP/1.1 200 OK"},
                                   Outcome{"webhook 2 (" + host + ")", "2 routers went offline",
                                           true, 1, "HTTP/1.1 200 OK"}));
  auto records = receiver->Records();
  // An assertion, not an expectation: the lines below index both records.
  ASSERT_EQ(records.size(), 2u);
  // The requests may arrive in either order too. After the swap, records[0] is the JSON hook and
  // records[1] the text one.
  if (records[0]["path"] != hookPath()) std::swap(records[0], records[1]);
  EXPECT_EQ(records[0]["path"], hookPath());
  EXPECT_EQ(records[0]["headers"]["Content-Type"], "application/json");
  // Parsed before comparing, so key order and spacing don't count here; the Message tests compare
  // the exact bytes.
  EXPECT_EQ(Json::parse(records[0]["body"].get<std::string>()),
            Json::parse(R"({"title": "2 routers went offline",
                            "text": "Branch 4 and Branch-001 do not answer.",
                            "routers": ["Branch 4", "Branch-001"], "kind": "down",
                            "time": "2026-12-18T01:05:26Z"})"));
  EXPECT_EQ(records[1]["path"], "/text");
  EXPECT_EQ(records[1]["headers"]["Content-Type"], "text/plain; charset=utf-8");
  // The text format repeats the title in a header of its own, besides the first line of the body.
  EXPECT_EQ(records[1]["headers"]["Title"], "2 routers went offline");
  EXPECT_EQ(records[1]["body"], "2 routers went offline\n\nBranch 4 and Branch-001 do not answer.");
  // A substring, so that the test doesn't depend on what follows the slash.
  EXPECT_THAT(records[1]["headers"]["User-Agent"].get<std::string>(), HasSubstr("Korbo/"));
  EXPECT_EQ(reports.Lines(), std::vector<std::string>{}) << "nothing to log when all went well";
}

// A receiver that hangs, fails, or never recovers: the answers it gives to
// successive requests, and what the delivery comes to.
TEST(Dispatcher, RetriesWithBackOffUntilDeliveredOnce) {
  // One row is one alert to one webhook. `plan` lists the answers to successive requests, and its
  // last entry repeats: "500" alone answers three attempts with 500.
  struct Case {
    const char* plan;
    bool ok;
    int attempts;
    const char* answer;
    std::vector<std::string> lines;  // after "alerts: webhook 1 (<host>): "
  };
  // The waits double from 20 ms to 40 ms and three attempts are the limit. A hang and the 5xx
  // answers are tried again, while 404 ends the delivery at once, so its only log line is the
  // final one. A delivery that succeeds late logs its failures but no closing line.
  const Case cases[] = {
      {"hang,200",
       true,
       2,
       "HTTP/1.1 200 OK",
       {"attempt 1 of 3 failed: no answer within 2 s; trying again in 20 ms"}},
      {"500,503,200",
       true,
       3,
       "HTTP/1.1 200 OK",
       {"attempt 1 of 3 failed: HTTP/1.1 500 Internal Server Error; trying again in 20 ms",
        "attempt 2 of 3 failed: HTTP/1.1 503 Service Unavailable; trying again in 40 ms"}},
      {"500",
       false,
       3,
       "HTTP/1.1 500 Internal Server Error",
       {"attempt 1 of 3 failed: HTTP/1.1 500 Internal Server Error; trying again in 20 ms",
        "attempt 2 of 3 failed: HTTP/1.1 500 Internal Server Error; trying again in 40 ms",
        "\"Router down\" not delivered after 3 attempts: HTTP/1.1 500 Internal Server Error"}},
      // A client error does not go away by asking again.
      {"404",
       false,
       1,
       "HTTP/1.1 404 Not Found",
       {"\"Router down\" not delivered after 1 attempt: HTTP/1.1 404 Not Found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    // A new receiver for each row starts the plan from its first answer and keeps the record count
    // to this row's requests.
    auto receiver = Receiver::Start("http_receiver.py", {c.plan});
    ASSERT_TRUE(receiver);
    Reports reports;
    // The hanging row has to sit this time-out out, and its expected log line quotes it as "no
    // answer within 2 s".
    Dispatcher d(TestOptions(reports, 2s));
    d.SetChannels(hooks({{.URL = receiver->url("http", hookPath())}}));
    d.Send(alert("Router down"));

    const std::string channel = "webhook 1 (127.0.0.1:" + std::to_string(receiver->port()) + ")";
    // However many attempts it takes, a delivery reports one outcome, at its end. The failures in
    // between show up in the log lines alone.
    EXPECT_THAT(reports.WaitForOutcomes(1),
                ElementsAre(Outcome{channel, "Router down", c.ok, c.attempts, c.answer}));
    std::vector<std::string> lines;
    for (const std::string& l : c.lines) lines.push_back("alerts: " + channel + ": " + l);
    EXPECT_EQ(reports.Lines(), lines);
    const auto records = receiver->Records();
    // A request that hangs is recorded as well, so "hang,200" leaves two records for two attempts.
    EXPECT_EQ(records.size(), static_cast<size_t>(c.attempts));
    // Counts the requests that were answered with 200. A second one would mean that the alert was
    // sent again after it had been accepted.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const Json& r) { return r["answer"] == "200"; }),
              c.ok ? 1 : 0)
        << "delivered exactly once";
    expectNoToken(reports);
  }
}

// With room for two, B and C fill the queue while A is being tried, and D pushes out B, the one
// that has waited longest. A itself is no longer waiting, so it isn't a candidate.
TEST(Dispatcher, AFullQueueDropsTheOldestWaitingDelivery) {
  // Only the first request hangs. A's second attempt and the deliveries after it get the repeated
  // 200.
  auto receiver = Receiver::Start("http_receiver.py", {"hang,200"});
  ASSERT_TRUE(receiver);
  Reports reports;
  // The 2 s of A's hanging attempt are the window in which B, C and D have to be queued.
  Dispatcher::Options options = TestOptions(reports, 2s);
  options.QueueLimit = 2;
  Dispatcher d(options);
  d.SetChannels(hooks({{.URL = receiver->url("http", hookPath())}}));
  d.Send(alert("A"));
  // A is being tried (and hangs): B, C and D wait, one more than fit.
  ASSERT_TRUE(receiver->WaitForRecords(1));
  d.Send(alert("B"));
  d.Send(alert("C"));
  d.Send(alert("D"));

  const std::string channel = "webhook 1 (127.0.0.1:" + std::to_string(receiver->port()) + ")";
  // The dropped alert is reported as well, with zero attempts because no request was made for it.
  // Its outcome may come before A's, so the order is left open.
  EXPECT_THAT(
      reports.WaitForOutcomes(4),
      UnorderedElementsAre(Outcome{channel, "A", true, 2, "HTTP/1.1 200 OK"},
                           Outcome{channel, "B", false, 0, "dropped: too many alerts waiting"},
                           Outcome{channel, "C", true, 1, "HTTP/1.1 200 OK"},
                           Outcome{channel, "D", true, 1, "HTTP/1.1 200 OK"}));
  std::vector<std::string> titles;
  // The titles are read back from the JSON bodies the receiver got: A twice because of its retry,
  // B not at all.
  for (const Json& r : receiver->Records()) {
    titles.push_back(Json::parse(r["body"].get<std::string>())["title"]);
  }
  EXPECT_THAT(titles, UnorderedElementsAre("A", "A", "C", "D"));
  // Contains, because the log also holds the line about A's failed first attempt.
  EXPECT_THAT(reports.Lines(),
              ::testing::Contains("alerts: too many alerts waiting: dropped \"B\" for " + channel));
}

// SendTest takes the channels as an argument and SetChannels isn't called here, so settings can be
// tried without being put into use.
TEST(Dispatcher, TestAlertTriesEachChannelOnceAndGivesTheAnswers) {
  auto ok = Receiver::Start("http_receiver.py", {"200"});
  auto failing = Receiver::Start("http_receiver.py", {"500"});
  ASSERT_TRUE(ok && failing);
  Reports reports;
  Dispatcher d(TestOptions(reports, 10s));
  std::mutex mu;
  std::condition_variable cv;
  // Optional, so that "not called yet" differs from "called with an empty list".
  std::optional<std::vector<Outcome>> result;
  d.SendTest(hooks({{.URL = ok->url("http", "/ok"), .Format = config::WebhookFormat::kText},
                    {.URL = failing->url("http", hookPath())}}),
             [&](std::vector<Outcome> outcomes) {
               // The callback may run on another thread than the one that waits below, so the
               // result is written under the mutex.
               std::lock_guard lock(mu);
               result = std::move(outcomes);
               cv.notify_all();
             });
  std::unique_lock lock(mu);
  // The predicate covers a callback that came before the wait began as well as a spurious wake-up.
  ASSERT_TRUE(cv.wait_for(lock, testing::kGenerous, [&] { return result.has_value(); }));
  const std::string okHost = "127.0.0.1:" + std::to_string(ok->port());
  const std::string failingHost = "127.0.0.1:" + std::to_string(failing->port());
  // ElementsAre fixes the order: the answers come back in the order of the configuration,
  // whichever channel finished first.
  EXPECT_THAT(*result, ElementsAre(Outcome{"webhook 1 (" + okHost + ")", "Korbo test alert", true,
                                           1, "HTTP/1.1 200 OK"},
                                   Outcome{"webhook 2 (" + failingHost + ")", "Korbo test alert",
                                           false, 1, "HTTP/1.1 500 Internal Server Error"}));
  EXPECT_EQ(failing->Records().size(), 1u) << "a test is not retried";
  ASSERT_EQ(ok->Records().size(), 1u);
  EXPECT_THAT(ok->Records()[0]["body"].get<std::string>(),
              ::testing::StartsWith("Korbo test alert\n\n"));
  EXPECT_EQ(reports.Outcomes(), std::vector<Outcome>{}) << "tests are answered to their caller";
  expectNoToken(reports);
}

// Both rounds use the same receiver and differ in one setting, the CA file, so that setting alone
// decides whether the delivery succeeds.
TEST(Dispatcher, ChecksTheReceiversCertificate) {
  korbo::testing::TempDir dir;
  korbo::testing::TestCerts certs;
  ASSERT_TRUE(certs.Make(dir.path()));
  // Given a certificate and its key, the receiver speaks HTTPS.
  auto receiver = Receiver::Start("http_receiver.py", {"200", certs.certFile, certs.keyFile});
  ASSERT_TRUE(receiver);
  const std::string channel = "webhook 1 (127.0.0.1:" + std::to_string(receiver->port()) + ")";
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "the test CA is trusted" : "only the system's CAs are trusted");
    Reports reports;
    Dispatcher::Options options = TestOptions(reports, 10s);
    // In the second round CAFile keeps its default, and the test's own CA is unknown to the
    // system's store.
    if (trusted) options.Attempt.CAFile = certs.caFile;
    Dispatcher d(options);
    d.SetChannels(hooks({{.URL = receiver->url("https", hookPath())}}));
    d.Send(alert("Router down"));
    const auto outcomes = reports.WaitForOutcomes(1);
    // Asserted because outcomes[0] is read below.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Ok, trusted);
    EXPECT_EQ(outcomes[0].Attempts, 1) << "a certificate that fails will fail again";
    if (!trusted) {
      EXPECT_THAT(outcomes[0].Answer, HasSubstr("SSL certificate problem"));
    }
    expectNoToken(reports);
  }
  // One record for two rounds: the refused one ended in the TLS handshake, before the request with
  // its token in the path could go out.
  EXPECT_EQ(receiver->Records().size(), 1u) << "nothing was sent to an unverified receiver";
}

TEST(Dispatcher, StopCancelsAHangingAttemptAtOnce) {
  auto receiver = Receiver::Start("http_receiver.py", {"hang"});
  ASSERT_TRUE(receiver);
  Reports reports;
  // With a time-out of ten minutes, a quick return can't come from the attempt running out of
  // time; Stop has to cancel it.
  Dispatcher d(TestOptions(reports, 600s));
  d.SetChannels(hooks({{.URL = receiver->url("http", hookPath())}}));
  d.Send(alert("A"));
  // Makes sure that A's request is under way. Stop then meets one running delivery, A, and one
  // queued behind it, B.
  ASSERT_TRUE(receiver->WaitForRecords(1));
  d.Send(alert("B"));
  const auto start = std::chrono::steady_clock::now();
  d.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, korbo::testing::kPrompt);
  // Neither the cancelled A nor the waiting B may produce an outcome.
  EXPECT_EQ(reports.Outcomes(), std::vector<Outcome>{}) << "nothing is reported after Stop";
  d.Send(alert("C"));  // ignored, and does not block
  // A second Stop has to return as well, and so does the destructor that runs after it.
  d.Stop();
}

// Covers both ways to have no channel: Send before SetChannels was called, and SendTest with an
// empty configuration.
TEST(Dispatcher, SendWithoutChannelsSendsNothing) {
  Reports reports;
  Dispatcher d(TestOptions(reports, 10s));
  d.Send(alert("A"));
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::vector<Outcome>> result;
  // The callback has to come even when there is nothing to try, with an empty list; otherwise a
  // caller waiting for the answer would hang.
  d.SendTest(config::Alerts{}, [&](std::vector<Outcome> outcomes) {
    std::lock_guard lock(mu);
    result = std::move(outcomes);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, testing::kGenerous, [&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::vector<Outcome>{});
  EXPECT_EQ(reports.Outcomes(), std::vector<Outcome>{});
}

}  // namespace
}  // namespace korbo::alerts
