#include "history/recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "history/causes.h"
#include "history/store.h"
#include "mikrotik/health.h"
#include "net/conn.h"
#include "rows/cause.h"

namespace korbo::history {
namespace {

using std::chrono::steady_clock;

Millis toMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Millis systemNow() { return toMillis(std::chrono::system_clock::now()); }

// What the recorder needs of a status, copied on the service's thread.
struct Seen {
  std::string key;
  std::string name;
  bool online = false;
  std::chrono::system_clock::time_point checked;  // tells one check from another
  Millis at = 0;
  int64_t micros = 0;
  std::string error;
  base::Error err;
  Figures figures;
  HealthSeen health;
  std::string ownName;  // the Name the list knows it by, trimmed
  std::string parent;   // its parent's Name, trimmed; empty: none
};

// The cause above the router that failed its check, if it was one.
std::optional<Upstream> upstreamOf(rows::Cause cause, const base::Error& err) {
  std::string where;
  if (const auto* via = err.As<net::ViaProxy>()) where = via->Address;
  switch (cause) {
    case rows::Cause::kProxyLogin:
      return Upstream{Upstream::Kind::kProxyLogin, std::move(where)};
    case rows::Cause::kProxyUnreachable:
      return Upstream{Upstream::Kind::kProxyUnreachable, std::move(where)};
    case rows::Cause::kNameServer:
      return Upstream{Upstream::Kind::kNameServer, ""};
    case rows::Cause::kNetworkDown:
      return Upstream{Upstream::Kind::kNetworkDown, ""};
    default:
      return std::nullopt;
  }
}

// The figures of a check that succeeded; a failed one read none.
Figures figuresOf(const monitor::Status& s) {
  if (!s.Online) return {};
  const mikrotik::Health& h = s.Info.Health;
  Figures f;
  if (h.CPULoad) f.CPU = static_cast<double>(*h.CPULoad);
  f.Memory = mikrotik::MemoryUsedPercent(h);
  f.Temperature = mikrotik::HottestTemperature(h);
  return f;
}

// What the health alerts need of a check's figures.
HealthSeen healthOf(const mikrotik::DeviceInfo& info) {
  const mikrotik::Health& h = info.Health;
  HealthSeen out;
  out.CPULoad = h.CPULoad;
  out.Temperature = mikrotik::HottestTemperature(h);
  if (h.Sensors) {
    out.FailedSupplies.emplace();
    for (const mikrotik::Sensor& s : *h.Sensors) {
      if (mikrotik::IsFailedPowerSupply(s)) out.FailedSupplies->push_back(s.Name + ": " + s.Value);
    }
  }
  if (!h.InstalledVersion.empty() && !h.LatestVersion.empty()) {
    out.RouterOS = UpdateSeen{h.InstalledVersion,
                              mikrotik::OSUpdateAvailable(h) ? h.LatestVersion : std::string()};
  }
  if (!info.CurrentFirmware.empty() && !info.UpgradeFirmware.empty()) {
    const bool newer =
        mikrotik::FirmwareUpdateAvailable(info.CurrentFirmware, info.UpgradeFirmware);
    out.Firmware = UpdateSeen{info.CurrentFirmware, newer ? info.UpgradeFirmware : std::string()};
  }
  return out;
}

constexpr Millis kWeek = 7 * kDay;
constexpr Millis kKept = 32 * kDay;
constexpr size_t kDefaultMaxHeld = 200'000;

// Adds `s` to `samples` (oldest first), merging a bucket already there.
void mergeInto(std::vector<Sample>& samples, const Sample& s) {
  auto it = std::lower_bound(samples.begin(), samples.end(), s.Bucket,
                             [](const Sample& a, Millis b) { return a.Bucket < b; });
  if (it != samples.end() && it->Bucket == s.Bucket) {
    it->Merge(s);
  } else {
    samples.insert(it, s);
  }
}

}  // namespace

struct Recorder::Impl {
  RecorderOptions opts;
  size_t maxHeld = kDefaultMaxHeld;

