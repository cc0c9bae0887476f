/*
 * Turns router check results into short display texts and hands them to whoever listens. A
 * provider starts with rows built from bare statuses, so the list is filled before the first
 * result comes in. After that, publish builds a whole new list, replaces the stored one under mu_
 * and calls the subscribers with that same list. Rows() copies the stored list under a shared
 * lock, so readers do not block each other, only a writer.
 */
#include "app/provider.h"

#include <utility>

#include "base/text.h"
#include "monitor/service.h"

namespace korbo::app {
namespace {

constexpr size_t kUptimeWidth = 24;
constexpr size_t kErrorWidth = 40;

// Byte length of the first `n` code points of UTF-8 `s` (an invalid byte
// counts as one code point, like CodePointCount).
size_t prefixBytes(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    // The lead byte gives the length of its sequence: 0xE2 means 3 bytes. A byte that cannot lead,
    // such as 0x80, keeps length 1.
    if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    }
    // A sequence cut off by the end of the text, or followed by a byte that is not of the form
    // 10xxxxxx, counts as a single byte, so i never passes s.size().
    if (len > 1) {
      if (i + len > s.size()) {
        len = 1;
      } else {
        for (size_t k = 1; k < len; ++k) {
          if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            len = 1;
            break;
          }
        }
      }
    }
    i += len;
    --n;
  }
  return i;
}

}  // namespace

std::string shorten(std::string_view text, size_t max) {
  if (base::CodePointCount(text) <= max) return std::string(text);
  // One place is kept for the mark: 30 code points with max 24 become the first 23 and the mark.
  // With max 0 the unsigned subtraction would wrap around.
  std::string_view head = text.substr(0, prefixBytes(text, max - 1));
  return std::string(base::TrimSpace(head)) + "\u2026";
}

std::string onlineUptime(const monitor::Status& status) {
  return shorten(status.Info.Uptime, kUptimeWidth);
}

Row rowFromStatus(const monitor::Status& status) {
  // This row stays as it is for a router that was never checked. An online router that reports no
  // model or version keeps "unknown" there.
  Row row{status.Router.DisplayName(), status.Router.Endpoint(), "Unknown", "unknown", "unknown",
          ""};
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
    (void)service->Subscribe(
        [raw = p.get()](std::vector<monitor::Status> statuses) { raw->publish(statuses); });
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
  std::shared_lock lock(mu_);
  return rows_;
}

std::function<void()> provider::Subscribe(std::function<void(const std::vector<Row>&)> callback) {
  int64_t id;
  {
    std::unique_lock lock(mu_);
    id = nextID_++;
    clients_.emplace(id, std::move(callback));
  }
  // The returned function holds this, so it must not be called once the provider is gone.
  return [this, id] {
    std::unique_lock lock(mu_);
    clients_.erase(id);
  };
}

void provider::publish(const std::vector<monitor::Status>& statuses) {
  std::vector<Row> rows = rowsFromStatuses(statuses);
  std::vector<std::function<void(const std::vector<Row>&)>> callbacks;
  {
    std::unique_lock lock(mu_);
    rows_ = rows;
    callbacks.reserve(clients_.size());
    for (const auto& [id, cb] : clients_) callbacks.push_back(cb);
  }
  // These are copies, so a callback that ends another's subscription during this loop does not
  // stop that one's call.
  for (const auto& cb : callbacks) cb(rows);
}

}  // namespace korbo::app
