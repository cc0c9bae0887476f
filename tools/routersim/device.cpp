/*
 * Derives simulated routers from a board table and an index, so that the same index gives the same
 * router on each run. SampleRouter and BoardRouter choose a Board; fromBoard hashes the index once
 * and takes the release, free memory, serial, uptime and sensor readings from that one hash.
 * BoardRouter then overrides fields for its special cases, and SetReading can change a reading
 * afterwards. FormatUptime and TransportName turn values into text.
 */
#include "routersim/device.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

namespace korbo::routersim {

namespace {

// Boards seen in the field, with the figures their resource and routerboard
// menus report.
struct Board {
  // BoardRouter finds table entries by this exact text, and sensorsOf picks the readings by
  // `model`; a changed spelling on one side falls back to a sample router or to no readings.
  const char* board_name;
  const char* model;
  const char* architecture;
  const char* cpu;
  int cpu_count;
  int cpu_frequency;
  // In bytes, as is total_hdd: 268435456 is 256 MiB.
  uint64_t total_memory;
  uint64_t total_hdd;
  // When false, fromBoard leaves the serial, firmware and bad-block fields at their defaults.
  bool has_routerboard;
  const char* firmware_type;
  const char* factory_firmware;
};

// Boards in SampleRouter's rotation.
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

// Boards that BoardRouter names outside the rotation.
constexpr Board kAx3 = {
    "hAP ax^3", "C53UiG+5HPaxD2HPaxD", "arm", "ARM", 4, 864, 1073741824, 134217728, true, "ipq6000",
    "7.5"};
constexpr Board kWapAc = {"wAP ac",  "RBwAPG-5HacD2HnD", "arm", "ARM",     4,       716,
                          134217728, 16777216,           true,  "ipq4000", "6.46.3"};

struct Release {
  const char* version;
  const char* build_time;
  const char* firmware;
};

// The hash picks an entry modulo the table's size, so adding or reordering releases changes the
// version that existing indexes get.
constexpr std::array<Release, 4> kReleases = {{
    {"7.16.2 (stable)", "2024-11-26 12:09:40", "7.16.2"},
    {"7.15.3 (stable)", "2024-07-24 09:44:49", "7.15.3"},
    {"7.18.2 (stable)", "2025-03-11 11:59:04", "7.18.2"},
    {"7.12.1 (stable)", "2023-11-17 09:54:18", "7.12.1"},
}};

// A cheap, well-mixed hash so that derived values look unrelated.
uint64_t mix(uint64_t x) {
  // The added constant keeps index 0 from hashing to 0, which the shifts and multiplications below
  // would leave unchanged.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A figure between base and base+spread tenths, derived from `h`, with one
// decimal as RouterOS writes voltages ("24.1").
std::string tenths(int base, uint64_t h, int spread) {
  // The remainder stays below `spread`, so base 238 with spread 8 gives 238 to 245, that is "23.8"
  // to "24.5".
  const int v = base + static_cast<int>(h % static_cast<uint64_t>(spread));
  // The sign is written apart from the digits, because -5 / 10 is 0 and "-0.5" would lose its
  // minus.
  return fmt::format("{}{}.{}", v < 0 ? "-" : "", std::abs(v) / 10, std::abs(v) % 10);
}

std::string whole(int base, uint64_t h, int spread) {
  // The remainder is cast to int before the addition, so that a negative base works: -14 with
  // spread 5 gives -14 to -10.
  return std::to_string(base + static_cast<int>(h % static_cast<uint64_t>(spread)));
}

// The readings each board's /system/health has, with names as the boards
// report them.
std::vector<HealthReading> sensorsOf(std::string_view model, uint64_t h) {
  if (model == "RB750Gr3" || model == "RB750UPr2") {  // hEX, hEX PoE lite
    // Each reading shifts the hash by a different amount, so that the figures of one router do not
    // move in step.
    std::vector<HealthReading> r = {{"voltage", tenths(238, h, 8), "V"},
                                    {"temperature", whole(36, h >> 4, 9), "C"}};
    if (model == "RB750UPr2") r.push_back({"poe-out-consumption", tenths(31, h >> 8, 20), "W"});
    return r;
  }
  if (model == "L41G-2axD" || model == "RBD52G-5HacD2HnD") {  // hAP ax lite, hAP ac^2
    return {{"voltage", tenths(239, h, 6), "V"}, {"temperature", whole(44, h >> 4, 9), "C"}};
  }
  if (model == "CCR2004-1G-12S+2XS") {
    return {{"cpu-temperature", whole(52, h, 9), "C"},
            {"board-temperature1", whole(38, h >> 4, 6), "C"},
            {"fan1-speed", whole(4860, h >> 8, 120), "RPM"},
            {"fan2-speed", whole(4860, h >> 12, 120), "RPM"},
            {"psu1-state", "ok", ""},
            {"psu2-state", "ok", ""},
            {"psu1-voltage", tenths(120, h >> 16, 3), "V"},
            {"psu2-voltage", tenths(120, h >> 20, 3), "V"}};
  }
  if (model == "RB5009UG+S+") {
    return {{"voltage", tenths(240, h, 6), "V"},
            {"cpu-temperature", whole(47, h >> 4, 8), "C"},
            {"board-temperature1", whole(36, h >> 8, 6), "C"}};
  }
  if (model == "C53UiG+5HPaxD2HPaxD") {  // hAP ax^3
    return {{"jack-voltage", tenths(239, h, 6), "V"},
            {"cpu-temperature", whole(58, h >> 4, 8), "C"},
            {"switch-temperature", whole(49, h >> 8, 6), "C"},
            {"fan1-speed", whole(3200, h >> 12, 200), "RPM"},
            {"power-consumption", tenths(61, h >> 16, 25), "W"}};
  }
  if (model == "RBwAPG-5HacD2HnD") {  // outdoors, in winter
    return {{"voltage", tenths(236, h, 8), "V"},
            {"temperature", whole(-14, h >> 4, 5), "C"},
            {"board-temperature1", whole(-9, h >> 8, 4), "C"}};
  }
  return {};  // CHR and x86 have none
}

RouterDef fromBoard(const Board& b, int i) {
  const uint64_t h = mix(static_cast<uint64_t>(i));
  // Uses bits 8 and up, while the board comes from the plain index, so one board model appears
  // with different releases.
  const Release& r = kReleases[(h >> 8) % kReleases.size()];
  RouterDef s;
  // Names count from 1: index 0 is "sim-0001".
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
  // From about a third to five sixths free, rounded down to 4 KiB: of 16777216 bytes, at least
  // 5591040 and less than 13981013.
  s.FreeHDD = (b.total_hdd / 3 + ((h >> 16) % (b.total_hdd / 2))) & ~uint64_t{4095};
  s.HasRouterboard = b.has_routerboard;
  if (b.has_routerboard) {
    // The low 48 bits of the hash, which always fill exactly 12 hex digits.
    s.Serial = fmt::format("{:012X}", h & 0xFFFFFFFFFFFFULL);
    s.FirmwareType = b.firmware_type;
    s.FactoryFirmware = b.factory_firmware;
    // Every fifth router has not upgraded its firmware after the last update.
    s.UpgradeFirmware = r.firmware;
    // Index 4, "sim-0005", is the first of these. 7.11.2 is older than each entry in kReleases, so
    // an upgrade shows as pending whichever release was picked.
    s.CurrentFirmware = (i % 5 == 4) ? "7.11.2" : r.firmware;
  }
  // Up to about 20 weeks.
  s.UptimeAtStart = std::chrono::seconds(static_cast<int64_t>((h >> 20) % (20 * 7 * 86400)));
  if (b.has_routerboard) s.BadBlocks = "0";
  s.Health = sensorsOf(b.model, h);
  // The router last checked when it was installed: nothing newer.
  s.LatestVersion = s.Version.substr(0, s.Version.find(' '));
  return s;
}

}  // namespace

RouterDef SampleRouter(int i) {
  // Index 9 gives 9 % 7 = 2, the CCR2004. Reordering kBoards therefore changes which board an
  // index stands for.
  return fromBoard(kBoards[static_cast<size_t>(i) % kBoards.size()], i);
}

RouterDef BoardRouter(std::string_view board, int i) {
  // Looks a board up by its table name, which differs from the shorter names that BoardRouter
  // accepts; without a match it falls back to the rotation.
  auto named = [&](std::string_view board_name) {
    for (const Board& b : kBoards) {
      if (board_name == b.board_name) return fromBoard(b, i);
    }
    return SampleRouter(i);
  };
  if (board == "hAP ax3") return fromBoard(kAx3, i);
  if (board == "wAP ac outdoor") return fromBoard(kWapAc, i);
  if (board == "RB5009") return named("RB5009UG+S+");
  if (board == "CCR2004") return named("CCR2004-1G-12S+2XS");
  if (board == "CHR") return named("CHR");
  if (board == "hEX PoE lite v6") {
    // Built as a v7 router first; each field that depends on the release is then replaced, so that
    // no v7 version is left beside the v6 one.
    RouterDef s = named("hEX PoE lite");
    s.Version = "6.49.18 (long-term)";
    s.BuildTime = "Feb/27/2025 14:21:35";
    s.CurrentFirmware = s.UpgradeFirmware = "6.49.18";
    s.UpdateChannel = "long-term";
    // Equal to the installed version, so no update is on offer.
    s.LatestVersion = "6.49.18";
    return s;
  }
  if (board == "update due") {
    RouterDef s = named("RB5009UG+S+");
    s.Version = "7.16.2 (stable)";
    s.BuildTime = "2024-11-26 12:09:40";
    // Set alike so that the every-fifth-router rule in fromBoard cannot add a pending firmware
    // upgrade: only the newer LatestVersion below is due.
    s.CurrentFirmware = s.UpgradeFirmware = "7.16.2";
    s.LatestVersion = "7.19.1";
    return s;
  }
  return SampleRouter(i);
}

void SetReading(RouterDef& def, std::string_view name, std::string value, std::string_view type) {
  for (HealthReading& r : def.Health) {
    if (r.Name == name) {
      // An existing reading keeps its place and its type; `type` counts only when the reading is
      // appended.
      r.Value = std::move(value);
      return;
    }
  }
  def.Health.push_back({std::string(name), std::move(value), std::string(type)});
}

std::string FormatUptime(std::chrono::seconds uptime) {
  int64_t t = uptime.count();
  // Without this, zero would leave out each unit below and give an empty string.
  if (t <= 0) return "0s";
  // Each step takes out the largest unit and passes on the remainder: 694861 s is 1 week and 90061
  // s, which ends as "1w1d1h1m1s".
  const int64_t weeks = t / (7 * 86400);
  t %= 7 * 86400;
  const int64_t days = t / 86400;
  t %= 86400;
  const int64_t hours = t / 3600;
  t %= 3600;
  const int64_t minutes = t / 60;
  const int64_t seconds = t % 60;
  std::string out;
  // Units that are zero are left out, so 604805 s reads "1w5s".
  if (weeks) out += fmt::format("{}w", weeks);
  if (days) out += fmt::format("{}d", days);
  if (hours) out += fmt::format("{}h", hours);
  if (minutes) out += fmt::format("{}m", minutes);
  if (seconds) out += fmt::format("{}s", seconds);
  return out;
}

const char* TransportName(Transport t) {
  // With no default case, compilers can warn when a new Transport has no name here; a value
  // outside the cases reads "plain".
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
