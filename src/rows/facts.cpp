/*
 * Derives what a row implies without storing it: a web address, an uptime in seconds, the last
 * settled status, the reason text and whether the router needs a look. The functions keep no state
 * and read only their arguments. ReasonText and IsProblem both go through LastKnown, so a row
 * being checked again keeps its earlier verdict.
 */
#include "rows/facts.h"

#include "base/text.h"
#include "config/hostport.h"

namespace korbo::rows {

std::string WebPageURL(const Row& row) {
  std::string_view address = base::TrimSpace(row.Host);
  std::string host(address);
  if (auto hp = config::SplitHostPort(address); hp && !hp->host.empty()) host = hp->host;
  if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return {};
  // A host with a colon is an IPv6 literal, which a URL takes only in brackets. Brackets already
  // there were stripped above, so they are not doubled.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return (row.UseTLS ? "https://" : "http://") + host;
}

std::optional<int64_t> UptimeSeconds(std::string_view uptime) {
  std::string_view s = base::TrimSpace(uptime);
  if (s.empty()) return std::nullopt;
  int64_t total = 0;
  int64_t number = 0;
  bool digits = false;
  if (s.find(':') != std::string_view::npos) {
    // "hh:mm:ss", as some versions print short uptimes.
    for (char c : s) {
      if (c >= '0' && c <= '9') {
        number = number * 10 + (c - '0');
        digits = true;
      } else if (c == ':' && digits) {
        // "1:02:03" makes total 1, then 62; the last field is added after the loop: 62 * 60 + 3 =
        // 3723.
        total = total * 60 + number;
        number = 0;
        digits = false;
      } else {
        return std::nullopt;
      }
    }
    if (!digits) return std::nullopt;
    return total * 60 + number;
  }
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      digits = true;
      continue;
    }
    int64_t unit = 0;
    switch (c) {
      case 'w': unit = 7 * 86400; break;
      case 'd': unit = 86400; break;
      case 'h': unit = 3600; break;
      case 'm': unit = 60; break;
      case 's': unit = 1; break;
      default: return std::nullopt;
    }
    if (!digits) return std::nullopt;
    total += number * unit;
    number = 0;
    digits = false;
  }
  // A number without a unit, as the 10 in "5m10", makes the whole text unreadable, not 300
  // seconds.
  if (digits) return std::nullopt;
  return total;
}

std::string_view LastKnown(const Row& row) {
  if (!row.LastStatus.empty()) return row.LastStatus;
  if (row.Status == "Online" || row.Status == "Offline") return row.Status;
  return {};
}

std::string ReasonText(const Row& row) {
  // Tested first, so a flapping router says so whether it is online or offline.
  if (row.Flapping) return "Flapping";
  if (LastKnown(row) != "Offline") return {};
  if (!row.ParentOffline.empty()) return "Parent " + row.ParentOffline + " is offline";
  return std::string(Reason(row.Why));
}

bool IsProblem(const Row& row, const config::Alerts& alerts) {
  if (LastKnown(row) == "Offline") return true;
  // Health is that of the last successful check (cleared when one fails), so
  // a round under way lifts or drops no router.
  const mikrotik::Health& h = row.Health;
  if (mikrotik::PowerSupplyFailed(h)) return true;
  if (h.CPULoad && *h.CPULoad >= alerts.CPUPercent) return true;
  const std::optional<double> hottest = mikrotik::HottestTemperature(h);
  return hottest && *hottest >= static_cast<double>(alerts.TemperatureCelsius);
}

}  // namespace korbo::rows
