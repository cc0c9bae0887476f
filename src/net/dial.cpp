#include "net/dial.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "fiber/fiber.h"
#include "net/address.h"
#include "net/tcp_conn.h"

namespace korbo::net {

namespace {

// A name lookup as one check sees it: the Resolver's answer, or that the
// dial gave up first. Shared with the lookup thread, which may answer after
// the dial has ended.
struct Resolution {
  std::mutex mu;
  fiber::CondVar cv;  // a check on a fiber waits without holding its thread
  bool done = false;
  bool stopped = false;  // the dial's token ended
  Lookup answer;
};

enum class Resolved { kOK, kTimeout, kStopped, kNotFound };

// Looks `host` up within `deadline` or until the token ends. Returns the
// endpoints (port 0) in `out`, or why not: kTimeout at the deadline, kStopped
// when the token ended, kNotFound with the resolver's text in `failure`.
Resolved resolve(Resolver& resolver, const base::Token& token, const std::string& host,
                 Clock::time_point deadline, std::vector<Endpoint>& out, std::string& failure) {
  auto state = std::make_shared<Resolution>();
  Resolver::Request request = resolver.Start(host, [state](const Lookup& answer) {
    std::lock_guard lock(state->mu);
    state->answer = answer;
    state->done = true;
    state->cv.NotifyAll();
  });
  auto reg = token.OnDone([state] {
    std::lock_guard lock(state->mu);
    state->stopped = true;
    state->cv.NotifyAll();
  });
  std::unique_lock lock(state->mu);
  state->cv.WaitUntil(lock, deadline, [&] { return state->done || state->stopped; });
  if (state->stopped) return Resolved::kStopped;
  if (!state->done) return Resolved::kTimeout;
  if (state->answer.endpoints.empty()) {
    failure = state->answer.failure.empty() ? "no such host" : state->answer.failure;
    return Resolved::kNotFound;
  }
  out = std::move(state->answer.endpoints);
  return Resolved::kOK;
}

void setPort(Endpoint& e, uint16_t port) {
  if (e.addr.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&e.addr)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&e.addr)->sin6_port = htons(port);
  }
}

// Connects to `endpoint` within `deadline`, cut short when the token ends.
// Returns 0 with the connection in `out`, or the system's error number.
int connectOne(const base::Token& token, const Endpoint& endpoint, Clock::time_point deadline,
               std::unique_ptr<TcpConn>& out) {
  auto conn = std::make_unique<TcpConn>();
  (void)conn->SetDeadline(deadline);
  int cerr;
  {
    // Cancelling the token cuts the connect short at once: the deadline set
    // to now wakes the connect's wait.
    TcpConn* raw = conn.get();
    auto reg = token.OnDone([raw] { (void)raw->SetDeadline(Clock::now()); });
    cerr = conn->Connect(reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len);
  }
  if (cerr == 0) out = std::move(conn);
  return cerr;
}

// The connection attempts of one dial to a name with several addresses. Each
// attempt runs on a fiber (or thread) of its own, so an earlier one goes on
// while a later one starts; the dial takes the first that connects.
struct Race {
  std::mutex mu;
  fiber::CondVar cv;
  bool over = false;               // the dial has its answer; attempts give up
  size_t running = 0;              // attempts not yet ended
  std::unique_ptr<TcpConn> winner;
  std::vector<TcpConn*> live;      // attempts connecting now, to cut short
  std::vector<int> errors;         // per endpoint: its failure, or 0

  // One attempt, on its own fiber or thread.
  void attempt(size_t i, const Endpoint& endpoint, Clock::time_point deadline) {
    auto conn = std::make_unique<TcpConn>();
    (void)conn->SetDeadline(deadline);
    int cerr = ECANCELED;
    bool go;
    {
      std::lock_guard lock(mu);
      go = !over;
      if (go) live.push_back(conn.get());
    }
    if (go) {
      cerr = conn->Connect(reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len);
    }
    std::lock_guard lock(mu);
    std::erase(live, conn.get());
    if (cerr == 0 && !over && !winner) {
      (void)conn->SetDeadline(Clock::time_point::max());
      winner = std::move(conn);
    }
    errors[i] = cerr;
    --running;
    cv.NotifyAll();
  }

  // Ends the race: every attempt still connecting gives up at once.
  void endLocked() {
    over = true;
    for (TcpConn* c : live) (void)c->SetDeadline(Clock::now());
  }
};

