// The settings window's webhooks and e-mail over the real save path (the
// engine writing settings.json) and the real test of the channels (the
// engine's delivery worker posting to a webhook receiver on loopback).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "alerts/receivers_test_util.h"
#include "app/controller.h"
#include "base/mutex.h"
#include "tests/support/testing.h"
#include "ui/app.h"

namespace korbo::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An upper limit for the waits on the event loop; a wait ends as soon as its condition holds, so a
// passing run does not spend this time.
constexpr int kGenerousMs = 60000;

// Runs a real controller and its settings window over files in a temporary directory. A test finds
// the widgets by object name, types into them, moves the focus away to commit, and then compares
// the message label, settings.json and the controller's configuration.
class SettingsDelivery : public ::testing::Test {
 public:  // the helpers are used by the cases' table too
  void SetUp() override {
    korbo::testing::WriteFile(dir_.path() / "routers.json", "[]");
    // The window has no entry for metrics_listen, which lets a test check that a save keeps it.
    // Port 0 lets the system pick a free port, so runs side by side do not collide.
    korbo::testing::WriteFile(settingsPath(), R"({"refresh_interval_seconds": 3600,
                                                 "metrics_listen": "127.0.0.1:0"})");
  }
  void TearDown() override {
    // There is no controller when open() failed before making one.
    if (ctl_) ctl_->Shutdown();
  }

  std::string settingsPath() const { return (dir_.path() / "settings.json").string(); }

  // A controller over the files, its settings window open on the Alerts page.
  void open() {
    auto cfg = config::LoadFrom(dir_.str());
    ASSERT_TRUE(cfg.ok()) << cfg.err.Text();
    cfg_ = std::move(cfg.value);
    // Desktop notifications are dropped, and log lines are collected under mu_ so that a test can
    // search them for text that must not appear.
    Options opts{.notify = [](const std::string&, const std::string&) {},
                 .logf =
                     [this](std::string_view line) {
                       base::MutexLock lock(mu_);
                       log_.emplace_back(line);
                     },
                 .historyPath = ""};
    auto made = Controller::New(qApp, &cfg_, std::move(opts));
    ASSERT_TRUE(made.ok()) << made.err.Text();
    ctl_ = std::move(made.value);
    ctl_->ui()->ShowSettings();
    window_ = ctl_->ui()->SettingsWindow();
    // Entries are committed when the focus leaves them, and focus changes take effect only in an
    // active window, so no test may type before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    find<QTabWidget>("settingsPages")->setCurrentIndex(1);
  }

  template <class W>
  W* find(const char* name) {
    W* w = window_->findChild<W*>(name);
    // ASSERT_NE cannot be used in a function that returns a value; the failure text gives the
    // object name that was not found.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Types `text` over what `entry` holds, as a user does.
  void type(const char* name, const QString& text) {
    auto* e = find<QLineEdit>(name);
    e->setFocus();
    // The old text has to go first, because keyClicks inserts at the cursor. On an empty entry the
    // Delete key changes nothing.
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  // Adds a webhook row and types its address.
  QLineEdit* addWebhook(const QString& url) {
    QTest::mouseClick(find<QPushButton>("addWebhookButton"), Qt::LeftButton);
    // Takes the last entry found for the row just added; the focus check that follows would fail
    // if it were another row's.
    QLineEdit* e = window_->findChildren<QLineEdit*>("webhookURLEntry").constLast();
    EXPECT_EQ(window_->focusWidget(), e) << "a new row takes the focus";
    QTest::keyClicks(e, url);
    return e;
  }
  // Moves the focus out of the webhooks and e-mail, which commits them.
  void leaveTheGroup() { find<QWidget>("confirmChecksSpin")->setFocus(); }
  QString message() { return find<QLabel>("deliveryMessage")->text(); }
  std::vector<std::string> log() {
    base::MutexLock lock(mu_);
    return log_;
  }

  korbo::testing::TempDir dir_;
  config::Config cfg_;
  std::unique_ptr<Controller> ctl_;
  QWidget* window_ = nullptr;
  base::Mutex mu_;
  std::vector<std::string> log_ GUARDED_BY(mu_);
};

// Fills in every part of the webhooks and e-mail, commits once, and expects the file and the
// configuration in force to equal the same expected value.
TEST_F(SettingsDelivery, EnteredWebhooksAndEmailAreWrittenAndLoadBackEqual) {
  open();
  addWebhook("https://ntfy.example.net/routers?token=abc");
  // The spaces around the address are typed on purpose: the expected URL below has none.
  QLineEdit* second = addWebhook(" http://10.0.0.9:8080/hook ");
  auto formats = window_->findChildren<QComboBox*>("webhookFormatSelect");
  ASSERT_EQ(formats.size(), 2);
  formats[1]->setCurrentIndex(1);  // Text
  type("emailServerEntry", "smtp.example.net");
  find<QComboBox>("emailSecuritySelect")->setCurrentIndex(1);  // TLS
  // The port is not typed anywhere in this test, so the 465 expected in the file below comes from
  // this choice of TLS.
  EXPECT_EQ(find<QLineEdit>("emailPortEntry")->text(), "465")
      << "the usual port follows the security chosen";
  type("emailUsernameEntry", "korbo");
  // Unlike those around an address, spaces around a password belong to it and must reach the file.
  type("emailPasswordEntry", " s3cret pw ");
  type("emailFromEntry", "korbo@example.net");
  // Two spaces after the comma and a semicolon at the end must still give exactly two recipients,
  // with no empty one.
  type("emailToEntry", "noc@example.net,  admin@example.net;");
  const std::string before = korbo::testing::ReadFile(settingsPath());
  EXPECT_EQ(korbo::testing::ReadFile(settingsPath()), before) << "nothing written while typing";
  leaveTheGroup();

  // Read without waiting, so the save has to be complete when the focus change returns.
  auto loaded = config::LoadSettings(settingsPath());
  ASSERT_TRUE(loaded.ok()) << loaded.err.Text();
  // The whole structure is compared, so the members not set here must have come back with their
  // defaults.
  config::Alerts want;
  want.Webhooks = {{.URL = "https://ntfy.example.net/routers?token=abc"},
                   {.URL = "http://10.0.0.9:8080/hook", .Format = config::WebhookFormat::kText}};
  want.Email = {.Server = "smtp.example.net",
                .Port = 465,
                .Security = config::EmailSecurity::kTLS,
                .Username = "korbo",
                .Password = " s3cret pw ",
                .From = "korbo@example.net",
                .To = {"noc@example.net", "admin@example.net"}};
  EXPECT_EQ(loaded.value.Alerts, want);
  EXPECT_EQ(loaded.value.MetricsListen, "127.0.0.1:0") << "a member the window lacks is kept";
  EXPECT_EQ(ctl_->Config().Settings.Alerts, want) << "and in force";
  EXPECT_TRUE(message().isEmpty());
  EXPECT_EQ(find<QLineEdit>("emailPasswordEntry")->echoMode(), QLineEdit::Password);
  // Searched for without its outer spaces, so a trimmed password in a log line is found too.
  for (const std::string& line : log()) EXPECT_THAT(line, Not(HasSubstr("s3cret")));

  // Removing a webhook is saved at once.
  ASSERT_NE(second, nullptr);
  auto removes = window_->findChildren<QWidget*>("removeWebhookButton");
  ASSERT_EQ(removes.size(), 2);
  EXPECT_EQ(removes[0]->accessibleName(), "Remove webhook 1");
  EXPECT_EQ(removes[0]->toolTip(), "Remove this webhook");
  // Removes the first row, so the webhook left must be the second one with its Text format. The
  // focus does not leave the group before the file is read again.
  QTest::mouseClick(removes[0], Qt::LeftButton);
  loaded = config::LoadSettings(settingsPath());
  ASSERT_TRUE(loaded.ok()) << loaded.err.Text();
  EXPECT_EQ(loaded.value.Alerts.Webhooks, (std::vector<config::Webhook>{want.Webhooks[1]}));
}

// A refused e-mail entry does not cost the webhooks typed beside it, nor the
// other way round: what is right is saved, what is not is said and kept as
// typed.
TEST_F(SettingsDelivery, WhatIsRightIsSavedBesideWhatIsRefused) {
  open();
  type("emailServerEntry", "mail.lan");
  type("emailFromEntry", "korbo@lan");
  type("emailToEntry", "desk");
  addWebhook("https://ntfy.example.net/routers");
  leaveTheGroup();
  // The server and the sender are accepted as typed, so the message names just the recipient, the
  // one entry that is wrong.
  EXPECT_EQ(message().toStdString(), "To: expected an e-mail address, not \"desk\"");
  auto loaded = config::LoadSettings(settingsPath());
  ASSERT_TRUE(loaded.ok()) << loaded.err.Text();
  EXPECT_EQ(loaded.value.Alerts.Webhooks,
            (std::vector<config::Webhook>{{.URL = "https://ntfy.example.net/routers"}}));
  // The e-mail is held back as a whole: its right server and sender do not switch it on in the
  // file while the recipient is refused.
  EXPECT_FALSE(loaded.value.Alerts.Email.Enabled());
  EXPECT_EQ(find<QLineEdit>("emailToEntry")->text(), "desk") << "kept as typed";

  // The other way round: a refused webhook, a right e-mail.
  type("emailToEntry", "noc@lan");
  // The first webhook's row is still there, so this one is the second, and the message counts from
  // 1.
  QLineEdit* second = addWebhook("ntfy.example.net/other");
  leaveTheGroup();
  EXPECT_EQ(message().toStdString(),
            "Webhook 2 address: expected an address starting with http:// or https://");
  loaded = config::LoadSettings(settingsPath());
  ASSERT_TRUE(loaded.ok()) << loaded.err.Text();
  EXPECT_EQ(loaded.value.Alerts.Email.To, (std::vector<std::string>{"noc@lan"}));
  // The webhook saved in the first half stays in the file; the refused one is not added to it.
  EXPECT_EQ(loaded.value.Alerts.Webhooks.size(), 1u);
  EXPECT_EQ(second->text(), "ntfy.example.net/other") << "kept as typed";
}

// What config::Alerts::Validate refuses is said under the entries, kept as
// typed, and never written; once put right it is.
TEST_F(SettingsDelivery, InvalidEntriesAreSaidAndNothingIsWritten) {
  struct Case {
    const char* name;
    // Gets the fixture as an argument, because the table's functions capture nothing. Inside a
    // test's derived class, protected helpers could not be called through a SettingsDelivery&,
    // which is why they are public.
    std::function<void(SettingsDelivery&)> enter;
    const char* message;
  };
  const Case cases[] = {
      {"webhook without scheme",
       [](SettingsDelivery& t) { t.addWebhook("ntfy.example.net/routers"); },
       "Webhook 1 address: expected an address starting with http:// or https://"},
      {"login without TLS",
       [](SettingsDelivery& t) {
         t.type("emailServerEntry", "mail.lan");
         t.find<QComboBox>("emailSecuritySelect")->setCurrentIndex(2);  // None
         // A user name alone already counts as a login: the password stays empty, and the entry is
         // refused all the same.
         t.type("emailUsernameEntry", "korbo");
         t.type("emailFromEntry", "korbo@lan");
         t.type("emailToEntry", "noc@lan");
       },
       "E-mail: a login is sent only over TLS: choose STARTTLS or TLS as Security, or clear "
       "User name and Password"},
      {"second recipient",
       [](SettingsDelivery& t) {
         t.type("emailServerEntry", "mail.lan");
         t.type("emailFromEntry", "korbo@lan");
         // The first recipient is right, so the message must quote the second one and not the
         // whole list.
         t.type("emailToEntry", "noc@lan, desk");
       },
       "To: expected an e-mail address, not \"desk\""},
  };
  // Each case gets a new controller and window over the same files. Since a refused entry leaves
  // settings.json as it was, one case does not affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    const std::string before = korbo::testing::ReadFile(settingsPath());
    c.enter(*this);
    leaveTheGroup();
    EXPECT_EQ(message().toStdString(), c.message);
    // Checked apart from the text, because a hidden label can hold the right text too.
    EXPECT_TRUE(find<QLabel>("deliveryMessage")->isVisible());
    EXPECT_EQ(korbo::testing::ReadFile(settingsPath()), before);
    EXPECT_EQ(ctl_->Config().Settings.Alerts, config::Alerts{});
    // The controller is shut down before it is destroyed, and both happen before the next open()
    // makes another over the same files.
    ctl_->Shutdown();
    ctl_.reset();
  }
  // Put right, the same entries go.
  open();
  QLineEdit* url = addWebhook("ntfy.example.net/routers");
  leaveTheGroup();
  ASSERT_FALSE(message().isEmpty());
  url->setFocus();
  // Moves the cursor to the start without selecting. With true the text would be selected, and the
  // typed scheme would replace it instead of going in front.
  url->home(false);
  QTest::keyClicks(url, "https://");
  // Return commits the entry while the focus stays in it, the other way to save besides leaving
  // the group.
  QTest::keyClick(url, Qt::Key_Return);
  EXPECT_TRUE(message().isEmpty());
  auto loaded = config::LoadSettings(settingsPath());
  ASSERT_TRUE(loaded.ok()) << loaded.err.Text();
  EXPECT_EQ(loaded.value.Alerts.Webhooks,
            (std::vector<config::Webhook>{{.URL = "https://ntfy.example.net/routers"}}));
}

