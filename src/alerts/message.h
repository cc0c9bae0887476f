#pragma once

// What each channel sends, as pure functions of the alert: the webhook
// bodies and the e-mail message. No I/O, so every rule is tested by a table.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert.h"
#include "config/config.h"

namespace korbo::alerts {

/// `t` in RFC 3339, UTC, whole seconds: "2026-12-18T01:05:26Z".
std::string RFC3339(std::chrono::system_clock::time_point t);
/// The moment RFC3339 wrote as `text`: that form exactly (UTC, "Z", whole
/// seconds, years 1970..9999); none for any other text or a date that does
/// not exist.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

/// `t` as RFC 5322's Date header writes it, UTC: "Fri, 18 Dec 2026 01:05:26 +0000".
std::string MailDate(std::chrono::system_clock::time_point t);

/// `text` made fit for one header line: line breaks and tabs become spaces;
/// printable ASCII up to 900 characters stays as it is, anything else becomes RFC 2047
/// encoded-words ("=?UTF-8?B?...?="), each at most 75 characters, split on
/// character boundaries and joined by `separator` (" " for HTTP, "\r\n "
/// to fold a mail header).
std::string HeaderText(std::string_view text, std::string_view separator);

/// An HTTP POST's body and the headers that go with it.
struct WebhookRequest {
  std::string Body;
  /// Whole header lines without line breaks, Content-Type first.
  std::vector<std::string> Headers;
};

/// For WebhookFormat::kJSON, application/json with
/// {"title","text","routers":[...],"kind","time"} (time in RFC 3339); for
/// kText, text/plain "title\n\ntext" (the title alone when there is no text)
/// and the title again in a "Title" header, which ntfy shows as the
/// notification's title.
WebhookRequest BuildWebhook(const Alert& alert, config::WebhookFormat format);

/// The whole RFC 5322 message, CRLF line ends: Date (`now`), From, To,
/// Subject (the title), Message-ID (`messageId`, with its angle brackets),
/// MIME headers, Auto-Submitted, then the text, the routers and the time.
/// A body in plain ASCII with short lines is sent as it is, any other in
/// base64.
std::string BuildMail(const Alert& alert, const config::Email& email,
                      std::chrono::system_clock::time_point now, std::string_view messageId);

/// A fresh Message-ID for a message from `from`: "<random.seconds@domain>".
std::string NewMessageId(std::string_view from, std::chrono::system_clock::time_point now);

}  // namespace korbo::alerts