  // Checks are taken as they are observed, under mu: confirming a change
  // and adding to a sample cost a few look-ups, so a database that is slow
  // or stuck holds up only the writing, and what waits for it is bounded
  // (see bound) instead of a queue of every notification.
  base::Mutex mu;
  base::CondVar cv;
  std::deque<std::function<void()>> tasks GUARDED_BY(mu);
  bool roundDone GUARDED_BY(mu) = false;  // a round ended since last looked
  bool stopping GUARDED_BY(mu) = false;
  Tracker tracker GUARDED_BY(mu);
  UpstreamTracker upstream GUARDED_BY(mu);
  int64_t confirmChecks GUARDED_BY(mu) = config::kDefaultConfirmChecks;
  // Whether each router's last check failed, by its Name: its children's
  // failures are not theirs while it is.
  std::unordered_map<std::string, bool> failedByName GUARDED_BY(mu);
  // Dedupes statuses sent again (a replaced list names every router).
  std::unordered_map<std::string, std::chrono::system_clock::time_point> lastCheck GUARDED_BY(mu);
  std::unordered_map<std::string, Sample> open GUARDED_BY(mu);  // the current buckets
  Batch batch GUARDED_BY(mu);                                   // what the next write takes
  // A router's entry in batch.States.
  std::unordered_map<std::string, size_t> stateAt GUARDED_BY(mu);
  size_t writing GUARDED_BY(mu) = 0;                       // rows of the write under way
  std::vector<Change> changes GUARDED_BY(mu);              // what the next round's end announces
  std::vector<HealthChange> healthChanges GUARDED_BY(mu);  // and of health
  std::vector<Flap> flaps GUARDED_BY(mu);                  // and of flapping
  // A router's entry in batch.Announced.
  std::unordered_map<std::string, size_t> announcedAt GUARDED_BY(mu);
  // Until the database's states have seeded the tracker, checks wait here
  // (a router down before the restart is not news).
  struct Early {
    std::vector<Seen> seen;
    std::optional<std::unordered_set<std::string>> list;
  };
  bool seeded GUARDED_BY(mu) = false;
  std::deque<Early> early GUARDED_BY(mu);
  size_t earlyChecks GUARDED_BY(mu) = 0;

  // Taken inside mu, never the other way round.
  mutable base::Mutex statsMu ACQUIRED_AFTER(mu);
  RecorderStats stats GUARDED_BY(statsMu);

  // The recorder thread's own.
  std::unique_ptr<Store> store;
  bool troubled = false;
  Millis lastPrune = 0;
  // Down changes of silenced routers, by key: raised once the silence ends
  // with the router still down (see holdSilenced).
  std::unordered_map<std::string, Change> heldDown;

  std::thread thread;

  Millis now() const { return opts.Now ? opts.Now() : systemNow(); }

  template <class... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (opts.Logf) opts.Logf(fmt::format(f, std::forward<Args>(args)...));
  }

  void push(std::function<void()> task) EXCLUDES(mu) {
    {
      base::MutexLock lock(mu);
      tasks.push_back(std::move(task));
    }
    cv.NotifyOne();
  }

  // Any thread.
  void observe(const std::vector<Seen>& seen, const std::unordered_set<std::string>* list,
               bool ended) EXCLUDES(mu) {
    Dropped dropped;
    {
      base::MutexLock lock(mu);
      if (!seeded) {
        early.push_back({seen, list != nullptr ? std::optional(*list) : std::nullopt});
        earlyChecks += seen.size();
        while (earlyChecks > maxHeld && early.size() > 1) {
          earlyChecks -= early.front().seen.size();
          dropped.checks += early.front().seen.size();
          early.pop_front();
        }
      } else {
        take(seen);
        if (list != nullptr) forgetAllBut(*list);
      }
      if (ended) {
        dropped = bound();
        roundDone = true;
      }
      noteHeld();
    }
    if (dropped.checks > 0)
      logf("history: dropping {} checks made while the database was opening", dropped.checks);
    if (dropped.samples > 0) logf("history: dropping {} unwritten samples", dropped.samples);
    if (dropped.events > 0) logf("history: dropping {} unwritten events", dropped.events);
    if (ended) cv.NotifyOne();
  }

