// Delivery by e-mail to a real SMTP server on loopback (Debian's aiosmtpd,
// testdata/smtp_receiver.py) that requires TLS, by STARTTLS or from the
// first byte, and a login.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "alerts/dispatcher.h"
#include "alerts/receivers_test_util.h"
#include "tests/support/loopback_server.h"

namespace korbo::alerts {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Json;
using ::testing::Not;
using testing::Receiver;
using testing::Reports;
using testing::TestOptions;

// The password the server accepts. It differs from the wrong one used below, so a leak check has
// to name the one it looks for.
constexpr const char* kPassword = "right-pa55";

// The certificates are made once and shared by the tests of this fixture, since making them runs
// openssl. Each test starts its own server and dispatcher.
class Mail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new korbo::testing::TempDir;
    certs_ = new korbo::testing::TestCerts;
    // The certificates are written into the directory made above, so that has to exist first.
    ASSERT_TRUE(certs_->Make(dir_->path())) << "openssl could not make the test certificates";
  }
  static void TearDownTestSuite() {
    // The reverse of the order of creation. Deleting a null pointer does nothing, so this also
    // holds if the setup stopped early.
    delete certs_;
    delete dir_;
  }

  // `mode` is "starttls" or "tls" and has to match the EmailSecurity given to mailTo. The last two
  // arguments are the login the server accepts.
  static std::unique_ptr<Receiver> startServer(const char* mode) {
    return Receiver::Start("smtp_receiver.py",
                           {mode, certs_->certFile, certs_->keyFile, "korbo", kPassword});
  }

  // The password is a parameter so that the failing login differs from the good one in nothing
  // else. Two recipients make the envelope list and the folded To header worth checking.
  static config::Alerts mailTo(const Receiver& server, config::EmailSecurity security,
                               std::string password) {
    config::Alerts a;
    a.Email = {.Server = "127.0.0.1",
               .Port = server.port(),
               .Security = security,
               .Username = "korbo",
               .Password = std::move(password),
               .From = "korbo@example.net",
               .To = {"noc@example.net", "ops@example.net"}};
    return a;
  }

  // The server's certificate is signed by the test's own CA, so without CAFile the TLS handshake
  // would fail before any login.
  static Dispatcher::Options options(Reports& reports) {
    Dispatcher::Options o = TestOptions(reports, 10s);
    o.Attempt.CAFile = certs_->caFile;
    return o;
  }

  // Pointers, because their lifetime is that of the suite: set in SetUpTestSuite and freed in
  // TearDownTestSuite.
  static inline korbo::testing::TempDir* dir_ = nullptr;
  static inline korbo::testing::TestCerts* certs_ = nullptr;
};

// The umlaut in title, text and router name forces an encoded Subject and a base64 body, so both
// encodings are decoded by a real mail parser.
const Alert kAlert{.Title = "Router down: Zürich",
                   .Text = "Zürich does not answer.",
                   .Routers = {"Zürich"},
                   .Kind = "down",
                   .Time = std::chrono::system_clock::time_point(std::chrono::seconds(1797555926))};

// Looks for the right password only; a test that logs in with another has to search for that one
// itself.
void expectNoPassword(Reports& reports) {
  for (const std::string& line : reports.Lines()) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
  for (const Outcome& o : reports.Outcomes()) EXPECT_THAT(o.Answer, Not(HasSubstr(kPassword)));
}

