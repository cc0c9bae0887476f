#include "history/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace korbo::history {

std::string_view StateName(State s) {
  switch (s) {
    case State::Online:
      return "online";
    case State::Offline:
      return "offline";
  }
  return "unknown";
}

void Sample::Add(bool ok, int64_t micros) {
  if (Checks == 0) {
    MinMicros = micros;
    MaxMicros = micros;
  } else {
    MinMicros = std::min(MinMicros, micros);
    MaxMicros = std::max(MaxMicros, micros);
  }
  ++Checks;
  if (!ok) ++Failures;
  SumMicros += micros;
}

void Sample::Merge(const Sample& more) {
  if (more.Checks == 0) return;
  if (Checks == 0) {
    // An empty sample's zero minimum is no measurement; take more's whole.
    *this = more;
    return;
  }
  Checks += more.Checks;
  Failures += more.Failures;
  MinMicros = std::min(MinMicros, more.MinMicros);
  SumMicros += more.SumMicros;
  MaxMicros = std::max(MaxMicros, more.MaxMicros);
}

Millis BucketOf(Millis t) {
  Millis r = t % kBucket;
  if (r < 0) r += kBucket;
  return t - r;
}

UtcTime UtcOf(Millis t) {
  using namespace std::chrono;
  const sys_time<milliseconds> tp{milliseconds(t)};
  const auto day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(tp - day)};
  return UtcTime{static_cast<int>(ymd.year()),
                 static_cast<int>(static_cast<unsigned>(ymd.month())),
                 static_cast<int>(static_cast<unsigned>(ymd.day())),
                 static_cast<int>(hms.hours().count()),
                 static_cast<int>(hms.minutes().count()),
                 static_cast<int>(hms.seconds().count())};
}

std::optional<double> Availability(const std::vector<Sample>& samples, Millis from, Millis to) {
  int64_t checks = 0;
  int64_t failures = 0;
  for (const Sample& s : samples) {
    if (s.Bucket < from || s.Bucket >= to) continue;
    checks += s.Checks;
    failures += s.Failures;
  }
  if (checks <= 0) return std::nullopt;
  return static_cast<double>(checks - failures) / static_cast<double>(checks);
}

namespace {

// Router names and error texts come from outside: a spreadsheet would run a
// field starting like a formula, so such a field is defused with an
// apostrophe before the RFC 4180 quoting.
void appendField(std::string& out, std::string_view field) {
  std::string value;
  if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                         field[0] == '\t' || field[0] == '\r')) {
    value = "'";
  }
  value += field;
  if (value.find_first_of(",\"\r\n") == std::string::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string EventsCsv(std::string_view router, const std::vector<Event>& events) {
  std::string out = "time,router,from,to,reason\r\n";
  for (const Event& e : events) {
    const UtcTime u = UtcOf(e.At);
    out += fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z,", u.Year, u.Month, u.Day, u.Hour,
                       u.Minute, u.Second);
    appendField(out, router);
    out += ',';
    if (e.From) out += StateName(*e.From);
    out += ',';
    out += StateName(e.To);
    out += ',';
    appendField(out, e.Error);
    out += "\r\n";
  }
  return out;
}

}  // namespace korbo::history