  void run() EXCLUDES(mu) {
    base::NameThisThread("korbo-history");
    openStore();
    {
      base::MutexLock lock(mu);
      seeded = true;
      for (const Early& e : early) {
        take(e.seen);
        if (e.list) forgetAllBut(*e.list);
      }
      early.clear();
      earlyChecks = 0;
      noteHeld();
    }
    for (;;) {
      std::deque<std::function<void()>> todo;
      bool round, stop;
      {
        base::MutexLock lock(mu);
        while (!stopping && !roundDone && tasks.empty()) cv.Wait(mu);
        todo.swap(tasks);
        round = std::exchange(roundDone, false);
        stop = stopping;
      }
      if (round) endRound();
      for (auto& task : todo) task();
      if (stop) break;
    }
    {
      // What is still in memory: the open samples and the last known states.
      base::MutexLock lock(mu);
      for (auto& [key, s] : open) close(key, s);
      open.clear();
    }
    endRound();
  }

  void report(const base::Error& err) {
    if (troubled) return;
    troubled = true;
    logf("history: {}", err.Text());
    if (opts.OnTrouble) opts.OnTrouble(err);
  }

  void recovered() {
    if (!troubled) return;
    troubled = false;
    logf("history: being kept again");
    if (opts.OnTrouble) opts.OnTrouble(base::Error{});
  }

  void openStore() {
    if (opts.Path.empty()) return;
    auto opened = Store::Open(opts.Path);
    if (opened.err) {
      report(opened.err);
      return;
    }
    auto known = opened.value->States();
    if (known.err) {
      report(known.err);
      return;
    }
    auto announced = opened.value->Announced();
    if (announced.err) {
      report(announced.err);
      return;
    }
    store = std::move(opened.value);
    {
      base::MutexLock lock(mu);
      tracker.Seed(known.value);
      tracker.SeedAnnounced(announced.value);
    }
    recovered();
    prune();
  }

  void prune() {
    const Millis t = now();
    if (!store || t - lastPrune < kDay) return;
    lastPrune = t;
    if (auto err = store->Prune(t)) report(err);
  }

  // A router's sample and state, for the next write.
  void close(const std::string& key, const Sample& sample) REQUIRES(mu) {
    if (sample.Checks > 0) batch.Samples.emplace_back(key, sample);
    if (const Known* k = tracker.Find(key)) putState(key, *k);
  }

  // Only the newest state of a router is written.
  void putState(const std::string& key, const Known& k) REQUIRES(mu) {
    auto [it, fresh] = stateAt.try_emplace(key, batch.States.size());
    if (fresh) {
      batch.States.emplace_back(key, k);
    } else {
      batch.States[it->second].second = k;
    }
  }

  // Only the newest announcement of a router is written.
  void putAnnounced(const std::string& key, const AnnouncedUpdates& a) REQUIRES(mu) {
    auto [it, fresh] = announcedAt.try_emplace(key, batch.Announced.size());
    if (fresh) {
      batch.Announced.emplace_back(key, a);
    } else {
      batch.Announced[it->second].second = a;
    }
  }

