/*
 * Turns the results of single router checks into confirmed news, and batches of news into alert
 * texts. The tracker keeps an entry per router key with its status, the change under way, recent
 * changes, health conditions and announced versions. For a given check, Observe belongs before
 * ObserveFlapping and ObserveHealth, since both read what it leaves in the entry. A deviation has
 * to repeat in consecutive checks before it counts, and is then dated from the first of them.
 * AlertsFor and FlapAlerts use none of this state and work on the news they are given.
 */
#include "history/tracker.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace korbo::history {

// With a stored status in place, the next check is compared with it and does not count as the
// router's first.
void Tracker::Seed(const std::unordered_map<std::string, Known>& known) {
  for (const auto& [key, k] : known) entries_[key].known = k;
}

// An entry can exist without a status, for instance after SeedAnnounced, and gives null like an
// unknown key. The pointer leads into the entry itself: later checks change what it shows, and
// Retain can remove it.
const Known* Tracker::Find(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.known) return nullptr;
  return &*it->second.known;
}

// Forgets everything about the other routers, including announced versions and flapping. A key
// that comes back later starts over with a first status.
void Tracker::Retain(const std::unordered_set<std::string>& keys) {
  std::erase_if(entries_, [&](const auto& e) { return keys.count(e.first) == 0; });
}

// Returns a change once it is confirmed. A run of disagreeing checks is broken by one that agrees
// with the known status and by one that could not tell.
std::optional<Change> Tracker::Observe(const Check& check) {
  Entry& e = entries_[check.Key];
  if (check.Unchecked) {
    e.pending.reset();
    return std::nullopt;
  }
  const State now = check.Online ? State::Online : State::Offline;
  if (!e.known) {
    // A first status is taken at once, with no confirmation. A router first seen offline gets 0 as
    // its last online time.
    e.known = Known{now, check.At, check.Online ? check.At : 0};
    return Change{check.Key, check.Name,
                  Event{check.At, std::nullopt, now, check.Online ? "" : check.Error}, check.Reason,
                  0};
  }
  Known& k = *e.known;
  // Moves forward even while the return is unconfirmed, and never back if the clock does.
  if (check.Online) k.LastOnline = std::max(k.LastOnline, check.At);
  if (k.Status == now) {
    e.pending.reset();
    return std::nullopt;
  }
  if (e.pending != now) {
    // The first check to disagree: the change, if the checks after it confirm it,
    // dates from here.
    e.pending = now;
    e.pendingAt = check.At;
    e.pendingChecks = 0;
  }
  // Going down takes the checks the settings ask for; coming back, two.
  const int64_t needed = now == State::Offline ? thresholds_.ConfirmChecks : 2;
  // With ConfirmChecks at 3 and offline checks at minutes 0, 1 and 2, the third returns the
  // change, and Since is minute 0.
  if (++e.pendingChecks < needed) return std::nullopt;
  // A copy, because k refers to the entry and is overwritten next, while the event and the
  // downtime need the old values.
  const Known before = k;
  k.Status = now;
  k.Since = e.pendingAt;
  e.pending.reset();
  Change c{check.Key, check.Name,
           Event{k.Since, before.Status, now, check.Online ? "" : check.Error},
           check.Online ? "" : check.Reason, 0};
  // Both ends date from the first check that disagreed, so the wait for confirmation does not
  // distort the length. A clock set back gives 0, not a negative time.
  if (now == State::Online) c.DownFor = std::max<Millis>(0, k.Since - before.Since);
  // The window counts the moments of confirmation, not the earlier Since. A change exactly
  // kFlapWindow old has already dropped out.
  e.changesAt.push_back(check.At);
  while (!e.changesAt.empty() && e.changesAt.front() <= check.At - kFlapWindow) {
    e.changesAt.pop_front();
  }
  if (!e.flapping && e.changesAt.size() > kFlapLimit) {
    e.flapping = true;
    // Kept in the entry until ObserveFlapping collects it. The change that crosses the limit is
    // itself silent, so the flapping alert takes the place of its up or down alert.
    e.flapNews = Flap{check.Key, check.Name, true, e.changesAt.size(), now};
  }
  c.Silent = e.flapping;
  return c;
}

