#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "base/result.h"
#include "base/token.h"
#include "config/config.h"
#include "mikrotik/mikrotik.h"
#include "net/io.h"

namespace korbo::monitor {

/// The fetch operation of the service: checks one router under `token`, as a
/// coroutine on the I/O thread it is started on. Its arguments are copies.
using Fetcher = std::function<net::Task<base::Result<mikrotik::DeviceInfo>>(
    base::Token token, config::Router router)>;

/// What one check came to.
struct CheckResult {
  size_t Index = 0;  // into the round's router list
  base::Result<mikrotik::DeviceInfo> Got;
  std::chrono::nanoseconds Latency{0};
};

/// The checks of one round and how many may run at once.
struct RoundPlan {
  /// The round's own list, unchanged until RunRound has returned.
  const std::vector<config::Router>* Routers = nullptr;
  Fetcher Fetch;
  /// Each check's time-out, counted from its own start.
  std::chrono::nanoseconds Timeout{0};
  /// At most this many checks in flight (at least 1); the others wait in
  /// list order.
  size_t MaxInFlight = 1;
  net::IoContext* Io = nullptr;
  /// Gets every batch of results on the round's executor; `last` marks the
  /// batch after which no check of the round is running. Results that
  /// arrive within `BatchWindow` of the previous batch wait to go with the
  /// next one, so subscribers hear of a large round in a few hundred batches
  /// rather than one per router.
  std::function<void(std::vector<CheckResult>& batch, bool last)> OnBatch;
  std::chrono::nanoseconds BatchWindow{std::chrono::milliseconds(10)};
};

/// Checks the routers of `plan` with its fetcher, each check on one of the
/// I/O threads under a token made from `token` with the time-out as its
/// deadline. Once `token` ends, routers still waiting are not started (their
/// result is the token's error) and the checks under way end with their
/// fetcher. A fetch
/// that throws fails its router's check with "check failed: <what>".
/// Runs on, and must be awaited from, a single-threaded executor: OnBatch is
/// called there. Returns when every check started has ended and its result
/// has been handed to OnBatch.
net::Task<void> RunRound(base::Token token, RoundPlan plan);

/// What a check that threw (out of memory, a formatting fault ...) comes to:
/// "check failed: <what>" (or "check failed: unknown exception").
base::Error CheckFailed(std::exception_ptr e);

/// Checks `router` once with `fetch` under a token made from `token` with
/// `timeout` as its deadline; exceptions become errors as in RunRound.
net::Task<CheckResult> CheckRouter(base::Token token, Fetcher fetch, config::Router router,
                                   std::chrono::nanoseconds timeout);

}  // namespace korbo::monitor
