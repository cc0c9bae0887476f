/*
 * Checks how router rows turn into table cells, change signals and an order on screen, together
 * with the status icon, display name and byte decoding beneath them. The table tests hand a list
 * of rows to a RouterTableModel and read cells back through data(). The filter tests put a
 * RouterFilterModel over such a model, change its sort, filters or thresholds, and read the result
 * as source row numbers, so an expected list such as {2, 0, 1} names places in the input list.
 * Each proxy is declared after its model and is therefore destroyed before it. The palette is
 * shared by the whole application, so the theme test puts the light variant back when it ends.
 */
#include "ui/router_table_model.h"

#include <QApplication>
#include <QBrush>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/testing.h"
#include "ui/router_text.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

using ::testing::ElementsAre;

// The word is trimmed and compared without regard to case, and the indicator carries the canonical
// spelling, so "  ONLINE " comes back as "Online". An empty word and an unrecognised one both fall
// back to the Unknown look instead of failing.
TEST(StatusIndicatorTest, WordsPickIconTintAndName) {
  struct Case {
    std::string word;
    IconName icon;
    Tint tint;
    const char* name;
  };
  const Case cases[] = {
      {"  ONLINE ", IconName::kCheck, Tint::kSuccess, "Online"},
      {"offline", IconName::kCross, Tint::kError, "Offline"},
      {"Checking", IconName::kRefresh, Tint::kWarning, "Checking"},
      {"Unknown", IconName::kQuestion, Tint::kDisabled, "Unknown"},
      {"", IconName::kQuestion, Tint::kDisabled, "Unknown"},
      {"rebooting", IconName::kQuestion, Tint::kDisabled, "Unknown"},
  };
  // The trace prints the input word with a failure, since all cases share the same three
  // expectations.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Indicator ind = StatusIndicator(c.word);
    EXPECT_EQ(ind.icon, c.icon);
    EXPECT_EQ(ind.tint, c.tint);
    EXPECT_EQ(ind.word, c.name);
  }
}

// Icons are told apart by tint as well as by shape, so neighbouring status colours must not
// coincide within a variant. The two palettes must also map back to their own variant, because
// colours are looked up from the palette in use.
TEST(StatusIndicatorTest, NamedColoursDifferPerVariantAndStatus) {
  for (Variant v : {Variant::kLight, Variant::kDark}) {
    NamedColors c = ColorsFor(v);
    EXPECT_NE(c.success, c.error);
    EXPECT_NE(c.error, c.warning);
    EXPECT_NE(c.warning, c.disabled);
  }
  EXPECT_NE(ColorsFor(Variant::kLight).success, ColorsFor(Variant::kDark).success);
  EXPECT_EQ(VariantOf(DarkPalette()), Variant::kDark);
  EXPECT_EQ(VariantOf(LightPalette()), Variant::kLight);
}

// Blankness is judged on the trimmed text, but the chosen text is returned as it stands. The name
// "   " is skipped in favour of the address, whose leading space survives.
TEST(DisplayNameTest, NameThenAddressThenUnnamed) {
  EXPECT_EQ(DisplayName({.Name = "  core  ", .Address = "10.0.0.1:8728"}), "  core  ");
  EXPECT_EQ(DisplayName({.Name = "   ", .Address = " 10.0.0.1:8728"}), " 10.0.0.1:8728");
  EXPECT_EQ(DisplayName({.Name = " ", .Address = "  "}), "(unnamed router)");
}

// The choice is made for the string as a whole: bytes that form valid UTF-8 are decoded as such,
// and otherwise each byte becomes the Latin-1 character of the same number.
TEST(RouterTextTest, ValidUtf8StaysAndAnythingElseIsLatin1) {
  EXPECT_EQ(FromRouterBytes("Zürich – 東京"), QString::fromUtf8("Zürich – 東京"));
  // "Z\xfcrich" is Latin-1 as old RouterOS identities are written.
  EXPECT_EQ(FromRouterBytes("Z\xfcrich"), QString::fromUtf8("Zürich"));
  EXPECT_EQ(FromRouterBytes("\xc3"), QString::fromUtf8("Ã"));  // truncated sequence
  // The three bytes have the shape of a UTF-8 sequence but encode a surrogate, which UTF-8
  // forbids, so they become three characters: U+00ED, U+00A0 and U+0080.
  EXPECT_EQ(FromRouterBytes("\xed\xa0\x80"), QString::fromUtf8("í\u00a0\u0080"));  // surrogate
  EXPECT_EQ(FromRouterBytes("\xc0\xaf"), QString::fromUtf8("À¯"));  // overlong
  // U+FFFD is what a lenient UTF-8 decoder puts in place of bad bytes; finding it here would mean
  // the original byte was lost.
  EXPECT_FALSE(FromRouterBytes("Z\xfcrich").contains(QChar(0xFFFD)));
}

