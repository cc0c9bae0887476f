#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "rows/row.h"

namespace korbo::testing {

/// A StatusProvider for user-interface tests and benchmarks: holds rows,
/// publishes them to subscribers like the real provider (store, then call
/// every callback on the publishing thread) and records the commands it gets.
class FakeStatusProvider final : public rows::StatusProvider {
 public:
  explicit FakeStatusProvider(std::vector<rows::Row> rows = {}) : rows_(std::move(rows)) {}

  void Refresh() override {
    base::MutexLock lock(mu_);
    ++refreshes_;
  }
  std::vector<rows::Row> Rows() const override {
    base::MutexLock lock(mu_);
    return rows_;
  }
  void SetInterval(std::chrono::nanoseconds interval) override {
    std::function<void(std::chrono::nanoseconds)> hook;
    {
      base::MutexLock lock(mu_);
      intervals_.push_back(interval);
      hook = onSetInterval;
    }
    if (hook) hook(interval);
  }
  std::function<void()> Subscribe(
      std::function<void(const std::vector<rows::Row>&)> callback) override {
    base::MutexLock lock(mu_);
    int id = nextID_++;
    clients_[id] = std::move(callback);
    return [this, id] {
      base::MutexLock lock(mu_);
      clients_.erase(id);
    };
  }

  std::function<void()> SubscribeChanges(
      std::function<void(const rows::RowChanges&)> callback) override {
    base::MutexLock lock(mu_);
    int id = nextID_++;
    changeClients_[id] = std::move(callback);
    return [this, id] {
      base::MutexLock lock(mu_);
      changeClients_.erase(id);
    };
  }

  /// Stores `rows` and calls every subscriber with them (change subscribers
  /// with every row), on this thread.
  void Publish(const std::vector<rows::Row>& rows) {
    rows::RowChanges all{rows.size(), {}};
    for (size_t i = 0; i < rows.size(); ++i) all.Rows.emplace_back(i, rows[i]);
    {
      base::MutexLock lock(mu_);
      rows_ = rows;
    }
    publish(rows, all);
  }
  /// Applies `changes` to the stored rows and tells every subscriber, as
  /// the real provider does after a few checks.
  void PublishChanges(const rows::RowChanges& changes) {
    std::vector<rows::Row> rows;
    {
      base::MutexLock lock(mu_);
      rows_.resize(changes.Count);
      for (const auto& [i, r] : changes.Rows) rows_[i] = r;
      rows = rows_;
    }
    publish(rows, changes);
  }
  /// Stores rows without telling anyone (as before a reload).
  void SetRows(std::vector<rows::Row> rows) {
    base::MutexLock lock(mu_);
    rows_ = std::move(rows);
  }

  /// Subscriptions of both kinds so far.
  int subscriptions() const {
    base::MutexLock lock(mu_);
    return nextID_;
  }
  int refreshes() const {
    base::MutexLock lock(mu_);
    return refreshes_;
  }
  std::vector<std::chrono::nanoseconds> intervals() const {
    base::MutexLock lock(mu_);
    return intervals_;
  }

  /// Called after SetInterval is recorded (to order it against saves).
  std::function<void(std::chrono::nanoseconds)> onSetInterval;

 private:
  mutable base::Mutex mu_;
  std::vector<rows::Row> rows_ GUARDED_BY(mu_);
  int nextID_ GUARDED_BY(mu_) = 0;
  int refreshes_ GUARDED_BY(mu_) = 0;
  std::vector<std::chrono::nanoseconds> intervals_ GUARDED_BY(mu_);
  std::map<int, std::function<void(const std::vector<rows::Row>&)>> clients_ GUARDED_BY(mu_);
  std::map<int, std::function<void(const rows::RowChanges&)>> changeClients_ GUARDED_BY(mu_);

  void publish(const std::vector<rows::Row>& rows, const rows::RowChanges& changes) {
    std::vector<std::function<void(const std::vector<rows::Row>&)>> callbacks;
    std::vector<std::function<void(const rows::RowChanges&)>> changeCallbacks;
    {
      base::MutexLock lock(mu_);
      for (auto& [id, cb] : clients_) callbacks.push_back(cb);
      for (auto& [id, cb] : changeClients_) changeCallbacks.push_back(cb);
    }
    for (auto& cb : callbacks) cb(rows);
    for (auto& cb : changeCallbacks) cb(changes);
  }
};

}  // namespace korbo::testing
