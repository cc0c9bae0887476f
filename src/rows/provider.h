#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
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
/// Thread-safe: Publish may run on the service's loop thread and the
/// configuration watcher's thread while the user interface calls the rest
/// from the event thread. Subscribers hear of publications in the order the
/// rows were stored, whichever threads published them, so the last thing
/// they are told is always the rows held. No lock is held while a callback
/// or the service runs, so a callback may call Rows(), unsubscribe or
/// Publish.
class Provider final : public StatusProvider {
 public:
  /// Use NewProvider. `service` may be null (Refresh and SetInterval then do
  /// nothing); it must outlive the provider.
  Provider(monitor::Service* service, std::vector<Row> rows);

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
  /// subscriber: on the calling thread, or, while another publication is
  /// being told, on that one's thread right after it.
  void Publish(const std::vector<monitor::Status>& statuses);
  /// The service's subscriber: as Publish, for the statuses that changed.
  /// Changes that do not fit the rows held (another count, or a router at
  /// an index other than the one held there) were made for an older or a
  /// newer list: the provider then publishes the service's Snapshot instead
  /// (and drops them without a service).
  void PublishChanges(const monitor::Changes& changes);
  /// Marks the row of `key` (config::Router::Key) flapping or not, as
  /// history::RecorderOptions::OnFlapping tells, and tells the subscribers
  /// when that changes it. Any thread.
  void SetFlapping(const std::string& key, bool flapping) EXCLUDES(mu_, sendMu_);
  /// The silences in force, by config::Router::Key (a router not named has
  /// none): kept for the rows published later, including those of a new
  /// router list, and told to the subscribers for the rows they change. Any
  /// thread.
  void SetSilences(std::unordered_map<std::string, Silence> byKey) EXCLUDES(mu_, sendMu_);

 private:
  struct client {
    std::function<void(const std::vector<Row>&)> rows;
    std::function<void(const RowChanges&)> changes;
  };
  // What one publication tells the subscribers who were there when it was
  // stored.
  struct delivery {
    std::vector<client> callbacks;
    RowChanges changes;
    std::vector<Row> all;  // for subscribers of whole lists
    bool resized = false;
  };
  // Sets each row's ParentOffline from its parent's row, naming the rows
  // it changes in `changes`.
  void relinkParents(RowChanges& changes) REQUIRES(mu_);
  Silence silenceOf(const std::string& key) const REQUIRES_SHARED(mu_);
  // Addresses `d` to every client and queues it; under mu_, so that the
  // outbox keeps the order of the changes.
  void enqueue(delivery d) REQUIRES(mu_) EXCLUDES(sendMu_);
  // Stores and tells the subscribers; with onlyIfFits, stores nothing and
  // returns false unless `rows` fit the rows held.
  bool store(size_t count, std::vector<std::pair<size_t, Row>> rows, bool onlyIfFits)
      EXCLUDES(mu_, sendMu_);
  // Tells what waits in outbox_, in order, unless another thread is at it.
  void send() EXCLUDES(mu_, sendMu_);

  monitor::Service* const service_;
  mutable base::SharedMutex mu_;
  std::vector<Row> rows_ GUARDED_BY(mu_);
  int64_t nextID_ GUARDED_BY(mu_) = 0;
  std::map<int64_t, client> clients_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Silence> silences_ GUARDED_BY(mu_);
  // Publications stored and not yet told, in the order stored; filled under
  // mu_ (then sendMu_), emptied by one sending thread at a time.
  base::Mutex sendMu_ ACQUIRED_AFTER(mu_);
  std::deque<delivery> outbox_ GUARDED_BY(sendMu_);
  bool sending_ GUARDED_BY(sendMu_) = false;
};

/// Builds the provider with one "Unknown" row per router and subscribes it
/// to `service` (when not null) for the service's whole life.
std::unique_ptr<Provider> NewProvider(monitor::Service* service,
                                      const std::vector<config::Router>& routers);

/// The row for one status: checking wins over online, online over offline.
Row RowFromStatus(const monitor::Status& status);
std::vector<Row> RowsFromStatuses(const std::vector<monitor::Status>& statuses);
/// One bare status (only the router) per router, in order.
std::vector<monitor::Status> UnknownStatuses(const std::vector<config::Router>& routers);
/// The detail of an online router: its uptime shortened to 24.
std::string OnlineUptime(const monitor::Status& status);
/// `text` when it has at most `max` code points; otherwise its first max-1
/// code points, trimmed, and "…". REQUIRES: max >= 1.
std::string Shorten(std::string_view text, size_t max);

}  // namespace korbo::rows
