#include "routersim/device.h"

#include <fmt/format.h>

#include <array>

namespace korbo::routersim {

namespace {

// Boards seen in the field, with the figures their resource and routerboard
// menus report.
struct Board {
  const char* board_name;
  const char* model;
  const char* architecture;
  const char* cpu;
  int cpu_count;
  int cpu_frequency;
  uint64_t total_memory;
  uint64_t total_hdd;
  bool has_routerboard;
  const char* firmware_type;
  const char* factory_firmware;
};

constexpr std::array<Board, 7> kBoards = {{
    {"hEX", "RB750Gr3", "mmips", "MIPS 1004Kc V2.15", 4, 880, 268435456, 16777216, true,
     "mt7621L", "6.48"},
    {"hAP ax lite", "L41G-2axD", "arm", "ARM", 2, 800, 234881024, 134742016, true, "en7562",
     "7.6"},
    {"CCR2004-1G-12S+2XS", "CCR2004-1G-12S+2XS", "arm64", "ARM64", 4, 0, 4294967296, 134217728,
     true, "al52400", "6.46.4"},
    {"CHR", "", "x86_64", "Common", 2, 2294, 1073741824, 94371840, false, "", ""},
    {"hEX PoE lite", "RB750UPr2", "mipsbe", "MIPS 24Kc V7.4", 1, 650, 67108864, 16777216, true,
     "qca9531L", "3.41"},
    {"hAP ac^2", "RBD52G-5HacD2HnD", "arm", "ARM", 4, 716, 134217728, 16777216, true, "ipq4000",
     "6.45.9"},
    {"RB5009UG+S+", "RB5009UG+S+", "arm64", "ARM64", 4, 350, 1073741824, 1073741824, true,
     "88f7040", "7.0.4"},
}};

struct Release {
  const char* version;
  const char* build_time;
  const char* firmware;
};

constexpr std::array<Release, 4> kReleases = {{
    {"7.16.2 (stable)", "2024-11-26 12:09:40", "7.16.2"},
    {"7.15.3 (stable)", "2024-07-24 09:44:49", "7.15.3"},
    {"7.18.2 (stable)", "2025-03-11 11:59:04", "7.18.2"},
    {"7.12.1 (stable)", "2023-11-17 09:54:18", "7.12.1"},
}};

// A cheap, well-mixed hash so that derived values look unrelated.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

RouterDef SampleRouter(int i) {
  const Board& b = kBoards[static_cast<size_t>(i) % kBoards.size()];
  const uint64_t h = mix(static_cast<uint64_t>(i));
  const Release& r = kReleases[(h >> 8) % kReleases.size()];
  RouterDef s;
  s.Identity = fmt::format("sim-{:04d}", i + 1);
  s.BoardName = b.board_name;
  s.Model = b.model;
  s.Version = r.version;
  s.BuildTime = r.build_time;
  s.Architecture = b.architecture;
  s.CPU = b.cpu;
  s.CPUCount = b.cpu_count;
  s.CPUFrequency = b.cpu_frequency;
  s.TotalMemory = b.total_memory;
  // Between a quarter and three quarters free, in whole 4 KiB pages.
  s.FreeMemory = (b.total_memory / 4 + (h % (b.total_memory / 2))) & ~uint64_t{4095};
  s.TotalHDD = b.total_hdd;
  s.FreeHDD = (b.total_hdd / 3 + ((h >> 16) % (b.total_hdd / 2))) & ~uint64_t{4095};
  s.HasRouterboard = b.has_routerboard;
  if (b.has_routerboard) {
    s.Serial = fmt::format("{:012X}", h & 0xFFFFFFFFFFFFULL);
    s.FirmwareType = b.firmware_type;
    s.FactoryFirmware = b.factory_firmware;
    // Every fifth router has not upgraded its firmware after the last update.
    s.UpgradeFirmware = r.firmware;
    s.CurrentFirmware = (i % 5 == 4) ? "7.11.2" : r.firmware;
  }
  // Up to about 20 weeks.
  s.UptimeAtStart = std::chrono::seconds(static_cast<int64_t>((h >> 20) % (20 * 7 * 86400)));
  return s;
}

std::string FormatUptime(std::chrono::seconds uptime) {
  int64_t t = uptime.count();
  if (t <= 0) return "0s";
  const int64_t weeks = t / (7 * 86400);
  t %= 7 * 86400;
  const int64_t days = t / 86400;
  t %= 86400;
  const int64_t hours = t / 3600;
  t %= 3600;
  const int64_t minutes = t / 60;
  const int64_t seconds = t % 60;
  std::string out;
  if (weeks) out += fmt::format("{}w", weeks);
  if (days) out += fmt::format("{}d", days);
  if (hours) out += fmt::format("{}h", hours);
  if (minutes) out += fmt::format("{}m", minutes);
  if (seconds) out += fmt::format("{}s", seconds);
  return out;
}

const char* TransportName(Transport t) {
  switch (t) {
    case Transport::kPlain:
      return "plain";
    case Transport::kTLS:
      return "tls";
    case Transport::kAnonTLS:
      return "anon-tls";
  }
  return "plain";
}

}  // namespace korbo::routersim
