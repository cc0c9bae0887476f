#include "monitor/service.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/mutex.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "net/io.h"
#include "platform/allocator.h"
#include "platform/rlimit.h"

namespace korbo::monitor {

namespace {

using std::chrono::nanoseconds;
using Clock = base::Clock;

constexpr nanoseconds kDefaultInterval = std::chrono::seconds(30);
constexpr nanoseconds kDefaultTimeout = std::chrono::seconds(5);
// How long the loop rests after a round before it gives memory back.
constexpr nanoseconds kTrimAfterRest = std::chrono::seconds(1);

// A subscriber's callback with what its unsubscribe function needs to wait
// for a call under way: once unsubscribe has returned, the callback never runs
// again and is no longer running (unless unsubscribe was called from inside
// it, which must not wait for itself).
struct subscriber {
  // One of the two.
  std::function<void(std::vector<Status>)> fn;
  std::function<void(const Changes&)> changesFn;
  base::Mutex mu;
  base::CondVar idle;
  bool active GUARDED_BY(mu) = true;
  int calls GUARDED_BY(mu) = 0;
  std::thread::id caller GUARDED_BY(mu);  // the thread of a call under way

  // Calls fn with `list` (or changesFn with `changes`) unless unsubscribed.
  template <class Call>
  void deliver(Call call) EXCLUDES(mu) {
    {
      base::MutexLock lock(mu);
      if (!active) return;
      ++calls;
      caller = std::this_thread::get_id();
    }
    struct done {
      subscriber* s;
      ~done() {
        base::MutexLock lock(s->mu);
        if (--s->calls == 0) s->idle.NotifyAll();
      }
    } d{this};
    call();
  }

  // Stops further calls and waits for one under way on another thread.
  void deactivate() EXCLUDES(mu) {
    base::MutexLock lock(mu);
    active = false;
    if (calls > 0 && caller == std::this_thread::get_id()) return;
    while (calls != 0) idle.Wait(mu);
  }
};

// The service's state. Subscriptions hold it weakly so that an unsubscribe
// function outliving the service does nothing.
//
// The loop runs as a coroutine on `loopIo`, which the monitoring thread runs:
// the round timer, the loop's signals and the round's bookkeeping are touched
// there only, and other threads reach them by posting.
struct core {
  // Fixed at construction.
  Fetcher fetcher;
  base::LogFunc logFn;
  net::IoContext* io = nullptr;

  asio::io_context loopIo{1};
  asio::steady_timer timer{loopIo};  // the next round's time
  // The loop's signals, on loopIo only.
  bool refreshPending = false;
  bool intervalChanged = false;
  bool ending = false;  // Stop, or the start token's end

  std::once_flag stopOnce;
  std::thread loopThread;  // Stop joins it

  // A reader/writer lock: checks starting (timeoutOf, dialOf) and snapshots
  // for subscribers only read, and need not queue behind one another.
  mutable base::SharedMutex mu;
  std::vector<config::Router> routers GUARDED_BY(mu);
  std::vector<Status> statuses GUARDED_BY(mu);
  // What Update compares: a number from `changes` for the list and for each
  // status, taken whenever it changes.
  uint64_t changes GUARDED_BY(mu) = 0;
  uint64_t listVersion GUARDED_BY(mu) = 0;
  std::vector<uint64_t> versions GUARDED_BY(mu);
  std::vector<std::shared_ptr<subscriber>> subscribers GUARDED_BY(mu);
  nanoseconds interval GUARDED_BY(mu){kDefaultInterval};
  nanoseconds timeout GUARDED_BY(mu){kDefaultTimeout};
  net::DialFunc dial GUARDED_BY(mu);
  size_t maxInFlight GUARDED_BY(mu) = 0;  // 0: from the open-file limit
  uint64_t epoch GUARDED_BY(mu) = 0;
  std::optional<nanoseconds> lastRound GUARDED_BY(mu);
  base::CancelFunc roundCancel GUARDED_BY(mu);
  bool started GUARDED_BY(mu) = false;
  bool stopped GUARDED_BY(mu) = false;

  template <class... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (logFn) logFn(fmt::format(f, std::forward<Args>(args)...));
  }

  nanoseconds timeoutOf() const {
    base::ReaderMutexLock lock(mu);
    return timeout;
  }
  net::DialFunc dialOf() const {
    base::ReaderMutexLock lock(mu);
    return dial;
  }
  nanoseconds intervalOf() const {
    base::ReaderMutexLock lock(mu);
    return interval;
  }
  size_t maxInFlightOf() const {
    size_t n;
    {
      base::ReaderMutexLock lock(mu);
      n = maxInFlight;
    }
    return n > 0 ? n : MaxInFlightFor(platform::OpenFileLimit(), io->Threads());
  }

  std::vector<Status> snapshot() const {
    base::ReaderMutexLock lock(mu);
    return statuses;
  }

