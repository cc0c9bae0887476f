#include "monitor/service.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/thread_name.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include "net/io.h"

namespace korbo::monitor {

namespace {

using std::chrono::nanoseconds;
using Clock = base::Clock;

constexpr nanoseconds kDefaultInterval = std::chrono::seconds(30);
constexpr nanoseconds kDefaultTimeout = std::chrono::seconds(5);

// A round of thousands of checks leaves the allocator holding megabytes it
// freed on several threads; the program then rests until the next round, so
// that memory goes back to the system.
void returnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// A subscriber's callback with what its unsubscribe function needs to wait
// for a call under way: once unsubscribe has returned, the callback never runs
// again and is no longer running (unless unsubscribe was called from inside
// it, which must not wait for itself).
struct subscriber {
  // One of the two.
  std::function<void(std::vector<Status>)> fn;
  std::function<void(const Changes&)> changesFn;
  std::mutex mu;
  std::condition_variable idle;
  bool active = true;                // guarded by mu
  int calls = 0;                     // guarded by mu
  std::thread::id caller;            // guarded by mu; the thread of a call under way

  // Calls fn with `list` (or changesFn with `changes`) unless unsubscribed.
  template <class Call>
  void deliver(Call call) {
    {
      std::lock_guard lock(mu);
      if (!active) return;
      ++calls;
      caller = std::this_thread::get_id();
    }
    struct done {
      subscriber* s;
      ~done() {
        std::lock_guard lock(s->mu);
        if (--s->calls == 0) s->idle.notify_all();
      }
    } d{this};
    call();
  }

  // Stops further calls and waits for one under way on another thread.
  void deactivate() {
    std::unique_lock lock(mu);
    active = false;
    if (calls > 0 && caller == std::this_thread::get_id()) return;
    idle.wait(lock, [&] { return calls == 0; });
  }
};

// What a worker hands back to its round. The router and its key stay in the
// round's own lists, which outlive every worker.
struct fetchResult {
  int64_t index = 0;
  uint64_t epoch = 0;
  mikrotik::DeviceInfo info;
  nanoseconds latency{0};
  base::Error err;
};

// The results of one round: one place per router, so a worker never waits
// for the round to take its result.
struct resultQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<fetchResult> items;
  size_t running = 0;  // checks on the I/O context not yet ended
};

// What a check that threw (out of memory, a formatting fault ...) reports:
// it fails this router's check, not the program.
base::Error thrown(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return base::Errorf("check failed: {}", x.what());
  } catch (...) {
    return base::Errorf("check failed: unknown exception");
  }
}

base::Result<mikrotik::DeviceInfo> guardedFetch(const Fetcher& fetch, const base::Token& token,
                                                const config::Router& router) {
  try {
    return fetch(token, router);
  } catch (...) {
    return thrown(std::current_exception());
  }
}

// What the checks of one round share. It lives on the round's stack, which
// the round leaves only after every worker has ended.
struct roundChecks {
  const base::Token& token;
  uint64_t epoch;
  nanoseconds timeout;
  // The round's own copy of the router list, unchanged until every worker
  // has ended: checks read it without touching the service's state.
  const std::vector<config::Router>& routers;
  const Fetcher& fetch;
  resultQueue queue;

  // Checks router `i` with a caller's `fetchFn` and queues its result.
  void check(size_t i, const Fetcher& fetchFn) {
    auto [checkToken, cancelCheck] = base::WithDeadline(token, Clock::now() + timeout);
    const auto start = Clock::now();
    hand(i, start, guardedFetch(fetchFn, checkToken, routers[i]));
    cancelCheck();
  }

  // Checks router `i` with mikrotik::Fetch on the I/O context, then counts
  // the check as ended: the last thing it does with the round.
  net::Task<void> checkOnIo(size_t i, net::DialFunc dial) {
    try {
      auto [checkToken, cancelCheck] = base::WithDeadline(token, Clock::now() + timeout);
      const auto start = Clock::now();
      base::Result<mikrotik::DeviceInfo> got;
      try {
        got = co_await mikrotik::Fetch(checkToken, routers[i], timeout, std::move(dial));
      } catch (...) {
        got = thrown(std::current_exception());
      }
      hand(i, start, std::move(got));
      cancelCheck();
    } catch (...) {
      hand(i, Clock::now(), thrown(std::current_exception()));
    }
    std::lock_guard lock(queue.mu);
    // Only the last one is waited for; waking the loop for every other
    // would cost it a pointless round trip per router.
    if (--queue.running == 0) queue.cv.notify_one();
  }

