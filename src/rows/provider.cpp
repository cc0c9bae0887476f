#include "rows/provider.h"

#include <mutex>
#include <utility>

#include "base/text.h"
#include "monitor/service.h"

namespace korbo::rows {
namespace {

constexpr size_t kUptimeWidth = 24;
constexpr size_t kErrorWidth = 40;

}  // namespace

std::string shorten(std::string_view text, size_t max) { return base::Shorten(text, max); }

std::string onlineUptime(const monitor::Status& status) {
  return shorten(status.Info.Uptime, kUptimeWidth);
}

Row rowFromStatus(const monitor::Status& status) {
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
          .Error = status.Error,
          .Why = CauseOf(status.Err),
          .CheckedAt = status.CheckedAt,
          .Latency = status.Latency};
  // A round sets Checking and leaves the last result in place.
  if (status.CheckedAt != std::chrono::system_clock::time_point{}) {
    row.LastStatus = status.Online ? "Online" : "Offline";
    std::string model = status.Online ? status.Info.DisplayModel() : std::string();
    row.LastModel = model.empty() ? "unknown" : std::move(model);
    row.LastVersion = status.Online && !status.Info.Version.empty() ? status.Info.Version : "unknown";
  }
  if (status.Checking) {
    row.Status = "Checking";
    row.Detail = "Contacting router...";
  } else if (status.Online) {
    row.Status = "Online";
    std::string model = status.Info.DisplayModel();
    if (!model.empty()) row.Model = std::move(model);
    if (!status.Info.Version.empty()) row.Version = status.Info.Version;
    row.Detail = onlineUptime(status);
  } else if (status.CheckedAt != std::chrono::system_clock::time_point{}) {
    row.Status = "Offline";
    row.Detail = shorten(status.Error, kErrorWidth);
  }
  return row;
}

std::vector<Row> rowsFromStatuses(const std::vector<monitor::Status>& statuses) {
  std::vector<Row> rows;
  rows.reserve(statuses.size());
  for (const auto& s : statuses) rows.push_back(rowFromStatus(s));
  return rows;
}

std::vector<monitor::Status> unknownStatuses(const std::vector<config::Router>& routers) {
  std::vector<monitor::Status> out;
  out.reserve(routers.size());
  for (const auto& r : routers) {
    monitor::Status s;
    s.Router = r;
    out.push_back(std::move(s));
  }
  return out;
}

provider::provider(monitor::Service* service, std::vector<Row> rows)
    : service_(service), rows_(std::move(rows)) {}

std::unique_ptr<provider> newProvider(monitor::Service* service,
                                      const std::vector<config::Router>& routers) {
  auto p = std::make_unique<provider>(service, rowsFromStatuses(unknownStatuses(routers)));
  if (service != nullptr) {
    // Stays subscribed for the service's life: the controller destroys the
    // service before the provider.
    (void)service->SubscribeChanges(
        [raw = p.get()](const monitor::Changes& changes) { raw->publishChanges(changes); });
  }
  return p;
}

void provider::Refresh() {
  if (service_ != nullptr) service_->Refresh();
}

void provider::SetInterval(std::chrono::nanoseconds interval) {
  if (service_ != nullptr) service_->SetInterval(interval);
}

std::vector<Row> provider::Rows() const {
  base::ReaderMutexLock lock(mu_);
  return rows_;
}

std::function<void()> provider::Subscribe(std::function<void(const std::vector<Row>&)> callback) {
  base::WriterMutexLock lock(mu_);
  const int64_t id = nextID_++;
  clients_.emplace(id, client{std::move(callback), nullptr});
  return [this, id] {
    base::WriterMutexLock lock(mu_);
    clients_.erase(id);
  };
}

std::function<void()> provider::SubscribeChanges(std::function<void(const RowChanges&)> callback) {
  base::WriterMutexLock lock(mu_);
  const int64_t id = nextID_++;
  clients_.emplace(id, client{nullptr, std::move(callback)});
  return [this, id] {
    base::WriterMutexLock lock(mu_);
    clients_.erase(id);
  };
}

void provider::publish(const std::vector<monitor::Status>& statuses) {
  std::vector<std::pair<size_t, Row>> rows;
  rows.reserve(statuses.size());
  for (size_t i = 0; i < statuses.size(); ++i) rows.emplace_back(i, rowFromStatus(statuses[i]));
  (void)store(statuses.size(), std::move(rows), false);
}

void provider::publishChanges(const monitor::Changes& changes) {
  std::vector<std::pair<size_t, Row>> rows;
  rows.reserve(changes.Statuses.size());
  for (const auto& [i, s] : changes.Statuses) rows.emplace_back(i, rowFromStatus(s));
  if (store(changes.Count, std::move(rows), true)) return;
  // Made for another list than the one held: an older one that a reload has
  // replaced, or a newer one not yet published. The service's own list is
  // the newest either way.
  if (service_ != nullptr) publish(service_->Snapshot());
}

bool provider::store(size_t count, std::vector<std::pair<size_t, Row>> rows, bool onlyIfFits) {
  {
    base::WriterMutexLock lock(mu_);
    if (onlyIfFits) {
      // Checked under the same lock as the store: a reload published between
      // a check and the store would otherwise leave blank rows behind.
      if (count != rows_.size()) return false;
      for (const auto& [i, row] : rows) {
        if (i >= count || rows_[i].Key != row.Key) return false;
      }
    }
    delivery d;
    d.changes.Count = count;
    d.resized = count != rows_.size();
    rows_.resize(count);
    for (auto& [i, row] : rows) {
      if (i >= count) continue;
      if (!d.resized && rows_[i] == row) continue;
      rows_[i] = row;
      d.changes.Rows.emplace_back(i, std::move(row));
    }
    d.callbacks.reserve(clients_.size());
    bool wantAll = false;
    for (const auto& [id, c] : clients_) {
      d.callbacks.push_back(c);
      wantAll = wantAll || c.rows;
    }
    // Subscribers of whole lists get one whenever anything was published.
    if (wantAll) d.all = rows_;
    // Queued before mu_ is let go: the outbox is in the order of the stores.
    base::MutexLock send(sendMu_);
    outbox_.push_back(std::move(d));
  }
  send();
  return true;
}

void provider::send() {
  {
    base::MutexLock lock(sendMu_);
    if (sending_) return;  // that thread tells ours too, after its own
    sending_ = true;
  }
  for (;;) {
    delivery d;
    {
      base::MutexLock lock(sendMu_);
      if (outbox_.empty()) {
        sending_ = false;
        return;
      }
      d = std::move(outbox_.front());
      outbox_.pop_front();
    }
    for (const auto& c : d.callbacks) {
      if (c.rows) {
        c.rows(d.all);
      } else if (d.resized || !d.changes.Rows.empty()) {
        c.changes(d.changes);
      }
    }
  }
}

}  // namespace korbo::rows
