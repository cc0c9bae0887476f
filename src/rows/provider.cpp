/*
 * Turns monitoring statuses into rows, holds the latest ones and tells subscribers what changed.
 * Publish and PublishChanges convert statuses before taking mu_ and hand them to store, which
 * merges in what the provider keeps itself: silences, flapping and parent links. A change is
 * queued by enqueue while mu_ is still held; send then runs the callbacks with no lock held. Where
 * both locks are needed, mu_ is taken before sendMu_, and one thread at a time empties the outbox.
 */
#include "rows/provider.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "monitor/service.h"
#include "rows/facts.h"

namespace korbo::rows {
namespace {

constexpr size_t kUptimeWidth = 24;
constexpr size_t kErrorWidth = 40;

}  // namespace

std::string Shorten(std::string_view text, size_t max) { return base::Shorten(text, max); }

std::string OnlineUptime(const monitor::Status& status) {
  return Shorten(status.Info.Uptime, kUptimeWidth);
}

Row RowFromStatus(const monitor::Status& status) {
  const config::Router& r = status.Router;
  Row row{.Name = r.DisplayName(),
          .Address = r.Endpoint(),
          .Status = "Unknown",
          .Model = "unknown",
          .Version = "unknown",
          .Detail = "",
          .Key = r.Key(),
          .Host = r.Address,
          .Port = r.EffectivePort(),
          .UseTLS = r.UseTLS,
          .Verify = r.UseTLS && !r.InsecureSkipVerify,
          .Identity = status.Info.Identity,
          .Board = status.Info.BoardName,
          .Architecture = status.Info.Architecture,
          .CPU = status.Info.CPU,
          .Firmware = status.Info.CurrentFirmware,
          .UpgradeFirmware = status.Info.UpgradeFirmware,
          .Uptime = status.Info.Uptime,
          .Health = status.Info.Health,
          .Error = status.Error,
          .Why = CauseOf(status.Err),
          .Parent = std::string(base::TrimSpace(r.Parent)),
          .CheckedAt = status.CheckedAt,
          .Latency = status.Latency};
  // A round sets Checking and leaves the last result in place.
  if (status.CheckedAt != std::chrono::system_clock::time_point{}) {
    row.LastStatus = status.Online ? "Online" : "Offline";
    // After a failed check Info may still hold facts of an earlier success, so model and version
    // count only when online and are "unknown" otherwise.
    std::string model = status.Online ? status.Info.DisplayModel() : std::string();
    row.LastModel = model.empty() ? "unknown" : std::move(model);
    row.LastVersion = status.Online && !status.Info.Version.empty() ? status.Info.Version : "unknown";
  }
  // Checking comes before Online: while a round runs, Status says so and only the Last fields tell
  // the earlier result.
  if (status.Checking) {
    row.Status = "Checking";
    row.Detail = "Contacting router...";
  } else if (status.Online) {
    row.Status = "Online";
    std::string model = status.Info.DisplayModel();
    if (!model.empty()) row.Model = std::move(model);
    if (!status.Info.Version.empty()) row.Version = status.Info.Version;
    row.Detail = OnlineUptime(status);
  } else if (status.CheckedAt != std::chrono::system_clock::time_point{}) {
    row.Status = "Offline";
    row.Detail = Shorten(status.Error, kErrorWidth);
  }
  return row;
}

std::vector<Row> RowsFromStatuses(const std::vector<monitor::Status>& statuses) {
  std::vector<Row> rows;
  rows.reserve(statuses.size());
  for (const auto& s : statuses) rows.push_back(RowFromStatus(s));
  return rows;
}

std::vector<monitor::Status> UnknownStatuses(const std::vector<config::Router>& routers) {
  std::vector<monitor::Status> out;
  out.reserve(routers.size());
  for (const auto& r : routers) {
    monitor::Status s;
    s.Router = r;
    out.push_back(std::move(s));
  }
  return out;
}

Provider::Provider(monitor::Service* service, std::vector<Row> rows)
    : service_(service), rows_(std::move(rows)) {}

std::unique_ptr<Provider> NewProvider(monitor::Service* service,
                                      const std::vector<config::Router>& routers) {
  auto p = std::make_unique<Provider>(service, RowsFromStatuses(UnknownStatuses(routers)));
  if (service != nullptr) {
    // Stays subscribed for the service's life: the controller destroys the
    // service before the provider.
    (void)service->SubscribeChanges(
        [raw = p.get()](const monitor::Changes& changes) { raw->PublishChanges(changes); });
  }
  return p;
}

void Provider::Refresh() {
  if (service_ != nullptr) service_->Refresh();
}

void Provider::SetInterval(std::chrono::nanoseconds interval) {
  if (service_ != nullptr) service_->SetInterval(interval);
}

std::vector<Row> Provider::Rows() const {
  base::ReaderMutexLock lock(mu_);
  return rows_;
}

std::function<void()> Provider::Subscribe(std::function<void(const std::vector<Row>&)> callback) {
  base::WriterMutexLock lock(mu_);
  const int64_t id = nextID_++;
  clients_.emplace(id, client{std::move(callback), nullptr});
  // A delivery already queued holds its own copy of the callback, so the callback may still run
  // after this returns. The function uses the provider and must not be called once that is gone.
  return [this, id] {
    base::WriterMutexLock lock(mu_);
    clients_.erase(id);
  };
}

std::function<void()> Provider::SubscribeChanges(std::function<void(const RowChanges&)> callback) {
  base::WriterMutexLock lock(mu_);
  const int64_t id = nextID_++;
  clients_.emplace(id, client{nullptr, std::move(callback)});
  return [this, id] {
    base::WriterMutexLock lock(mu_);
    clients_.erase(id);
  };
}

void Provider::Publish(const std::vector<monitor::Status>& statuses) {
  std::vector<std::pair<size_t, Row>> rows;
  rows.reserve(statuses.size());
  for (size_t i = 0; i < statuses.size(); ++i) rows.emplace_back(i, RowFromStatus(statuses[i]));
  (void)store(statuses.size(), std::move(rows), false);
}

void Provider::PublishChanges(const monitor::Changes& changes) {
  std::vector<std::pair<size_t, Row>> rows;
  rows.reserve(changes.Statuses.size());
  for (const auto& [i, s] : changes.Statuses) rows.emplace_back(i, RowFromStatus(s));
  // False means nothing was stored, so the snapshot below is published over untouched rows.
  if (store(changes.Count, std::move(rows), true)) return;
  // Made for another list than the one held: an older one that a reload has
  // replaced, or a newer one not yet published. The service's own list is
  // the newest either way.
  if (service_ != nullptr) Publish(service_->Snapshot());
}

bool Provider::store(size_t count, std::vector<std::pair<size_t, Row>> rows, bool onlyIfFits) {
  {
    base::WriterMutexLock lock(mu_);
    if (onlyIfFits) {
      // Checked under the same lock as the store: a reload published between
      // a check and the store would otherwise leave blank rows behind.
      if (count != rows_.size()) return false;
      // All rows are checked before the first is written: one foreign key refuses the whole set,
      // and no half-applied list is left.
      for (const auto& [i, row] : rows) {
        if (i >= count || rows_[i].Key != row.Key) return false;
      }
    }
    delivery d;
    d.changes.Count = count;
    // Compared before the resize, which makes the two counts equal.
    d.resized = count != rows_.size();
    rows_.resize(count);
    for (auto& [i, row] : rows) {
      if (i >= count) continue;
      // Only the provider knows the parent's state: kept until relinked.
      if (rows_[i].Key == row.Key) {
        // Copied only while the parent is the same; with another one the mark starts empty and
        // relinkParents sets it anew.
        if (rows_[i].Parent == row.Parent) row.ParentOffline = rows_[i].ParentOffline;
        row.Flapping = rows_[i].Flapping;
      }
      // Looked up by key, not copied from the row at this index, so a silence follows its router
      // into a reordered list.
      row.Silenced = silenceOf(row.Key);
      // After a change of count even equal rows are told. The comparison needs the fields filled
      // in above, or a flapping or silenced row would look changed at every check.
      if (!d.resized && rows_[i] == row) continue;
      rows_[i] = row;
      d.changes.Rows.emplace_back(i, std::move(row));
    }
    // Runs once all rows are in place, since a parent may sit after its child, and before the
    // delivery is queued, so that the children's changes go out with it.
    relinkParents(d.changes);
    enqueue(std::move(d));
  }
  send();
  return true;
}

void Provider::enqueue(delivery d) {
  d.callbacks.reserve(clients_.size());
  bool wantAll = false;
  for (const auto& [id, c] : clients_) {
    // Copied, so a client that unsubscribes during a delivery does not destroy the function being
    // run.
    d.callbacks.push_back(c);
    wantAll = wantAll || c.rows;
  }
  // Subscribers of whole lists get one whenever anything was published.
  if (wantAll) d.all = rows_;
  // Queued before mu_ is let go: the outbox is in the order of the stores.
  base::MutexLock send(sendMu_);
  outbox_.push_back(std::move(d));
}

void Provider::SetFlapping(const std::string& key, bool flapping) {
  {
    base::WriterMutexLock lock(mu_);
    delivery d;
    d.changes.Count = rows_.size();
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].Key != key || rows_[i].Flapping == flapping) continue;
      rows_[i].Flapping = flapping;
      d.changes.Rows.emplace_back(i, rows_[i]);
    }
    if (d.changes.Rows.empty()) return;
    enqueue(std::move(d));
  }
  send();
}