  // Queues the result of router `i`'s check, begun at `start`.
  void hand(size_t i, Clock::time_point start, base::Result<mikrotik::DeviceInfo> got) {
    fetchResult r;
    r.index = static_cast<int64_t>(i);
    r.epoch = epoch;
    r.info = std::move(got.value);
    r.latency = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
    r.err = std::move(got.err);
    bool wasEmpty;
    {
      std::lock_guard lock(queue.mu);
      wasEmpty = queue.items.empty();
      queue.items.push_back(std::move(r));
    }
    // The round takes everything waiting at once: a result behind others is
    // taken with them, and need not wake it again.
    if (wasEmpty) queue.cv.notify_one();
  }
};

// Returns one of `n` ready events, chosen at random, as the waiting rules ask.
size_t pickOne(size_t n) {
  if (n <= 1) return 0;
  thread_local std::minstd_rand rng(std::random_device{}());
  return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

// The service's state. Subscriptions hold it weakly so that an unsubscribe
// function outliving the service does nothing.
struct core {
  // Fixed at construction.
  Fetcher fetcher;
  base::LogFunc logFn;
  // Runs the built-in checks as coroutines (null with a caller's fetcher,
  // which may block in any way and so gets a thread per check instead).
  net::IoContext* io = nullptr;

  // Signals for the loop: refreshCh, intervalCh (capacity 1 each), done and
  // the start token's end. Guarded by sigMu, which is never held together
  // with mu.
  std::mutex sigMu;
  std::condition_variable sigCv;
  bool refreshPending = false;
  bool intervalPending = false;
  bool doneClosed = false;
  bool startTokenDone = false;

  std::once_flag stopOnce;
  std::thread loopThread;  // wg: Stop joins it

  // A reader/writer lock: checks starting (timeoutOf, dialOf) and snapshots
  // for subscribers only read, and need not queue behind one another.
  mutable std::shared_mutex mu;
  std::vector<config::Router> routers;
  std::vector<Status> statuses;
  std::vector<std::shared_ptr<subscriber>> subscribers;
  nanoseconds interval{kDefaultInterval};
  nanoseconds timeout{kDefaultTimeout};
  net::DialFunc dial;
  uint64_t epoch = 0;
  base::CancelFunc roundCancel;
  bool started = false;
  bool stopped = false;
  bool doneExists = false;

  template <class... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (logFn) logFn(fmt::format(f, std::forward<Args>(args)...));
  }

  nanoseconds timeoutOf() const {
    std::shared_lock lock(mu);
    return timeout;
  }
  net::DialFunc dialOf() const {
    std::shared_lock lock(mu);
    return dial;
  }
  nanoseconds intervalOf() const {
    std::shared_lock lock(mu);
    return interval;
  }

  std::vector<Status> snapshot() const {
    std::shared_lock lock(mu);
    return statuses;
  }

  // Tells every subscriber; `changed` names the statuses that changed
  // (null: all of them).
  void notify(const std::vector<size_t>* changed = nullptr, bool roundDone = false) {
    std::vector<std::shared_ptr<subscriber>> subs;
    {
      std::lock_guard lock(mu);
      subs = subscribers;
    }
    std::optional<Changes> changes;
    for (const auto& s : subs) {
      if (s->fn) {
        // A round ending with nothing new is news only to those told of
        // changes, who wait for it.
        if (changed != nullptr && changed->empty()) continue;
        s->deliver([&] { s->fn(snapshot()); });
        continue;
      }
      if (!changes) {
        changes = changesOf(changed);
        changes->RoundDone = roundDone;
      }
      s->deliver([&] { s->changesFn(*changes); });
    }
  }

  Changes changesOf(const std::vector<size_t>* changed) const {
    Changes out;
    std::shared_lock lock(mu);
    out.Count = statuses.size();
    if (changed == nullptr) {
      out.Statuses.reserve(statuses.size());
      for (size_t i = 0; i < statuses.size(); ++i) out.Statuses.emplace_back(i, statuses[i]);
      return out;
    }
    out.Statuses.reserve(changed->size());
    for (size_t i : *changed) {
      if (i < statuses.size()) out.Statuses.emplace_back(i, statuses[i]);
    }
    return out;
  }

  void requestRefresh() {
    std::lock_guard lock(sigMu);
    if (refreshPending) return;
    refreshPending = true;
    sigCv.notify_all();
  }

  void drainRefresh() {
    std::lock_guard lock(sigMu);
    refreshPending = false;
  }

  void closeDone() {
    std::lock_guard lock(sigMu);
    doneClosed = true;
    sigCv.notify_all();
  }

  bool doneOrCancelled(const base::Token& token) {
    {
      std::lock_guard lock(sigMu);
      if (doneClosed) return true;
    }
    return static_cast<bool>(token.Err());
  }

  void loop(base::Token token);
  bool waitNext(const base::Token& token, Clock::time_point& timer);
  void runRound(const base::Token& token);
  bool applyResult(fetchResult& r, const std::string& key);  // takes r.info
};

