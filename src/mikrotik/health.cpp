/*
 * Derives the figures and verdicts shown for one router check: temperature, memory in use, failed
 * power supplies and pending updates. The functions keep no state and only read their arguments.
 * Both update checks rest on CompareVersions, which parses each text and compares the numbers
 * before the pre-release tags, and UpdateText joins their results. Unknown input gives no value,
 * false or an empty text.
 */
#include "mikrotik/health.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <tuple>

namespace korbo::mikrotik {

namespace {

// A version text read as numbers: "7.17rc1" is {7, 17}, a pre-release of
// rank 2 ("rc") and number 1. A release ranks above every pre-release.
struct parsedVersion {
  // Versions have three or four parts; past eight the rest are not read.
  // Held in place: a fleet's versions are compared at every scrape.
  std::array<int64_t, 8> part{};
  // How many entries of `part` are in use; at least 1 after a successful parse.
  size_t parts = 0;
  int preRank = 3;  // 0 alpha, 1 beta, 2 rc, 3 release
  int64_t preNumber = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leaves `i` after the last digit even when the value has saturated, so the caller goes on at the
// right place. Gives 0 when there is no digit at `i`.
int64_t readNumber(std::string_view s, size_t& i) {
  int64_t n = 0;
  while (i < s.size() && isDigit(s[i])) {
    // Version parts are small; a runaway one saturates rather than wraps.
    if (n < (int64_t{1} << 40)) n = n * 10 + (s[i] - '0');
    ++i;
  }
  return n;
}

std::optional<parsedVersion> parseVersion(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size() || !isDigit(s[i])) return std::nullopt;
  parsedVersion v;
  v.part[v.parts++] = readNumber(s, i);
  // A dot is taken only with a digit after it, so "7." reads as {7}.
  while (i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1])) {
    ++i;
    const int64_t n = readNumber(s, i);
    // Parts beyond the eighth are still read past, so that a tag after them is found.
    if (v.parts < v.part.size()) v.part[v.parts++] = n;
  }
  size_t letters = i;
  while (letters < s.size() && std::isalpha(static_cast<unsigned char>(s[letters]))) ++letters;
  const std::string_view tag = s.substr(i, letters - i);
  // The tag must touch the number: in "7.16 (stable)" the space leaves it empty, and the version
  // stays a release. Other letters are ignored in the same way.
  if (tag == "alpha" || tag == "beta" || tag == "rc") {
    v.preRank = tag == "alpha" ? 0 : tag == "beta" ? 1 : 2;
    i = letters;
    v.preNumber = readNumber(s, i);
  }
  // Trailing zeros do not make a version newer: 7.16.0 is 7.16.
  while (v.parts > 1 && v.part[v.parts - 1] == 0) --v.parts;
  return v;
}

}  // namespace

std::string_view UnitOf(SensorKind kind) {
  switch (kind) {
    case SensorKind::kTemperature:
      return "°C";
    case SensorKind::kVoltage:
      return "V";
    case SensorKind::kFan:
      return "RPM";
    case SensorKind::kPower:
      return "W";
    case SensorKind::kCurrent:
      return "A";
    case SensorKind::kState:
    case SensorKind::kOther:
      break;
  }
  return {};
}

std::optional<double> HottestTemperature(const Health& h) {
  std::optional<double> hottest;
  if (!h.Sensors) return hottest;
  for (const Sensor& s : *h.Sensors) {
    if (s.Kind != SensorKind::kTemperature || !s.Number) continue;
    if (!hottest || *s.Number > *hottest) hottest = s.Number;
  }
  return hottest;
}

std::optional<double> MemoryUsedPercent(const Health& h) {
  if (!h.FreeMemory || !h.TotalMemory || *h.TotalMemory == 0) return std::nullopt;
  // More free than total would wrap the unsigned subtraction below; capped, it gives 0 percent. A
  // total of 1000 with 250 free gives 75.
  const uint64_t free = std::min(*h.FreeMemory, *h.TotalMemory);
  return 100.0 * static_cast<double>(*h.TotalMemory - free) / static_cast<double>(*h.TotalMemory);
}

bool IsPowerSupplyState(const Sensor& s) {
  return s.Kind == SensorKind::kState && s.Name.rfind("psu", 0) == 0;
}

// The comparison is exact, so an empty value or "OK" counts as failed too.
bool IsFailedPowerSupply(const Sensor& s) { return IsPowerSupplyState(s) && s.Value != "ok"; }

bool PowerSupplyFailed(const Health& h) {
  // Sensors that could not be read are unknown, not a failure.
  if (!h.Sensors) return false;
  return std::any_of(h.Sensors->begin(), h.Sensors->end(), IsFailedPowerSupply);
}

int CompareVersions(std::string_view a, std::string_view b) {
  const auto x = parseVersion(a);
  const auto y = parseVersion(b);
  // Zero keeps an unreadable version from being reported as an update. Such a text equals every
  // other, so this order does not suit sorting a list that may hold one.
  if (!x || !y) return 0;
  const auto xs = std::span(x->part).first(x->parts);
  const auto ys = std::span(y->part).first(y->parts);
  // When one list begins with the whole of the other, the shorter is older: {7, 16} comes before
  // {7, 16, 1}. {6, 49, 10} comes before {7, 1} on the first part alone.
  if (!std::equal(xs.begin(), xs.end(), ys.begin(), ys.end())) {
    return std::lexicographical_compare(xs.begin(), xs.end(), ys.begin(), ys.end()) ? -1 : 1;
  }
  // Reached only when the numbers are equal. "7.17beta2" is (1, 2), "7.17rc1" is (2, 1) and "7.17"
  // is (3, 0), so they rank in that order.
  const auto px = std::tie(x->preRank, x->preNumber);
  const auto py = std::tie(y->preRank, y->preNumber);
  if (px == py) return 0;
  return px < py ? -1 : 1;
}

bool OSUpdateAvailable(const Health& h) {
  return !h.InstalledVersion.empty() && !h.LatestVersion.empty() &&
         CompareVersions(h.InstalledVersion, h.LatestVersion) < 0;
}

bool FirmwareUpdateAvailable(std::string_view currentFirmware, std::string_view upgradeFirmware) {
  return !currentFirmware.empty() && !upgradeFirmware.empty() &&
         CompareVersions(currentFirmware, upgradeFirmware) < 0;
}

std::string UpdateText(const Health& h, std::string_view currentFirmware,
                       std::string_view upgradeFirmware) {
  std::string text;
  if (OSUpdateAvailable(h)) {
    text += "RouterOS " + h.InstalledVersion + " → " + h.LatestVersion;
  }
  if (FirmwareUpdateAvailable(currentFirmware, upgradeFirmware)) {
    // The separator is needed only when the RouterOS part was written before.
    if (!text.empty()) text += ", ";
    text += "firmware ";
    text += currentFirmware;
    text += " → ";
    text += upgradeFirmware;
  }
  return text;
}

}  // namespace korbo::mikrotik