using Model = RouterTableModel;

std::vector<rows::Row> named(int n) {
  std::vector<rows::Row> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({.Name = "router-" + std::to_string(i),
                   .Address = "10.0.0." + std::to_string(i + 1) + ":8728",
                   .Status = "Online",
                   .Model = "RB5009",
                   .Version = "7.15",
                   .Detail = "1d"});
  }
  return out;
}

// A reset makes views drop their selection and current cell, so a list of the same length must be
// reported through dataChanged instead.
TEST(RouterTableModelTest, ReportsOnlyChangedRowsAndResetsOnlyForANewCount) {
  Model model;
  model.SetRows(named(6));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

  auto next = named(6);
  next[1].Detail = "2d";
  next[2].Status = "Offline";
  next[4].Name = "renamed";
  model.SetRows(next);
  // The changed rows are 1, 2 and 4. They are reported as one range from the first to the last,
  // which takes in the unchanged row 3 and costs a single signal.
  ASSERT_EQ(changed.size(), 1);  // one span, rows 1 to 4
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 4);
  EXPECT_EQ(reset.size(), 0);

  changed.clear();
  model.SetRows(next);  // nothing new
  // The change names row 3 with the content it already has. Apply accepts it, since the count
  // matches, but sends no signal because nothing differs.
  EXPECT_TRUE(model.Apply({6, {{3, next[3]}}}));
  EXPECT_EQ(changed.size(), 0);
  auto row5 = next[5];
  row5.Status = "Checking";
  // With an unchanged count of 6, naming a single row is enough; the other five keep their
  // content.
  EXPECT_TRUE(model.Apply({6, {{5, row5}}}));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 5);
  EXPECT_EQ(model.row(5).Status, "Checking");

  // Going from 6 rows to 7 cannot be expressed as changed cells, so this is the one step in the
  // test that resets.
  model.SetRows(named(7));
  EXPECT_EQ(reset.size(), 1);
  EXPECT_EQ(model.rowCount(), 7);
}

// Changes of another count name every row; ones that do not (they reached
// the window out of order) must not turn the rows they miss blank.
TEST(RouterTableModelTest, ChangesOfANewCountThatMissRowsChangeNothing) {
  Model model;
  model.SetRows(named(3));
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  auto two = named(2);
  two[0].Status = "Offline";

  // The model holds 3 rows and the change announces 2 while naming row 0 alone. Row 1 would have
  // no content, so the change is refused and the old list stays.
  EXPECT_FALSE(model.Apply({2, {{0, two[0]}}}));
  // Two entries for a count of two are not enough by themselves: the indexes must cover rows 0 and
  // 1, and here row 1 is still absent.
  EXPECT_FALSE(model.Apply({2, {{0, two[0]}, {0, two[0]}}}));  // one row named twice
  EXPECT_EQ(model.rows(), named(3));
  EXPECT_EQ(reset.size(), 0);

  // Both rows are named, in reverse. Each entry is placed by its index and not by its position in
  // the change, so the result equals the list in its own order.
  EXPECT_TRUE(model.Apply({2, {{1, two[1]}, {0, two[0]}}}));
  EXPECT_EQ(model.rows(), two);
  EXPECT_EQ(reset.size(), 1);
}