// settings.json's alerts edited by hand show in the open window, except the
// entry being typed in.
TEST_F(SettingsDelivery, AHandEditShowsInTheWindowAndLeavesTypingAlone) {
  open();
  // The focus stays here and nothing is committed, so this half-typed sender is what the reload
  // must leave alone.
  type("emailFromEntry", "me@exam");
  korbo::testing::WriteFile(settingsPath(), R"({"refresh_interval_seconds": 3600, "alerts": {
      "confirm_checks": 4,
      "webhooks": [{"url": "https://hooks.example.net/a", "format": "text"},
                   {"url": "http://10.1.1.1/b"}],
      "email": {"server": "smtp.example.net", "port": 2525, "security": "tls",
                "username": "u", "password": "pw", "from": "korbo@example.net",
                "to": ["noc@example.net", "desk@example.net"]}}})");
  ctl_->ReloadFiles();
  // The rows may appear in a later turn of the event loop, so their number is polled. Once both
  // are there, the other entries are read without a further wait.
  QTRY_COMPARE_WITH_TIMEOUT(window_->findChildren<QLineEdit*>("webhookURLEntry").size(), 2,
                            kGenerousMs);
  auto urls = window_->findChildren<QLineEdit*>("webhookURLEntry");
  auto formats = window_->findChildren<QComboBox*>("webhookFormatSelect");
  EXPECT_EQ(urls[0]->text(), "https://hooks.example.net/a");
  EXPECT_EQ(formats[0]->currentText(), "Text");
  EXPECT_EQ(urls[1]->text(), "http://10.1.1.1/b");
  // The file gives no format for this webhook, so the window shows the default.
  EXPECT_EQ(formats[1]->currentText(), "JSON");
  EXPECT_EQ(find<QLineEdit>("emailServerEntry")->text(), "smtp.example.net");
  EXPECT_EQ(find<QLineEdit>("emailPortEntry")->text(), "2525");
  EXPECT_EQ(find<QComboBox>("emailSecuritySelect")->currentText(), "TLS");
  EXPECT_EQ(find<QLineEdit>("emailUsernameEntry")->text(), "u");
  EXPECT_EQ(find<QLineEdit>("emailPasswordEntry")->text(), "pw");
  EXPECT_EQ(find<QLineEdit>("emailToEntry")->text(), "noc@example.net, desk@example.net");
  EXPECT_EQ(find<QLineEdit>("emailFromEntry")->text(), "me@exam") << "being typed";
  // Reading the value as a property works through QWidget, without the spin box's own type.
  EXPECT_EQ(window_->findChild<QWidget*>("confirmChecksSpin")->property("value").toInt(), 4);
}

