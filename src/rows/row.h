#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/silence.h"
#include "mikrotik/health.h"
#include "rows/cause.h"

namespace korbo::rows {

/// Why a router's own alerts are held back now, as the window marks it.
using Silence = alerts::Silence;

/// One display row of the main window: the six texts of the router table,
/// then the facts the details of a router show.
struct Row {
  std::string Name;
  std::string Address;
  std::string Status;  // "Checking", "Online", "Offline", "Unknown"
  std::string Model;
  std::string Version;
  std::string Detail;
  /// The outcome of the last completed check, "Online" or "Offline", also
  /// while the next one runs; empty for a router never checked. Counts,
  /// sorting and "Problems first" go by it, so they hold through a round.
  std::string LastStatus;
  /// Model and version as the last completed check found them ("unknown"
  /// when it failed or found none): what the Model and Version columns sort
  /// by while the cells say "unknown" during a check.
  std::string LastModel;
  std::string LastVersion;

  std::string Key;  // the router's identity across reloads (config::Router::Key)
  std::string Host;
  int64_t Port = 0;
  bool UseTLS = false;
  bool Verify = false;  // TLS certificates are checked
  // From the last successful check; kept while the router is being checked
  // again, cleared when it fails.
  std::string Identity;
  std::string Board;
  std::string Architecture;
  std::string CPU;
  std::string Firmware;
  std::string UpgradeFirmware;
  std::string Uptime;
  /// Load, memory, sensors and update state of the last successful check,
  /// kept and cleared as the facts above are.
  mikrotik::Health Health;
  std::string Error;  // the whole text of the last failure
  Cause Why = Cause::kNone;  // Error and Why stay those of the last check while checking
  std::string Parent;        // the parent router's name (config::Router::Parent), trimmed
  /// Parent while the parent's last completed check failed; else empty.
  /// The provider keeps it, as only it sees every row.
  std::string ParentOffline;
  /// The router changes state too often to raise up or down alerts
  /// (history::Tracker); kept by the provider as ParentOffline is.
  bool Flapping = false;
  /// Whether its alerts are muted or held for maintenance; the provider
  /// keeps it by key (Provider::SetSilences).
  Silence Silenced;
  std::chrono::system_clock::time_point CheckedAt{};  // zero: never checked
  std::chrono::nanoseconds Latency{0};

  friend bool operator==(const Row&, const Row&) = default;
};

/// What one publication changed: the rows by index into a list of `Count`
/// rows. Rows not named are unchanged; when the count changes, every row is
/// named.
struct RowChanges {
  size_t Count = 0;
  std::vector<std::pair<size_t, Row>> Rows;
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
  /// As Subscribe, but the callback gets only the rows that changed.
  virtual std::function<void()> SubscribeChanges(
      std::function<void(const RowChanges&)> callback) = 0;
};

}  // namespace korbo::rows