// Runs one proxy through sorting, problems first, the text filter, the status filter and then
// changed rows. The steps build on each other, so the sort key and filters left by one step hold
// in the next until they are set again.
TEST(RouterFilterModelTest, FiltersSortsAndPutsProblemsFirst) {
  Model model;
  // Row 4 keeps the version 7.15 from named(), which makes it the newest of the five.
  auto list = named(5);
  list[0].Version = "7.9";
  list[1].Version = "7.14";
  list[2].Version = "6.49";
  list[2].Status = "Offline";
  list[2].Detail = "dial tcp: connection REFUSED";
  list[3].Version = "7.10";
  list[4].Model = "hAP ax3";
  list[4].Status = "Unknown";
  model.SetRows(list);
  RouterFilterModel proxy(&model);
  // Walks the proxy's rows from top to bottom and gives the source row behind each, so both the
  // order and the hidden rows show in one list.
  auto order = [&] {
    std::vector<int> out;
    for (int i = 0; i < proxy.rowCount(); ++i) {
      out.push_back(proxy.mapToSource(proxy.index(i, 0)).row());
    }
    return out;
  };
  EXPECT_THAT(order(), ElementsAre(0, 1, 2, 3, 4));  // the file's order
  proxy.sort(Model::kVersion, Qt::AscendingOrder);
  EXPECT_THAT(order(), ElementsAre(2, 0, 3, 1, 4));  // 6.49 < 7.9 < 7.10 < 7.14 < 7.15
  proxy.sort(Model::kVersion, Qt::DescendingOrder);
  // No two versions are equal, so descending is the exact reverse of the list above. With ties it
  // would not be, since those keep the file's order in both directions.
  EXPECT_THAT(order(), ElementsAre(4, 1, 3, 0, 2));
  proxy.SetProblemsFirst(true);  // offline: a router not yet checked is no problem yet
  // Row 2 is lifted to the top and the rest keep the descending version order 4, 1, 3, 0. Row 4
  // leads them by its version, not by its Unknown status.
  EXPECT_THAT(order(), ElementsAre(2, 4, 1, 3, 0));
  proxy.sort(-1);
  // Dropping the sort key leaves problems first in force: the offline row 2 stays on top and the
  // others return to the file's order.
  EXPECT_THAT(order(), ElementsAre(2, 0, 1, 3, 4));
  proxy.SetProblemsFirst(false);
  EXPECT_THAT(order(), ElementsAre(0, 1, 2, 3, 4));

  // The filter text is lower case while the row's detail says "REFUSED".
  proxy.SetText("refused");  // the detail, any case
  EXPECT_THAT(order(), ElementsAre(2));
  // The spaces around the text are ignored, otherwise "hAP ax3" would not contain it.
  proxy.SetText("  HAP ");  // the model
  EXPECT_THAT(order(), ElementsAre(4));
  // Row 3 matches because named() numbers addresses from 1.
  proxy.SetText("10.0.0.4:");  // the address
  EXPECT_THAT(order(), ElementsAre(3));
  proxy.SetText("nothing like it");
  EXPECT_THAT(order(), ElementsAre());

  // The status filter by the last completed check, with the text filter.
  proxy.SetText("");
  // Keeps the file's order, so each expected list below can be written in rising row numbers.
  proxy.sort(-1);
  // Row 0 and row 6 have no LastStatus, so their present Status stands in for it: row 0 counts as
  // online and row 6 as offline. Row 5 is in its first check and has no result to go by, so of the
  // four status filters it passes kAll alone.
  list = named(7);
  list[1].Status = "Offline";
  list[1].LastStatus = "Offline";
  list[2].Status = "Checking";  // failed last time
  list[2].LastStatus = "Offline";
  list[3].Status = "Checking";  // online last time
  list[3].LastStatus = "Online";
  list[4].Status = "Unknown";   // never checked
  list[5].Status = "Checking";  // its first check
  list[6].Status = "Offline";   // a row that does not fill in LastStatus
  model.SetRows(list);
  // Want holds the source rows left when both filters apply.
  struct FilterCase {
    StatusFilter status;
    QString text;
    std::vector<int> want;
  };
  const FilterCase filters[] = {
      {StatusFilter::kAll, "", {0, 1, 2, 3, 4, 5, 6}},
      {StatusFilter::kProblems, "", {1, 2, 4, 6}},
      {StatusFilter::kOffline, "", {1, 2, 6}},
      {StatusFilter::kOnline, "", {0, 3}},
      {StatusFilter::kAll, "router-2", {2}},
      {StatusFilter::kOffline, "router-2", {2}},
      {StatusFilter::kOnline, "router-2", {}},
      {StatusFilter::kProblems, "10.0.0.5:", {4}},
      {StatusFilter::kOnline, "10.0.0.", {0, 3}},
  };
  for (const FilterCase& f : filters) {
    SCOPED_TRACE(f.text.toStdString() + " " + std::to_string(int(f.status)));
    proxy.SetStatusFilter(f.status);
    proxy.SetText(f.text);
    EXPECT_EQ(order(), f.want);
    // Either filter alone is enough for filtering() to be true; only kAll with an empty text gives
    // false.
    EXPECT_EQ(proxy.filtering(), f.status != StatusFilter::kAll || !f.text.isEmpty());
  }
  proxy.SetStatusFilter(StatusFilter::kAll);
  list = named(5);
  list[0].Version = "7.9";
  list[1].Version = "7.14";
  list[2].Version = "6.49";
  list[3].Version = "7.10";
  // Going from 7 rows back to 5 resets the model, and the proxy stays usable through it.
  model.SetRows(list);

  // A row that changes is filtered and sorted again.
  proxy.SetText("router");
  // Before the change the order is 2, 0, 3, 1, 4, by the same versions as at the start of the
  // test.
  proxy.sort(Model::kVersion, Qt::AscendingOrder);
  list[1].Version = "6.1";
  // The count is unchanged, so the model sends dataChanged and no reset. The proxy has to re-sort
  // on that signal: 6.1 is now below 6.49, which moves row 1 from fourth place to first.
  model.SetRows(list);
  EXPECT_THAT(order(), ElementsAre(1, 2, 0, 3, 4));
}

