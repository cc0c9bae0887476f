#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korbo::app {

/// One display row of the main window.
struct Row {
  std::string Name;
  std::string Address;
  std::string Status;  // "Checking", "Online", "Offline", "Unknown"
  std::string Model;
  std::string Version;
  std::string Detail;

  friend bool operator==(const Row&, const Row&) = default;
};

/// How the user interface sees the rows.
class StatusProvider {
 public:
  virtual ~StatusProvider() = default;
  /// Asks for an immediate check round; returns at once.
  virtual void Refresh() = 0;
  /// A copy of the current rows.
  virtual std::vector<Row> Rows() const = 0;
  virtual void SetInterval(std::chrono::nanoseconds interval) = 0;
  /// Registers `callback` (called on any thread, with a list it must treat as
  /// read-only); returns the function that ends the subscription.
  virtual std::function<void()> Subscribe(
      std::function<void(const std::vector<Row>&)> callback) = 0;
};

}  // namespace korbo::app

// ---- The provider behind StatusProvider -----------------------------------

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "config/config.h"

namespace korbo::monitor {
class Service;
struct Status;
}  // namespace korbo::monitor

namespace korbo::app {

/// Turns the monitoring service's statuses into display rows, keeps the
/// latest rows and hands them to the user interface's subscribers; forwards
/// Refresh and SetInterval to the service.
///
/// Thread-safe: publish may run on the service's loop thread and the
/// configuration watcher's thread while the user interface calls the rest
/// from the event thread. No lock is held while a callback or the service
/// runs, so a callback may call Rows() or unsubscribe.
class provider final : public StatusProvider {
 public:
  /// Use newProvider. `service` may be null (Refresh and SetInterval then do
  /// nothing); it must outlive the provider.
  provider(monitor::Service* service, std::vector<Row> rows);

  void Refresh() override;
  std::vector<Row> Rows() const override;
  void SetInterval(std::chrono::nanoseconds interval) override;
  /// Subscription numbers count up from 0. The new subscriber is not called
  /// with the current rows. Calling the returned function twice is harmless.
  std::function<void()> Subscribe(std::function<void(const std::vector<Row>&)> callback) override;

  /// The service's subscriber: stores the rows for `statuses` and calls every
  /// current subscriber with them on the calling thread.
  void publish(const std::vector<monitor::Status>& statuses);

 private:
  monitor::Service* const service_;
  mutable std::shared_mutex mu_;
  std::vector<Row> rows_;                                                  // guarded by mu_
  int64_t nextID_ = 0;                                                     // guarded by mu_
  std::map<int64_t, std::function<void(const std::vector<Row>&)>> clients_;  // guarded by mu_
};

/// Builds the provider with one "Unknown" row per router and subscribes its
/// publish to `service` (when not null) for the service's whole life.
std::unique_ptr<provider> newProvider(monitor::Service* service,
                                      const std::vector<config::Router>& routers);

/// The row for one status: checking wins over online, online over offline.
Row rowFromStatus(const monitor::Status& status);
std::vector<Row> rowsFromStatuses(const std::vector<monitor::Status>& statuses);
/// One bare status (only the router) per router, in order.
std::vector<monitor::Status> unknownStatuses(const std::vector<config::Router>& routers);
/// The detail of an online router: its uptime shortened to 24.
std::string onlineUptime(const monitor::Status& status);
/// `text` when it has at most `max` code points; otherwise its first max-1
/// code points, trimmed, and "…". REQUIRES: max >= 1.
std::string shorten(std::string_view text, size_t max);

}  // namespace korbo::app
