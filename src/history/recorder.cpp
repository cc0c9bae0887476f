#include "history/recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/thread_name.h"
#include "history/store.h"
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
  bool checking = false;
  std::chrono::system_clock::time_point checked;  // tells one check from another
  Millis at = 0;
  int64_t micros = 0;
  std::string error;
  base::Error err;
};

struct Item {
  std::vector<Seen> seen;
  bool roundDone = false;
  std::function<void()> task;
};

constexpr Millis kWeek = 7 * kDay;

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

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> queue;  // guarded by mu
  bool stopping = false;   // guarded by mu

  mutable std::mutex statsMu;
  RecorderStats stats;  // guarded by statsMu

  // The recorder thread's own.
  std::unique_ptr<Store> store;
  bool troubled = false;
  Tracker tracker;
  // Dedupes statuses sent again (a replaced list names every router).
  std::unordered_map<std::string, std::chrono::system_clock::time_point> lastCheck;
  std::unordered_map<std::string, Sample> open;       // the current bucket's samples
  Batch batch;                                        // what the round will write
  std::vector<Change> changes;                        // what the round will announce
  Millis lastPrune = 0;

  std::thread thread;

  Millis now() const { return opts.Now ? opts.Now() : systemNow(); }

  template <class... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (opts.Logf) opts.Logf(fmt::format(f, std::forward<Args>(args)...));
  }

  void push(Item item) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(item));
    }
    cv.notify_one();
  }

  void run() {
    base::NameThisThread("korbo-history");
    openStore();
    for (;;) {
      std::deque<Item> items;
      bool stop;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopping || !queue.empty(); });
        items.swap(queue);
        stop = stopping;
      }
      for (auto& item : items) {
        if (item.task) {
          item.task();
          continue;
        }
        take(item.seen);
        if (item.roundDone) endRound();
      }
      if (stop) break;
    }
    // What is still in memory: the open samples and the last known states.
    for (auto& [key, s] : open) {
      if (s.Checks > 0) batch.Samples.emplace_back(key, s);
      if (const Known* k = tracker.Find(key)) batch.States.emplace_back(key, *k);
    }
    open.clear();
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
    store = std::move(opened.value);
    tracker.Seed(known.value);
    recovered();
    prune();
  }

  void prune() {
    const Millis t = now();
    if (!store || t - lastPrune < kDay) return;
    lastPrune = t;
    if (auto err = store->Prune(t)) report(err);
  }

  void take(const std::vector<Seen>& seen) {
    for (const Seen& s : seen) {
      if (s.checking || s.at == 0) continue;
      auto& last = lastCheck[s.key];
      if (last == s.checked) continue;  // the same check, sent again with a new list
      last = s.checked;
      Check c{s.key, s.name, s.online, s.at, s.micros, s.error,
              s.online ? std::string() : std::string(rows::Explain(rows::CauseOf(s.err)))};
      if (auto change = tracker.Observe(c)) {
        batch.Events.emplace_back(s.key, change->What);
        batch.States.emplace_back(s.key, *tracker.Find(s.key));
        changes.push_back(std::move(*change));
      }
      const Millis bucket = BucketOf(c.At);
      auto [it, fresh] = open.try_emplace(s.key);
      Sample& sample = it->second;
      if (!fresh && sample.Bucket != bucket && sample.Checks > 0) {
        // The bucket has closed: it is written with this round, and the
        // router's last success with it.
        batch.Samples.emplace_back(s.key, sample);
        batch.States.emplace_back(s.key, *tracker.Find(s.key));
        sample = Sample{};
      }
      if (sample.Checks == 0) sample.Bucket = bucket;
      sample.Add(c.Online, c.Micros);
    }
  }

  void endRound() {
    if (!changes.empty()) {
      std::vector<Alert> alerts = AlertsFor(changes);
      changes.clear();
      if (!alerts.empty() && opts.OnAlerts) opts.OnAlerts(std::move(alerts));
    }
    write();
    prune();
  }

  void write() {
    if (batch.empty()) return;
    if (!store) {
      batch = Batch{};  // no history is kept; the alerts went out regardless
      return;
    }
    const auto start = steady_clock::now();
    base::Error err = store->Write(batch);
    const auto took = steady_clock::now() - start;
    if (err) {
      // Kept for the next round, unless the disk has been failing for long
      // enough that holding on would only grow the memory.
      report(err);
      constexpr size_t kMaxHeld = 200'000;
      if (batch.Events.size() + batch.Samples.size() + batch.States.size() > kMaxHeld) {
        logf("history: dropping {} unwritten samples", batch.Samples.size());
        batch.Samples.clear();
        batch.States.clear();
      }
      return;
    }
    {
      std::lock_guard lock(statsMu);
      ++stats.Rounds;
      stats.Rows += static_cast<int64_t>(batch.Events.size() + batch.Samples.size() +
                                         batch.States.size());
      stats.Busy += took;
      stats.Slowest = std::max<std::chrono::nanoseconds>(stats.Slowest, took);
    }
    batch = Batch{};
    recovered();
  }

  base::Result<RouterHistory> query(const std::string& key) {
    if (!store) return base::Errorf("no history database is open");
    RouterHistory h;
    h.Now = now();
    if (const Known* k = tracker.Find(key)) h.Current = *k;
    auto samples = store->Samples(key, h.Now - kWeek, h.Now + 1);
    if (samples.err) return samples.err;
    for (const auto& [k, s] : batch.Samples) {
      if (k == key) mergeInto(samples.value, s);
    }
    if (auto it = open.find(key); it != open.end() && it->second.Checks > 0) {
      mergeInto(samples.value, it->second);
    }
    h.Week = Availability(samples.value, h.Now - kWeek, h.Now + 1);
    h.Day = Availability(samples.value, h.Now - kDay, h.Now + 1);
    for (const auto& s : samples.value) {
      if (s.Bucket >= h.Now - kDay) h.LastDay.push_back(s);
    }
    constexpr size_t kRecent = 20;
    auto events = store->Events(key, kRecent);
    if (events.err) return events.err;
    for (const auto& [k, e] : batch.Events) {
      if (k == key) h.Recent.insert(h.Recent.begin(), e);  // newer than any written
    }
    for (auto& e : events.value) {
      if (h.Recent.size() >= kRecent) break;
      h.Recent.push_back(std::move(e));
    }
    if (h.Recent.size() > kRecent) h.Recent.resize(kRecent);
    return h;
  }

  base::Result<std::vector<Event>> allEvents(const std::string& key) {
    if (!store) return base::Errorf("no history database is open");
    auto events = store->Events(key, 0);
    if (events.err) return events.err;
    std::reverse(events.value.begin(), events.value.end());
    for (const auto& [k, e] : batch.Events) {
      if (k == key) events.value.push_back(e);
    }
    return events;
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
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

Recorder::~Recorder() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_one();
  impl_->thread.join();
}