// The cell holds a few words for the cause, the tooltip a full sentence, and the status text adds
// the last result while a check is running.
TEST(RouterTableModelTest, ReasonCellAndTooltipByCause) {
  struct Case {
    const char* what;
    std::string status, last;
    rows::Cause why;
    std::string error;
    QString reason, reasonTip, statusText;
  };
  // An offline row's status text is plain "Offline" even when the cause is known. The last failure
  // is spelled out when the status is Checking, and since kOther has no explanation the router's
  // own error is quoted there.
  const Case cases[] = {
      {"never checked", "Unknown", "", rows::Cause::kNone, "", "", "", "Unknown"},
      {"first check", "Checking", "", rows::Cause::kNone, "", "", "", "Checking"},
      {"online", "Online", "Online", rows::Cause::kNone, "", "", "", "Online"},
      {"untrusted certificate", "Offline", "Offline", rows::Cause::kUntrustedCertificate,
       "tls: failed to verify certificate", "Certificate not trusted",
       "The router's certificate is not trusted.", "Offline"},
      {"proxy login", "Offline", "Offline", rows::Cause::kProxyLogin,
       "socks5: proxy 127.0.0.1:1080 refused the user name or password", "Proxy login failed",
       "The SOCKS5 proxy did not accept the login: check the proxy's user name and password in "
       "the settings.",
       "Offline"},
      // No sentence for it: the whole error instead.
      {"other error, checking again", "Checking", "Offline", rows::Cause::kOther,
       "device returned an error: no resources today (category 1)", "Other error", "Other error",
       "Checking; last check: Offline — device returned an error: no resources today (category "
       "1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const rows::Row r{.Name = "edge",
                      .Status = c.status,
                      .LastStatus = c.last,
                      .Error = c.error,
                      .Why = c.why};
    Model model;
    model.SetRows({r});
    EXPECT_EQ(model.data(model.index(0, Model::kReason)).toString(), c.reason);
    EXPECT_EQ(model.data(model.index(0, Model::kReason), Qt::ToolTipRole).toString(), c.reasonTip);
    EXPECT_EQ(Model::StatusText(r), c.statusText);
  }
  EXPECT_EQ(Model::ColumnTitle(Model::kReason), "Reason");
}

TEST(RouterTableModelTest, ThemeSwitchRetintsTheStatusIcons) {
  Theme theme;
  theme.Apply("light");
  Model model;
  model.SetRows({rows::Row{.Name = "r", .Status = "Offline"}});
  // Samples the middle pixel of the Router cell's status icon. The row is offline, so the icon is
  // a cross and its centre lies on the strokes, which carry the tint.
  auto centre = [&] {
    QIcon icon = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8).rgb();
  };
  EXPECT_EQ(centre(), ColorsFor(Variant::kLight).error.rgb());
  // Watching begins before the switch, so the count of one below covers both the theme change and
  // PaletteChanged: views are told to repaint once.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  theme.Apply("dark");
  model.PaletteChanged();  // the window calls this on its palette change
  EXPECT_EQ(centre(), ColorsFor(Variant::kDark).error.rgb());
  EXPECT_EQ(changed.size(), 1);
  // The theme reaches the model through the application's palette, which outlives this test, so
  // the light variant is restored for the tests that follow.
  theme.Apply("light");
}

}  // namespace
}  // namespace korbo::ui