// Sends to one receiver that answers and to one port that is closed, so that a success and a
// failure are shown side by side.
TEST_F(SettingsDelivery, SendTestAlertShowsEachChannelsAnswer) {
  auto receiver = alerts::testing::Receiver::Start("http_receiver.py", {"200"});
  ASSERT_TRUE(receiver);
  const korbo::testing::ClosedPort closedPort;
  const int closed = closedPort.port();
  open();
  auto* button = find<QPushButton>("sendTestAlertButton");
  auto* result = find<QLabel>("testAlertResult");
  ASSERT_TRUE(button->isVisible());

  // With nothing entered the answer comes at once, so the text is read without waiting.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(result->text(), "No webhook or e-mail server is set, so there is nothing to test.");

  // Entered, not saved: the test takes what the entries hold.
  addWebhook(QString::fromStdString(receiver->url("http", "/hook")));
  EXPECT_FALSE(result->isVisible()) << "nothing to test is no longer true";
  addWebhook(QStringLiteral("http://127.0.0.1:%1/hook").arg(closed));
  QTest::mouseClick(button, Qt::LeftButton);
  // The button is disabled while the test is on its way, which rules out a second click; its
  // coming back is the sign below that all answers are in.
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), "Sending…");
  QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kGenerousMs);
  EXPECT_EQ(button->text(), "Send test alert");
  EXPECT_FALSE(result->isVisible());
  QStringList lines;
  for (QLabel* l : window_->findChildren<QLabel*>("testAlertOutcome")) lines << l->text();
  ASSERT_EQ(lines.size(), 2);
  // The line names the webhook by number, host and port; the path /hook is left out of it.
  EXPECT_EQ(lines[0].toStdString(), "webhook 1 (127.0.0.1:" + std::to_string(receiver->port()) +
                                        ") took the test alert: HTTP/1.1 200 OK");
  const std::string second = "webhook 2 (127.0.0.1:" + std::to_string(closed) + ")";
  EXPECT_THAT(lines[1].toStdString(), StartsWith(second + " did not take the test alert: "));
  // Leaves out the first letter to match both "Connect" and "connect", as the exact wording of the
  // failure is not fixed here.
  EXPECT_THAT(lines[1].toStdString(), HasSubstr("onnect"));
  const auto records = receiver->Records();
  // Exactly one request: the test alert is posted once, to the path that was typed.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["path"], "/hook");
}

}  // namespace
}  // namespace korbo::app
