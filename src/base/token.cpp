#include "base/token.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korbo::base {

struct TokenCallback {
  std::function<void()> fn;
  // Pending: registered; Queued: taken by end() but not started; Running;
  // Done: returned, or deregistered before it started.
  enum { kPending, kQueued, kRunning, kDone } phase = kPending;
  std::thread::id runner;
};

struct TokenState : std::enable_shared_from_this<TokenState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once
  std::optional<Clock::time_point> deadline;
  std::weak_ptr<TokenState> parent;
  unsigned long long idInParent = 0;
  unsigned long long nextId = 1;
  std::unordered_map<unsigned long long, std::weak_ptr<TokenState>> children;
  std::map<unsigned long long, std::shared_ptr<TokenCallback>> callbacks;

  ~TokenState() { detachFromParent(); }

  void detachFromParent() {
    if (auto p = parent.lock()) {
      std::lock_guard lock(p->mu);
      p->children.erase(idInParent);
    }
  }

  Error errLocked() const {
    if (err) return err;
    if (deadline && Clock::now() >= *deadline) return kDeadlineExceeded;
    return {};
  }

  // Ends this token and its descendants with `e`; runs callbacks outside the
  // lock, on the calling thread.
  void end(const Error& e) {
    std::vector<std::shared_ptr<TokenState>> kids;
    std::vector<std::shared_ptr<TokenCallback>> cbs;
    {
      std::lock_guard lock(mu);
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
      cv.notify_all();
    }
    for (auto& k : kids) k->end(e);
    for (auto& cb : cbs) {
      {
        std::lock_guard lock(mu);
        if (cb->phase == TokenCallback::kDone) continue;  // deregistered meanwhile
        cb->phase = TokenCallback::kRunning;
        cb->runner = std::this_thread::get_id();
      }
      cb->fn();
      {
        std::lock_guard lock(mu);
        cb->phase = TokenCallback::kDone;
        cb->fn = nullptr;
      }
      cv.notify_all();
    }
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

  void Add(Clock::time_point when, std::weak_ptr<TokenState> s) {
    std::lock_guard lock(mu_);
    bool earliest = heap_.empty() || when < heap_.top().when;
    heap_.push(Entry{when, std::move(s)});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (earliest) cv_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::weak_ptr<TokenState> state;
    bool operator>(const Entry& o) const { return when > o.when; }
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (heap_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = heap_.top().when;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      auto s = heap_.top().state.lock();
      heap_.pop();
      if (!s) continue;
      lock.unlock();
      s->end(kDeadlineExceeded);
      s.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
  std::thread thread_;
};

std::pair<std::shared_ptr<TokenState>, CancelFunc> makeChild(
    const std::shared_ptr<TokenState>& parent, std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<TokenState>();
  Error inherited;
  if (parent) {
    std::lock_guard lock(parent->mu);
    if (parent->deadline && (!deadline || *parent->deadline < *deadline)) {
      deadline = parent->deadline;
    }
    inherited = parent->err;
    if (!inherited) {
      child->parent = parent;
      child->idInParent = parent->nextId++;
      parent->children.emplace(child->idInParent, child);
    }
  }
  child->deadline = deadline;
  if (inherited) {
    child->end(inherited);
  } else if (deadline) {
    if (Clock::now() >= *deadline) {
      child->end(kDeadlineExceeded);
    } else {
      DeadlineTimer::Get().Add(*deadline, child);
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
  std::lock_guard lock(state_->mu);
  return state_->errLocked();
}

std::optional<Clock::time_point> Token::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Token::WaitUntil(Clock::time_point until) const {
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock lock(state_->mu);
  for (;;) {
    if (state_->errLocked()) return true;
    auto limit = until;
    if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
    if (Clock::now() >= until) return false;
    state_->cv.wait_until(lock, limit);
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
    std::lock_guard lock(state_->mu);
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
  std::unique_lock lock(s->mu);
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
        s->cv.wait(lock, [&] { return cb->phase == TokenCallback::kDone; });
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

}  // namespace korbo::base