std::optional<Flap> Tracker::ObserveFlapping(const Check& check) {
  auto it = entries_.find(check.Key);
  if (it == entries_.end()) return std::nullopt;
  Entry& e = it->second;
  // The exchange empties the stored news, so a start is reported once.
  if (e.flapNews) return std::exchange(e.flapNews, std::nullopt);
  // Stable: no confirmed change for the window, and none under way.
  if (!e.flapping || e.pending || !e.known) return std::nullopt;
  const Millis last = e.changesAt.empty() ? 0 : e.changesAt.back();
  // A confirmed change during flapping adds a newer time to the list, so the wait for stability
  // starts again with each one.
  if (check.At - last < kFlapWindow) return std::nullopt;
  e.flapping = false;
  // Without this, changes from before the quiet period could count towards the next flapping.
  e.changesAt.clear();
  return Flap{check.Key, check.Name, false, 0, e.known->Status};
}

bool Tracker::Flapping(const std::string& key) const {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.flapping;
}

// Versions announced in an earlier run are put back, so ObserveHealth does not announce them
// again.
void Tracker::SeedAnnounced(const std::unordered_map<std::string, AnnouncedUpdates>& announced) {
  for (const auto& [key, a] : announced) entries_[key].announced = a;
}

// Applies from the next check on. Counts already under way are kept and measured against the new
// limit.
void Tracker::SetThresholds(const config::Alerts& thresholds) {
  thresholds_ = thresholds.Normalize();
}

// Null means that there is no entry. A router with nothing announced yet gives a pointer to empty
// versions.
const AnnouncedUpdates* Tracker::Announced(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second.announced;
}

