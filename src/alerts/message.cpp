// The documents each channel sends, built without I/O.
#include "alerts/message.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>

#include "base/text.h"

namespace korbo::alerts {
namespace {

using Clock = std::chrono::system_clock;

// A moment split into its UTC calendar parts, shared by RFC3339 and MailDate so that the two can't
// disagree.
struct Civil {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
  std::chrono::weekday weekday;
};

Civil civil(Clock::time_point t) {
  // Floor rather than a cast, which would round towards zero: half a second before 1970 becomes
  // 23:59:59 on 31 December 1969. It also keeps `seconds - day` within 0 to 86399.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  return Civil{std::chrono::year_month_day(day), std::chrono::hh_mm_ss(seconds - day),
               std::chrono::weekday(day)};
}

std::string base64(std::string_view bytes) {
  // Three bytes, or a remainder of one or two, become four characters. The extra byte is for the
  // NUL that EVP_EncodeBlock appends: 45 bytes need 60 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // The returned length doesn't count the NUL, so this cuts it off. Empty input gives 0 and an
  // empty string.
  out.resize(static_cast<size_t>(n));
  return out;
}

// Space to tilde. Control characters and DEL fail as well as bytes above 0x7F; an empty string
// passes.
bool isPlainASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Line breaks and tabs as spaces: a header is one line, and what follows a
// line break must never become a header of its own.
std::string oneLine(std::string_view text) {
  // Characters are replaced one for one, so CR LF turns into two spaces and the length stays the
  // same.
  std::string s(text);
  for (char& c : s) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return s;
}

// Body lines end in CRLF; SMTP allows at most 998 characters before it.
std::string crlfLines(std::string_view text, bool* longLine) {
  // LF, CR LF and a lone CR each come out as one CR LF, so "a\rb" and "a\r\nb" give the same
  // result. `*longLine` is set but not cleared here: the caller starts it at false.
  std::string out;
  size_t lineLength = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // The CR of a CR LF pair is skipped and the LF that follows writes both; otherwise the pair
      // would give two line breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += "\r\n";
      lineLength = 0;
    } else if (c == '\n') {
      out += "\r\n";
      lineLength = 0;
    } else {
      out += c;
      // Counts bytes, not letters: the 998th still fits, the 999th sets the flag.
      if (++lineLength > 998) *longLine = true;
    }
  }
  return out;
}

// Lines end in plain LF here; BuildMail passes the result through crlfLines. An empty text leaves
// no blank line at the top, and without routers their line is missing.
std::string mailBody(const Alert& alert) {
  std::string body = alert.Text;
  if (!body.empty()) body += "\n\n";
  if (!alert.Routers.empty()) {
    body += fmt::format("Routers: {}\n", fmt::join(alert.Routers, ", "));
  }
  body += fmt::format("Time: {}\n", RFC3339(alert.Time));
  return body;
}

std::string domainOf(std::string_view address) {
  const size_t at = address.rfind('@');
  // No "@", or nothing after it, falls back to a name under .invalid, a domain reserved never to
  // exist, so the Message-ID keeps its form.
  if (at == std::string_view::npos || at + 1 == address.size()) return "korbo.invalid";
  return std::string(address.substr(at + 1));
}

}  // namespace

std::string RFC3339(Clock::time_point t) {
  const Civil c = civil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(c.date.year()),
                     static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                     c.time.hours().count(), c.time.minutes().count(), c.time.seconds().count());
}