namespace korbo::ui {
namespace {

// A row whose last check succeeded with the given health.
rows::Row healthy(const std::string& name, mikrotik::Health h) {
  // LastStatus is filled in besides Status, so the row keeps its result and its figures count even
  // if a test later sets Status to "Checking".
  return {.Name = name,
          .Status = "Online",
          .Model = "RB5009",
          .Version = "7.15",
          .LastStatus = "Online",
          .Health = std::move(h)};
}

mikrotik::Sensor temperature(const std::string& name, double value, const std::string& text) {
  // Value is the reading as text and Number the same reading as a figure. Sorting goes by Number,
  // so the sorting test can leave the text empty.
  return {.Name = name, .Kind = mikrotik::SensorKind::kTemperature, .Value = text, .Number = value};
}

TEST(RouterTableModelTest, HealthColumnsShowFiguresAndNothingWhenUnknown) {
  constexpr uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* what;
    mikrotik::Health health;
    std::string firmware, upgrade;
    QString cpu, temperature, memory, memoryTip, updates;
  };
  // In the figures case 1024 - 600 = 424 MiB are in use, and 424 / 1024 is 41.4 %, shown as 41 %.
  // The temperature is the higher of 41 and 58.5; the fan's 9000 is larger still but is not a
  // temperature. Equal firmware versions give no update text. A load of 0 is a known value and
  // shows as "0 %", unlike an absent one, which leaves the cell empty.
  const Case cases[] = {
      {"nothing known (an offline router)", {}, "", "", "", "", "", "", ""},
      {"figures",
       {.CPULoad = 9,
        .FreeMemory = 600 * kMiB,
        .TotalMemory = 1024 * kMiB,
        .Sensors = std::vector{temperature("board-temperature1", 41, "41"),
                               temperature("cpu-temperature", 58.5, "58.5"),
                               mikrotik::Sensor{.Name = "fan1-speed",
                                                .Kind = mikrotik::SensorKind::kFan,
                                                .Value = "9000",
                                                .Number = 9000}}},
       "7.15",
       "7.15",
       "9 %",
       "58.5 °C",
       "41 %",
       "424.0 MiB / 1.0 GiB",
       ""},
      {"zero load and a cold router",
       {.CPULoad = 0, .Sensors = std::vector{temperature("temperature", -3, "-3")}},
       "",
       "",
       "0 %",
       "-3 °C",
       "",
       "",
       ""},
      {"no sensors (CHR), both updates",
       {.Sensors = std::vector<mikrotik::Sensor>{},
        .InstalledVersion = "7.15.3",
        .LatestVersion = "7.16.2",
        .Channel = "stable"},
       "7.15",
       "7.16",
       "",
       "",
       "",
       "",
       "RouterOS 7.15.3 → 7.16.2, firmware 7.15 → 7.16"},
      {"firmware only",
       {.InstalledVersion = "7.16", .LatestVersion = "7.16", .Channel = "stable"},
       "7.15",
       "7.16",
       "",
       "",
       "",
       "",
       "firmware 7.15 → 7.16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rows::Row r = healthy("r", c.health);
    // The firmware versions belong to the row itself and the RouterOS versions to its health; the
    // Updates cell joins both sources.
    r.Firmware = c.firmware;
    r.UpgradeFirmware = c.upgrade;
    Model model;
    model.SetRows({r});
    auto cell = [&](int column, int role = Qt::DisplayRole) {
      return model.data(model.index(0, column), role).toString();
    };
    EXPECT_EQ(cell(Model::kCPU), c.cpu);
    EXPECT_EQ(cell(Model::kTemperature), c.temperature);
    EXPECT_EQ(cell(Model::kMemory), c.memory);
    EXPECT_EQ(cell(Model::kMemory, Qt::ToolTipRole), c.memoryTip);
    EXPECT_EQ(cell(Model::kUpdates), c.updates);
    // A figure that is under its threshold, or unknown, is spoken just as it is shown.
    EXPECT_EQ(cell(Model::kTemperature, Qt::AccessibleTextRole), c.temperature);
  }
  EXPECT_EQ(Model::ColumnTitle(Model::kCPU), "CPU");
  EXPECT_EQ(Model::ColumnTitle(Model::kTemperature), "Temperature");
  EXPECT_EQ(Model::ColumnTitle(Model::kMemory), "Memory");
  EXPECT_EQ(Model::ColumnTitle(Model::kUpdates), "Updates");
}

// Gives the source row behind each proxy row, from top to bottom.
std::vector<int> order(const RouterFilterModel& proxy) {
  std::vector<int> out;
  for (int i = 0; i < proxy.rowCount(); ++i)
    out.push_back(proxy.mapToSource(proxy.index(i, 0)).row());
  return out;
}

TEST(RouterFilterModelTest, FiguresSortAsNumbersWithUnknownLast) {
  constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
  auto cpu = [](int64_t load) { return mikrotik::Health{.CPULoad = load}; };
  auto hot = [](double t) {
    return mikrotik::Health{.Sensors = std::vector{temperature("cpu-temperature", t, "")}};
  };
  // The total is fixed at 4 GiB and the column goes by the share in use, so more free memory sorts
  // lower: 3 GiB free is 25 %, half a GiB free is 87.5 % and 4 GiB free is 0 %.
  auto memory = [](uint64_t freeBytes) {
    return mikrotik::Health{.FreeMemory = freeBytes, .TotalMemory = 4 * kGiB};
  };
  // The latest version is fixed, so an installed 7.16.2 has nothing to update and is placed last
  // along with the router whose versions are unknown.
  auto updates = [](const std::string& installed) {
    return mikrotik::Health{.InstalledVersion = installed, .LatestVersion = "7.16.2"};
  };
  struct Case {
    const char* what;
    int column;
    std::vector<mikrotik::Health> rows;
    std::vector<int> ascending, descending;
  };
  // In the cpu case rows 0 and 4 tie at 10 %, and 0 precedes 4 in both directions. Rows 1 and 5
  // have no load and end both lists. A descending sort is therefore not the ascending list
  // reversed. In the updates case 7.9 comes before 7.15.3, because the parts of a version compare
  // as numbers.
  const Case cases[] = {
      // 9 % before 10 %, not after it as text would; unknown last both ways;
      // ties in the file's order both ways.
      {"cpu",
       Model::kCPU,
       {cpu(10), {}, cpu(9), cpu(100), cpu(10), {}},
       {2, 0, 4, 3, 1, 5},
       {3, 0, 4, 2, 1, 5}},
      // Below zero is colder, never a huge number.
      {"temperature",
       Model::kTemperature,
       {hot(58), hot(-12), {}, hot(-3), hot(9.5), hot(100)},
       {1, 3, 4, 0, 5, 2},
       {5, 0, 4, 3, 1, 2}},
      {"memory",
       Model::kMemory,
       {memory(3 * kGiB), memory(kGiB / 2), {}, memory(4 * kGiB)},
       {3, 0, 1, 2},
       {1, 0, 3, 2}},
      {"updates: nothing to update last",
       Model::kUpdates,
       {updates("7.16.2"), updates("7.9"), updates("7.15.3"), {}},
       {1, 2, 0, 3},
       {2, 1, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<rows::Row> list;
    for (size_t i = 0; i < c.rows.size(); ++i)
      list.push_back(healthy("r" + std::to_string(i), c.rows[i]));
    Model model;
    model.SetRows(list);
    RouterFilterModel proxy(&model);
    proxy.sort(c.column, Qt::AscendingOrder);
    EXPECT_EQ(order(proxy), c.ascending);
    // The same proxy is turned round with the model untouched, so the rows without a figure must
    // be put last anew for this direction.
    proxy.sort(c.column, Qt::DescendingOrder);
    EXPECT_EQ(order(proxy), c.descending);
  }
}

TEST(RouterFilterModelTest, ProblemsFirstLiftsFailedSuppliesAndFiguresOverThreshold) {
  // A supply's state is a word in Value with no figure, so it is judged by the text and not by a
  // threshold.
  auto psu = [](const std::string& state) {
    return mikrotik::Health{
        .Sensors = std::vector{mikrotik::Sensor{
            .Name = "psu1-state", .Kind = mikrotik::SensorKind::kState, .Value = state}}};
  };
  // The names begin with a to h in list order, so a descending sort by Router gives 7 down to 0
  // and anything lifted out of that order stands out.
  std::vector<rows::Row> list = {
      healthy("a-fine", {.CPULoad = 12}),
      healthy("b-cpu-89", {.CPULoad = 89}),
      healthy("c-psu-fail", psu("fail")),
      healthy("d-psu-ok", psu("ok")),
      healthy("e-cpu-90", {.CPULoad = 90}),  // at the threshold counts
      healthy("f-hot", {.Sensors = std::vector{temperature("cpu-temperature", 70, "70")}}),
      healthy("g-warm", {.Sensors = std::vector{temperature("cpu-temperature", 69.5, "69.5")}}),
      {.Name = "h-offline", .Status = "Offline", .LastStatus = "Offline"},
  };
  // Checked again: its last check's figures still count.
  list[4].Status = "Checking";
  Model model;
  model.SetRows(list);
  RouterFilterModel proxy(&model);
  proxy.sort(Model::kRouter, Qt::DescendingOrder);
  proxy.SetProblemsFirst(true);
  // Two groups, each descending by name: the problems 7, 5, 4, 2, then 6, 3, 1, 0. 70 °C and 90 %
  // sit at the thresholds and are lifted, while 69.5 °C and 89 % are not.
  EXPECT_EQ(order(proxy), (std::vector<int>{7, 5, 4, 2, 6, 3, 1, 0}));

  // Lower thresholds lift more routers, at once.
  proxy.SetAlerts({.CPUPercent = 80, .TemperatureCelsius = 60});
  // Under 80 % and 60 °C the rows with 89 % and 69.5 °C join the upper group. The supply that is
  // ok and the load of 12 % remain below.
  EXPECT_EQ(order(proxy), (std::vector<int>{7, 6, 5, 4, 2, 1, 3, 0}));
  proxy.SetProblemsFirst(false);
  EXPECT_EQ(order(proxy), (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
}

// A failed power supply, or a figure at or over its threshold, stands out
// while the status stays what it is: the cell in the warning colour, its
// tooltip and spoken text in words, and the Router cell's tooltip listing it.
TEST(RouterTableModelTest, MarksFailedSuppliesAndFiguresAtOrOverTheirThresholds) {
  // Taken from the application's palette, so the expected colour follows whichever variant is in
  // force when the test runs.
  const QColor warning = ColorOf(Tint::kWarning, ColorsFor(QApplication::palette()));
  auto supply = [](const std::string& name, const std::string& state) {
    return mikrotik::Sensor{.Name = name, .Kind = mikrotik::SensorKind::kState, .Value = state};
  };
  // Tip is the tooltip and spoken the accessible text of the cell in the given column.
  struct Case {
    const char* what;
    mikrotik::Health health;
    config::Alerts alerts;
    int column;
    bool warned;  // painted in the warning colour
    QString tip;
    QString spoken;
  };
  // The thresholds are written out here because the expected texts quote them as 90 % and 70 °C.
  const config::Alerts kDefault{.CPUPercent = 90, .TemperatureCelsius = 70};
  // A marked figure's own cell says which threshold it reached. The Router cell lists all
  // warnings, supplies first, then load, then temperature, one per line in the tooltip and
  // separated by commas when spoken. Its paint follows a failed supply alone: at 99 % load the
  // tooltip has the warning, yet the name keeps its usual colour, since the CPU cell is the one
  // that is marked.
  const Case cases[] = {
      {"CPU over",
       {.CPULoad = 95},
       kDefault,
       Model::kCPU,
       true,
       "CPU load 95 % — at or over the alert threshold of 90 %",
       "95 % — at or over the alert threshold of 90 %"},
      {"CPU at",
       {.CPULoad = 90},
       kDefault,
       Model::kCPU,
       true,
       "CPU load 90 % — at or over the alert threshold of 90 %",
       "90 % — at or over the alert threshold of 90 %"},
      {"CPU under", {.CPULoad = 89}, kDefault, Model::kCPU, false, "89 %", "89 %"},
      {"CPU under a higher threshold",
       {.CPULoad = 95},
       {.CPUPercent = 96, .TemperatureCelsius = 70},
       Model::kCPU,
       false,
       "95 %",
       "95 %"},
      {"hot",
       {.Sensors = std::vector{temperature("cpu-temperature", 81, "81")}},
       kDefault,
       Model::kTemperature,
       true,
       "Temperature 81 °C — at or over the alert threshold of 70 °C",
       "81 °C — at or over the alert threshold of 70 °C"},
      {"warm",
       {.Sensors = std::vector{temperature("cpu-temperature", 69.5, "69.5")}},
       kDefault,
       Model::kTemperature,
       false,
       "69.5 °C",
       "69.5 °C"},
      {"a failed supply: Router cell",
       {.Sensors = std::vector{supply("psu1-state", "ok"), supply("psu2-state", "fail")}},
       kDefault,
       Model::kRouter,
       true,
       "edge (Online)\nPower supply psu2-state: fail",
       "edge, Online, Power supply psu2-state: fail"},
      {"supplies ok",
       {.Sensors = std::vector{supply("psu1-state", "ok")}},
       kDefault,
       Model::kRouter,
       false,
       "edge (Online)",
       "edge, Online"},
      {"everything at once: Router cell",
       {.CPULoad = 99,
        .Sensors = std::vector{supply("psu1-state", "fail"), temperature("board", 75, "75")}},
       kDefault,
       Model::kRouter,
       true,
       "edge (Online)\nPower supply psu1-state: fail\nCPU load 99 % — at or over the alert "
       "threshold of 90 %\nTemperature 75 °C — at or over the alert threshold of 70 °C",
       "edge, Online, Power supply psu1-state: fail, CPU load 99 % — at or over the alert "
       "threshold of 90 %, Temperature 75 °C — at or over the alert threshold of 70 °C"},
      {"a hot router's name is not painted",
       {.CPULoad = 99},
       kDefault,
       Model::kRouter,
       false,
       "edge (Online)\nCPU load 99 % — at or over the alert threshold of 90 %",
       "edge, Online, CPU load 99 % — at or over the alert threshold of 90 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model model;
    model.SetAlerts(c.alerts);
    model.SetRows({healthy("edge", c.health)});
    const QModelIndex cell = model.index(0, c.column);
    const QVariant fg = model.data(cell, Qt::ForegroundRole);
    if (c.warned) {
      EXPECT_EQ(fg.value<QBrush>().color(), warning);
    } else {
      // An invalid value, not a brush in the normal colour, leaves the text colour to the view,
      // which can then draw selected rows in its own way.
      EXPECT_FALSE(fg.isValid());
    }
    EXPECT_EQ(model.data(cell, Qt::ToolTipRole).toString(), c.tip);
    EXPECT_EQ(model.data(cell, Qt::AccessibleTextRole).toString(), c.spoken);
    // The status icon keeps its meaning: online stays online.
    EXPECT_EQ(model.data(model.index(0, Model::kRouter), Qt::AccessibleDescriptionRole).toString(),
              "Online");
  }

  // A changed threshold marks the cells at once.
  Model model;
  model.SetAlerts(kDefault);
  // A load of 85 % is under the 90 % in force, so the cell starts unmarked.
  model.SetRows({healthy("edge", {.CPULoad = 85})});
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  EXPECT_FALSE(model.data(model.index(0, Model::kCPU), Qt::ForegroundRole).isValid());
  // 85 is over the new 80, so the cell has to change although no row did. One dataChanged tells
  // the views to fetch the colour again.
  model.SetAlerts({.CPUPercent = 80, .TemperatureCelsius = 70});
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(model.data(model.index(0, Model::kCPU), Qt::ForegroundRole).value<QBrush>().color(),
            warning);
}

// The Problems filter keeps what "Problems first" lifts, under the thresholds
// in force, besides offline routers and those never checked.
TEST(RouterFilterModelTest, ProblemsFilterKeepsFailedSuppliesAndFiguresOverThreshold) {
  // Rows 1, 2, 3 and 5 are problems for four different reasons: load, supply, temperature and a
  // failed check. Row 4, at 85 %, becomes one when the threshold drops to 80.
  std::vector<rows::Row> list = {
      healthy("a-fine", {.CPULoad = 12}),
      healthy("b-cpu-95", {.CPULoad = 95}),
      healthy("c-psu-fail",
              {.Sensors = std::vector{mikrotik::Sensor{
                   .Name = "psu2-state", .Kind = mikrotik::SensorKind::kState, .Value = "fail"}}}),
      healthy("d-hot", {.Sensors = std::vector{temperature("cpu-temperature", 75, "75")}}),
      healthy("e-cpu-85", {.CPULoad = 85}),
      {.Name = "f-offline", .Status = "Offline", .LastStatus = "Offline"},
  };
  Model model;
  model.SetRows(list);
  RouterFilterModel proxy(&model);
  proxy.SetStatusFilter(StatusFilter::kProblems);
  // No sort was asked for, so the rows that pass stay in the file's order.
  EXPECT_EQ(order(proxy), (std::vector<int>{1, 2, 3, 5}));
  // A lower threshold lets more through at once, without Problems first.
  proxy.SetAlerts({.CPUPercent = 80, .TemperatureCelsius = 70});
  EXPECT_EQ(order(proxy), (std::vector<int>{1, 2, 3, 4, 5}));
  proxy.SetStatusFilter(StatusFilter::kOnline);
  // The Online filter goes by the last check's result and takes no account of thresholds: the hot,
  // loaded and failed-supply routers stay, row 0 returns and the offline row 5 drops out.
  EXPECT_EQ(order(proxy), (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace korbo::ui