TEST_F(Mail, DeliversWithALoginOverSTARTTLSAndOverTLS) {
  // Pairs the way the server expects TLS with the matching client setting.
  const std::pair<const char*, config::EmailSecurity> cases[] = {
      {"starttls", config::EmailSecurity::kStartTLS},
      {"tls", config::EmailSecurity::kTLS},
  };
  for (const auto& [mode, security] : cases) {
    SCOPED_TRACE(mode);
    auto server = startServer(mode);
    ASSERT_TRUE(server);
    Reports reports;
    Dispatcher d(options(reports));
    d.SetChannels(mailTo(*server, security, kPassword));
    d.Send(kAlert);
    // On success the outcome carries the server's reply to the message itself, not just a flag.
    EXPECT_THAT(reports.WaitForOutcomes(1),
                ElementsAre(Outcome{"e-mail (127.0.0.1)", "Router down: Zürich", true, 1,
                                    "250 2.0.0 Ok: queued as 4711"}));

    const auto records = server->Records();
    ASSERT_EQ(records.size(), 1u);
    // "from", "to" and "login" come from the SMTP dialogue, "headers" from the message. Both are
    // checked, since a mail can be delivered by its envelope while its headers are wrong.
    const Json& m = records[0];
    EXPECT_EQ(m["from"], "korbo@example.net");
    EXPECT_EQ(m["to"], Json::parse(R"(["noc@example.net", "ops@example.net"])"));
    EXPECT_EQ(m["login"], "korbo");
    const Json& h = m["headers"];
    EXPECT_EQ(h["Subject"], "Router down: Zürich") << "the encoded-word, decoded by Python";
    EXPECT_EQ(h["From"], "korbo@example.net");
    // BuildMail puts the second address on a folded line. The parsed header has it on one line
    // again.
    EXPECT_EQ(h["To"], "noc@example.net, ops@example.net");
    EXPECT_EQ(h["Auto-Submitted"], "auto-generated");
    // Sixteen hex digits of randomness, the time in seconds, then the domain of the From address.
    EXPECT_THAT(h["Message-ID"].get<std::string>(),
                ::testing::MatchesRegex("<[0-9a-f]{16}\\.[0-9]+@example\\.net>"));
    EXPECT_TRUE(m["date_ok"]) << h["Date"];
    std::string body = m["body"];
    // Mail lines end in CRLF. Dropping the CRs lets the expected text be written with plain line
    // feeds.
    body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
    EXPECT_EQ(body, "Zürich does not answer.\n\nRouters: Zürich\nTime: 2026-12-18T01:05:26Z\n");

    // The test alert goes the same way and shows the server's answer.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::vector<Outcome>> result;
    // Runs on the dispatcher that has just delivered an alert, with the settings passed in again:
    // SendTest doesn't take them from SetChannels.
    d.SendTest(mailTo(*server, security, kPassword), [&](std::vector<Outcome> outcomes) {
      std::lock_guard lock(mu);
      result = std::move(outcomes);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    // An answer that arrived before this line is not missed, because the predicate is checked
    // first.
    ASSERT_TRUE(cv.wait_for(lock, testing::kGenerous, [&] { return result.has_value(); }));
    EXPECT_THAT(*result, ElementsAre(Outcome{"e-mail (127.0.0.1)", "Korbo test alert", true, 1,
                                             "250 2.0.0 Ok: queued as 4711"}));
    EXPECT_EQ(reports.Lines(), std::vector<std::string>{});
    expectNoPassword(reports);
  }
}

// A refused login is permanent: the same password would be refused again, so one attempt is made
// although the dispatcher may retry other failures.
TEST_F(Mail, AWrongPasswordGivesTheServersAnswerOnce) {
  auto server = startServer("starttls");
  ASSERT_TRUE(server);
  Reports reports;
  Dispatcher d(options(reports));
  d.SetChannels(mailTo(*server, config::EmailSecurity::kStartTLS, "wrong-pa55"));
  d.Send(kAlert);
  EXPECT_THAT(reports.WaitForOutcomes(1),
              ElementsAre(Outcome{"e-mail (127.0.0.1)", "Router down: Zürich", false, 1,
                                  "535 5.7.8 Authentication credentials invalid"}));
  // The whole log is this one line. With no second attempt there is no "trying again" line before
  // it.
  EXPECT_EQ(reports.Lines(),
            std::vector<std::string>{"alerts: e-mail (127.0.0.1): \"Router down: Zürich\" not "
                                     "delivered after 1 attempt: 535 5.7.8 Authentication "
                                     "credentials invalid"});
  // Needed besides expectNoPassword, which searches for the right password, while this dispatcher
  // was given the wrong one.
  for (const std::string& line : reports.Lines()) EXPECT_THAT(line, Not(HasSubstr("wrong-pa55")));
  expectNoPassword(reports);
  // The server refused the login, so no message reached it.
  EXPECT_EQ(server->Records().size(), 0u);
}

// Calls Transfer directly, without a dispatcher, queue or server. The answer is the refusal itself
// and not a connection error from port 1, so the settings are turned down before the password
// could travel in the open.
TEST(MailTransfer, NoLoginWithoutTLS) {
  Transfer t(Transfer::Options{});
  const Attempt a = t.Mail({.Server = "127.0.0.1",
                            .Port = 1,
                            .Security = config::EmailSecurity::kNone,
                            .Username = "korbo",
                            .Password = kPassword,
                            .From = "korbo@example.net",
                            .To = {"noc@example.net"}},
                           "Subject: x\r\n\r\nx\r\n");
  EXPECT_EQ(a.Answer, "a login is sent only over TLS");
  EXPECT_FALSE(a.Ok);
  // Asking again can't help: the settings stay the same until someone changes them.
  EXPECT_FALSE(a.Retry);
}

}  // namespace
}  // namespace korbo::alerts
