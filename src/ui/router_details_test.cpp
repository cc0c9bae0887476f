/*
 * Checks the details panel through its labels: what they show, what a screen reader is told, their
 * colour and their height. Each test starts from the row made by alpha(), changes the fields it is
 * about and hands the row to ShowRow. Most expectations go through spokenName, which asks Qt's
 * accessibility interface instead of the label, so they cover the name as assistive software
 * receives it.
 */
#include "ui/router_details.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ui/theme.h"

namespace korbo::ui {
namespace {

using namespace std::chrono_literals;

// What a screen reader is told a value label is called.
std::string spokenName(RouterDetails& details, const char* objectName) {
  // Finds the label at any depth in the panel. A missing label or interface comes back as text, so
  // the caller's comparison fails with the reason instead of using a null pointer.
  auto* label = details.findChild<QLabel*>(objectName);
  if (label == nullptr) return std::string("no label ") + objectName;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
  if (a == nullptr) return "no accessible interface";
  return a->text(QAccessible::Name).toStdString();
}

// An online router with a check time set, which the panel needs before it shows the latency as "42
// ms". Health is left at its defaults, so tests add only the figures they are about.
rows::Row alpha() {
  return {.Name = "alpha",
          .Address = "10.0.0.1:8728",
          .Status = "Online",
          .Model = "RB5009UG+S+",
          .Version = "7.15",
          .Detail = "1d",
          .Key = "alpha@10.0.0.1:8728",
          .Identity = "alpha-id",
          .Uptime = "1d2h",
          .CheckedAt = std::chrono::system_clock::now(),
          .Latency = 42ms};
}

// Shows the same router twice, online and then offline, to prove that the spoken names are
// rewritten with the values and not left from the first call.
TEST(RouterDetailsTest, ValuesAreSpokenWithTheirFieldNames) {
  RouterDetails details;
  rows::Row row = alpha();
  details.ShowRow(row, {});
  struct Case {
    const char* objectName;
    std::string spoken;
  };
  // The object names are the captions without spaces and with their case kept, hence
  // "detailsChecktime" for "Check time". The empty proxy is spelled out as a direct connection,
  // while the empty error is spoken as "none".
  const Case shown[] = {
      {"detailsStatus", "Status: Online"},
      {"detailsIdentity", "Identity: alpha-id"},
      {"detailsAddress", "Address: 10.0.0.1:8728"},
      {"detailsModel", "Model: RB5009UG+S+"},
      {"detailsProxy", "Proxy: none (direct connection)"},
      {"detailsChecktime", "Check time: 42 ms"},
      {"detailsError", "Error: none"},  // shown as a dash
  };
  for (const Case& c : shown) EXPECT_EQ(spokenName(details, c.objectName), c.spoken);

  // The next check of the same router: the names follow the values.
  row.Status = "Offline";
  row.Identity.clear();
  row.Error = "mikrotik: connect to alpha: dial tcp: i/o timeout";
  details.ShowRow(row, QStringLiteral("SOCKS5 127.0.0.1:1080"));
  // The row still holds the uptime "1d2h", but the panel gives an uptime only for an online
  // router, so "none" is expected here. Identity is "none" for another reason: the row's own value
  // was cleared.
  const Case next[] = {
      {"detailsStatus", "Status: Offline"},
      {"detailsIdentity", "Identity: none"},
      {"detailsUptime", "Uptime: none"},
      {"detailsProxy", "Proxy: SOCKS5 127.0.0.1:1080"},
      {"detailsError", "Error: mikrotik: connect to alpha: dial tcp: i/o timeout"},
  };
  for (const Case& c : next) EXPECT_EQ(spokenName(details, c.objectName), c.spoken);
}

// Runs a table of health readings through the panel, from a full set to none at all, then checks
// the on-screen form of the first case.
TEST(RouterDetailsTest, ListsEverySensorTheUpdateStateAndWhyAGroupIsUnknown) {
  constexpr uint64_t kMiB = 1024 * 1024;
  using mikrotik::SensorKind;
  struct Case {
    const char* what;
    mikrotik::Health health;
    // Pairs of object name and expected spoken text; a case lists only the fields it is about.
    std::vector<std::pair<const char*, std::string>> spoken;
  };
  // In the first case 1024 - 600 leaves 424 MiB used, 41.4 % rounded to 41, and 128 - 96 leaves 32
  // MiB, exactly 25 %. The second keeps known zeros apart from missing figures: a load of 0 is
  // spoken as "0 %", an empty sensor list as "No sensors", but absent memory as "none".
  const Case cases[] = {
      {"a router with sensors and an update",
       {.CPULoad = 7,
        .CPUCount = 4,
        .FreeMemory = 600 * kMiB,
        .TotalMemory = 1024 * kMiB,
        .FreeHDD = 96 * kMiB,
        .TotalHDD = 128 * kMiB,
        .BadBlocks = 0.5,
        .Sensors =
            std::vector<mikrotik::Sensor>{
                {"cpu-temperature", SensorKind::kTemperature, "58", 58},
                {"board-temperature1", SensorKind::kTemperature, "-4", -4},
                {"fan1-speed", SensorKind::kFan, "5490", 5490},
                {"psu1-voltage", SensorKind::kVoltage, "24.1", 24.1},
                {"poe-out-consumption", SensorKind::kPower, "3.5", 3.5},
                {"psu1-current", SensorKind::kCurrent, "1.2", 1.2},
                {"psu1-state", SensorKind::kState, "fail", std::nullopt},
                {"jack-voltage", SensorKind::kOther, "12", 12}},
        .InstalledVersion = "7.15.3",
        .LatestVersion = "7.16.2",
        .Channel = "stable"},
       {{"detailsSensors",
         "Sensors: cpu-temperature 58 °C; board-temperature1 -4 °C; fan1-speed 5490 RPM; "
         "psu1-voltage 24.1 V; poe-out-consumption 3.5 W; psu1-current 1.2 A; psu1-state fail — "
         "failed; jack-voltage 12"},
        {"detailsUpdates", "Updates: 7.15.3 installed, 7.16.2 available (stable channel)"},
        {"detailsCPUload", "CPU load: 7 % of 4 CPUs"},
        {"detailsMemory", "Memory: 424.0 MiB used of 1.0 GiB (41 %)"},
        {"detailsStorage", "Storage: 32.0 MiB used of 128.0 MiB (25 %), 0.5 % bad blocks"}}},
      {"CHR: no sensors, up to date",
       {.CPULoad = 0,
        .CPUCount = 1,
        .Sensors = std::vector<mikrotik::Sensor>{},
        .InstalledVersion = "7.16.2",
        .LatestVersion = "7.16.2",
        .Channel = "long-term"},
       {{"detailsSensors", "Sensors: No sensors"},
        {"detailsUpdates", "Updates: 7.16.2 installed, up to date (long-term channel)"},
        {"detailsCPUload", "CPU load: 0 % of 1 CPU"},
        {"detailsMemory", "Memory: none"},
        {"detailsStorage", "Storage: none"}}},
      {"reads that failed",
       {.SensorsError = "routerosapi: device returned an error: no such command prefix",
        .InstalledVersion = "",
        .UpdateError = "routerosapi: device returned an error: not enough permissions (9)"},
       {{"detailsSensors",
         "Sensors: Not read: this router's RouterOS does not offer it. (routerosapi: device "
         "returned an error: no such command prefix)"},
        {"detailsUpdates",
         "Updates: Not read: the user's group may not read it. (routerosapi: device returned an "
         "error: not enough permissions (9))"},
        {"detailsCPUload", "CPU load: none"}}},
      {"a reason without plain words, and a version never compared",
       {.SensorsError = "routerosapi: device returned an error: something else",
        .InstalledVersion = "6.49.10"},
       {{"detailsSensors",
         "Sensors: Not read: routerosapi: device returned an error: something else"},
        {"detailsUpdates", "Updates: 6.49.10 installed, latest not known yet"}}},
      {"an offline router: nothing known, nothing to explain",
       {},
       {{"detailsSensors", "Sensors: none"}, {"detailsUpdates", "Updates: none"}}},
  };
  // One panel serves all the cases in turn, so a value that a later row fails to replace would
  // show up as text from the case before.
  RouterDetails details;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rows::Row row = alpha();
    row.Health = c.health;
    details.ShowRow(row, {});
    for (const auto& [objectName, spoken] : c.spoken)
      EXPECT_EQ(spokenName(details, objectName), spoken);
  }
  // On screen, one sensor a line.
  rows::Row row = alpha();
  row.Health = cases[0].health;
  details.ShowRow(row, {});
  // The label has a line break between sensors where the spoken name has "; ", so the two forms
  // are checked separately.
  EXPECT_TRUE(details.value("Sensors")->text().startsWith(
      "cpu-temperature 58 °C\nboard-temperature1 -4 °C\n"));
  EXPECT_EQ(details.value("Memory")->text(), "424.0 MiB used of 1.0 GiB (41 %)");
}

// A value label grows with its text whatever was shown before: the lines of a
// longer sensor list, a sensor line that wraps, or an Updates text that wraps
// are never cut off.
TEST(RouterDetailsTest, ValueLabelsGrowToTheTextOfTheNextRouter) {
  using mikrotik::SensorKind;
  const mikrotik::Sensor temperature{"cpu-temperature", SensorKind::kTemperature, "58", 58};
  const mikrotik::Sensor voltage{"psu1-voltage", SensorKind::kVoltage, "24.1", 24.1};
  // Long enough to wrap in a narrow panel.
  const mikrotik::Sensor sfp{"sfp-sfpplus1-module-temperature", SensorKind::kTemperature, "52", 52};
  // The shorter row is shown first because growth is what matters: a label that kept the height of
  // one sensor line would cut off the longer list that follows.
  rows::Row few = alpha();
  few.Health.Sensors = std::vector<mikrotik::Sensor>{temperature};
  few.Health.InstalledVersion = "7.16.2";  // wraps, as does much in a narrow panel
  rows::Row more = alpha();
  // A key of its own makes this a different router for the panel, not a new check of the first.
  more.Key = "roof-wap@10.0.0.2:8728";
  more.Health.Sensors = std::vector<mikrotik::Sensor>{temperature, voltage, sfp};
  more.Health.InstalledVersion = "7.15.3";
  more.Health.LatestVersion = "7.16.2";
  more.Health.Channel = "a channel with a long enough name to wrap onto a second line";

  RouterDetails details;
  // Narrow enough to make long values wrap, yet above the panel's minimum width of 220.
  details.resize(260, 900);
  // Whether a value label is as tall as its text needs, once the
  // layouts have had their turn.
  auto fits = [&](const char* caption) {
    QLabel* label = details.value(caption);
    // A label without a width has not been laid out, so its height would prove nothing. After
    // that, heightForWidth gives the height the wrapped text needs at the width the label really
    // has.
    return label->width() > 0 && label->height() >= label->heightForWidth(label->width());
  };
  auto settled = [&] {
    // Layout work is done through the event loop, so the heights are not final when ShowRow
    // returns. The wait runs the loop and ends as soon as both labels fit, or gives up after ten
    // seconds.
    return QTest::qWaitFor([&] { return fits("Sensors") && fits("Updates"); }, 10000);
  };
  details.ShowRow(few, {});
  EXPECT_TRUE(settled());
  details.ShowRow(more, {});
  EXPECT_TRUE(settled());
  for (const char* caption : {"Sensors", "Updates"}) {
    SCOPED_TRACE(caption);
    QLabel* label = details.value(caption);
    // Measured again outside the wait, so a failure reports both heights and the text, not just
    // that the wait ran out.
    const int needed = label->heightForWidth(label->width());
    EXPECT_GE(label->height(), needed) << label->text().toStdString();
    // Guards the test itself: if the text fitted on one line, the height check above would pass
    // without any wrapping.
    EXPECT_GT(needed, label->fontMetrics().lineSpacing());  // more than one line
  }
  QLabel* sensors = details.value("Sensors");
  // Three sensors need at least three lines, whatever the font and before any wrapping.
  EXPECT_GE(sensors->height(), 3 * sensors->fontMetrics().lineSpacing());
}

// A failed power supply and figures at or over their thresholds are marked in
// words, on screen and when spoken, and in the warning colour.
TEST(RouterDetailsTest, MarksFailedSuppliesAndFiguresAtOrOverTheirThresholds) {
  using mikrotik::SensorKind;
  // One figure on each side: with thresholds of 90 and 80, the load of 95 and the 81 °C are marked
  // and the 40 °C is not. Of the two supplies, only the failed one is.
  rows::Row row = alpha();
  row.Health = {.CPULoad = 95,
                .CPUCount = 4,
                .Sensors = std::vector<mikrotik::Sensor>{
                    {"cpu-temperature", SensorKind::kTemperature, "81", 81},
                    {"board-temperature1", SensorKind::kTemperature, "40", 40},
                    {"psu1-state", SensorKind::kState, "ok", std::nullopt},
                    {"psu2-state", SensorKind::kState, "fail", std::nullopt}}};
  RouterDetails details;
  // Set before any row is shown, so the thresholds are only stored and first used by the ShowRow
  // that follows.
  details.SetAlerts({.CPUPercent = 90, .TemperatureCelsius = 80});
  details.ShowRow(row, {});
  EXPECT_EQ(spokenName(details, "detailsSensors"),
            "Sensors: cpu-temperature 81 °C — at or over the alert threshold of 80 °C; "
            "board-temperature1 40 °C; psu1-state ok; psu2-state fail — failed");
  EXPECT_EQ(details.value("Sensors")->text(),
            "cpu-temperature 81 °C — at or over the alert threshold of 80 °C\n"
            "board-temperature1 40 °C\npsu1-state ok\npsu2-state fail — failed");
  EXPECT_EQ(spokenName(details, "detailsCPUload"),
            "CPU load: 95 % of 4 CPUs — at or over the alert threshold of 90 %");
  // Taken from the panel's own palette, as ShowRow does, so the test holds for light and dark
  // palettes alike.
  const QString warning = ColorOf(Tint::kWarning, ColorsFor(details.palette())).name();
  EXPECT_TRUE(details.value("CPU load")->styleSheet().contains(warning));
  // The sensor list stays uncoloured even though two of its lines are marked, since a style
  // applies to the whole label; here the words alone carry the mark.
  EXPECT_EQ(details.value("Sensors")->styleSheet(), "");
  EXPECT_EQ(details.value("Identity")->styleSheet(), "");

  // Higher thresholds: the figures are no longer marked, the supply still is.
  details.SetAlerts({.CPUPercent = 96, .TemperatureCelsius = 90});
  // No ShowRow comes between: SetAlerts has redrawn the stored row by itself. Now 95 is below 96
  // and 81 below 90, so both marks go and the CPU field loses its colour, while the failed supply
  // depends on no threshold and keeps its words.
  EXPECT_EQ(spokenName(details, "detailsCPUload"), "CPU load: 95 % of 4 CPUs");
  EXPECT_EQ(details.value("CPU load")->styleSheet(), "");
  EXPECT_EQ(spokenName(details, "detailsSensors"),
            "Sensors: cpu-temperature 81 °C; board-temperature1 40 °C; psu1-state ok; "
            "psu2-state fail — failed");
}

}  // namespace
}  // namespace korbo::ui
