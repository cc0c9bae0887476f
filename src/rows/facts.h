#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "rows/row.h"

namespace korbo::rows {

/// The router's own web interface (WebFig): http:// of the router's host, or
/// https:// when the router is reached over TLS. A port in the address is the
/// API's, not the web server's, so it is left out. Empty without a host.
std::string WebPageURL(const Row& row);

/// A RouterOS uptime ("1w2d3h4m5s", "45m10s", "00:00:41") in seconds; none
/// when it does not read as one.
std::optional<int64_t> UptimeSeconds(std::string_view uptime);

/// The outcome of the row's last completed check: LastStatus, or for a row
/// made without one, its Status when that is "Online" or "Offline"; empty
/// for a router never checked.
std::string_view LastKnown(const Row& row);

/// The Reason column's text: "Flapping" for a flapping router; for an
/// offline row "Parent <name> is offline" while its parent is, else
/// Reason(row.Why); otherwise empty.
std::string ReasonText(const Row& row);

/// True for the rows that need a look: routers whose last completed check
/// failed, also while they are checked again; and routers whose last
/// successful check found a failed power supply, or a CPU load or hottest
/// temperature at or over its threshold in `alerts`.
bool IsProblem(const Row& row, const config::Alerts& alerts);

}  // namespace korbo::rows