std::vector<Status> buildStatuses(const std::vector<config::Router>& routers,
                                  const std::vector<Status>& previous) {
  std::unordered_map<std::string, const Status*> byKey;
  byKey.reserve(previous.size());
  for (const auto& s : previous) byKey[s.Router.Key()] = &s;  // the later one wins
  std::vector<Status> out;
  out.reserve(routers.size());
  for (const auto& r : routers) {
    auto it = byKey.find(r.Key());
    if (it != byKey.end()) {
      Status s = *it->second;
      s.Router = r;
      s.Checking = false;
      out.push_back(std::move(s));
    } else {
      Status s;
      s.Router = r;
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace

struct Service::Impl {
  std::shared_ptr<core> c = std::make_shared<core>();
  // Single checks with a caller's fetcher, each on a thread of its own; the
  // fetcher may use the caller's state, so they end before the service does.
  std::mutex checksMu;
  std::vector<std::thread> checks;
  // Registers `sub`; returns its unsubscribe function.
  std::function<void()> add(std::shared_ptr<subscriber> sub);
};

Service::Service() : impl_(std::make_unique<Impl>()) {}

Service::~Service() {
  core& c = *impl_->c;
  bool running;
  {
    std::lock_guard lock(c.mu);
    running = c.started && !c.stopped;
  }
  if (running) Stop();
  // A loop that ended on its own (start token cancelled) is still joinable.
  if (c.loopThread.joinable()) c.loopThread.join();
  std::vector<std::thread> checks;
  {
    std::lock_guard lock(impl_->checksMu);
    checks.swap(impl_->checks);
  }
  for (auto& t : checks) t.join();
}

std::unique_ptr<Service> Service::New(std::vector<config::Router> routers, nanoseconds interval,
                                      nanoseconds timeout, Fetcher fetcher, net::DialFunc dial,
                                      base::LogFunc logFn) {
  std::unique_ptr<Service> s(new Service());
  core& c = *s->impl_->c;
  c.logFn = std::move(logFn);
  c.interval = interval > nanoseconds::zero() ? interval : kDefaultInterval;
  c.timeout = timeout > nanoseconds::zero() ? timeout : kDefaultTimeout;
  c.dial = std::move(dial);
  c.routers = std::move(routers);
  c.statuses = buildStatuses(c.routers, {});
  if (fetcher) {
    c.fetcher = std::move(fetcher);
  } else {
    c.io = &net::ProgramIo();
  }
  return s;
}

namespace {

// Calls `done` at most once, and never after the check was cancelled.
struct OneCheck {
  std::mutex mu;
  bool cancelled = false;
  std::function<void(Status)> done;

  void finish(Status s) {
    std::lock_guard lock(mu);
    if (cancelled || !done) return;
    auto fn = std::move(done);
    done = nullptr;
    fn(std::move(s));
  }
};

Status statusOf(config::Router router, base::Result<mikrotik::DeviceInfo> got,
                Clock::time_point start) {
  Status s;
  s.Router = std::move(router);
  s.CheckedAt = std::chrono::system_clock::now();
  s.Latency = std::chrono::duration_cast<nanoseconds>(Clock::now() - start);
  s.Online = !got.err;
  if (got.err) {
    s.Error = got.err.Text();
    s.Err = std::move(got.err);
  } else {
    s.Info = std::move(got.value);
  }
  return s;
}

}  // namespace

base::CancelFunc Service::CheckOne(config::Router router, std::function<void(Status)> done) {
  core& c = *impl_->c;
  auto one = std::make_shared<OneCheck>();
  one->done = std::move(done);
  auto [token, cancel] = base::WithCancel(base::Token::Background());
  const nanoseconds timeout = c.timeoutOf();
  if (c.io != nullptr) {
    net::Strand ex = c.io->MakeStrand();
    asio::co_spawn(
        ex,
        [](std::shared_ptr<OneCheck> one, base::Token token, config::Router router,
           nanoseconds timeout, net::DialFunc dial) -> net::Task<void> {
          const auto start = Clock::now();
          auto [checkToken, cancelCheck] = base::WithDeadline(token, start + timeout);
          base::Result<mikrotik::DeviceInfo> got;
          try {
            got = co_await mikrotik::Fetch(checkToken, router, timeout, std::move(dial));
          } catch (...) {
            got = thrown(std::current_exception());
          }
          cancelCheck();
          one->finish(statusOf(std::move(router), std::move(got), start));
        }(one, token, router, timeout, c.dialOf()),
        asio::detached);
  } else {
    Fetcher fetch;
    {
      std::shared_lock lock(c.mu);
      fetch = c.fetcher;
    }
    try {
      std::lock_guard lock(impl_->checksMu);
      impl_->checks.emplace_back([one, token = token, router, timeout, fetch = std::move(fetch)] {
        const auto start = Clock::now();
        auto [checkToken, cancelCheck] = base::WithDeadline(token, start + timeout);
        base::Result<mikrotik::DeviceInfo> got;
        try {
          got = fetch(checkToken, router);
        } catch (...) {
          got = thrown(std::current_exception());
        }
        cancelCheck();
        one->finish(statusOf(router, std::move(got), start));
      });
    } catch (const std::system_error& e) {
      one->finish(statusOf(router, base::Errorf("monitor: cannot check the router: {}", e.what()),
                           Clock::now()));
    }
  }
  return [one, cancel = cancel] {
    {
      std::lock_guard lock(one->mu);
      one->cancelled = true;
      one->done = nullptr;
    }
    cancel();
  };
}

void Service::SetRouters(std::vector<config::Router> routers) {
  core& c = *impl_->c;
  size_t n = routers.size();
  base::CancelFunc cancel;
  {
    std::lock_guard lock(c.mu);
    c.routers = std::move(routers);
    c.statuses = buildStatuses(c.routers, c.statuses);
    ++c.epoch;
    cancel = c.roundCancel;
  }
  if (cancel) cancel();
  c.requestRefresh();
  c.logf("monitor: router list replaced with {} router(s)", n);
}

void Service::SetInterval(nanoseconds interval) {
  core& c = *impl_->c;
  if (interval <= nanoseconds::zero()) interval = kDefaultInterval;
  nanoseconds old;
  {
    std::lock_guard lock(c.mu);
    old = c.interval;
    c.interval = interval;
  }
  if (old == interval) return;
  std::lock_guard lock(c.sigMu);
  if (!c.intervalPending) {
    c.intervalPending = true;
    c.sigCv.notify_all();
  }
}

nanoseconds Service::Interval() const { return impl_->c->intervalOf(); }

void Service::SetTimeout(nanoseconds timeout) {
  core& c = *impl_->c;
  if (timeout <= nanoseconds::zero()) timeout = kDefaultTimeout;
  std::lock_guard lock(c.mu);
  c.timeout = timeout;
}

void Service::SetDial(net::DialFunc dial) {
  core& c = *impl_->c;
  bool hasNew = static_cast<bool>(dial);
  bool hadOld;
  net::DialFunc old;  // released outside the lock
  {
    std::lock_guard lock(c.mu);
    hadOld = static_cast<bool>(c.dial);
    old = std::exchange(c.dial, std::move(dial));
  }
  if (!hadOld && !hasNew) return;
  c.logf("monitor: connection mode changed (through a proxy: {})", hasNew);
  c.requestRefresh();
}

std::vector<Status> Service::Snapshot() const { return impl_->c->snapshot(); }

std::function<void()> Service::Subscribe(std::function<void(std::vector<Status>)> fn) {
  if (!fn) return [] {};
  auto sub = std::make_shared<subscriber>();
  sub->fn = std::move(fn);
  return impl_->add(std::move(sub));
}

std::function<void()> Service::SubscribeChanges(std::function<void(const Changes&)> fn) {
  if (!fn) return [] {};
  auto sub = std::make_shared<subscriber>();
  sub->changesFn = std::move(fn);
  return impl_->add(std::move(sub));
}

std::function<void()> Service::Impl::add(std::shared_ptr<subscriber> sub) {
  core& c = *this->c;
  {
    std::lock_guard lock(c.mu);
    c.subscribers.push_back(sub);
  }
  std::weak_ptr<core> weak = this->c;
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [sub, once, weak] {
    if (once->exchange(true)) return;
    sub->deactivate();
    auto c = weak.lock();
    if (!c) return;  // the service is gone
    std::lock_guard lock(c->mu);
    auto& subs = c->subscribers;
    for (auto it = subs.begin(); it != subs.end(); ++it) {
      if (*it == sub) {
        subs.erase(it);
        break;
      }
    }
  };
}

void Service::Start(const base::Token& token) {
  core& c = *impl_->c;
  std::lock_guard lock(c.mu);
  if (c.started || c.stopped) return;
  c.started = true;
  c.doneExists = true;
  core* self = &c;
  c.loopThread = std::thread([self, token] {
    base::NameThisThread("korbo-monitor");
    self->loop(token);
  });
}

void Service::Stop() {
  core& c = *impl_->c;
  std::call_once(c.stopOnce, [&c] {
    bool done;
    base::CancelFunc cancelRound;
    {
      std::lock_guard lock(c.mu);
      c.stopped = true;
      done = c.doneExists;
      cancelRound = c.roundCancel;
    }
    if (done) c.closeDone();
    // A round under way ends at once rather than at its slowest check.
    if (cancelRound) cancelRound();
    if (c.loopThread.joinable()) c.loopThread.join();
    c.logf("monitor: stopped");
  });
}

void Service::Refresh() { impl_->c->requestRefresh(); }

// The loop task: one round at once, then one per timer expiry or request,
// until `done` is closed or the start token ends.
void core::loop(base::Token token) {
  Clock::time_point timer = Clock::now() + intervalOf();
  drainRefresh();
  auto reg = token.OnDone([this] {
    std::lock_guard lock(sigMu);
    startTokenDone = true;
    sigCv.notify_all();
  });
  for (;;) {
    if (doneOrCancelled(token)) break;
    runRound(token);
    returnFreeMemory();
    if (!waitNext(token, timer)) break;
  }
  // Deregister before the task ends; Reset waits for a running callback.
  reg.Reset();
}

// Waits for the next reason to run a round; false when the loop should end.
// `timer` is the loop's one-shot round timer: its expiry is pending from the
// instant it passes until it is taken or the timer is re-armed.
bool core::waitNext(const base::Token& token, Clock::time_point& timer) {
  (void)token;  // its end arrives through the OnDone registration
  std::unique_lock lock(sigMu);
  if (refreshPending) {
    refreshPending = false;
    lock.unlock();
    timer = Clock::now() + intervalOf();
    return true;
  }
  enum Event { kInterval, kRefresh, kTimer, kDone, kToken };
  for (;;) {
    Event ready[5];
    size_t n = 0;
    if (intervalPending) ready[n++] = kInterval;
    if (refreshPending) ready[n++] = kRefresh;
    if (Clock::now() >= timer) ready[n++] = kTimer;
    if (doneClosed) ready[n++] = kDone;
    if (startTokenDone) ready[n++] = kToken;
    if (n == 0) {
      sigCv.wait_until(lock, timer);
      continue;
    }
    switch (ready[pickOne(n)]) {
      case kInterval:
        intervalPending = false;
        lock.unlock();
        timer = Clock::now() + intervalOf();
        lock.lock();
        continue;
      case kRefresh:
        refreshPending = false;
        [[fallthrough]];
      case kTimer:
        lock.unlock();
        timer = Clock::now() + intervalOf();
        return true;
      case kDone:
      case kToken:
        return false;
    }
  }
}

void core::runRound(const base::Token& startToken) {
  auto [roundToken, cancelRound] = base::WithCancel(startToken);

  uint64_t roundEpoch;
  std::vector<config::Router> rs;
  std::vector<std::string> keys;
  Fetcher fetch;
  nanoseconds checkTimeout;
  bool stopping;
  {
    std::lock_guard lock(mu);
    roundCancel = cancelRound;
    stopping = stopped;  // Stop came before this round could be cancelled
    roundEpoch = epoch;
    rs = routers;
    keys.reserve(rs.size());
    for (const auto& r : rs) keys.push_back(r.Key());
    for (auto& s : statuses) s.Checking = true;
    fetch = fetcher;
    checkTimeout = timeout;
  }
  if (stopping) cancelRound();
  struct finalSteps {
    core* c;
    base::CancelFunc& cancel;
    ~finalSteps() {
      base::CancelFunc stored;  // destroyed outside the lock
      {
        std::lock_guard lock(c->mu);
        stored = std::move(c->roundCancel);
        c->roundCancel = nullptr;
      }
      cancel();
    }
  } final{this, cancelRound};

  notify();
  const size_t n = rs.size();
  if (n == 0) return;
  logf("monitor: checking {} router(s)", n);

  roundChecks checks{roundToken, roundEpoch, checkTimeout, rs, fetch};
  resultQueue& queue = checks.queue;
  queue.items.reserve(n);
  std::vector<std::thread> workers;
  if (io) {
    {
      std::lock_guard lock(queue.mu);
      queue.running = n;
    }
    const net::DialFunc dialFn = dialOf();
    // The checks spread over the I/O threads, each on one thread's executor
    // (its handlers never run on two threads at once). Each thread is handed
    // its share in one go rather than woken once per router.
    std::vector<std::pair<net::Strand, std::vector<size_t>>> shares;
    for (size_t i = 0; i < n; ++i) {
      net::Strand ex = io->MakeStrand();
      auto it = std::find_if(shares.begin(), shares.end(), [&](const auto& s) { return s.first == ex; });
      if (it == shares.end()) it = shares.insert(shares.end(), {ex, {}});
      it->second.push_back(i);
    }
    for (auto& [ex, indices] : shares) {
      asio::post(ex, [c = &checks, ex, indices = std::move(indices), dialFn] {
        for (size_t i : indices) asio::co_spawn(ex, c->checkOnIo(i, dialFn), asio::detached);
      });
    }
  } else {
    workers.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      try {
        // A caller's fetcher may keep state of its own: each thread calls
        // its own copy, as it always has.
        workers.emplace_back([c = &checks, i, f = fetch] { c->check(i, f); });
      } catch (const std::system_error& e) {
        // No thread for this router: its check fails like any other.
        checks.hand(i, Clock::now(),
                    base::Errorf("monitor: cannot check the router: {}", e.what()));
      }
    }
  }

  // Apply results as they arrive; everything already waiting is applied as
  // one batch and notified once, which keeps large rounds from copying all
  // statuses once per router.
  std::vector<fetchResult> batch;
  std::vector<size_t> changed;
  // Results that come within one batch window of the last notification wait
  // for it to end and go out together: subscribers hear of a large round in
  // a few hundred batches rather than one per router, and nobody watching
  // can tell 10 ms apart.
  constexpr auto kBatchWindow = std::chrono::milliseconds(10);
  auto lastNotify = Clock::now() - kBatchWindow;
  for (size_t taken = 0; taken < n;) {
    {
      std::unique_lock lock(queue.mu);
      queue.cv.wait(lock, [&] { return !queue.items.empty(); });
      if (taken + queue.items.size() < n) {
        queue.cv.wait_until(lock, lastNotify + kBatchWindow,
                            [&] { return taken + queue.items.size() >= n; });
      }
      batch.swap(queue.items);
    }
    taken += batch.size();
    changed.clear();
    for (auto& r : batch) {
      const auto i = static_cast<size_t>(r.index);
      if (!applyResult(r, keys[i])) continue;
      changed.push_back(i);
      if (r.err) logf("monitor: {}: {}", rs[i].DisplayName(), r.err.Text());
    }
    batch.clear();
    const bool roundDone = taken >= n;
    if (!changed.empty() || roundDone) {
      notify(&changed, roundDone);
      lastNotify = Clock::now();
    }
  }
  for (auto& w : workers) w.join();
  std::unique_lock lock(queue.mu);
  queue.cv.wait(lock, [&] { return queue.running == 0; });
}

bool core::applyResult(fetchResult& r, const std::string& key) {
  std::lock_guard lock(mu);
  if (r.epoch != epoch) return false;
  if (r.index < 0 || static_cast<size_t>(r.index) >= statuses.size()) return false;
  Status& s = statuses[static_cast<size_t>(r.index)];
  if (s.Router.Key() != key) return false;
  s.Checking = false;
  s.CheckedAt = std::chrono::system_clock::now();
  s.Latency = r.latency;
  if (r.err) {
    s.Online = false;
    s.Error = r.err.Text();
    s.Err = r.err;
    s.Info = mikrotik::DeviceInfo{};
  } else {
    s.Online = true;
    s.Error.clear();
    s.Err = {};
    // Copied, not moved: the strings then live in this thread's heap, and
    // what the I/O threads allocated during the round is all freed with it,
    // so returnFreeMemory can give their heaps back whole.
    s.Info = r.info;
  }
  return true;
}

}  // namespace korbo::monitor