  void replaceStatuses(std::vector<Status> next) REQUIRES(mu) {
    statuses = std::move(next);
    listVersion = ++changes;
    versions.assign(statuses.size(), listVersion);
  }

  // Runs `fn` on the loop's thread; it wakes the loop from its wait.
  template <class F>
  void signal(F fn) {
    asio::post(loopIo, [this, fn = std::move(fn)] {
      fn();
      timer.cancel();
    });
  }
  void requestRefresh() {
    signal([this] { refreshPending = true; });
  }

  // Tells every subscriber; `changed` names the statuses that changed
  // (null: all of them).
  void notify(const std::vector<size_t>* changed = nullptr, bool roundDone = false) EXCLUDES(mu) {
    std::vector<std::shared_ptr<subscriber>> subs;
    {
      base::WriterMutexLock lock(mu);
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
    base::ReaderMutexLock lock(mu);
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

  net::Task<void> loop(base::Token token);
  net::Task<void> runRound(const base::Token& token);
  // Puts a round's result in force unless the list changed since the round
  // began (`epoch`, `key`).
  bool applyResult(const CheckResult& r, uint64_t roundEpoch, const std::string& key);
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
  // Single checks under way. The fetcher may use the caller's state, so they
  // are cancelled and waited for before the service goes.
  base::Mutex checksMu;
  base::CondVar checksIdle;
  size_t checks GUARDED_BY(checksMu) = 0;
  base::Token checksToken;
  base::CancelFunc cancelChecks;
  // Registers `sub`; returns its unsubscribe function.
  std::function<void()> add(std::shared_ptr<subscriber> sub);
};

Service::Service() : impl_(std::make_unique<Impl>()) {
  std::tie(impl_->checksToken, impl_->cancelChecks) = base::WithCancel(base::Token::Background());
}

Service::~Service() {
  core& c = *impl_->c;
  bool running;
  {
    base::WriterMutexLock lock(c.mu);
    running = c.started && !c.stopped;
  }
  if (running) Stop();
  // A loop that ended on its own (start token cancelled) is still joinable.
  if (c.loopThread.joinable()) c.loopThread.join();
  impl_->cancelChecks();
  base::MutexLock lock(impl_->checksMu);
  while (impl_->checks != 0) impl_->checksIdle.Wait(impl_->checksMu);
}

std::unique_ptr<Service> Service::New(std::vector<config::Router> routers, nanoseconds interval,
                                      nanoseconds timeout, Fetcher fetcher, net::DialFunc dial,
                                      base::LogFunc logFn) {
  std::unique_ptr<Service> s(new Service());
  core& c = *s->impl_->c;
  c.logFn = std::move(logFn);
  // Nothing else sees the service yet; the lock only tells the analysis so.
  base::WriterMutexLock lock(c.mu);
  c.interval = interval > nanoseconds::zero() ? interval : kDefaultInterval;
  c.timeout = timeout > nanoseconds::zero() ? timeout : kDefaultTimeout;
  c.dial = std::move(dial);
  c.routers = std::move(routers);
  c.replaceStatuses(buildStatuses(c.routers, {}));
  c.io = &net::ProgramIo();
  if (fetcher) {
    c.fetcher = std::move(fetcher);
  } else {
    // Every check of the service ends before the service does, so the
    // core outlives the fetches that read its settings.
    c.fetcher = [self = &c](base::Token token, config::Router router) {
      return mikrotik::Fetch(std::move(token), std::move(router), self->timeoutOf(),
                             self->dialOf());
    };
  }
  return s;
}

namespace {

// Calls `done` at most once, and never after the check was cancelled.
struct OneCheck {
  base::Mutex mu;
  bool cancelled GUARDED_BY(mu) = false;
  std::function<void(Status)> done GUARDED_BY(mu);

  void finish(Status s) EXCLUDES(mu) {
    base::MutexLock lock(mu);
    if (cancelled || !done) return;
    auto fn = std::move(done);
    done = nullptr;
    fn(std::move(s));
  }
};

// Puts what a check came to in `s`. The facts are copied, not moved: in a
// round they then live in the monitoring thread's heap, and what the I/O
// threads allocated is all freed with the round, so ReturnFreeMemory can give
// their heaps back whole.
void record(Status& s, const CheckResult& r) {
  s.Checking = false;
  s.CheckedAt = std::chrono::system_clock::now();
  s.Latency = r.Latency;
  s.Online = !r.Got.err;
  if (s.Online) s.LastSuccessAt = s.CheckedAt;
  if (r.Got.err) {
    s.Error = r.Got.err.Text();
    s.Err = r.Got.err;
    s.Info = mikrotik::DeviceInfo{};
  } else {
    s.Error.clear();
    s.Err = {};
    s.Info = r.Got.value;
  }
}

Status statusOf(config::Router router, const CheckResult& r) {
  Status s;
  s.Router = std::move(router);
  record(s, r);
  return s;
}

}  // namespace

base::CancelFunc Service::CheckOne(config::Router router, std::function<void(Status)> done) {
  core& c = *impl_->c;
  auto one = std::make_shared<OneCheck>();
  {
    base::MutexLock lock(one->mu);  // not shared yet; for the analysis
    one->done = std::move(done);
  }
  auto [token, cancel] = base::WithCancel(impl_->checksToken);
  {
    base::MutexLock lock(impl_->checksMu);
    ++impl_->checks;
  }
  Impl* impl = impl_.get();
  asio::co_spawn(c.io->NextExecutor(), CheckRouter(token, c.fetcher, router, c.timeoutOf()),
                 [one, impl, router](std::exception_ptr e, CheckResult r) {
                   if (e) r.Got = CheckFailed(e);
                   one->finish(statusOf(router, r));
                   base::MutexLock lock(impl->checksMu);
                   if (--impl->checks == 0) impl->checksIdle.NotifyAll();
                 });
  return [one, cancel = cancel] {
    {
      base::MutexLock lock(one->mu);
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
    base::WriterMutexLock lock(c.mu);
    c.routers = std::move(routers);
    c.replaceStatuses(buildStatuses(c.routers, c.statuses));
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
    base::WriterMutexLock lock(c.mu);
    old = c.interval;
    c.interval = interval;
  }
  if (old == interval) return;
  c.signal([&c] { c.intervalChanged = true; });
}

nanoseconds Service::Interval() const { return impl_->c->intervalOf(); }

void Service::SetTimeout(nanoseconds timeout) {
  core& c = *impl_->c;
  if (timeout <= nanoseconds::zero()) timeout = kDefaultTimeout;
  base::WriterMutexLock lock(c.mu);
  c.timeout = timeout;
}

void Service::SetMaxInFlight(size_t n) {
  core& c = *impl_->c;
  base::WriterMutexLock lock(c.mu);
  c.maxInFlight = n;
}

size_t Service::MaxInFlight() const { return impl_->c->maxInFlightOf(); }

void Service::SetDial(net::DialFunc dial) {
  core& c = *impl_->c;
  bool hasNew = static_cast<bool>(dial);
  bool hadOld;
  net::DialFunc old;  // released outside the lock
  {
    base::WriterMutexLock lock(c.mu);
    hadOld = static_cast<bool>(c.dial);
    old = std::exchange(c.dial, std::move(dial));
  }
  if (!hadOld && !hasNew) return;
  c.logf("monitor: connection mode changed (through a proxy: {})", hasNew);
  c.requestRefresh();
}

std::vector<Status> Service::Snapshot() const { return impl_->c->snapshot(); }

void Service::Update(std::vector<Status>& statuses, Versions& versions) const {
  const core& c = *impl_->c;
  base::ReaderMutexLock lock(c.mu);
  if (versions.List != c.listVersion || versions.Each.size() != c.statuses.size() ||
      statuses.size() != c.statuses.size()) {
    statuses = c.statuses;
    versions.List = c.listVersion;
    versions.Each = c.versions;
    return;
  }
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (versions.Each[i] != c.versions[i]) {
      statuses[i] = c.statuses[i];  // reuses the copy's strings where they fit
      versions.Each[i] = c.versions[i];
    } else {
      statuses[i].Checking = c.statuses[i].Checking;
    }
  }
}

std::optional<std::chrono::nanoseconds> Service::LastRoundDuration() const {
  base::ReaderMutexLock lock(impl_->c->mu);
  return impl_->c->lastRound;
}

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
    base::WriterMutexLock lock(c.mu);
    c.subscribers.push_back(sub);
  }
  std::weak_ptr<core> weak = this->c;
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [sub, once, weak] {
    if (once->exchange(true)) return;
    sub->deactivate();
    auto c = weak.lock();
    if (!c) return;  // the service is gone
    base::WriterMutexLock lock(c->mu);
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
  base::WriterMutexLock lock(c.mu);
  if (c.started || c.stopped) return;
  c.started = true;
  asio::co_spawn(c.loopIo, c.loop(token), asio::detached);
  c.loopThread = std::thread([self = &c] {
    base::NameThisThread("korbo-monitor");
    // Returns once the loop has ended and nothing is left for it to do.
    self->loopIo.run();
  });
}

void Service::Stop() {
  core& c = *impl_->c;
  std::call_once(c.stopOnce, [&c] {
    base::CancelFunc cancelRound;
    {
      base::WriterMutexLock lock(c.mu);
      c.stopped = true;
      cancelRound = c.roundCancel;
    }
    c.signal([&c] { c.ending = true; });
    // A round under way ends at once rather than at its slowest check.
    if (cancelRound) cancelRound();
    if (c.loopThread.joinable()) c.loopThread.join();
    c.logf("monitor: stopped");
  });
}

void Service::Refresh() { impl_->c->requestRefresh(); }

size_t MaxInFlightFor(uint64_t fileLimit, size_t ioThreads) {
  constexpr size_t kPerThread = 8192;
  const size_t cap = kPerThread * std::max<size_t>(ioThreads, 1);
  if (fileLimit == 0) return cap;
  const uint64_t reserve = std::max<uint64_t>(64, fileLimit / 8);
  if (fileLimit <= reserve) return 1;
  return static_cast<size_t>(std::min<uint64_t>(fileLimit - reserve, cap));
}

// The loop: one round at once, then one per timer expiry or refresh request,
// until Stop or the start token's end.
net::Task<void> core::loop(base::Token token) {
  auto reg = token.OnDone([this] { signal([this] { ending = true; }); });
  // Requests made before the start are served by the first round.
  refreshPending = false;
  while (!ending && !token.Err()) {
    // The countdown runs from the round's start: a round longer than the
    // interval is followed at once.
    auto next = Clock::now() + intervalOf();
    co_await runRound(token);
    // Memory goes back once the loop has rested a while: a round that
    // follows at once (a refresh, a short interval) would only take it again,
    // page by page.
    auto trimAt = Clock::now() + kTrimAfterRest;
    while (!ending) {
      if (refreshPending) {
        refreshPending = false;
        break;
      }
      if (intervalChanged) {
        // The new countdown starts at the change.
        intervalChanged = false;
        next = Clock::now() + intervalOf();
      }
      const auto now = Clock::now();
      if (now >= next) break;
      if (now >= trimAt) {
        // A round of thousands of checks leaves the allocator holding
        // megabytes it freed on several threads.
        platform::ReturnFreeMemory();
        trimAt = Clock::time_point::max();
      }
      timer.expires_at(std::min(next, trimAt));
      asio::error_code ignored;  // cancelled by a signal: look again
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  // Deregister before the task ends; Reset waits for a running callback.
  reg.Reset();
}

net::Task<void> core::runRound(const base::Token& startToken) {
  auto [roundToken, cancelRound] = base::WithCancel(startToken);

  uint64_t roundEpoch;
  std::vector<config::Router> rs;
  std::vector<std::string> keys;
  RoundPlan plan;
  bool stopping;
  {
    base::WriterMutexLock lock(mu);
    roundCancel = cancelRound;
    stopping = stopped;  // Stop came before this round could be cancelled
    roundEpoch = epoch;
    rs = routers;
    keys.reserve(rs.size());
    for (const auto& r : rs) keys.push_back(r.Key());
    for (auto& s : statuses) s.Checking = true;
    plan.Timeout = timeout;
  }
  if (stopping) cancelRound();
  struct finalSteps {
    core* c;
    base::CancelFunc& cancel;
    ~finalSteps() {
      base::CancelFunc stored;  // destroyed outside the lock
      {
        base::WriterMutexLock lock(c->mu);
        stored = std::move(c->roundCancel);
        c->roundCancel = nullptr;
      }
      cancel();
    }
  } final{this, cancelRound};

  notify();
  const size_t n = rs.size();
  if (n == 0) co_return;
  logf("monitor: checking {} router(s)", n);

  plan.Routers = &rs;
  plan.Fetch = fetcher;
  plan.MaxInFlight = maxInFlightOf();
  plan.Io = io;
  std::vector<size_t> changed;
  // Every result already waiting is applied as one batch and notified once,
  // which keeps large rounds from copying all statuses once per router.
  plan.OnBatch = [&](std::vector<CheckResult>& batch, bool last) {
    changed.clear();
    for (auto& r : batch) {
      if (!applyResult(r, roundEpoch, keys[r.Index])) continue;
      changed.push_back(r.Index);
      if (r.Got.err) {
        logf("monitor: {}: {}", base::Shorten(rs[r.Index].DisplayName(), config::kLogNameWidth),
             r.Got.err.Text());
      }
    }
    if (!changed.empty() || last) notify(&changed, last);
  };
  const auto start = std::chrono::steady_clock::now();
  co_await RunRound(roundToken, std::move(plan));
  if (!roundToken.Err()) {
    base::WriterMutexLock lock(mu);
    lastRound = std::chrono::steady_clock::now() - start;
  }
}

bool core::applyResult(const CheckResult& r, uint64_t roundEpoch, const std::string& key) {
  base::WriterMutexLock lock(mu);
  if (roundEpoch != epoch || r.Index >= statuses.size()) return false;
  Status& s = statuses[r.Index];
  if (s.Router.Key() != key) return false;
  record(s, r);
  versions[r.Index] = ++changes;
  return true;
}

}  // namespace korbo::monitor