// A connection attempt is a connect and a few bookkeeping calls.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kAttemptStackSize = 512 * 1024;
#else
constexpr size_t kAttemptStackSize = 64 * 1024;
#endif

// Starts `fn` beside the caller: on a fiber of the caller's scheduler when
// the caller is on a fiber, else on a thread of its own.
base::Error startBeside(std::function<void()> fn) {
  if (fiber::OnFiber()) return fiber::SpawnHere(std::move(fn), kAttemptStackSize);
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error& e) {
    return base::Errorf("{}", e.what());
  }
  return {};
}

// Races the endpoints (see DialTCP). Returns 0 with the winner in `out`, or
// the error number that ends the dial: ETIMEDOUT at the deadline, ECANCELED
// when the token ended, else the first endpoint's failure.
int connectRace(const base::Token& token, const std::vector<Endpoint>& endpoints,
                Clock::time_point deadline, std::unique_ptr<TcpConn>& out) {
  auto race = std::make_shared<Race>();
  race->errors.assign(endpoints.size(), 0);
  auto reg = token.OnDone([race] {
    std::lock_guard lock(race->mu);
    race->cv.NotifyAll();
  });
  size_t next = 0;
  Clock::time_point nextAt = Clock::now();
  std::unique_lock lock(race->mu);
  for (;;) {
    if (race->winner) {
      out = std::move(race->winner);
      race->endLocked();
      return 0;
    }
    const Clock::time_point now = Clock::now();
    if (token.Err() || now >= deadline) {
      race->endLocked();
      return token.Err() ? ECANCELED : ETIMEDOUT;
    }
    if (next < endpoints.size() && (now >= nextAt || race->running == 0)) {
      const size_t i = next++;
      nextAt = now + kAttemptDelay;
      ++race->running;
      lock.unlock();
      base::Error err = startBeside(
          [race, i, endpoint = endpoints[i], deadline] { race->attempt(i, endpoint, deadline); });
      lock.lock();
      if (err) {
        --race->running;
        race->errors[i] = EAGAIN;
      }
      continue;
    }
    if (next == endpoints.size() && race->running == 0) {
      for (int e : race->errors) {
        if (e != 0 && e != ETIMEDOUT) return e;
      }
      return ETIMEDOUT;
    }
    race->cv.WaitUntil(lock, next < endpoints.size() ? std::min(nextAt, deadline) : deadline);
  }
}

}  // namespace

base::Result<ConnPtr> DialTCP(const base::Token& token, std::string_view address,
                              Clock::duration connectTimeout) {
  return DialTCP(token, address, connectTimeout, Resolver::Default());
}

base::Result<ConnPtr> DialTCP(const base::Token& token, std::string_view address,
                              Clock::duration connectTimeout, Resolver& resolver) {
  if (base::Error err = token.Err()) return err;
  auto target = ParseDialTarget(address);
  if (target.err) return target.err;
  const std::string& host = target.value.host;
  const uint16_t port = target.value.port;

  Clock::time_point deadline = Clock::now() + connectTimeout;
  if (auto td = token.Deadline(); td && *td < deadline) deadline = *td;

  auto timeoutError = [&] { return base::Wrapf(kTimeout, "dial tcp {}: {}", address, kTimeout); };

  std::vector<Endpoint> endpoints;
  if (auto literal = ParseIPLiteral(host, port)) {
    endpoints.push_back(*literal);
  } else {
    std::string failure;
    const Resolved r = resolve(resolver, token, host, deadline, endpoints, failure);
    if (base::Error err = token.Err()) return err;
    if (r == Resolved::kTimeout) return timeoutError();
    if (r != Resolved::kOK) return base::Errorf("dial tcp {}: lookup {}: {}", address, host, failure);
    for (Endpoint& e : endpoints) setPort(e, port);
  }

  std::unique_ptr<TcpConn> conn;
  // One address, the usual case, needs no race.
  const int cerr = endpoints.size() == 1 ? connectOne(token, endpoints[0], deadline, conn)
                                         : connectRace(token, endpoints, deadline, conn);
  if (base::Error err = token.Err()) return err;
  if (cerr == 0) {
    (void)conn->SetDeadline(Clock::time_point::max());
    return ConnPtr(std::move(conn));
  }
  if (cerr == ETIMEDOUT || cerr == ECANCELED) return timeoutError();
  return base::Errorf("dial tcp {}: connect: {}", address, SystemMessage(cerr));
}

}  // namespace korbo::net
