#pragma once

// Turns single checks into confirmed status changes, and those into the few
// notifications a round deserves.

#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "history/history.h"

namespace korbo::history {

/// One ended check of one router.
struct Check {
  std::string Key;   // config::Router::Key()
  std::string Name;  // the label the user knows it by
  bool Online = false;
  Millis At = 0;
  int64_t Micros = 0;  // how long the check took
  std::string Error;   // the error text when offline
  std::string Reason;  // its plain-language explanation, when there is one
};

/// A confirmed change, with what an alert about it needs.
struct Change {
  std::string Key;
  std::string Name;
  history::Event What;  // the change as the history records it
  std::string Reason;  // for a router that went down
  Millis DownFor = 0;  // for a router that came back: how long it was down
};

/// Confirms a router's status once two checks in a row agree, so that one
/// lost check changes nothing. What the history knew at start-up seeds it: a
/// router that was down then and is down now has not changed. A router seen
/// for the first time takes its first status at once, as an event of its
/// own (From empty) that no alert is raised for.
class Tracker {
 public:
  void Seed(const std::unordered_map<std::string, Known>& known);
  /// The change `check` confirms, if any.
  std::optional<Change> Observe(const Check& check);
  /// What is known of `key` now (null: never seen).
  const Known* Find(const std::string& key) const;
  /// Forgets every router not in `keys` (removed from the list): one seen
  /// again later starts afresh, as a router seen for the first time.
  void Retain(const std::unordered_set<std::string>& keys);

 private:
  struct Entry {
    std::optional<Known> known;
    std::optional<State> pending;  // a status one check has shown
    Millis pendingAt = 0;
    std::string pendingError;
  };
  std::unordered_map<std::string, Entry> entries_;
};

/// A desktop notification's texts.
struct Alert {
  std::string Title;
  std::string Text;

  friend bool operator==(const Alert&, const Alert&) = default;
  friend void PrintTo(const Alert& a, std::ostream* os) { *os << "{" << a.Title << " | " << a.Text << "}"; }
};

/// The notifications for one round's changes: at most one for the routers
/// that went down and one for those that came back ("Router down: A" with
/// the reason, "Router back: A" with how long it was down, or
/// "12 routers went offline: A, B, C and 9 more"). First statuses raise
/// none.
std::vector<Alert> AlertsFor(const std::vector<Change>& changes);

/// "45 s", "5 min", "2 h 5 min", "3 d 4 h".
std::string Duration(Millis ms);

}  // namespace korbo::history
