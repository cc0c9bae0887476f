#include "base/token.h"

#include <algorithm>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"

namespace korbo::base {

struct TokenCallback {
  std::function<void()> fn;
  // Pending: registered; Queued: taken by end() but not started; Running;
  // Done: returned, or deregistered before it started.
  enum { kPending, kQueued, kRunning, kDone } phase = kPending;
  std::thread::id runner;
};

struct TokenState;

// Tokens waiting for their deadlines, soonest first.
using TimerQueue = std::multimap<Clock::time_point, TokenState*>;

// Takes `s` off the deadline timer, if it is on it.
void disarm(TokenState* s);

struct TokenState : std::enable_shared_from_this<TokenState> {
  Mutex mu;
  CondVar cv;
  Error err GUARDED_BY(mu);  // set once
  // Set before the token is shared, never changed after.
  std::optional<Clock::time_point> deadline;
  std::weak_ptr<TokenState> parent;
  unsigned long long idInParent = 0;
  unsigned long long nextId GUARDED_BY(mu) = 1;
  std::unordered_map<unsigned long long, std::weak_ptr<TokenState>> children GUARDED_BY(mu);
  // A callback's phase and runner are guarded by mu too.
  std::map<unsigned long long, std::shared_ptr<TokenCallback>> callbacks GUARDED_BY(mu);
  // Where the deadline timer keeps this token; guarded by the timer's lock.
  std::optional<TimerQueue::iterator> timerEntry;

  ~TokenState() NO_THREAD_SAFETY_ANALYSIS {
    // An ended token took itself off the timer in end(), which returned
    // before the last owner let go; only one dropped unended is still on it.
    // No lock: nothing else holds this token any more.
    if (deadline && !err) disarm(this);
    detachFromParent();
  }

  void detachFromParent() {
    if (auto p = parent.lock()) {
      MutexLock lock(p->mu);
      p->children.erase(idInParent);
    }
  }

  Error errLocked() const REQUIRES(mu) {
    if (err) return err;
    if (deadline && Clock::now() >= *deadline) return kDeadlineExceeded;
    return {};
  }

  // Ends this token and its descendants with `e`; runs callbacks outside the
  // lock, on the calling thread.
  void end(const Error& e) EXCLUDES(mu) {
    std::vector<std::shared_ptr<TokenState>> kids;
    std::vector<std::shared_ptr<TokenCallback>> cbs;
    {
      MutexLock lock(mu);
      if (err) return;
      err = e;
      for (auto& [id, w] : children) {
        if (auto k = w.lock()) kids.push_back(std::move(k));
      }
      children.clear();
      for (auto& [id, cb] : callbacks) {
        cb->phase = TokenCallback::kQueued;
        cbs.push_back(cb);
      }
      callbacks.clear();
      cv.NotifyAll();
    }
    for (auto& k : kids) k->end(e);
    for (auto& cb : cbs) {
      {
        MutexLock lock(mu);
        if (cb->phase == TokenCallback::kDone) continue;  // deregistered meanwhile
        cb->phase = TokenCallback::kRunning;
        cb->runner = std::this_thread::get_id();
      }
      cb->fn();
      {
        MutexLock lock(mu);
        cb->phase = TokenCallback::kDone;
        cb->fn = nullptr;
      }
      cv.NotifyAll();
    }
    // An ended token's deadline no longer matters; leaving it on the timer
    // would keep its memory until then.
    if (deadline) disarm(this);
    detachFromParent();
  }
};

namespace {

// One thread for all deadlines: it ends each token when its deadline passes,
// which runs that token's callbacks.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    // Never destroyed: tokens may still be ended while the process exits.
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  void Add(Clock::time_point when, TokenState* s) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    bool earliest = queue_.empty() || when < queue_.begin()->first;
    s->timerEntry = queue_.emplace(when, s);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (earliest) cv_.NotifyOne();
  }

