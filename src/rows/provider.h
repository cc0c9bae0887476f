#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "rows/row.h"

namespace korbo::monitor {
class Service;
struct Status;
struct Changes;
}  // namespace korbo::monitor

namespace korbo::rows {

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
  /// Subscription numbers count up from 0 and are shared by both kinds of
  /// subscriber. The new subscriber is not called with the current rows.
  /// Calling the returned function twice is harmless.
  std::function<void()> Subscribe(std::function<void(const std::vector<Row>&)> callback) override;
  /// Subscribers of this kind are told only rows whose content changed.
  std::function<void()> SubscribeChanges(
      std::function<void(const RowChanges&)> callback) override;

  /// Stores the rows for `statuses` (the whole list) and tells every current
  /// subscriber, on the calling thread.
  void publish(const std::vector<monitor::Status>& statuses);
  /// The service's subscriber: as publish, for the statuses that changed.
  /// Changes that do not fit the rows held (another count, or a router at
  /// an index other than the one held there) were made for an older or a
  /// newer list: the provider then publishes the service's Snapshot instead
  /// (and drops them without a service).
  void publishChanges(const monitor::Changes& changes);

 private:
  struct client {
    std::function<void(const std::vector<Row>&)> rows;
    std::function<void(const RowChanges&)> changes;
  };
  // Stores and tells the subscribers; with onlyIfFits, stores nothing and
  // returns false unless `rows` fit the rows held.
  bool store(size_t count, std::vector<std::pair<size_t, Row>> rows, bool onlyIfFits);

  monitor::Service* const service_;
  mutable std::shared_mutex mu_;
  std::vector<Row> rows_;               // guarded by mu_
  int64_t nextID_ = 0;                  // guarded by mu_
  std::map<int64_t, client> clients_;  // guarded by mu_
};

/// Builds the provider with one "Unknown" row per router and subscribes it
/// to `service` (when not null) for the service's whole life.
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

}  // namespace korbo::rows