  void take(const std::vector<Seen>& seen) REQUIRES(mu) {
    for (const Seen& s : seen) {
      auto& last = lastCheck[s.key];
      if (last == s.checked) continue;  // the same check, sent again with a new list
      last = s.checked;
      const rows::Cause cause = s.online ? rows::Cause::kNone : rows::CauseOf(s.err);
      const std::optional<Upstream> above = upstreamOf(cause, s.err);
      bool parentDown = false;
      if (!s.online && !above && !s.parent.empty()) {
        auto it = failedByName.find(s.parent);
        parentDown = it != failedByName.end() && it->second;
      }
      if (!s.ownName.empty()) failedByName[s.ownName] = !s.online;
      if (above) {
        upstream.Failed(*above, s.key);
      } else {
        upstream.Checked();
      }
      Check c{s.key,
              s.name,
              s.online,
              s.at,
              s.micros,
              s.error,
              s.online ? std::string() : std::string(rows::Explain(cause)),
              s.health,
              above.has_value() || parentDown};
      if (auto change = tracker.Observe(c)) {
        batch.Events.emplace_back(s.key, change->What);
        putState(s.key, *tracker.Find(s.key));
        changes.push_back(std::move(*change));
      }
      if (auto flap = tracker.ObserveFlapping(c)) flaps.push_back(std::move(*flap));
      for (HealthChange& h : tracker.ObserveHealth(c)) {
        if (h.What == Condition::kRouterOSUpdate || h.What == Condition::kFirmwareUpdate) {
          putAnnounced(s.key, *tracker.Announced(s.key));
        }
        healthChanges.push_back(std::move(h));
      }
      const Millis bucket = BucketOf(c.At);
      auto [it, fresh] = open.try_emplace(s.key);
      Sample& sample = it->second;
      if (!fresh && sample.Bucket != bucket && sample.Checks > 0) {
        // The bucket has closed: it is written with this round, and the
        // router's last success with it.
        close(s.key, sample);
        sample = Sample{};
      }
      if (sample.Checks == 0) sample.Bucket = bucket;
      if (c.Unchecked) {
        sample.AddSkipped(c.Micros);
      } else {
        sample.Add(c.Online, c.Micros, s.figures);
      }
    }
  }

  // A router no longer in the list is forgotten here; what it had gathered
  // is written first. Its rows in the database age out as every router's do.
  void forgetAllBut(const std::unordered_set<std::string>& list) REQUIRES(mu) {
    for (auto it = open.begin(); it != open.end();) {
      if (list.count(it->first) != 0) {
        ++it;
        continue;
      }
      close(it->first, it->second);
      it = open.erase(it);
    }
    std::erase_if(lastCheck, [&](const auto& e) { return list.count(e.first) == 0; });
    tracker.Retain(list);
  }

  struct Dropped {
    size_t checks = 0, samples = 0, events = 0;
  };

  // Keeps what waits for the database within maxHeld samples and maxHeld
  // events, dropping the oldest: states are one per router, and a round adds
  // at most one sample per router.
  Dropped bound() REQUIRES(mu) {
    Dropped d;
    if (batch.Samples.size() > maxHeld) {
      d.samples = batch.Samples.size() - maxHeld;
      batch.Samples.erase(batch.Samples.begin(),
                          batch.Samples.begin() + static_cast<ptrdiff_t>(d.samples));
    }
    if (batch.Events.size() > maxHeld) {
      d.events = batch.Events.size() - maxHeld;
      batch.Events.erase(batch.Events.begin(),
                         batch.Events.begin() + static_cast<ptrdiff_t>(d.events));
    }
    if (changes.size() > maxHeld) {
      // Only alerts: they sum the changes up and name a few.
      changes.erase(changes.begin(),
                    changes.begin() + static_cast<ptrdiff_t>(changes.size() - maxHeld));
    }
    if (healthChanges.size() > maxHeld) {
      healthChanges.erase(
          healthChanges.begin(),
          healthChanges.begin() + static_cast<ptrdiff_t>(healthChanges.size() - maxHeld));
    }
    {
      base::MutexLock lock(statsMu);
      stats.Dropped += static_cast<int64_t>(d.samples + d.events);
    }
    return d;
  }

  void noteHeld() REQUIRES(mu) {
    const auto held = static_cast<int64_t>(batch.Events.size() + batch.Samples.size() +
                                           batch.States.size() + batch.Announced.size() + writing);
    base::MutexLock lock(statsMu);
    stats.Held = held;
    stats.MostHeld = std::max(stats.MostHeld, held);
  }

