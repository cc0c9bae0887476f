#pragma once

// Turns single checks into confirmed status changes, and those into the few
// notifications a round deserves.

#include <array>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/config.h"
#include "history/history.h"

namespace korbo::history {

/// What one check showed of one kind of update.
struct UpdateSeen {
  std::string Installed;  // "7.15.3"
  std::string Offered;    // a newer version; empty: up to date
};

/// The health figures of one check; none where the check could not tell.
struct HealthSeen {
  std::optional<int64_t> CPULoad;     // percent
  std::optional<double> Temperature;  // the hottest sensor, °C
  /// The power supplies that report anything but ok ("psu2-state: fail");
  /// empty: all ok, or none fitted.
  std::optional<std::vector<std::string>> FailedSupplies;
  std::optional<UpdateSeen> RouterOS;
  std::optional<UpdateSeen> Firmware;
};

/// One ended check of one router.
struct Check {
  std::string Key;   // config::Router::Key()
  std::string Name;  // the label the user knows it by
  bool Online = false;
  Millis At = 0;
  int64_t Micros = 0;  // how long the check took
  std::string Error;   // the error text when offline
  std::string Reason;  // its plain-language explanation, when there is one
  HealthSeen Health;   // read only when Online
  /// A failure above the router (the proxy, the name server, the network,
  /// its parent being offline): the check tells nothing of the router.
  bool Unchecked = false;
};

/// A confirmed change, with what an alert about it needs.
struct Change {
  std::string Key;
  std::string Name;
  history::Event What;  // the change as the history records it
  std::string Reason;   // for a router that went down
  Millis DownFor = 0;   // for a router that came back: how long it was down
  bool Silent = false;  // the router flaps: its changes raise no alert
};

/// Confirmed changes within kFlapWindow past which a router flaps.
inline constexpr size_t kFlapLimit = 5;
/// The span changes are counted over, and how long a flapping router must
/// go without a change to be stable again.
inline constexpr Millis kFlapWindow = 60 * 60 * 1000;

/// A router that started flapping, or is stable again.
struct Flap {
  std::string Key;
  std::string Name;
  bool Started = true;
  size_t Changes = 0;         // when started: the changes within kFlapWindow
  State Now = State::Online;  // when stable: its status

  friend bool operator==(const Flap&, const Flap&) = default;
};

/// A condition of a router's health that raises an alert.
enum class Condition {
  kPowerSupply,     // a power supply reports failure
  kCPU,             // the CPU load is at or above its threshold
  kTemperature,     // the hottest temperature is at or above its threshold
  kRouterOSUpdate,  // a newer RouterOS is offered
  kFirmwareUpdate,  // newer RouterBOOT firmware is offered
};
inline constexpr size_t kConditions = 5;

/// A health condition confirmed raised or cleared. Updates are only raised:
/// installing one is no news.
struct HealthChange {
  std::string Key;
  std::string Name;
  Condition What = Condition::kCPU;
  bool Raised = true;
  /// What the confirming check showed: "CPU load 97 % (threshold 90 %)",
  /// "Temperature 58 °C (threshold 50 °C)", "psu2-state: fail",
  /// "RouterOS 7.15.3 → 7.16.2", "firmware 7.15 → 7.16"; when cleared,
  /// the figure now ("40 %", "45 °C"), or empty.
  std::string Detail;
  Millis For = 0;  // when cleared: how long the condition held
};

/// Confirms a router's status once checks in a row agree, so that one lost
/// check changes nothing: `confirm_checks` failed checks (SetThresholds; 2
/// by default) confirm it down, two that succeed confirm it back. What the
/// history knew at start-up seeds it: a router that was down then and is
/// down now has not changed. A router seen for the first time takes its
/// first status at once, as an event of its own (From empty) that no alert
/// is raised for.
class Tracker {
 public:
  void Seed(const std::unordered_map<std::string, Known>& known);
  /// The change `check` confirms, if any. An unchecked check confirms
  /// nothing and breaks a run of checks that disagreed with the status.
  std::optional<Change> Observe(const Check& check);
  /// Whether `check` made its router start flapping (more than kFlapLimit
  /// confirmed changes within kFlapWindow) or, flapping, stable again (no
  /// change for kFlapWindow). Call after Observe with the same check. While
  /// a router flaps its changes are Silent.
  std::optional<Flap> ObserveFlapping(const Check& check);
  /// Whether `key` flaps now.
  bool Flapping(const std::string& key) const;
  /// What is known of `key` now (null: never seen).
  const Known* Find(const std::string& key) const;
  /// Forgets every router not in `keys` (removed from the list): one seen
  /// again later starts afresh, as a router seen for the first time.
  void Retain(const std::unordered_set<std::string>& keys);

