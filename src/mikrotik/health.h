#pragma once

// What a check reads past the commands that decide whether a router is up:
// load, memory, storage, sensors and the update state. Every figure is
// optional: a read that fails, or a value that is not a number, leaves it
// unknown rather than guessed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korbo::mikrotik {

/// What a health sensor measures, and so its unit.
enum class SensorKind {
  kTemperature,  // °C
  kVoltage,      // V
  kFan,          // RPM
  kPower,        // W
  kCurrent,      // A
  kState,        // a word such as a power supply's "ok" or "fail"
  kOther,        // a number whose unit the router did not say
};

/// One reading of /system/health, in either of its shapes.
struct Sensor {
  std::string Name;  // as the router names it: "cpu-temperature", "psu1-state"
  SensorKind Kind = SensorKind::kOther;
  std::string Value;  // as sent: "58", "-3", "24.1", "ok"
  /// Value read strictly as a number; none for a state, or for a value that
  /// is not a finite number.
  std::optional<double> Number;

  friend bool operator==(const Sensor&, const Sensor&) = default;
};

/// The print-only facts of one check.
struct Health {
  // From the /system/resource reply the check reads anyway.
  std::optional<int64_t> CPULoad;  // percent, 0..100
  std::optional<int64_t> CPUCount;
  std::optional<uint64_t> FreeMemory;  // bytes
  std::optional<uint64_t> TotalMemory;
  std::optional<uint64_t> FreeHDD;
  std::optional<uint64_t> TotalHDD;
  std::optional<double> BadBlocks;  // percent

  /// /system/health: none when it could not be read (SensorsError says
  /// why); an empty list when the router has no sensors (CHR).
  std::optional<std::vector<Sensor>> Sensors;
  std::string SensorsError;

  /// /system/package/update: empty when unknown (UpdateError says why).
  std::string InstalledVersion;
  std::string LatestVersion;  // what the router last learned; never asked for
  std::string Channel;        // "stable", "long-term", "testing", "development"
  std::string UpdateError;

  friend bool operator==(const Health&, const Health&) = default;
};

/// The unit a kind of sensor is shown in ("°C", "V", "RPM", "W", "A"); empty
/// for a state or a number of unknown unit.
std::string_view UnitOf(SensorKind kind);

/// The highest temperature among the sensors; none without one.
std::optional<double> HottestTemperature(const Health& h);

/// Memory in use as a percentage of the total; none unless both are known
/// and the total is above zero.
std::optional<double> MemoryUsedPercent(const Health& h);

/// True when `s` is a power supply's state ("psu1-state").
bool IsPowerSupplyState(const Sensor& s);
/// True when `s` is a power supply's state that says anything but "ok".
bool IsFailedPowerSupply(const Sensor& s);
/// True when a power supply's state sensor says anything but "ok".
bool PowerSupplyFailed(const Health& h);

/// Orders two RouterOS version texts by their numbers ("7.16" < "7.16.1" <
/// "7.17"; "6.49.10" < "7.1"); a suffix in parentheses or after a space
/// ("7.16 (stable)") and pre-release letters ("7.17beta2", "7.17rc1", which
/// come before "7.17") are taken into account. Negative, zero or positive.
/// Texts that do not start with a number compare as equal to anything.
int CompareVersions(std::string_view a, std::string_view b);

/// "RouterOS 7.15.3 → 7.16.2" when the latest version is newer than the
/// installed one, "firmware 7.15 → 7.16" when the upgrade firmware is newer
/// than the current one, both joined by ", ", or empty when current or
/// unknown.
std::string UpdateText(const Health& h, std::string_view currentFirmware,
                       std::string_view upgradeFirmware);

/// True when RouterOS has a newer version than installed; when the
/// firmware has a newer one.
bool OSUpdateAvailable(const Health& h);
bool FirmwareUpdateAvailable(std::string_view currentFirmware, std::string_view upgradeFirmware);

}  // namespace korbo::mikrotik
