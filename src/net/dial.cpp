#include "net/dial.h"

#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fiber/fiber.h"
#include "net/address.h"
#include "net/tcp_conn.h"

namespace korbo::net {

namespace {

// What a background name resolution hands back. Shared with the resolving
// thread, which may finish after the dial gave up.
struct Resolution {
  std::mutex mu;
  fiber::CondVar cv;  // a check on a fiber waits without holding its thread
  bool done = false;
  bool stopped = false;  // the dial's token ended
  std::string failure;  // the resolver's own text
  std::vector<Endpoint> endpoints;
};

enum class Resolved { kOK, kTimeout, kStopped, kNotFound };

// Resolves `host` for `port` within `deadline` or until the token ends.
// Returns the endpoints in `out`, or why not: kTimeout at the deadline,
// kStopped when the token ended, kNotFound with the resolver's text in
// `failure`.
Resolved resolve(const base::Token& token, const std::string& host, uint16_t port,
                 Clock::time_point deadline, std::vector<Endpoint>& out, std::string& failure) {
  auto state = std::make_shared<Resolution>();
  std::thread([state, host, port] {
    // getaddrinfo itself, on a thread of its own: lookups of a round run side
    // by side, and a slow one is left behind at the dial's deadline.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::vector<Endpoint> found;
    for (addrinfo* ai = list; rc == 0 && ai != nullptr; ai = ai->ai_next) {
      Endpoint e;
      if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sa;
        std::memcpy(&sa, ai->ai_addr, sizeof sa);
        sa.sin_port = htons(port);
        std::memcpy(&e.addr, &sa, sizeof sa);
        e.len = sizeof sa;
      } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 sa;
        std::memcpy(&sa, ai->ai_addr, sizeof sa);
        sa.sin6_port = htons(port);
        std::memcpy(&e.addr, &sa, sizeof sa);
        e.len = sizeof sa;
      } else {
        continue;
      }
      found.push_back(e);
    }
    if (list != nullptr) ::freeaddrinfo(list);
    std::lock_guard lock(state->mu);
    if (rc != 0) state->failure = ::gai_strerror(rc);
    state->endpoints = std::move(found);
    state->done = true;
    state->cv.NotifyAll();
  }).detach();

  auto reg = token.OnDone([state] {
    std::lock_guard lock(state->mu);
    state->stopped = true;
    state->cv.NotifyAll();
  });
  std::unique_lock lock(state->mu);
  state->cv.WaitUntil(lock, deadline, [&] { return state->done || state->stopped; });
  if (state->stopped) return Resolved::kStopped;
  if (!state->done) return Resolved::kTimeout;
  if (!state->failure.empty() || state->endpoints.empty()) {
    failure = state->failure.empty() ? "no such host" : state->failure;
    return Resolved::kNotFound;
  }
  out = state->endpoints;
  return Resolved::kOK;
}

}  // namespace

base::Result<ConnPtr> DialTCP(const base::Token& token, std::string_view address,
                              Clock::duration connectTimeout) {
  if (base::Error err = token.Err()) return err;
  auto split = SplitHostPort(address);
  if (split.err) return base::Wrapf(split.err, "dial tcp {}: {}", address, split.err);
  const auto& [host, portText] = split.value;
  unsigned port = 0;
  auto [end, perr] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (perr != std::errc() || end != portText.data() + portText.size() || port > 65535 ||
      portText.empty()) {
    return base::Errorf("dial tcp {}: unknown port", address);
  }

  Clock::time_point deadline = Clock::now() + connectTimeout;
  if (auto td = token.Deadline(); td && *td < deadline) deadline = *td;

  auto timeoutError = [&] { return base::Wrapf(kTimeout, "dial tcp {}: {}", address, kTimeout); };

  std::vector<Endpoint> endpoints;
  if (auto literal = ParseIPLiteral(host, static_cast<uint16_t>(port))) {
    endpoints.push_back(*literal);
  } else {
    std::string failure;
    const Resolved r =
        resolve(token, host, static_cast<uint16_t>(port), deadline, endpoints, failure);
    if (base::Error err = token.Err()) return err;
    if (r == Resolved::kTimeout) return timeoutError();
    if (r != Resolved::kOK) return base::Errorf("dial tcp {}: lookup {}: {}", address, host, failure);
  }

  base::Error first;
  for (const auto& endpoint : endpoints) {
    auto conn = std::make_unique<TcpConn>();
    (void)conn->SetDeadline(deadline);
    int cerr = 0;
    {
      // Cancelling the token cuts the connect short at once: the deadline set
      // to now wakes the connect's poll().
      TcpConn* raw = conn.get();
      auto reg = token.OnDone([raw] { (void)raw->SetDeadline(Clock::now()); });
      cerr = conn->Connect(reinterpret_cast<const sockaddr*>(&endpoint.addr), endpoint.len);
    }
    if (base::Error err = token.Err()) return err;
    if (cerr == 0) {
      (void)conn->SetDeadline(Clock::time_point::max());
      return ConnPtr(std::move(conn));
    }
    if (cerr == ETIMEDOUT) return timeoutError();
    if (!first) first = base::Errorf("dial tcp {}: connect: {}", address, SystemMessage(cerr));
    if (Clock::now() >= deadline) break;
  }
  return first ? first : timeoutError();
}

}  // namespace korbo::net