  // A round's own alerts of silenced routers (muted, or in maintenance)
  // are not raised: their changes go Silent, their health and flapping
  // news is dropped; what was recorded stays. A router that went down while
  // silenced and is still down, not flapping, when the silence ends is
  // raised then, once: the work is over and it did not come back. Coming
  // back while silenced, or a restart meanwhile, ends that.
  void holdSilenced(std::vector<Change>& ended, std::vector<HealthChange>& health,
                    std::vector<Flap>& flapNews) EXCLUDES(mu) {
    if (!opts.Silenced) return;
    // Asked once per router and round, outside mu: it takes a lock of its own.
    std::unordered_map<std::string, bool> asked;
    auto silenced = [&](const std::string& key) {
      auto [it, fresh] = asked.try_emplace(key, false);
      if (fresh) it->second = opts.Silenced(key);
      return it->second;
    };
    for (Change& c : ended) {
      heldDown.erase(c.Key);  // a later change of its own replaces it
      if (c.Silent || !silenced(c.Key)) continue;
      c.Silent = true;
      if (c.What.From == State::Online && c.What.To == State::Offline) {
        Change later = c;
        later.Silent = false;
        heldDown.emplace(c.Key, std::move(later));
      }
    }
    std::erase_if(health, [&](const HealthChange& h) { return silenced(h.Key); });
    std::erase_if(flapNews, [&](const Flap& f) { return silenced(f.Key); });
    std::vector<std::string> over;
    for (const auto& [key, c] : heldDown) {
      if (!silenced(key)) over.push_back(key);
    }
    base::MutexLock lock(mu);
    for (const std::string& key : over) {
      auto held = heldDown.extract(key);
      const Known* k = tracker.Find(key);
      if (k != nullptr && k->Status == State::Offline && !tracker.Flapping(key)) {
        ended.push_back(std::move(held.mapped()));
      }
    }
    // Routers no longer listed are forgotten here too.
    for (auto it = heldDown.begin(); it != heldDown.end();) {
      it = tracker.Find(it->first) == nullptr ? heldDown.erase(it) : std::next(it);
    }
  }

  void endRound() EXCLUDES(mu) {
    std::vector<Change> ended;
    std::vector<HealthChange> endedHealth;
    std::vector<Flap> endedFlaps;
    std::vector<Alert> alerts;
    {
      base::MutexLock lock(mu);
      ended.swap(changes);
      endedHealth.swap(healthChanges);
      endedFlaps.swap(flaps);
      alerts = upstream.EndRound(confirmChecks);
    }
    // Every router's, silenced or not: the window marks it regardless.
    if (opts.OnFlapping) {
      for (const Flap& f : endedFlaps) opts.OnFlapping(f.Key, f.Started);
    }
    holdSilenced(ended, endedHealth, endedFlaps);
    std::vector<Alert> more = FlapAlerts(endedFlaps);
    alerts.insert(alerts.end(), more.begin(), more.end());
    if (!ended.empty() || !endedHealth.empty()) {
      more = AlertsFor(ended, endedHealth);
      alerts.insert(alerts.end(), more.begin(), more.end());
    }
    if (!alerts.empty() && opts.OnAlerts) opts.OnAlerts(std::move(alerts));
    write();
    prune();
  }

  void write() EXCLUDES(mu) {
    Batch out;
    {
      base::MutexLock lock(mu);
      std::swap(out, batch);
      stateAt.clear();
      announcedAt.clear();
      writing = out.Events.size() + out.Samples.size() + out.States.size() + out.Announced.size();
    }
    if (out.empty() || !store) {
      // Without a database the alerts went out regardless.
      base::MutexLock lock(mu);
      writing = 0;
      noteHeld();
      return;
    }
    const auto start = steady_clock::now();
    base::Error err = store->Write(out);
    const auto took = steady_clock::now() - start;
    if (err) {
      // Kept for the next round, ahead of what came in meanwhile.
      report(err);
      Dropped dropped;
      {
        base::MutexLock lock(mu);
        writing = 0;
        std::swap(out, batch);
        batch.Events.insert(batch.Events.end(), out.Events.begin(), out.Events.end());
        batch.Samples.insert(batch.Samples.end(), out.Samples.begin(), out.Samples.end());
        stateAt.clear();
        for (size_t i = 0; i < batch.States.size(); ++i) stateAt[batch.States[i].first] = i;
        for (const auto& [key, k] : out.States) putState(key, k);
        // What was announced meanwhile (in out now) is newer than what failed.
        announcedAt.clear();
        std::vector<std::pair<std::string, AnnouncedUpdates>> failed;
        failed.swap(batch.Announced);
        for (const auto& [key, a] : failed) putAnnounced(key, a);
        for (const auto& [key, a] : out.Announced) putAnnounced(key, a);
        dropped = bound();
        noteHeld();
      }
      if (dropped.samples > 0) logf("history: dropping {} unwritten samples", dropped.samples);
      if (dropped.events > 0) logf("history: dropping {} unwritten events", dropped.events);
      return;
    }
    {
      base::MutexLock lock(mu);
      writing = 0;
      noteHeld();
    }
    {
      base::MutexLock lock(statsMu);
      ++stats.Rounds;
      stats.Rows += static_cast<int64_t>(out.Events.size() + out.Samples.size() +
                                         out.States.size() + out.Announced.size());
      stats.Busy += took;
      stats.Slowest = std::max<std::chrono::nanoseconds>(stats.Slowest, took);
    }
    recovered();
  }

