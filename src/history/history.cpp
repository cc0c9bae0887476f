/*
 * Sums up checks in samples and derives averages, availability and a CSV export from them. Add and
 * Merge keep sums next to their counts, so samples can be joined in turn and the averages are
 * divided out only when asked for. HistoryCsv walks events and samples side by side and relies on
 * both being in time order.
 */
#include "history/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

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

void Sample::Add(bool ok, int64_t micros, const Figures& figures) {
  // A NaN or infinity would spoil the sum for good, so it is treated like a missing figure. Each
  // figure has its own count, so checks without it do not lower its average.
  auto known = [](const std::optional<double>& v) { return v && std::isfinite(*v); };
  if (known(figures.CPU)) {
    CPUSum += static_cast<float>(*figures.CPU);
    ++CPUChecks;
  }
  if (known(figures.Memory)) {
    MemorySum += static_cast<float>(*figures.Memory);
    ++MemoryChecks;
  }
  if (known(figures.Temperature)) {
    const auto t = static_cast<float>(*figures.Temperature);
    HottestC = HottestC ? std::max(*HottestC, t) : t;
  }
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

// A skipped check enters Checks as a success; Availability subtracts it again through Skipped.
void Sample::AddSkipped(int64_t micros) {
  Add(true, micros);
  ++Skipped;
}

void Sample::Merge(const Sample& more) {
  if (more.Checks == 0) return;
  // Copying also takes over the Bucket of `more`; the merge below keeps this sample's own.
  if (Checks == 0) {
    // An empty sample's zero minimum is no measurement; take more's whole.
    *this = more;
    return;
  }
  Checks += more.Checks;
  Failures += more.Failures;
  Skipped += more.Skipped;
  MinMicros = std::min(MinMicros, more.MinMicros);
  SumMicros += more.SumMicros;
  MaxMicros = std::max(MaxMicros, more.MaxMicros);
  CPUSum += more.CPUSum;
  CPUChecks += more.CPUChecks;
  MemorySum += more.MemorySum;
  MemoryChecks += more.MemoryChecks;
  if (more.HottestC) HottestC = HottestC ? std::max(*HottestC, *more.HottestC) : *more.HottestC;
}

std::optional<double> Sample::CPU() const {
  if (CPUChecks <= 0) return std::nullopt;
  return static_cast<double>(CPUSum) / CPUChecks;
}

std::optional<double> Sample::Memory() const {
  if (MemoryChecks <= 0) return std::nullopt;
  return static_cast<double>(MemorySum) / MemoryChecks;
}

Millis BucketOf(Millis t) {
  // The remainder of a negative time is negative, so it is shifted up to round down, not towards
  // zero. If kBucket were 100, -30 would give -30, then 70, and so bucket -100.
  Millis r = t % kBucket;
  if (r < 0) r += kBucket;
  return t - r;
}

UtcTime UtcOf(Millis t) {
  using namespace std::chrono;
  const sys_time<milliseconds> tp{milliseconds(t)};
  // Rounding down keeps the time of day from going negative before 1970: -1 ms is 23:59:59 on
  // 1969-12-31.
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

// A sample belongs to the range by its bucket's start, with `to` excluded. Ten checks with two
// skipped and two failed give 6 / 8 = 0.75.
std::optional<double> Availability(const std::vector<Sample>& samples, Millis from, Millis to) {
  int64_t checks = 0;
  int64_t failures = 0;
  for (const Sample& s : samples) {
    if (s.Bucket < from || s.Bucket >= to) continue;
    checks += s.Checks - s.Skipped;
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
  // The apostrophe is already in place here, so =1,2 comes out as "'=1,2" with the quotes around
  // both.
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

// Writes the separator after the time as well, so callers go straight on to the router.
void appendTime(std::string& out, Millis t) {
  const UtcTime u = UtcOf(t);
  out += fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z,", u.Year, u.Month, u.Day, u.Hour,
                     u.Minute, u.Second);
}

// "12", "12.5", "-3": one decimal at most, none when it is 0.
void appendFigure(std::string& out, const std::optional<double>& v) {
  if (!v) return;
  std::string text = fmt::format("{:.1f}", *v);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  // A value such as -0.04 is rounded to "-0.0" and cut to "-0", hence the sign is dropped here.
  if (text == "-0") text = "0";
  out += text;
}

}  // namespace

std::string HistoryCsv(std::string_view router, const std::vector<Event>& events,
                       const std::vector<Sample>& samples) {
  std::string out = "time,router,from,to,reason,cpu_percent,memory_percent,temperature_celsius\r\n";
  // This position is shared by the calls of the lambda and only moves forward, so no sample is
  // written twice. A sample whose bucket equals an event's time follows that event.
  auto sample = samples.begin();
  auto writeSamplesBefore = [&](Millis t) {
    for (; sample != samples.end() && sample->Bucket < t; ++sample) {
      const Sample& s = *sample;
      const std::optional<double> cpu = s.CPU(), memory = s.Memory(), hottest = s.Temperature();
      if (!cpu && !memory && !hottest) continue;
      appendTime(out, s.Bucket);
      appendField(out, router);
      // Ends the router field and leaves from, to and reason empty, so the figures land in the
      // last three of the eight columns.
      out += ",,,,";
      appendFigure(out, cpu);
      out += ',';
      appendFigure(out, memory);
      out += ',';
      appendFigure(out, hottest);
      out += "\r\n";
    }
  };
  for (const Event& e : events) {
    writeSamplesBefore(e.At);
    appendTime(out, e.At);
    appendField(out, router);
    out += ',';
    if (e.From) out += StateName(*e.From);
    out += ',';
    out += StateName(e.To);
    out += ',';
    appendField(out, e.Error);
    out += ",,,\r\n";
  }
  // Writes the samples left after the last event, or the whole list when there are no events.
  writeSamplesBefore(std::numeric_limits<Millis>::max());
  return out;
}

}  // namespace korbo::history
