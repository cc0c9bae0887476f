#pragma once
// What the metrics tests share: a small set of statuses that shows every
// kind of series, and bcrypt hashes made at test time.

#include <crypt.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "metrics/metrics.h"

namespace korbo::metrics::testing {

inline constexpr const char* kRouterPassword = "router-pw-9f3a";
inline constexpr const char* kErrorSecret = "proxy-pw-77c1";

inline std::chrono::system_clock::time_point At(int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

inline mikrotik::Sensor Reading(std::string name, mikrotik::SensorKind kind, std::string value) {
  mikrotik::Sensor s{.Name = std::move(name), .Kind = kind, .Value = value};
  if (kind != mikrotik::SensorKind::kState && value != "n/a") s.Number = std::stod(value);
  return s;
}

/// An online router with every figure, an offline one, one never checked
/// (being checked now), two sharing a name, and one whose name needs
/// escaping. Every router has a password; the offline one's error text
/// holds kErrorSecret.
inline Figures SampleFigures() {
  using K = mikrotik::SensorKind;
  Figures f;
  monitor::Status core;
  core.Router = {
      .Name = "core-1", .Address = "10.0.0.1", .Username = "admin", .Password = kRouterPassword};
  core.Online = true;
  core.CheckedAt = core.LastSuccessAt = At(1766000000250);
  core.Latency = std::chrono::microseconds(12500);
  core.Info = {.Identity = "core-1-id",
               .Version = "7.15.3 (stable)",
               .BoardName = "CCR2004-1G-12S+2XS",
               .Model = "CCR2004-1G-12S+2XS",
               .Uptime = "1w2d3h4m5s",
               .CurrentFirmware = "7.15",
               .UpgradeFirmware = "7.16"};
  auto& h = core.Info.Health;
  h.CPULoad = 37;
  h.FreeMemory = 536870912;
  h.TotalMemory = 1073741824;
  h.Sensors = std::vector<mikrotik::Sensor>{
      Reading("cpu-temperature", K::kTemperature, "58"),
      Reading("board-temperature1", K::kTemperature, "41.5"),
      Reading("voltage", K::kVoltage, "24.1"),
      Reading("fan1-speed", K::kFan, "5400"),
      Reading("psu1-state", K::kState, "ok"),
      Reading("psu2-state", K::kState, "fail"),
      Reading("power-consumption", K::kPower, "20"),       // no series of its own
      Reading("sfp-temperature", K::kTemperature, "n/a"),  // not a number: left out
      Reading("cpu-temperature", K::kTemperature, "99"),   // named twice: the first counts
  };
  h.InstalledVersion = "7.15.3";
  h.LatestVersion = "7.16.2";
  f.Statuses.push_back(core);

  monitor::Status branch;
  branch.Router = {.Name = "branch",
                   .Address = "branch.example",
                   .Port = 8729,
                   .Username = "admin",
                   .Password = kRouterPassword,
                   .UseTLS = true};
  branch.CheckedAt = At(1766000001000);
  branch.LastSuccessAt = At(1765999000000);
  branch.Latency = std::chrono::seconds(5);
  branch.Error = std::string("proxy refused user:") + kErrorSecret;
  f.Statuses.push_back(branch);

  monitor::Status fresh;
  fresh.Router = {.Address = "192.0.2.7", .Password = kRouterPassword};
  fresh.Checking = true;
  f.Statuses.push_back(fresh);

  monitor::Status edgeA;
  edgeA.Router = {.Name = "edge", .Address = "10.0.0.2", .Password = kRouterPassword};
  edgeA.Online = true;
  edgeA.CheckedAt = edgeA.LastSuccessAt = At(1766000000500);
  edgeA.Latency = std::chrono::milliseconds(3);
  edgeA.Info = {.Identity = "edge", .Version = "6.49.10", .Uptime = "00:00:41"};
  f.Statuses.push_back(edgeA);

  monitor::Status edgeB;
  edgeB.Router = {.Name = "edge", .Address = "10.0.0.3", .Port = 8730, .Password = kRouterPassword};
  edgeB.CheckedAt = At(1766000000600);
  edgeB.Latency = std::chrono::milliseconds(2);
  edgeB.Checking = true;  // checked again now; the last result stands
  f.Statuses.push_back(edgeB);

  monitor::Status odd;
  odd.Router = {
      .Name = "a \"quoted\" \\ name\nline2", .Address = "10.0.0.4", .Password = kRouterPassword};
  odd.Online = true;
  odd.CheckedAt = odd.LastSuccessAt = At(1766000000000);
  odd.Latency = std::chrono::milliseconds(1);
  f.Statuses.push_back(odd);

  f.LastRound = std::chrono::milliseconds(5250);
  f.ConfigReloadOk = false;
  return f;
}

/// A bcrypt hash of `password` made with libxcrypt, at the least cost (the
/// tests check the rule, not the cost). `prefix` "$2b$" or "$2y$".
inline std::string BcryptHash(const std::string& password, const char* prefix = "$2b$") {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix, 4, nullptr, 0, salt, sizeof salt) == nullptr) {
    throw std::runtime_error("crypt_gensalt_rn failed");
  }
  crypt_data data{};
  const char* h = crypt_rn(password.c_str(), salt, &data, sizeof data);
  if (h == nullptr || h[0] == '*') throw std::runtime_error("crypt_rn failed");
  return h;
}

}  // namespace korbo::metrics::testing