  base::Result<RouterHistory> query(const std::string& key) EXCLUDES(mu) {
    if (!store) return base::Errorf("no history database is open");
    RouterHistory h;
    h.Now = now();
    std::vector<Sample> unwritten;
    std::vector<Event> unwrittenEvents;  // oldest first
    {
      base::MutexLock lock(mu);
      if (const Known* k = tracker.Find(key)) h.Current = *k;
      h.Flapping = tracker.Flapping(key);
      for (const auto& [k, s] : batch.Samples) {
        if (k == key) unwritten.push_back(s);
      }
      if (auto it = open.find(key); it != open.end() && it->second.Checks > 0) {
        unwritten.push_back(it->second);
      }
      for (const auto& [k, e] : batch.Events) {
        if (k == key) unwrittenEvents.push_back(e);
      }
    }
    auto samples = store->Samples(key, h.Now - kWeek, h.Now + 1);
    if (samples.err) return samples.err;
    for (const Sample& s : unwritten) mergeInto(samples.value, s);
    h.Week = Availability(samples.value, h.Now - kWeek, h.Now + 1);
    h.Day = Availability(samples.value, h.Now - kDay, h.Now + 1);
    for (const auto& s : samples.value) {
      if (s.Bucket >= h.Now - kDay) h.LastDay.push_back(s);
    }
    constexpr size_t kRecent = 20;
    auto events = store->Events(key, kRecent);
    if (events.err) return events.err;
    // Newer than any written.
    h.Recent.assign(unwrittenEvents.rbegin(), unwrittenEvents.rend());
    for (auto& e : events.value) {
      if (h.Recent.size() >= kRecent) break;
      h.Recent.push_back(std::move(e));
    }
    if (h.Recent.size() > kRecent) h.Recent.resize(kRecent);
    return h;
  }

  base::Result<std::vector<Event>> allEvents(const std::string& key) EXCLUDES(mu) {
    if (!store) return base::Errorf("no history database is open");
    std::vector<Event> unwritten;
    {
      base::MutexLock lock(mu);
      for (const auto& [k, e] : batch.Events) {
        if (k == key) unwritten.push_back(e);
      }
    }
    auto events = store->Events(key, 0);
    if (events.err) return events.err;
    std::reverse(events.value.begin(), events.value.end());
    events.value.insert(events.value.end(), unwritten.begin(), unwritten.end());
    return events;
  }

  base::Result<Kept> kept(const std::string& key) EXCLUDES(mu) {
    auto events = allEvents(key);
    if (events.err) return events.err;
    std::vector<Sample> unwritten;
    {
      base::MutexLock lock(mu);
      for (const auto& [k, s] : batch.Samples) {
        if (k == key) unwritten.push_back(s);
      }
      if (auto it = open.find(key); it != open.end() && it->second.Checks > 0) {
        unwritten.push_back(it->second);
      }
    }
    // Everything still kept: pruning leaves 30 days, once a day. The span
    // is bounded, as the store looks up each bucket in it.
    const Millis t = now();
    auto samples = store->Samples(key, t - kKept, t + kBucket);
    if (samples.err) return samples.err;
    for (const Sample& s : unwritten) mergeInto(samples.value, s);
    return Kept{std::move(events.value), std::move(samples.value)};
  }