  /// The update versions announced before (the history's record).
  void SeedAnnounced(const std::unordered_map<std::string, AnnouncedUpdates>& announced);
  /// The thresholds later checks are measured against; the conditions
  /// already raised stay until two checks clear them.
  void SetThresholds(const config::Alerts& thresholds);
  /// The health conditions `check` confirms raised or cleared, in Condition
  /// order. Call after Observe with the same check. A condition is raised
  /// or cleared once two checks in a row agree on it; a check that cannot
  /// tell (the figure unknown, or the router offline) breaks the run. A
  /// router confirmed offline loses its raised conditions without news:
  /// its down alert says more. An update is raised once per router and
  /// offered version.
  std::vector<HealthChange> ObserveHealth(const Check& check);
  /// The update versions announced for `key` (null: never seen).
  const AnnouncedUpdates* Announced(const std::string& key) const;

 private:
  struct Holding {
    bool raised = false;
    bool pending = false;  // one check has shown the opposite of raised
    Millis pendingAt = 0;
    Millis since = 0;          // when raised
    std::string pendingOffer;  // updates: the version the pending check offered
  };
  struct Entry {
    std::optional<Known> known;
    std::optional<State> pending;  // a status one check has shown
    Millis pendingAt = 0;
    int64_t pendingChecks = 0;  // checks in a row that showed pending
    std::string pendingError;
    std::array<Holding, kConditions> health;
    AnnouncedUpdates announced;
    std::deque<Millis> changesAt;  // confirmed changes within kFlapWindow
    bool flapping = false;
    std::optional<Flap> flapNews;  // for ObserveFlapping
  };
  config::Alerts thresholds_;
  std::unordered_map<std::string, Entry> entries_;
};

/// A desktop notification's texts.
struct Alert {
  std::string Title;
  std::string Text;
  /// What happened, one word a receiver may filter on: "down", "up",
  /// "health", "flapping" (started or ended), "cause" (above the routers).
  std::string Kind;
  /// The display names of the routers it is about, all of them even when
  /// the title names a few, in the title's order; empty for a cause.
  std::vector<std::string> Routers;

  friend bool operator==(const Alert&, const Alert&) = default;
  friend void PrintTo(const Alert& a, std::ostream* os) {
    *os << "{" << a.Title << " | " << a.Text << " | " << a.Kind << " |";
    for (const auto& r : a.Routers) *os << " " << r;
    *os << "}";
  }
};

/// The notifications of routers that started flapping ("Router flapping: A",
/// "Changed state 6 times within an hour; no up or down alerts until it has
/// been stable for an hour.") or are stable again ("Router stable: A", "No
/// change for an hour; now online."); several as "3 routers are flapping: A,
/// B and C" or "2 routers are stable again: A and B".
std::vector<Alert> FlapAlerts(const std::vector<Flap>& flaps);

/// The notifications for one round's changes: at most one for the routers
/// that went down and one for those that came back ("Router down: A" with
/// the reason, "Router back: A" with how long it was down, or
/// "12 routers went offline: A, B, C and 9 more"). First statuses and
/// Silent changes raise none. Then at most one per kind of health change, in this order:
/// "Power supply failed: A", "CPU high: A", "Temperature high: A",
/// "Update available: A" (RouterOS and firmware in one text), "Power
/// supply back: A", "CPU back to normal: A", "Temperature back to normal:
/// A"; several routers as "3 routers have high CPU: A, B and C".
std::vector<Alert> AlertsFor(const std::vector<Change>& changes,
                             const std::vector<HealthChange>& health = {});

/// "45 s", "5 min", "2 h 5 min", "3 d 4 h".
std::string Duration(Millis ms);

}  // namespace korbo::history
