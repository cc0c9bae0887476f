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

/// The health figures one check read; each is unknown when the check did
/// not read it.
struct Figures {
  std::optional<double> CPU;          // load, percent
  std::optional<double> Memory;       // in use, percent of the total
  std::optional<double> Temperature;  // the hottest sensor, °C
};

/// A router's checks within one five-minute bucket. Check times are those of
/// every check, failed or not.
///
/// Health figures count only the checks that read them. CPU load and memory
/// are the mean over those checks, kept as a sum and a count so that parts
/// of a bucket written apart still merge exactly. The temperature is the
/// highest of the bucket, not the mean: a mean would flatten the peak that
/// heat trouble shows as. A figure no check read is unknown (count 0, or no
/// temperature), never a reading of 0. Floats: a sample waits in memory for
/// every router, and a tenth of a percent or degree is more than the router
/// gives.
struct Sample {
  Millis Bucket = 0;  // the bucket's start, a multiple of kBucket
  int64_t Checks = 0;
  int64_t Failures = 0;
  int64_t MinMicros = 0;
  int64_t SumMicros = 0;
  int64_t MaxMicros = 0;
  float CPUSum = 0;
  float MemorySum = 0;
  int32_t CPUChecks = 0;
  int32_t MemoryChecks = 0;
  std::optional<float> HottestC;
  /// Checks that could not tell, as a cause above the router (the proxy,
  /// the name server, the network, a parent router) failed them: counted in
  /// Checks but never in Failures, and left out of availability.
  int64_t Skipped = 0;

  /// Counts one check, with the figures it read (none that are not finite).
  void Add(bool ok, int64_t micros, const Figures& figures = {});
  /// Counts one check that could not tell (see Skipped).
  void AddSkipped(int64_t micros);
  /// Counts `more`'s checks too (same bucket).
  void Merge(const Sample& more);
  int64_t MeanMicros() const { return Checks > 0 ? SumMicros / Checks : 0; }
  /// The mean CPU load and memory in use, percent; none when unknown.
  std::optional<double> CPU() const;
  std::optional<double> Memory() const;
  std::optional<double> Temperature() const { return HottestC; }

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
/// in [from, to), the skipped ones left out; none when no check told.
std::optional<double> Availability(const std::vector<Sample>& samples, Millis from, Millis to);

/// A router's history as CSV (RFC 4180, CRLF lines): a header line
/// "time,router,from,to,reason,cpu_percent,memory_percent,temperature_celsius",
/// then in time order one line per event (from, to and reason; no figures)
/// and one per sample that has a health figure (the bucket's start, the
/// figures and nothing else; a figure not known is an empty field). Times
/// in UTC ISO 8601; figures with at most one decimal. `events` and
/// `samples` oldest first; an event and a sample at the same time: the
/// event first. A field that a spreadsheet would read as a formula gets a
/// leading apostrophe.
std::string HistoryCsv(std::string_view router, const std::vector<Event>& events,
                       const std::vector<Sample>& samples = {});

/// Everything kept of one router, oldest first, for export.
struct Kept {
  std::vector<Event> Events;
  std::vector<Sample> Samples;
};

/// Everything the details panel shows of one router's history.
struct RouterHistory {
  Millis Now = 0;
  std::optional<Known> Current;
  bool Flapping = false;        // changing state too often to raise alerts
  std::optional<double> Day;    // availability over the last 24 hours
  std::optional<double> Week;   // and the last 7 days
  std::vector<Sample> LastDay;  // oldest first, with their health figures
  std::vector<Event> Recent;    // newest first, at most 20
};

}  // namespace korbo::history
