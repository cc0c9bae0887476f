#include "net/resolver.h"

#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_name.h"

namespace korbo::net {

struct Resolver::State : std::enable_shared_from_this<State> {
  LookupFunc lookup;
  size_t maxThreads = kMaxThreads;

  base::Mutex mu;
  // Every name asked for and not answered yet, with the callbacks waiting
  // for it; `queue` holds the names no thread has taken yet.
  struct Entry {
    std::vector<std::pair<uint64_t, Done>> waiting;
  };
  std::unordered_map<std::string, Entry> entries GUARDED_BY(mu);
  std::deque<std::string> queue GUARDED_BY(mu);
  size_t threads GUARDED_BY(mu) = 0;
  uint64_t nextId GUARDED_BY(mu) = 0;

  // A lookup thread: takes names until none is left, then ends.
  void work() EXCLUDES(mu) {
    base::NameThisThread("korbo-resolve");
    base::MutexLock lock(mu);
    for (;;) {
      if (queue.empty()) {
        --threads;
        return;
      }
      std::string host = std::move(queue.front());
      queue.pop_front();
      // Every request for it was forgotten while it queued: nobody waits.
      if (auto it = entries.find(host); it != entries.end() && it->second.waiting.empty()) {
        entries.erase(it);
        continue;
      }
      lock.Unlock();
      Lookup answer = lookup(host);
      lock.Lock();
      finish(host, answer);
    }
  }

  // Hands `answer` to everyone waiting for `host`; called and returns with
  // `mu` held, which it lets go around the callbacks.
  void finish(const std::string& host, const Lookup& answer) REQUIRES(mu) {
    std::vector<std::pair<uint64_t, Done>> waiting;
    if (auto it = entries.find(host); it != entries.end()) {
      waiting = std::move(it->second.waiting);
      entries.erase(it);
    }
    mu.Unlock();
    for (auto& [id, done] : waiting) done(answer);
    waiting.clear();  // callbacks' captures go before the lock is taken again
    mu.Lock();
  }
};

Resolver::Resolver(LookupFunc lookup, size_t maxThreads) : state_(std::make_shared<State>()) {
  state_->lookup = std::move(lookup);
  state_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
}

Resolver::~Resolver() = default;

Resolver& Resolver::Default() {
  static Resolver* r = new Resolver();
  return *r;
}

size_t Resolver::Threads() const {
  base::MutexLock lock(state_->mu);
  return state_->threads;
}

Resolver::Request Resolver::Start(const std::string& host, Done done) {
  State& s = *state_;
  base::MutexLock lock(s.mu);
  const uint64_t id = ++s.nextId;
  auto [it, added] = s.entries.try_emplace(host);
  it->second.waiting.emplace_back(id, std::move(done));
  Request request(state_, host, id);
  if (!added) return request;  // joins the lookup already asked for
  s.queue.push_back(host);
  if (s.threads >= s.maxThreads) return request;  // a busy thread takes it later
  ++s.threads;
  try {
    std::thread([keep = state_] { keep->work(); }).detach();
  } catch (const std::system_error& e) {
    --s.threads;
    if (s.threads > 0) return request;  // the running threads get to it
    // No thread at all: nobody will take the name, so it fails now.
    s.queue.pop_back();
    Lookup failed;
    failed.failure = fmt::format("cannot start a lookup: {}", e.what());
    s.finish(host, failed);
  }
  return request;
}

Resolver::Request::Request(std::weak_ptr<State> s, std::string host, uint64_t id)
    : state_(std::move(s)), host_(std::move(host)), id_(id) {}

Resolver::Request::Request(Request&& o) noexcept
    : state_(std::move(o.state_)), host_(std::move(o.host_)), id_(std::exchange(o.id_, 0)) {}

Resolver::Request& Resolver::Request::operator=(Request&& o) noexcept {
  if (this != &o) {
    Forget();
    state_ = std::move(o.state_);
    host_ = std::move(o.host_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Resolver::Request::~Request() { Forget(); }

void Resolver::Request::Forget() {
  if (id_ == 0) return;
  const uint64_t id = std::exchange(id_, 0);
  auto s = state_.lock();
  if (!s) return;
  Done gone;  // destroyed outside the lock
  base::MutexLock lock(s->mu);
  auto it = s->entries.find(host_);
  if (it == s->entries.end()) return;
  auto& waiting = it->second.waiting;
  for (auto w = waiting.begin(); w != waiting.end(); ++w) {
    if (w->first == id) {
      gone = std::move(w->second);
      waiting.erase(w);
      break;
    }
  }
}

}  // namespace korbo::net
