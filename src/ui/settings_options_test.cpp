/*
 * Checks the plain functions behind the settings window, which turn stored values into the text
 * shown and typed text into values: theme and interval labels, the proxy port, recipient lists,
 * delivery messages and test outcomes. The larger tests walk a table of inputs with the expected
 * results and stream the input into the failure message, so a failing row can be told from the
 * others. The label width test measures real fonts and so needs a running QApplication.
 */
#include "ui/settings_options.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "ui/theme.h"

namespace korbo::ui {
namespace {

// Case and surrounding spaces do not matter. An unknown or empty theme falls back to System, so
// the select has an entry to show for it.
TEST(SettingsOptionsTest, ThemeLabel) {
  EXPECT_EQ(ThemeLabel("dark"), "Dark");
  EXPECT_EQ(ThemeLabel("  LIGHT "), "Light");
  EXPECT_EQ(ThemeLabel("system"), "System");
  EXPECT_EQ(ThemeLabel("blue"), "System");
  EXPECT_EQ(ThemeLabel(""), "System");
}

// The ties are 20 (10 away from both 10 and 30), 45 (15 away from 30 and 60) and 2700 (900 away
// from 1800 and 3600): the shorter interval wins. 7 and 8 fall on either side of the middle
// between 5 and 10.
TEST(SettingsOptionsTest, NearestIntervalKeepsTheEarlierOnATie) {
  struct Case {
    int64_t seconds;
    const char* label;
  };
  // The two int64 limits guard the distance arithmetic: subtracting a positive choice from
  // INT64_MIN in int64_t would overflow.
  for (Case c : {Case{5, "5 seconds"}, Case{7, "5 seconds"}, Case{8, "10 seconds"},
                 Case{20, "10 seconds"}, Case{45, "30 seconds"}, Case{90, "1 minute"},
                 Case{2700, "30 minutes"}, Case{7200, "1 hour"}, Case{86400, "1 hour"},
                 Case{INT64_MAX, "1 hour"}, Case{INT64_MIN, "5 seconds"}}) {
    EXPECT_EQ(NearestIntervalLabel(c.seconds), c.label) << c.seconds;
  }
}

// Surrounding spaces and a leading plus are accepted, but the whole text has to be a decimal
// number from 1 to 65535: "80a" does not pass as 80. A refused text gives port 0, which is no
// valid port itself.
TEST(SettingsOptionsTest, ProxyPortParsing) {
  struct Case {
    const char* text;
    int64_t port;
    bool valid;
  };
  for (Case c :
       {Case{"1", 1, true}, Case{" 8080 ", 8080, true}, Case{"65535", 65535, true},
        Case{"+80", 80, true}, Case{"0", 0, false}, Case{"65536", 0, false}, Case{"-1", 0, false},
        Case{"abc", 0, false}, Case{"", 0, false}, Case{"80a", 0, false}, Case{"0x50", 0, false},
        Case{"99999999999999999999", 0, false}}) {
    PortParse p = ProxyPort(c.text);
    EXPECT_EQ(p.valid, c.valid) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
    // The validator has to agree with the parser on every row; an empty text means the port is
    // accepted.
    EXPECT_EQ(ProxyPortValidator(c.text).Text(), c.valid ? "" : "enter a port between 1 and 65535")
        << c.text;
  }
}

// A stored port outside 1 to 65535 is shown as 1080, while 65535 itself is still kept.
TEST(SettingsOptionsTest, ProxyPortText) {
  EXPECT_EQ(ProxyPortText({.Port = 1081}), "1081");
  EXPECT_EQ(ProxyPortText({.Port = 0}), "1080");
  EXPECT_EQ(ProxyPortText({.Port = 70000}), "1080");
  EXPECT_EQ(ProxyPortText({.Port = 65535}), "65535");
}

// Pieces are trimmed and empty ones dropped, so separators alone give an empty list. A space does
// not separate: "a@x b@y" stays one entry.
TEST(SettingsOptionsTest, RecipientsAreSplitAtCommasAndSemicolons) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V split;
  };
  for (const Case& c :
       {Case{"", V{}}, Case{" , ;", V{}}, Case{"a@x", V{"a@x"}},
        Case{" a@x ,b@y; c@z ,", V{"a@x", "b@y", "c@z"}}, Case{"a@x b@y", V{"a@x b@y"}}}) {
    EXPECT_EQ(SplitAddresses(c.text), c.split) << c.text;
  }
  EXPECT_EQ(JoinAddresses({"a@x", "b@y"}), "a@x, b@y");
  EXPECT_EQ(SplitAddresses(JoinAddresses({"a@x", "b@y"})), (V{"a@x", "b@y"}));
}

// The file's member names become the entries' labels; what names none, or
// only looks like a member, is left as it is.
TEST(SettingsOptionsTest, DeliveryEntryMessagesNameTheEntries) {
  // The index of a webhook is kept, that of a recipient is dropped. "fromage" makes sure that a
  // member is matched by its whole name and not by its beginning.
  const std::pair<const char*, const char*> cases[] = {
      {"alerts.webhooks[12].url: expected an address starting with http:// or https://",
       "Webhook 12 address: expected an address starting with http:// or https://"},
      {"alerts.email.server: expected a host name, not \"a b\"",
       "Server: expected a host name, not \"a b\""},
      {"alerts.email.port: enter a port between 1 and 65535",
       "Port: enter a port between 1 and 65535"},
      {"alerts.email.from: expected an e-mail address, not \"\"", "From: enter an e-mail address"},
      {"alerts.email.to[2]: expected an e-mail address, not \"desk\"",
       "To: expected an e-mail address, not \"desk\""},
      {"alerts.email.to: no address given", "To: no address given"},
      {"alerts.email: a login is sent only over TLS: set security to \"starttls\" or \"tls\"",
       "E-mail: a login is sent only over TLS: choose STARTTLS or TLS as Security, or clear User "
       "name and Password"},
      {"alerts.webhooks[].url: x", "alerts.webhooks[].url: x"},
      {"alerts.webhooks[1a].url: x", "alerts.webhooks[1a].url: x"},
      {"alerts.email.fromage: x", "alerts.email.fromage: x"},
      {"no member here", "no member here"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(DeliveryEntryMessage(text), want) << text;
}

TEST(SettingsOptionsTest, AlertTestText) {
  EXPECT_EQ(AlertTestText({"webhook 1 (h)", true, "HTTP/1.1 204 No Content"}),
            "webhook 1 (h) took the test alert: HTTP/1.1 204 No Content");
  EXPECT_EQ(AlertTestText({"e-mail (m)", false, "535 5.7.8 Authentication failed"}),
            "e-mail (m) did not take the test alert: 535 5.7.8 Authentication failed");
  // Without a detail the colon goes too.
  EXPECT_EQ(AlertTestText({"e-mail (m)", false, ""}), "e-mail (m) did not take the test alert");
}

TEST(SettingsOptionsTest, WidestLabelWidthIsTheWidestCaptionLabel) {
  QFont base = QApplication::font();
  EXPECT_EQ(WidestLabelWidth({}, base), 0);
  // The expected width is measured on a real label in the caption font, because a fixed number
  // would hold only for the fonts of one machine.
  QLabel probe("Password");
  probe.setFont(CaptionFont(base));
  EXPECT_EQ(WidestLabelWidth({"Port", "Password"}, base), probe.minimumSizeHint().width());
  EXPECT_GT(WidestLabelWidth({"Port", "Password"}, base), WidestLabelWidth({"Port"}, base));
}

}  // namespace
}  // namespace korbo::ui