  size_t Pending() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return queue_.size();
  }

  void Remove(TokenState* s) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!s->timerEntry) return;
    queue_.erase(*s->timerEntry);
    s->timerEntry.reset();
  }

 private:
  void run() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.Wait(mu_);
        continue;
      }
      auto first = queue_.begin();
      // A copy: the entry may be removed while the wait has the lock let go,
      // and the wait reads its time point again when it wakes.
      const Clock::time_point when = first->first;
      if (Clock::now() < when) {
        cv_.WaitUntil(mu_, when);
        continue;
      }
      TokenState* raw = first->second;
      queue_.erase(first);
      raw->timerEntry.reset();
      // A token being destroyed waits in Remove for this lock, so `raw` is
      // still whole; lock() fails once its last owner has let go.
      auto s = raw->weak_from_this().lock();
      if (!s) continue;
      lock.Unlock();
      s->end(kDeadlineExceeded);
      s.reset();
      lock.Lock();
    }
  }

  Mutex mu_;
  CondVar cv_;
  TimerQueue queue_ GUARDED_BY(mu_);
  std::thread thread_ GUARDED_BY(mu_);
};

}  // namespace

void disarm(TokenState* s) { DeadlineTimer::Get().Remove(s); }

namespace {

std::pair<std::shared_ptr<TokenState>, CancelFunc> makeChild(
    const std::shared_ptr<TokenState>& parent, std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<TokenState>();
  Error inherited;
  if (parent) {
    MutexLock lock(parent->mu);
    if (parent->deadline && (!deadline || *parent->deadline < *deadline)) {
      deadline = parent->deadline;
    }
    // Set before the parent can see the child: the parent may end it at once.
    child->deadline = deadline;
    inherited = parent->err;
    if (!inherited) {
      child->parent = parent;
      child->idInParent = parent->nextId++;
      parent->children.emplace(child->idInParent, child);
    }
  } else {
    child->deadline = deadline;
  }
  if (inherited) {
    child->end(inherited);
  } else if (deadline) {
    if (Clock::now() >= *deadline) {
      child->end(kDeadlineExceeded);
    } else {
      DeadlineTimer::Get().Add(*deadline, child.get());
    }
  }
  std::weak_ptr<TokenState> weak = child;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->end(kCanceled);
  };
  return {std::move(child), std::move(cancel)};
}

}  // namespace

Error Token::Err() const {
  if (!state_) return {};
  MutexLock lock(state_->mu);
  return state_->errLocked();
}

std::optional<Clock::time_point> Token::Deadline() const {
  if (!state_) return std::nullopt;
  MutexLock lock(state_->mu);
  return state_->deadline;
}

bool Token::WaitUntil(Clock::time_point until) const {
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  MutexLock lock(state_->mu);
  for (;;) {
    if (state_->errLocked()) return true;
    auto limit = until;
    if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
    if (Clock::now() >= until) return false;
    state_->cv.WaitUntil(state_->mu, limit);
  }
}

void Token::Wait() const {
  if (!state_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  WaitUntil(Clock::time_point::max());
}

Token::Registration Token::OnDone(std::function<void()> fn) const {
  Registration reg;
  if (!state_) return reg;
  {
    MutexLock lock(state_->mu);
    if (!state_->err) {
      auto cb = std::make_shared<TokenCallback>();
      cb->fn = std::move(fn);
      reg.id_ = state_->nextId++;
      reg.cb_ = cb;
      state_->callbacks.emplace(reg.id_, std::move(cb));
      reg.state_ = state_;
      return reg;
    }
  }
  fn();
  return reg;
}

bool Token::Registration::Reset() {
  if (!state_) return false;
  auto s = std::move(state_);
  auto cb = std::move(cb_);
  MutexLock lock(s->mu);
  switch (cb->phase) {
    case TokenCallback::kPending:
      s->callbacks.erase(id_);
      cb->phase = TokenCallback::kDone;
      return true;
    case TokenCallback::kQueued:
      cb->phase = TokenCallback::kDone;
      return true;
    case TokenCallback::kRunning:
      // A callback may deregister itself; anyone else waits for it to return.
      if (cb->runner != std::this_thread::get_id()) {
        while (cb->phase != TokenCallback::kDone) s->cv.Wait(s->mu);
      }
      return false;
    case TokenCallback::kDone:
      return false;
  }
  return false;
}

std::pair<Token, CancelFunc> WithCancel(const Token& parent) {
  auto [s, cancel] = makeChild(parent.state_, std::nullopt);
  return {Token(std::move(s)), std::move(cancel)};
}

std::pair<Token, CancelFunc> WithDeadline(const Token& parent, Clock::time_point deadline) {
  auto [s, cancel] = makeChild(parent.state_, deadline);
  return {Token(std::move(s)), std::move(cancel)};
}

std::pair<Token, CancelFunc> WithTimeout(const Token& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

size_t PendingDeadlines() { return DeadlineTimer::Get().Pending(); }

}  // namespace korbo::base
