#include "net/dial.h"

#include <charconv>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/address.h"
#include "net/tcp_conn.h"

namespace korbo::net {

namespace {

using asio::ip::tcp;

// What a background name resolution hands back. Shared with the resolving
// thread, which may finish after the dial gave up.
struct Resolution {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool stopped = false;  // the dial's token ended
  std::string failure;  // the resolver's own text
  std::vector<tcp::endpoint> endpoints;
};

// Resolves `host` for `port` within `deadline` or until the token ends.
// Returns the endpoints, or an error code (timed_out at the deadline,
// operation_aborted when the token ended, host_not_found with the resolver's
// text in `failure`).
std::error_code resolve(const base::Token& token, const std::string& host, uint16_t port,
                        Clock::time_point deadline, std::vector<tcp::endpoint>& out,
                        std::string& failure) {
  auto state = std::make_shared<Resolution>();
  std::thread([state, host, port] {
    // getaddrinfo itself: an Asio resolver would hold an I/O context (several
    // descriptors) per lookup, or run every lookup on one thread in turn.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::vector<tcp::endpoint> found;
    for (addrinfo* ai = list; rc == 0 && ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &sa->sin_addr, 4);
        found.emplace_back(asio::ip::address_v4(b), port);
      } else if (ai->ai_family == AF_INET6) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &sa->sin6_addr, 16);
        found.emplace_back(asio::ip::address_v6(b, sa->sin6_scope_id), port);
      }
    }
    if (list != nullptr) ::freeaddrinfo(list);
    std::lock_guard lock(state->mu);
    if (rc != 0) state->failure = ::gai_strerror(rc);
    state->endpoints = std::move(found);
    state->done = true;
    state->cv.notify_all();
  }).detach();

  auto reg = token.OnDone([state] {
    std::lock_guard lock(state->mu);
    state->stopped = true;
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mu);
  state->cv.wait_until(lock, deadline, [&] { return state->done || state->stopped; });
  if (state->stopped) return asio::error::operation_aborted;
  if (!state->done) return asio::error::timed_out;
  if (!state->failure.empty() || state->endpoints.empty()) {
    failure = state->failure.empty() ? "no such host" : state->failure;
    return asio::error::host_not_found;
  }
  out = state->endpoints;
  return {};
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

  std::vector<tcp::endpoint> endpoints;
  std::error_code ec;
  asio::ip::address literal = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(literal, static_cast<uint16_t>(port));
  } else {
    std::string failure;
    ec = resolve(token, host, static_cast<uint16_t>(port), deadline, endpoints, failure);
    if (base::Error err = token.Err()) return err;
    if (ec == asio::error::timed_out) return timeoutError();
    if (ec) return base::Errorf("dial tcp {}: lookup {}: {}", address, host, failure);
  }

  base::Error first;
  for (const auto& endpoint : endpoints) {
    auto conn = std::make_unique<TcpConn>();
    (void)conn->SetDeadline(deadline);
    std::error_code cec;
    {
      // Cancelling the token cuts the connect short at once.
      TcpConn* raw = conn.get();
      auto reg = token.OnDone([raw] { (void)raw->SetDeadline(Clock::now()); });
      cec = conn->Connect(endpoint);
    }
    if (base::Error err = token.Err()) return err;
    if (!cec) {
      (void)conn->SetDeadline(Clock::time_point::max());
      return ConnPtr(std::move(conn));
    }
    if (cec == asio::error::timed_out) return timeoutError();
    if (!first) first = base::Errorf("dial tcp {}: connect: {}", address, SystemMessage(cec));
    if (Clock::now() >= deadline) break;
  }
  return first ? first : timeoutError();
}

}  // namespace korbo::net