  base::Result<std::string> moveAsideAndReopen() {
    store.reset();
    auto moved = MoveAside(opts.Path, now());
    if (moved.err) return moved.err;
    logf("history: moved the unreadable database to {}", moved.value);
    openStore();  // clears the trouble when it works
    if (!store) return base::Errorf("history: the new database cannot be opened either");
    return moved;
  }
};

Recorder::Recorder(RecorderOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  {
    base::MutexLock lock(impl_->mu);
    impl_->tracker.SetThresholds(impl_->opts.Thresholds);
    impl_->confirmChecks = impl_->opts.Thresholds.Normalize().ConfirmChecks;
  }
  if (impl_->opts.MaxHeld > 0) impl_->maxHeld = impl_->opts.MaxHeld;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

Recorder::~Recorder() {
  {
    base::MutexLock lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.NotifyOne();
  impl_->thread.join();
}

void Recorder::Observe(const monitor::Changes& changes) {
  std::vector<Seen> seen;
  seen.reserve(changes.Statuses.size());
  for (const auto& [i, s] : changes.Statuses) {
    if (s.Checking || s.CheckedAt == std::chrono::system_clock::time_point{}) continue;
    // A check called off because the program is stopping says nothing of
    // its router: neither a failure nor a first status.
    if (s.Err.Is(base::kCanceled)) continue;
    seen.push_back(Seen{s.Router.Key(), s.Router.DisplayName(), s.Online, s.CheckedAt,
                        toMillis(s.CheckedAt),
                        std::chrono::duration_cast<std::chrono::microseconds>(s.Latency).count(),
                        s.Error, s.Err, figuresOf(s), s.Online ? healthOf(s.Info) : HealthSeen{},
                        std::string(base::TrimSpace(s.Router.Name)),
                        std::string(base::TrimSpace(s.Router.Parent))});
  }
  // A whole list names every router there is.
  std::optional<std::unordered_set<std::string>> list;
  if (changes.Statuses.size() == changes.Count) {
    list.emplace();
    list->reserve(changes.Count);
    for (const auto& [i, s] : changes.Statuses) list->insert(s.Router.Key());
  }
  if (seen.empty() && !list && !changes.RoundDone) return;
  impl_->observe(seen, list ? &*list : nullptr, changes.RoundDone);
}

void Recorder::SetThresholds(const config::Alerts& thresholds) {
  base::MutexLock lock(impl_->mu);
  impl_->tracker.SetThresholds(thresholds);
  impl_->confirmChecks = thresholds.Normalize().ConfirmChecks;
}

void Recorder::Query(std::string key, std::function<void(base::Result<RouterHistory>)> done) {
  impl_->push([impl = impl_.get(), key = std::move(key), done = std::move(done)] {
    done(impl->query(key));
  });
}

void Recorder::AllEvents(std::string key,
                         std::function<void(base::Result<std::vector<Event>>)> done) {
  impl_->push([impl = impl_.get(), key = std::move(key), done = std::move(done)] {
    done(impl->allEvents(key));
  });
}

void Recorder::Export(std::string key, std::function<void(base::Result<Kept>)> done) {
  impl_->push([impl = impl_.get(), key = std::move(key), done = std::move(done)] {
    done(impl->kept(key));
  });
}

void Recorder::MoveAsideAndReopen(std::function<void(base::Result<std::string>)> done) {
  impl_->push([impl = impl_.get(), done = std::move(done)] { done(impl->moveAsideAndReopen()); });
}

void Recorder::Flush(std::function<void()> done) {
  impl_->push([impl = impl_.get(), done = std::move(done)] {
    impl->write();
    done();
  });
}

void Recorder::FlushAndWait() {
  std::promise<void> written;
  Flush([&] { written.set_value(); });
  written.get_future().wait();
}

RecorderStats Recorder::Stats() const {
  base::MutexLock lock(impl_->statsMu);
  return impl_->stats;
}

}  // namespace korbo::history