namespace {

// "58", "58.5", "-3": as a person writes a reading.
std::string number(double v) { return fmt::format("{:g}", v); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

// Returns the conditions that this check confirmed as raised or cleared, and newly offered
// versions. Each condition is counted separately, so one check can confirm several.
std::vector<HealthChange> Tracker::ObserveHealth(const Check& check) {
  Entry& e = entries_[check.Key];
  std::vector<HealthChange> out;
  if (check.Unchecked) {
    for (Holding& h : e.health) h.pending = false;
    return out;
  }
  if (!check.Online) {
    for (Holding& h : e.health) h.pending = false;
    // A single failed check leaves raised conditions as they are. Once the router is confirmed
    // offline they are dropped without a cleared message, and must be confirmed anew after it
    // returns.
    if (e.known && e.known->Status == State::Offline) {
      for (Holding& h : e.health) h.raised = false;
    }
    return out;
  }
  const HealthSeen& seen = check.Health;
  // A figure that two checks in a row put on the other side of raised.
  auto step = [&](Condition what, bool known, bool over, std::string detail) {
    Holding& h = e.health[static_cast<size_t>(what)];
    // An unknown figure breaks the run but does not clear a raised condition.
    if (!known || over == h.raised) {
      h.pending = false;
      return;
    }
    // With a CPU limit of 90, a load of 95 is noted here, and 96 in the next check raises the
    // condition, dated from the 95. Clearing takes two checks below the limit in the same way.
    if (!h.pending) {
      h.pending = true;
      h.pendingAt = check.At;
      return;
    }
    h.pending = false;
    h.raised = over;
    HealthChange c{check.Key, check.Name, what, over, std::move(detail), 0};
    // Measured from the first high check to the first normal one, since h.since still holds the
    // start of the raised period here.
    if (!over) c.For = std::max<Millis>(0, h.pendingAt - h.since);
    h.since = h.pendingAt;
    out.push_back(std::move(c));
  };

  // Three cases: no value means unknown, an empty list means that no supply has failed, and names
  // mean failures.
  const auto& failed = seen.FailedSupplies;
  step(Condition::kPowerSupply, failed.has_value(), failed && !failed->empty(),
       failed ? joined(*failed) : std::string());
  const int64_t cpuLimit = thresholds_.CPUPercent;
  // The threshold itself counts as over, here and for the temperature.
  const bool cpuOver = seen.CPULoad && *seen.CPULoad >= cpuLimit;
  step(Condition::kCPU, seen.CPULoad.has_value(), cpuOver,
       !seen.CPULoad ? std::string()
       : cpuOver     ? fmt::format("CPU load {} % (threshold {} %)", *seen.CPULoad, cpuLimit)
                     : fmt::format("{} %", *seen.CPULoad));
  const auto limit = static_cast<double>(thresholds_.TemperatureCelsius);
  const bool hot = seen.Temperature && *seen.Temperature >= limit;
  step(Condition::kTemperature, seen.Temperature.has_value(), hot,
       !seen.Temperature ? std::string()
       : hot ? fmt::format("Temperature {} °C (threshold {} °C)", number(*seen.Temperature),
                           thresholds_.TemperatureCelsius)
             : fmt::format("{} °C", number(*seen.Temperature)));

  // An offered version, announced once two checks in a row offer it.
  auto offer = [&](Condition what, const std::optional<UpdateSeen>& u, std::string& announced,
                   std::string_view label) {
    Holding& h = e.health[static_cast<size_t>(what)];
    // The announced version is a reference into the entry, so a version stays quiet once it has
    // been reported and survives in what Announced returns.
    if (!u || u->Offered.empty() || u->Offered == announced) {
      h.pending = false;
      return;
    }
    // A different version starts the count again: after 7.16 and then 7.17, a second 7.17 is
    // needed.
    if (!h.pending || h.pendingOffer != u->Offered) {
      h.pending = true;
      h.pendingOffer = u->Offered;
      return;
    }
    h.pending = false;
    announced = u->Offered;
    out.push_back({check.Key, check.Name, what, true,
                   fmt::format("{} {} → {}", label, u->Installed, u->Offered), 0});
  };
  offer(Condition::kRouterOSUpdate, seen.RouterOS, e.announced.RouterOS, "RouterOS");
  offer(Condition::kFirmwareUpdate, seen.Firmware, e.announced.Firmware, "firmware");
  return out;
}

// Gives at most the two largest units and cuts off the rest: 93780 s is \"1 d 2 h\", 90 s is \"1
// min\", and one day and five minutes is \"1 d\". Negative input gives \"0 s\".
std::string Duration(Millis ms) {
  const int64_t s = std::max<Millis>(0, ms) / 1000;
  const int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  if (d > 0) return h > 0 ? fmt::format("{} d {} h", d, h) : fmt::format("{} d", d);
  if (h > 0) return m > 0 ? fmt::format("{} h {} min", h, m) : fmt::format("{} h", h);
  if (m > 0) return fmt::format("{} min", m);
  return fmt::format("{} s", s);
}

namespace {

// "A", "A and B", "A, B and C", "A, B, C and 9 more".
std::string listNames(const std::vector<std::string>& labels) {
  constexpr size_t kShown = 3;
  const size_t n = labels.size();
  std::string out;
  const size_t listed = n <= kShown ? n : kShown;
  for (size_t i = 0; i < listed; ++i) {
    // The last of up to three names is joined with \"and\". With more names, commas run through,
    // because the count appended below brings its own \"and\".
    if (i > 0) out += (n <= kShown && i == n - 1) ? " and " : ", ";
    out += labels[i];
  }
  if (n > kShown) out += fmt::format(" and {} more", n - kShown);
  return out;
}

// The text of an alert about several routers: a line for each with its own
// detail (just its name when there is none), the first ten, then how many
// more; the title names only a few.
std::string perRouter(const std::vector<std::pair<std::string, std::string>>& lines) {
  // Twelve routers give ten lines and then \"and 2 more\".
  constexpr size_t kLines = 10;
  std::string out;
  for (size_t i = 0; i < lines.size() && i < kLines; ++i) {
    if (i > 0) out += '\n';
    out += lines[i].first;
    if (!lines[i].second.empty()) out += ": " + lines[i].second;
  }
  if (lines.size() > kLines) out += fmt::format("\nand {} more", lines.size() - kLines);
  return out;
}

std::vector<std::string> names(const std::vector<const Change*>& changes) {
  std::vector<std::string> labels;
  labels.reserve(changes.size());
  for (const Change* c : changes) labels.push_back(c->Name);
  return labels;
}

// One kind of health news: its single-router title and text, and the
// several-router title.
struct Kind {
  bool raised;
  std::vector<Condition> conditions;  // one alert for all of them
  const char* one;                    // "CPU high: "
  const char* several;                // "{} routers have high CPU: {}"
  // Filled with the duration first and the detail second. A text with one placeholder simply
  // ignores the detail.
  const char* held;                   // cleared: "High for {}" (with the figure)
};

void healthAlerts(const std::vector<HealthChange>& health, std::vector<Alert>& out) {
  // The order of this table is the order of the alerts. Updates have no cleared entry, since
  // ObserveHealth reports them just as raised.
  static const Kind kinds[] = {
      {true,
       {Condition::kPowerSupply},
       "Power supply failed: ",
       "{} routers have a failed power supply: {}",
       ""},
      {true, {Condition::kCPU}, "CPU high: ", "{} routers have high CPU: {}", ""},
      {true,
       {Condition::kTemperature},
       "Temperature high: ",
       "{} routers have a high temperature: {}",
       ""},
      {true,
       {Condition::kRouterOSUpdate, Condition::kFirmwareUpdate},
       "Update available: ",
       "{} routers have updates available: {}",
       ""},
      {false,
       {Condition::kPowerSupply},
       "Power supply back: ",
       "{} routers have their power supply back: {}",
       "Failed for {}."},
      {false,
       {Condition::kCPU},
       "CPU back to normal: ",
       "{} routers have CPU back to normal: {}",
       "High for {}; now {}."},
      {false,
       {Condition::kTemperature},
       "Temperature back to normal: ",
       "{} routers have temperature back to normal: {}",
       "High for {}; now {}."},
  };
  auto textOf = [](const Kind& kind, const std::vector<const HealthChange*>& changes) {
    std::string text;
    for (const HealthChange* h : changes) {
      if (!text.empty()) text += ", ";
      text += kind.raised ? h->Detail
                          : fmt::format(fmt::runtime(kind.held), Duration(h->For), h->Detail);
    }
    return text;
  };
  // Changes are grouped by router key and not by name, so two routers that share a name stay
  // apart. The pointers lead into the caller's list, which must stay unchanged meanwhile.
  for (const Kind& kind : kinds) {
    // Per router, the details of its changes of this kind, in order.
    std::vector<std::pair<std::string, std::vector<const HealthChange*>>> routers;
    for (const auto& h : health) {
      if (h.Raised != kind.raised) continue;
      if (std::find(kind.conditions.begin(), kind.conditions.end(), h.What) ==
          kind.conditions.end()) {
        continue;
      }
      auto it = std::find_if(routers.begin(), routers.end(),
                             [&](const auto& r) { return r.first == h.Key; });
      if (it == routers.end()) {
        routers.push_back({h.Key, {}});
        it = std::prev(routers.end());
      }
      it->second.push_back(&h);
    }
    if (routers.empty()) continue;
    // One router with both a RouterOS and a firmware update lands here: a single alert with the
    // two details joined by a comma.
    if (routers.size() == 1) {
      const auto& changes = routers.front().second;
      out.push_back({kind.one + changes.front()->Name,
                     textOf(kind, changes),
                     "health",
                     {changes.front()->Name}});
      continue;
    }
    // Each group was created together with its first change, so front() is valid. Equal names keep
    // the order in which they came.
    std::stable_sort(routers.begin(), routers.end(), [](const auto& a, const auto& b) {
      return a.second.front()->Name < b.second.front()->Name;
    });
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& r : routers) {
      labels.push_back(r.second.front()->Name);
      lines.emplace_back(r.second.front()->Name, textOf(kind, r.second));
    }
    out.push_back({fmt::format(fmt::runtime(kind.several), routers.size(), listNames(labels)),
                   perRouter(lines), "health", labels});
  }
}

}  // namespace

// Gives at most one alert for routers that began to flap and one for those that settled. The texts
// spell out the hour and are not derived from kFlapWindow, so the two have to change together.
std::vector<Alert> FlapAlerts(const std::vector<Flap>& flaps) {
  std::vector<const Flap*> started, stable;
  for (const Flap& f : flaps) (f.Started ? started : stable).push_back(&f);
  auto byName = [](const Flap* a, const Flap* b) { return a->Name < b->Name; };
  std::stable_sort(started.begin(), started.end(), byName);
  std::stable_sort(stable.begin(), stable.end(), byName);
  auto namesOf = [](const std::vector<const Flap*>& fs) {
    std::vector<std::string> out;
    for (const Flap* f : fs) out.push_back(f->Name);
    return out;
  };
  std::vector<Alert> out;
  if (started.size() == 1) {
    out.push_back({"Router flapping: " + started.front()->Name,
                   fmt::format("Changed state {} times within an hour; no up or down alerts until "
                               "it has been stable for an hour.",
                               started.front()->Changes),
                   "flapping", namesOf(started)});
  } else if (!started.empty()) {
    out.push_back(
        {fmt::format("{} routers are flapping: {}", started.size(), listNames(namesOf(started))),
         "No up or down alerts from them until they have been stable for an hour.", "flapping",
         namesOf(started)});
  }
  if (stable.size() == 1) {
    out.push_back({"Router stable: " + stable.front()->Name,
                   fmt::format("No change for an hour; now {}.", StateName(stable.front()->Now)),
                   "flapping", namesOf(stable)});
  } else if (!stable.empty()) {
    out.push_back(
        {fmt::format("{} routers are stable again: {}", stable.size(), listNames(namesOf(stable))),
         "", "flapping", namesOf(stable)});
  }
  return out;
}

// Puts routers that went down first, then those that came back, then health news. Several routers
// with the same news share one alert, whose title names up to three, while its last field lists
// them all.
std::vector<Alert> AlertsFor(const std::vector<Change>& changes,
                             const std::vector<HealthChange>& health) {
  std::vector<const Change*> down, back;
  for (const auto& c : changes) {
    if (!c.What.From) continue;  // a first status is news to nobody
    if (c.Silent) continue;      // a flapping router's are no news either
    (c.What.To == State::Offline ? down : back).push_back(&c);
  }
  // Named in a steady order, not in the order the checks happened to end.
  auto byName = [](const Change* a, const Change* b) { return a->Name < b->Name; };
  std::stable_sort(down.begin(), down.end(), byName);
  std::stable_sort(back.begin(), back.end(), byName);
  std::vector<Alert> out;
  if (down.size() == 1) {
    const Change& c = *down.front();
    // The reason is preferred, and the raw error stands in when there is none.
    out.push_back(
        {"Router down: " + c.Name, c.Reason.empty() ? c.What.Error : c.Reason, "down", {c.Name}});
  } else if (!down.empty()) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const Change* c : down)
      lines.emplace_back(c->Name, c->Reason.empty() ? c->What.Error : c->Reason);
    out.push_back({fmt::format("{} routers went offline: {}", down.size(), listNames(names(down))),
                   perRouter(lines), "down", names(down)});
  }
  if (back.size() == 1) {
    const Change& c = *back.front();
    // DownFor is filled in by Observe for a confirmed return, the kind of change that reaches this
    // branch.
    out.push_back(
        {"Router back: " + c.Name, "Down for " + Duration(c.DownFor) + ".", "up", {c.Name}});
  } else if (!back.empty()) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const Change* c : back) lines.emplace_back(c->Name, "down for " + Duration(c->DownFor));
    out.push_back({fmt::format("{} routers came back: {}", back.size(), listNames(names(back))),
                   perRouter(lines), "up", names(back)});
  }
  healthAlerts(health, out);
  return out;
}

}  // namespace korbo::history