Silence Provider::silenceOf(const std::string& key) const {
  if (silences_.empty()) return {};
  auto it = silences_.find(key);
  return it == silences_.end() ? Silence{} : it->second;
}

void Provider::SetSilences(std::unordered_map<std::string, Silence> byKey) {
  {
    base::WriterMutexLock lock(mu_);
    // Replaced even when no held row changes, as rows published later are looked up here.
    silences_ = std::move(byKey);
    delivery d;
    d.changes.Count = rows_.size();
    for (size_t i = 0; i < rows_.size(); ++i) {
      Silence s = silenceOf(rows_[i].Key);
      if (rows_[i].Silenced == s) continue;
      rows_[i].Silenced = std::move(s);
      d.changes.Rows.emplace_back(i, rows_[i]);
    }
    if (d.changes.Rows.empty()) return;
    enqueue(std::move(d));
  }
  send();
}

void Provider::relinkParents(RowChanges& changes) {
  if (std::none_of(rows_.begin(), rows_.end(), [](const Row& r) { return !r.Parent.empty(); })) {
    return;
  }
  std::unordered_map<std::string_view, size_t> byName;
  // try_emplace keeps the first of several routers with one name. The keys are views into the
  // rows' names, so rows_ must not be resized or renamed while the map is in use.
  for (size_t i = 0; i < rows_.size(); ++i) byName.try_emplace(base::TrimSpace(rows_[i].Name), i);
  for (size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    std::string want;
    if (!row.Parent.empty()) {
      auto it = byName.find(row.Parent);
      // LastKnown keeps a failed parent offline while it is checked again, so its children's
      // reasons do not flicker with each round. A parent name that no row bears gives no mark.
      if (it != byName.end() && LastKnown(rows_[it->second]) == "Offline") want = row.Parent;
    }
    if (row.ParentOffline == want) continue;
    row.ParentOffline = std::move(want);
    auto told = std::find_if(changes.Rows.begin(), changes.Rows.end(),
                             [i](const auto& c) { return c.first == i; });
    // The row may already be among the changes as a copy made before this link was set. Replacing
    // that copy tells each index once, with its final content.
    if (told != changes.Rows.end()) {
      told->second = row;
    } else {
      changes.Rows.emplace_back(i, row);
    }
  }
}

void Provider::send() {
  {
    base::MutexLock lock(sendMu_);
    // A publish from inside a callback also ends here: the loop already running on this thread
    // picks the new delivery up, so callbacks do not nest.
    if (sending_) return;  // that thread tells ours too, after its own
    sending_ = true;
  }
  for (;;) {
    delivery d;
    {
      base::MutexLock lock(sendMu_);
      // Finding the outbox empty and clearing sending_ happen under one lock. Otherwise a delivery
      // queued in between would see sending_ still set, and no thread would send it.
      if (outbox_.empty()) {
        sending_ = false;
        return;
      }
      d = std::move(outbox_.front());
      outbox_.pop_front();
    }
    for (const auto& c : d.callbacks) {
      // Whole-list clients are called even when no row changed, change clients only when the count
      // or some row did.
      if (c.rows) {
        c.rows(d.all);
      } else if (d.resized || !d.changes.Rows.empty()) {
        c.changes(d.changes);
      }
    }
  }
}

}  // namespace korbo::rows
