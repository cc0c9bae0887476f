#include "history/tracker.h"

#include <fmt/format.h>

#include <algorithm>

namespace korbo::history {

void Tracker::Seed(const std::unordered_map<std::string, Known>& known) {
  for (const auto& [key, k] : known) entries_[key].known = k;
}

const Known* Tracker::Find(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.known) return nullptr;
  return &*it->second.known;
}

void Tracker::Retain(const std::unordered_set<std::string>& keys) {
  std::erase_if(entries_, [&](const auto& e) { return keys.count(e.first) == 0; });
}

std::optional<Change> Tracker::Observe(const Check& check) {
  Entry& e = entries_[check.Key];
  const State now = check.Online ? State::Online : State::Offline;
  if (!e.known) {
    e.known = Known{now, check.At, check.Online ? check.At : 0};
    return Change{check.Key, check.Name,
                  Event{check.At, std::nullopt, now, check.Online ? "" : check.Error},
                  check.Reason, 0};
  }
  Known& k = *e.known;
  if (check.Online) k.LastOnline = std::max(k.LastOnline, check.At);
  if (k.Status == now) {
    e.pending.reset();
    return std::nullopt;
  }
  if (e.pending != now) {
    // The first check to disagree: the change, if the next confirms it,
    // dates from here.
    e.pending = now;
    e.pendingAt = check.At;
    return std::nullopt;
  }
  const Known before = k;
  k.Status = now;
  k.Since = e.pendingAt;
  e.pending.reset();
  Change c{check.Key, check.Name, Event{k.Since, before.Status, now, check.Online ? "" : check.Error},
           check.Online ? "" : check.Reason, 0};
  if (now == State::Online) c.DownFor = std::max<Millis>(0, k.Since - before.Since);
  return c;
}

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
std::string names(const std::vector<const Change*>& changes) {
  constexpr size_t kShown = 3;
  const size_t n = changes.size();
  std::string out;
  const size_t listed = n <= kShown ? n : kShown;
  for (size_t i = 0; i < listed; ++i) {
    if (i > 0) out += (n <= kShown && i == n - 1) ? " and " : ", ";
    out += changes[i]->Name;
  }
  if (n > kShown) out += fmt::format(" and {} more", n - kShown);
  return out;
}

}  // namespace

std::vector<Alert> AlertsFor(const std::vector<Change>& changes) {
  std::vector<const Change*> down, back;
  for (const auto& c : changes) {
    if (!c.What.From) continue;  // a first status is news to nobody
    (c.What.To == State::Offline ? down : back).push_back(&c);
  }
  // Named in a steady order, not in the order the checks happened to end.
  auto byName = [](const Change* a, const Change* b) { return a->Name < b->Name; };
  std::stable_sort(down.begin(), down.end(), byName);
  std::stable_sort(back.begin(), back.end(), byName);
  std::vector<Alert> out;
  if (down.size() == 1) {
    const Change& c = *down.front();
    out.push_back({"Router down: " + c.Name, c.Reason.empty() ? c.What.Error : c.Reason});
  } else if (!down.empty()) {
    out.push_back({fmt::format("{} routers went offline: {}", down.size(), names(down)), ""});
  }
  if (back.size() == 1) {
    const Change& c = *back.front();
    out.push_back({"Router back: " + c.Name, "Down for " + Duration(c.DownFor) + "."});
  } else if (!back.empty()) {
    out.push_back({fmt::format("{} routers came back: {}", back.size(), names(back)), ""});
  }
  return out;
}

}  // namespace korbo::history
