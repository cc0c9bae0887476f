/*
 * Checks the message builders against exact expected strings, with no network or clock involved.
 * Times are passed in as fixed Unix seconds, so dates, JSON bodies and whole mails can be compared
 * byte for byte. The times and header texts come first, because the webhook and mail tests rest on
 * the same formatting and encoding. The Message-ID has a random part, so its test checks the form
 * and that two IDs differ.
 */
#include "alerts/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korbo::alerts {
namespace {

using std::chrono::system_clock;

// `millis` gives a time a fraction of a second, to show that the formats drop it.
system_clock::time_point at(int64_t unixSeconds, int millis = 0) {
  return system_clock::time_point(std::chrono::seconds(unixSeconds) +
                                  std::chrono::milliseconds(millis));
}

constexpr int64_t kDec18 = 1797555926;  // 2026-12-18T01:05:26Z, a Friday

// Each time is written in both forms and then parsed back, so writer and parser are held to the
// same text.
TEST(Message, TimesAsRFC3339AndMailDates) {
  struct Case {
    system_clock::time_point t;
    const char* rfc3339;
    const char* mailDate;
  };
  // The start of the epoch, a fraction that must not round up to :27, and the last second of a
  // leap day with the one after it. The first and last rows also show that a mail date writes a
  // single-digit day without a zero.
  const Case cases[] = {
      {at(0), "1970-01-01T00:00:00Z", "Thu, 1 Jan 1970 00:00:00 +0000"},
      {at(kDec18, 999), "2026-12-18T01:05:26Z", "Fri, 18 Dec 2026 01:05:26 +0000"},
      {at(1709251199), "2024-02-29T23:59:59Z", "Thu, 29 Feb 2024 23:59:59 +0000"},
      {at(1709251200), "2024-03-01T00:00:00Z", "Fri, 1 Mar 2024 00:00:00 +0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RFC3339(c.t), c.rfc3339);
    EXPECT_EQ(MailDate(c.t), c.mailDate);
    // Floored, because the text holds whole seconds: the 999 ms of the second row can't come back.
    EXPECT_EQ(ParseRFC3339(c.rfc3339), std::chrono::floor<std::chrono::seconds>(c.t));
  }
  // Only the form RFC3339 writes, of a real date and time.
  for (const char* text :
       {"", "2026-12-18T01:05:26", "2026-12-18T01:05:26+00:00", "2026-12-18t01:05:26z",
        "2026-12-18T01:05:26.5Z", " 2026-12-18T01:05:26Z", "2026-02-29T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-12-00T00:00:00Z", "2026-12-18T24:00:00Z",
        "2026-12-18T23:60:00Z", "2026-12-18T23:59:60Z", "1969-12-31T23:59:59Z",
        "2026-12-1xT00:00:00Z", "+026-12-18T00:00:00Z"}) {
    // The rows break one rule at a time: length, letter case, a sign or letter among the digits,
    // then dates and times that don't exist, a leap second and a year before 1970.
    EXPECT_EQ(ParseRFC3339(text), std::nullopt) << text;
  }
}

TEST(Message, HeaderTextIsOneLineAndEncodesWhatIsNotASCII) {
  struct Case {
    const char* text;
    const char* separator;
    const char* want;
  };
  // CR LF becomes two spaces, one for each character. The Zürich title has 20 bytes, hence 28
  // base64 characters with one "=" of padding. The 96 bytes split into words of 45, 45 and 6, with
  // the separator between them and none at the ends. Empty text stays empty, not an empty
  // encoded-word.
  const Case cases[] = {
      {"Router down: Branch 4", " ", "Router down: Branch 4"},
      {"two\r\nlines\tand a tab", " ", "two  lines and a tab"},
      {"Bcc: x@y\nSubject: injected", "\r\n ", "Bcc: x@y Subject: injected"},
      {"Router down: Zürich", " ", "=?UTF-8?B?Um91dGVyIGRvd246IFrDvHJpY2g=?="},
      // 96 bytes of two-byte letters: split before a letter, never inside.
      {"Ünïcödé Ünïcödé Ünïcödé Ünïcödé Ünïcödé Ünïcödé Ünïcödé Ünïcödé ", "\r\n ",
       "=?UTF-8?B?w5xuw69jw7Zkw6kgw5xuw69jw7Zkw6kgw5xuw69jw7Zkw6kgw5xuw69jw7Zk?=\r\n "
       "=?UTF-8?B?w6kgw5xuw69jw7Zkw6kgw5xuw69jw7Zkw6kgw5xuw69jw7Zkw6kgw5xuw69j?=\r\n "
       "=?UTF-8?B?w7Zkw6kg?="},
      {"", " ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeaderText(c.text, c.separator), c.want) << c.text;
  }
  // A title too long for one line of a mail header is folded, in ASCII too.
  EXPECT_EQ(HeaderText(std::string(900, 'a'), "\r\n "), std::string(900, 'a'));
  // One character more than the limit tested above. "YWFh" is "aaa" in base64, enough to show that
  // plain ASCII was encoded.
  EXPECT_THAT(HeaderText(std::string(901, 'a'), "\r\n "), ::testing::StartsWith("=?UTF-8?B?YWFh"));
}

// The 250 ms must not show in a body: the time is expected as 01:05:26Z.
const Alert kAlert{.Title = "2 routers went offline",
                   .Text = "Branch 4 and Branch-001 do not answer.",
                   .Routers = {"Branch 4", "Branch-001"},
                   .Kind = "down",
                   .Time = at(kDec18, 250)};

// Crosses a full and a bare alert with both formats.
TEST(Message, WebhookBodies) {
  struct Case {
    Alert alert;
    config::WebhookFormat format;
    const char* body;
    std::vector<std::string> headers;
  };
  // The bare alert has neither text nor routers, and its title holds an umlaut and quotes. In JSON
  // the empty fields stay, as "" and [], and the quotes are escaped. As text the body is the title
  // alone, with no blank lines after it.
  Alert bare = kAlert;
  bare.Text.clear();
  bare.Routers.clear();
  bare.Title = "Zürich is back \"online\"";
  const Case cases[] = {
      {kAlert,
       config::WebhookFormat::kJSON,
       R"({"title":"2 routers went offline","text":"Branch 4 and Branch-001 do not answer.",)"
       R"("routers":["Branch 4","Branch-001"],"kind":"down","time":"2026-12-18T01:05:26Z"})",
       {"Content-Type: application/json"}},
      {bare,
       config::WebhookFormat::kJSON,
       R"({"title":"Zürich is back \"online\"","text":"","routers":[],"kind":"down",)"
       R"("time":"2026-12-18T01:05:26Z"})",
       {"Content-Type: application/json"}},
      {kAlert,
       config::WebhookFormat::kText,
       "2 routers went offline\n\nBranch 4 and Branch-001 do not answer.",
       {"Content-Type: text/plain; charset=utf-8", "Title: 2 routers went offline"}},
      {bare,
       config::WebhookFormat::kText,
       "Zürich is back \"online\"",
       {"Content-Type: text/plain; charset=utf-8",
        "Title: =?UTF-8?B?WsO8cmljaCBpcyBiYWNrICJvbmxpbmUi?="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WebhookRequest r = BuildWebhook(c.alert, c.format);
    // Compared as a string, so the order of the JSON keys counts here.
    EXPECT_EQ(r.Body, c.body);
    EXPECT_EQ(r.Headers, c.headers);
  }
}

TEST(Message, MailInPlainASCIIOrBase64) {
  // The spaces around the From address are there to be trimmed.
  const config::Email email{.Server = "smtp.example.net",
                            .From = " korbo@example.net ",
                            .To = {"noc@example.net", "ops@example.net"}};
  // The expected headers are in two parts because the Subject, which differs between the two
  // mails, stands between them.
  const std::string head =
      "Date: Fri, 18 Dec 2026 01:05:26 +0000\r\n"
      "From: korbo@example.net\r\n"
      "To: noc@example.net,\r\n ops@example.net\r\n";
  const std::string mime =
      "Message-ID: <1.2@example.net>\r\n"
      "Auto-Submitted: auto-generated\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n";
  // Plain ASCII with short lines goes out as 7bit and can be read as it is. The mail's date is the
  // `now` argument, while the Time line comes from the alert.
  EXPECT_EQ(BuildMail(kAlert, email, at(kDec18), "<1.2@example.net>"),
            head + "Subject: 2 routers went offline\r\n" + mime +
                "Content-Transfer-Encoding: 7bit\r\n\r\n"
                "Branch 4 and Branch-001 do not answer.\r\n\r\n"
                "Routers: Branch 4, Branch-001\r\n"
                "Time: 2026-12-18T01:05:26Z\r\n");

  // Kind is left unset, since a mail doesn't show it.
  const Alert zurich{.Title = "Router down: Zürich",
                     .Text = "Zürich is offline.",
                     .Routers = {"Zürich"},
                     .Time = at(kDec18)};
  // The body is 69 bytes with its CR LF line ends, so base64 makes 92 characters: a full line of
  // 76 and one of 16.
  EXPECT_EQ(BuildMail(zurich, email, at(kDec18), "<1.2@example.net>"),
            head + "Subject: =?UTF-8?B?Um91dGVyIGRvd246IFrDvHJpY2g=?=\r\n" + mime +
                "Content-Transfer-Encoding: base64\r\n\r\n"
                "WsO8cmljaCBpcyBvZmZsaW5lLg0KDQpSb3V0ZXJzOiBaw7xyaWNoDQpUaW1lOiAyMDI2LTEyLTE4\r\n"
                "VDAxOjA1OjI2Wg0K\r\n");

  // A line past SMTP's 998 characters goes in base64 too.
  Alert wide = kAlert;
  // One character past the limit. The rest of the mail is plain ASCII, so the length alone brings
  // on base64.
  wide.Text = std::string(999, 'x');
  EXPECT_THAT(BuildMail(wide, email, at(kDec18), "<1.2@example.net>"),
              ::testing::HasSubstr("Content-Transfer-Encoding: base64\r\n"));
}

TEST(Message, MessageIdsAreFreshAndInTheSendersDomain) {
  const std::string a = NewMessageId("korbo@example.net", at(kDec18));
  // By hand, not by a regular expression: Windows' gtest knows only simple ones.
  const std::string tail = ".1797555926@example.net>";
  // Asserted first, because substr(17) would throw on a string shorter than that. Here the sum is
  // 1 + 16 + 24 = 41.
  ASSERT_EQ(a.size(), 1 + 16 + tail.size()) << a;
  EXPECT_EQ(a.front(), '<');
  EXPECT_EQ(a.substr(17), tail);
  // The search starts after the "<", so 17 means that the sixteen characters in between are hex
  // digits and the dot comes next.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 1), 17u) << a;
  // The sender and time are the same, so only the random part can tell the two apart.
  EXPECT_NE(a, NewMessageId("korbo@example.net", at(kDec18)));
}

}  // namespace
}  // namespace korbo::alerts