std::optional<Clock::time_point> ParseRFC3339(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SSZ": digits everywhere but these places.
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // Where the shape has a '0' any digit will do; elsewhere the character must match exactly. So
    // "t", "z" and a sign in front of the year fail.
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  // Needs no checks of its own: the loop above has proved that these places hold digits, and four
  // of them can't overflow an int.
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  // These types take impossible values without complaint. date.ok() below finds them: month 13,
  // day 0, or 29 February 2026.
  const std::chrono::year_month_day date{std::chrono::year(number(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  const int hours = number(11, 2), minutes = number(14, 2), seconds = number(17, 2);
  // A leap second, written as :60, is refused too, because system_clock has no moment of its own
  // for it.
  if (!date.ok() || date.year() < std::chrono::year(1970) || hours > 23 || minutes > 59 ||
      seconds > 59) {
    return std::nullopt;
  }
  return Clock::time_point(std::chrono::sys_days(date)) + std::chrono::hours(hours) +
         std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
}

std::string MailDate(Clock::time_point t) {
  // Fixed English names, as the mail format demands, whatever the locale. Sunday comes first
  // because c_encoding() numbers it 0.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Civil c = civil(t);
  // The day has no leading zero ("1 Mar"), while month numbers start at 1 and the table at 0.
  return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} +0000", kDays[c.weekday.c_encoding()],
                     static_cast<unsigned>(c.date.day()),
                     kMonths[static_cast<unsigned>(c.date.month()) - 1],
                     static_cast<int>(c.date.year()), c.time.hours().count(),
                     c.time.minutes().count(), c.time.seconds().count());
}

std::string HeaderText(std::string_view text, std::string_view separator) {
  // Done before the choice of encoding, so line breaks are gone from encoded text as well.
  const std::string line = oneLine(text);
  // Encoded-words fold a header that would pass SMTP's 998 characters a line.
  if (isPlainASCII(line) && line.size() <= 900) return line;
  // "=?UTF-8?B?" and "?=" take 12 of an encoded-word's 75 characters; the
  // 63 left hold 45 bytes of base64 input.
  constexpr size_t kChunk = 45;
  std::string out;
  std::string_view rest = line;
  while (!rest.empty()) {
    // 45 bytes give 60 base64 characters, 72 with the wrapping.
    size_t n = std::min(kChunk, rest.size());
    // Back up to the start of a UTF-8 character: a word must decode alone.
    while (n < rest.size() && n > 0 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
    // Only text that isn't valid UTF-8 gets here, with a run of continuation bytes filling the
    // chunk. Taking the chunk whole keeps the loop moving; with n at 0 it would never end.
    if (n == 0) n = std::min(kChunk, rest.size());
    if (!out.empty()) out += separator;
    out += "=?UTF-8?B?" + base64(rest.substr(0, n)) + "?=";
    rest.remove_prefix(n);
  }
  return out;
}

WebhookRequest BuildWebhook(const Alert& alert, config::WebhookFormat format) {
  if (format == config::WebhookFormat::kText) {
    std::string body = alert.Title;
    if (!alert.Text.empty()) body += "\n\n" + alert.Text;
    // The body carries the title as raw UTF-8, the header needs it encoded. The separator is a
    // space because HTTP headers must not be folded.
    return {std::move(body),
            {"Content-Type: text/plain; charset=utf-8", "Title: " + HeaderText(alert.Title, " ")}};
  }
  // Keeps the keys in the order they are added; plain nlohmann::json would sort them by name.
  nlohmann::ordered_json j;
  j["title"] = alert.Title;
  j["text"] = alert.Text;
  j["routers"] = alert.Routers;
  j["kind"] = alert.Kind;
  j["time"] = RFC3339(alert.Time);
  // Compact, with non-ASCII letters left as UTF-8. Bytes that aren't valid UTF-8 become U+FFFD;
  // with the default handler, dump would throw and the alert would be lost.
  return {j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
          {"Content-Type: application/json"}};
}

std::string BuildMail(const Alert& alert, const config::Email& email, Clock::time_point now,
                      std::string_view messageId) {
  std::string m;
  m += "Date: " + MailDate(now) + "\r\n";
  m += "From: " + std::string(base::TrimSpace(email.From)) + "\r\n";
  std::vector<std::string> to;
  for (const std::string& t : email.To) to.emplace_back(base::TrimSpace(t));
  // One address a line. The space after the line break marks the next line as a continuation of
  // the header.
  m += fmt::format("To: {}\r\n", fmt::join(to, ",\r\n "));
  m += "Subject: " + HeaderText(alert.Title, "\r\n ") + "\r\n";
  m += "Message-ID: " + std::string(messageId) + "\r\n";
  m += "Auto-Submitted: auto-generated\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=utf-8\r\n";
  bool longLine = false;
  std::string body = crlfLines(mailBody(alert), &longLine);
  bool ascii = true;
  // CR and LF are the line ends crlfLines wrote. Another control character, a tab included, sends
  // the body to base64.
  for (unsigned char c : body) {
    if (c > 0x7e || (c < 0x20 && c != '\r' && c != '\n')) ascii = false;
  }
  if (ascii && !longLine) {
    // The second line break makes the empty line that ends the headers.
    m += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    return m + body;
  }
  m += "Content-Transfer-Encoding: base64\r\n\r\n";
  // Encodes the body with its CR LF line ends, so the reader gets those back on decoding.
  const std::string encoded = base64(body);
  // MIME allows 76 characters a line. 92 characters give one line of 76 and one of 16; the last
  // substr just takes what is left.
  for (size_t i = 0; i < encoded.size(); i += 76) m += encoded.substr(i, 76) + "\r\n";
  return m;
}

std::string NewMessageId(std::string_view from, Clock::time_point now) {
  std::random_device random;
  // Two 32-bit draws make 64 bits. The cast comes first because shifting a 32-bit value by 32 is
  // undefined.
  const uint64_t r = (static_cast<uint64_t>(random()) << 32) | random();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // Padded with zeros to 16 digits, so the random part has a fixed width.
  return fmt::format("<{:016x}.{}@{}>", r, seconds.count(), domainOf(base::TrimSpace(from)));
}

}  // namespace korbo::alerts
