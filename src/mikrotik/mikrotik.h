#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "base/token.h"
#include "config/config.h"
#include "mikrotik/health.h"
#include "net/stream.h"

namespace korbo::mikrotik {

/// The facts read from one router, as the device sent them.
struct DeviceInfo {
  std::string Identity;
  std::string Version;
  std::string BoardName;
  std::string Model;
  std::string Architecture;
  std::string Uptime;
  std::string CPU;
  std::string CurrentFirmware;
  std::string UpgradeFirmware;
  /// Read after the facts above, print-only: a failure there leaves these
  /// figures unknown and never fails the check.
  mikrotik::Health Health;

  /// Model, or BoardName when Model is empty.
  std::string DisplayModel() const;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

/// One complete query of `router`: dial, log in, three print commands that
/// decide the check (resource, identity, routerboard), then two print-only
/// reads on the same connection (/system/health, /system/package/update),
/// close; on the calling coroutine's strand. On failure the DeviceInfo is
/// empty. The print-only reads never fail the check: one that traps, fails
/// or is not answered by `timeout` after the fetch began (or the token's
/// deadline, if earlier) leaves its figures unknown, its reason in
/// Health.SensorsError or Health.UpdateError. `timeout` <= 0 means 5
/// seconds. Its arguments are copied.
net::Task<base::Result<DeviceInfo>> Fetch(base::Token token, config::Router router,
                                          std::chrono::nanoseconds timeout, net::DialFunc dial);

}  // namespace korbo::mikrotik
