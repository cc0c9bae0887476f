#pragma once

// What Korbo remembers of each router between runs: confirmed status changes
// and check samples gathered per five minutes. Plain values, no storage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korbo::history {

/// Unix time in milliseconds.
using Millis = int64_t;

inline constexpr Millis kBucket = 5 * 60 * 1000;  // a sample's span
inline constexpr Millis kDay = 24 * 60 * 60 * 1000;

/// A confirmed status: a router is up or down once two checks agree.
enum class State : int { Online = 1, Offline = 2 };

/// "online" / "offline".
std::string_view StateName(State s);

/// One confirmed change of a router's status.
struct Event {
  Millis At = 0;
  std::optional<State> From;  // none: the router's first confirmed status
  State To = State::Offline;
  std::string Error;  // why, when To is Offline

  friend bool operator==(const Event&, const Event&) = default;
};

/// A router's checks within one five-minute bucket. Check times are those of
/// every check, failed or not.
struct Sample {
  Millis Bucket = 0;  // the bucket's start, a multiple of kBucket
  int64_t Checks = 0;
  int64_t Failures = 0;
  int64_t MinMicros = 0;
  int64_t SumMicros = 0;
  int64_t MaxMicros = 0;

  /// Counts one check.
  void Add(bool ok, int64_t micros);
  /// Counts `more`'s checks too (same bucket).
  void Merge(const Sample& more);
  int64_t MeanMicros() const { return Checks > 0 ? SumMicros / Checks : 0; }

  friend bool operator==(const Sample&, const Sample&) = default;
};

/// The start of the bucket holding `t`.
Millis BucketOf(Millis t);

/// A moment in UTC, to the second (milliseconds are dropped, rounding down).
struct UtcTime {
  int Year = 1970, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
UtcTime UtcOf(Millis t);

/// What the history knows of a router now.
struct Known {
  State Status = State::Offline;
  Millis Since = 0;       // when Status was confirmed
  Millis LastOnline = 0;  // the last check that succeeded; 0: never

  friend bool operator==(const Known&, const Known&) = default;
};

/// The newest update of each kind already announced for a router, so that
/// a version is announced once, restarts included. Empty: none yet.
struct AnnouncedUpdates {
  std::string RouterOS;  // the version offered, "7.16.2"
  std::string Firmware;  // the upgrade firmware, "7.16"

  friend bool operator==(const AnnouncedUpdates&, const AnnouncedUpdates&) = default;
};

/// The writes of one round, keyed as the monitoring service keys routers
/// (config::Router::Key()).
struct Batch {
  std::vector<std::pair<std::string, Event>> Events;
  std::vector<std::pair<std::string, Sample>> Samples;  // added to what is stored
  std::vector<std::pair<std::string, Known>> States;    // replace what is stored
  std::vector<std::pair<std::string, AnnouncedUpdates>> Announced;  // replace what is stored

  bool empty() const {
    return Events.empty() && Samples.empty() && States.empty() && Announced.empty();
  }
};

/// The share of checks that succeeded among the samples whose buckets start
/// in [from, to); none when there were no checks.
std::optional<double> Availability(const std::vector<Sample>& samples, Millis from, Millis to);

/// The events as CSV (RFC 4180, CRLF lines): a header line
/// "time,router,from,to,reason", then one line per event, time in UTC
/// ISO 8601. A field that a spreadsheet would read as a formula gets a
/// leading apostrophe.
std::string EventsCsv(std::string_view router, const std::vector<Event>& events);

/// Everything the details panel shows of one router's history.
struct RouterHistory {
  Millis Now = 0;
  std::optional<Known> Current;
  std::optional<double> Day;   // availability over the last 24 hours
  std::optional<double> Week;  // and the last 7 days
  std::vector<Sample> LastDay;  // oldest first
  std::vector<Event> Recent;    // newest first, at most 20
};

}  // namespace korbo::history