void Recorder::Observe(const monitor::Changes& changes) {
  Item item;
  item.roundDone = changes.RoundDone;
  item.seen.reserve(changes.Statuses.size());
  for (const auto& [i, s] : changes.Statuses) {
    if (s.Checking || s.CheckedAt == std::chrono::system_clock::time_point{}) continue;
    item.seen.push_back(
        Seen{s.Router.Key(), s.Router.DisplayName(), s.Online, s.Checking, s.CheckedAt,
             toMillis(s.CheckedAt),
             std::chrono::duration_cast<std::chrono::microseconds>(s.Latency).count(), s.Error,
             s.Err});
  }
  if (item.seen.empty() && !item.roundDone) return;
  impl_->push(std::move(item));
}

void Recorder::Query(std::string key, std::function<void(base::Result<RouterHistory>)> done) {
  impl_->push(Item{{}, false, [impl = impl_.get(), key = std::move(key), done = std::move(done)] {
                     done(impl->query(key));
                   }});
}

void Recorder::AllEvents(std::string key,
                         std::function<void(base::Result<std::vector<Event>>)> done) {
  impl_->push(Item{{}, false, [impl = impl_.get(), key = std::move(key), done = std::move(done)] {
                     done(impl->allEvents(key));
                   }});
}

void Recorder::MoveAsideAndReopen(std::function<void(base::Result<std::string>)> done) {
  impl_->push(Item{{}, false, [impl = impl_.get(), done = std::move(done)] {
                     done(impl->moveAsideAndReopen());
                   }});
}

void Recorder::Flush(std::function<void()> done) {
  impl_->push(Item{{}, false, [impl = impl_.get(), done = std::move(done)] {
                     impl->write();
                     done();
                   }});
}

void Recorder::FlushAndWait() {
  std::promise<void> written;
  Flush([&] { written.set_value(); });
  written.get_future().wait();
}

RecorderStats Recorder::Stats() const {
  std::lock_guard lock(impl_->statsMu);
  return impl_->stats;
}

}  // namespace korbo::history
