/*
 * Checks the wording, visibility and painting of the router history view and its charts against a
 * fixed clock. A test builds a RouterHistory or a list of samples, hands it to ShowHistory or
 * SetSamples, and reads the result back as row text, summary, points or pixels. Moments are
 * offsets from kNow in milliseconds, while check times are in microseconds. Several tests feed one
 * view a series of histories, so text left over from the previous one would fail the next
 * expectation.
 */
#include "ui/history_view.h"

#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ui/theme.h"

namespace korbo::ui {
namespace {

using history::Event;
using history::kBucket;
using history::kDay;
using history::Known;
using history::Millis;
using history::RouterHistory;
using history::Sample;
using history::State;

constexpr Millis kMinute = 60 * 1000;
constexpr Millis kHour = 60 * kMinute;
// Sample buckets are computed as kNow minus whole buckets or hours, so they stay aligned as long
// as this value does.
constexpr Millis kNow = 1714560000000;  // a bucket boundary

// Expected times go through the machine's own time zone, so the tests don't depend on where they
// run.
QString local(Millis t) {
  return QDateTime::fromMSecsSinceEpoch(t).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

// Takes the mean because that is what the summaries print, but a sample stores a sum. A mean of
// 2500 over 4 checks is stored as 10'000, and dividing by the checks gives 2500 back.
Sample sample(Millis bucket, int64_t checks, int64_t failures, int64_t min, int64_t mean,
              int64_t max) {
  return {.Bucket = bucket, .Checks = checks, .Failures = failures, .MinMicros = min,
          .SumMicros = mean * checks, .MaxMicros = max};
}

TEST(HistoryViewTest, OnlineRouterShowsSinceAndAvailabilityButNoLastOnline) {
  HistoryView view;
  EXPECT_EQ(view.accessibleName(), "Router history");
  // The odd 30 seconds must be dropped, not rounded: 3 h 12 min 30 s reads as "3 h 12 min ago".
  const Millis since = kNow - (3 * kHour + 12 * kMinute + 30 * 1000);
  view.ShowHistory({.Now = kNow,
             .Current = Known{.Status = State::Online, .Since = since, .LastOnline = kNow},
             .Day = 0.995,
             .Week = 0.981});
  EXPECT_EQ(view.value("Online since"), local(since) + " (3 h 12 min ago)");
  // A row that does not apply gives a null string. isNull() is stricter than isEmpty() here, as an
  // empty but non-null text would fail.
  EXPECT_TRUE(view.value("Offline since").isNull());
  EXPECT_TRUE(view.value("Last online").isNull());
  EXPECT_EQ(view.value("Availability"), "99.5 % over 24 hours, 98.1 % over 7 days");
  // A flapping router says so beside its status.
  view.ShowHistory({.Now = kNow,
                    .Current = Known{.Status = State::Online, .Since = since, .LastOnline = kNow},
                    .Flapping = true});
  EXPECT_EQ(view.value("Online since"),
            local(since) + " (3 h 12 min ago) — flapping, alerts held back");
}

TEST(HistoryViewTest, OfflineRouterShowsWhenItWasLastOnline) {
  HistoryView view;
  // With days in the text the minutes are left out, so 2 d 4 h 5 min reads as "2 d 4 h ago".
  const Millis lastOnline = kNow - 2 * kDay - 4 * kHour - 5 * kMinute;
  view.ShowHistory({.Now = kNow,
             .Current = Known{.Status = State::Offline, .Since = kNow - 5 * kMinute,
                              .LastOnline = lastOnline}});
  EXPECT_EQ(view.value("Offline since"), local(kNow - 5 * kMinute) + " (5 min ago)");
  EXPECT_TRUE(view.value("Online since").isNull());
  EXPECT_EQ(view.value("Last online"), local(lastOnline) + " (2 d 4 h ago)");
  // Neither Day nor Week was given, which reads as no checks and not as 0 %.
  EXPECT_EQ(view.value("Availability"), "no checks yet");

  // A router that has never answered; then one the history knows nothing of.
  view.ShowHistory({.Now = kNow, .Current = Known{.Status = State::Offline, .Since = kNow}});
  // Since equals Now, so the elapsed time is 0, which is below the first whole minute.
  EXPECT_EQ(view.value("Offline since"), local(kNow) + " (less than a minute ago)");
  EXPECT_EQ(view.value("Last online"), "never");
  // With Current unset there is no status to report, so "Last online" is null here and not
  // "never".
  view.ShowHistory({.Now = kNow});
  EXPECT_TRUE(view.value("Offline since").isNull());
  EXPECT_TRUE(view.value("Last online").isNull());
}

TEST(HistoryViewTest, AgoTextCountsWholeMinutes) {
  // Time is cut down to whole units, and at most two neighbouring units are shown. A zero part is
  // left out: 3 h exactly has no "0 min", and 1 d 59 min becomes "1 d ago" because its hours are
  // zero and minutes are not shown beside days.
  const struct {
    Millis elapsed;
    const char* text;
  } cases[] = {
      {-5000, "less than a minute ago"},  // a clock a little ahead
      {0, "less than a minute ago"},
      {59'999, "less than a minute ago"},
      {kMinute, "1 min ago"},
      {59 * kMinute + 59'999, "59 min ago"},
      {3 * kHour, "3 h ago"},
      {3 * kHour + 12 * kMinute + 59'000, "3 h 12 min ago"},
      {kDay + 59 * kMinute, "1 d ago"},
      {2 * kDay + 4 * kHour + 5 * kMinute, "2 d 4 h ago"},
  };
  for (const auto& c : cases) {
    // The elapsed time is streamed so that a failure names the row of the table it came from.
    EXPECT_EQ(AgoText(c.elapsed), c.text) << c.elapsed;
  }
}

TEST(HistoryViewTest, AvailabilityRoundsButNeverToPerfectOrNone) {
  // One decimal is shown, but exactly 1.0 and 0.0 print as "100 %" and "0 %". Values close to them
  // are held back: 99.951 % would round to 100.0 and stays at 99.9, and 0.001 % would round to 0.0
  // and becomes 0.1. A missing period drops out of the text, and with both missing the text says
  // so.
  const struct {
    std::optional<double> day, week;
    const char* text;
  } cases[] = {
      {1.0, 1.0, "100 % over 24 hours, 100 % over 7 days"},
      {0.99951, 0.9994, "99.9 % over 24 hours, 99.9 % over 7 days"},
      {0.12345, 0.5, "12.3 % over 24 hours, 50.0 % over 7 days"},
      {0.0, 0.00001, "0 % over 24 hours, 0.1 % over 7 days"},
      {std::nullopt, 0.981, "98.1 % over 7 days"},
      {std::nullopt, std::nullopt, "no checks yet"},
  };
  HistoryView view;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    view.ShowHistory({.Now = kNow, .Day = c.day, .Week = c.week});
    EXPECT_EQ(view.value("Availability"), QString::fromUtf8(c.text));
  }
}

TEST(HistoryViewTest, RecentChangesNewestFirstWithArrowsAndReasons) {
  HistoryView view;
  // Events are handed over newest first, and the text is expected in that same order.
  const Millis t1 = kNow - 30 * kHour, t2 = kNow - 2 * kHour, t3 = kNow - 10 * kMinute;
  view.ShowHistory({.Now = kNow,
             .Recent = {Event{.At = t3, .From = State::Offline, .To = State::Online},
                        Event{.At = t2,
                              .From = State::Online,
                              .To = State::Offline,
                              .Error = "dial tcp 10.0.0.1:8728:\nconnection refused"},
                        Event{.At = t1, .To = State::Online}}});
  // One event takes one line, so the line break inside the error has to become a space. The oldest
  // event has no From, and so prints its new state without an arrow.
  EXPECT_EQ(view.value("Recent changes"),
            local(t3) + "  Offline → Online\n" +
                local(t2) + "  Online → Offline  dial tcp 10.0.0.1:8728: connection refused\n" +
                local(t1) + "  Online");

  view.ShowHistory({.Now = kNow});
  EXPECT_EQ(view.value("Recent changes"), "no status changes yet");
}

TEST(HistoryViewTest, ExportIsOfferedOnlyWithEvents) {
  HistoryView view;
  auto* button = view.findChild<QPushButton*>("historyExport");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Export history…");
  // The spy has to exist before the click, since it records just the signals emitted after it was
  // made.
  QSignalSpy exported(&view, &HistoryView::exportRequested);

  view.ShowHistory({.Now = kNow});
  EXPECT_FALSE(button->isEnabled());
  view.ShowHistory({.Now = kNow, .Recent = {Event{.At = kNow - kHour, .To = State::Offline}}});
  // Asserted, not merely expected, because click() on a disabled button does nothing and the count
  // below would then fail for a misleading reason.
  ASSERT_TRUE(button->isEnabled());
  button->click();
  EXPECT_EQ(exported.count(), 1);

  view.Clear();
  EXPECT_FALSE(button->isEnabled());
  // Clear() leaves no text at all, unlike a history without events, which reads "no status changes
  // yet".
  EXPECT_TRUE(view.value("Recent changes").isNull());
}

TEST(HistoryViewTest, UnavailableHistoryReplacesTheContent) {
  HistoryView view;
  // The same history is shown before and after the failure, which proves that the view recovers
  // fully from the unavailable state.
  const RouterHistory h{.Now = kNow,
                        .Current = Known{.Status = State::Online, .Since = kNow - kHour},
                        .Day = 1.0,
                        .Recent = {Event{.At = kNow - kHour, .To = State::Online}}};
  view.ShowHistory(h);
  auto* label = view.findChild<QLabel*>("historyUnavailable");
  ASSERT_NE(label, nullptr);
  // The view itself is not shown in this test, so isVisible() would be false for any child.
  // isHidden() and isVisibleTo() ask about the child's own state instead.
  EXPECT_TRUE(label->isHidden());

  view.ShowUnavailable("cannot open /home/u/.config/korbo/history.db: disk I/O error");
  EXPECT_FALSE(label->isHidden());
  EXPECT_EQ(label->text(),
            "History is not being kept: cannot open /home/u/.config/korbo/history.db: disk I/O "
            "error");
  EXPECT_TRUE(view.value("Availability").isNull());
  EXPECT_FALSE(view.chart()->isVisibleTo(&view));
  EXPECT_FALSE(view.findChild<QPushButton*>("historyExport")->isEnabled());

  view.ShowHistory(h);
  EXPECT_TRUE(label->isHidden());
  // Week is not set in this history, so the text stops after the 24 hours.
  EXPECT_EQ(view.value("Availability"), "100 % over 24 hours");
}

// ---- the chart ------------------------------------------------------------

QImage render(QWidget& chart) {
  // A fixed size, because the gap test works out pixel columns from the image width.
  chart.resize(578, 120);
  QImage img(chart.size(), QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, which could otherwise be counted as painted ones.
  img.fill(Qt::transparent);
  chart.render(&img);
  return img;
}

// Counts exact matches, so pixels blended by antialiasing are not included. Alpha is ignored:
// QColor built from a pixel value is opaque, as is color.rgb().
int countColor(const QImage& img, QColor color) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) n += QColor(img.pixel(x, y)).rgb() == color.rgb();
  }
  return n;
}

TEST(CheckTimeChartTest, SummarisesTheDayAndMarksFailures) {
  std::vector<Sample> day;
  // Its 5 failures would turn the expected "3 failed checks" into 8, and its 999 ms would become
  // the highest time, if it were let into the day.
  day.push_back(sample(kNow - kDay - kBucket, 5, 5, 900'000, 950'000, 999'000));  // too old
  // Oldest first, one sample per bucket up to the one just before kNow. Index 0 is the old sample,
  // so k = 288 lands at index 1.
  for (Millis k = 288; k >= 1; --k) day.push_back(sample(kNow - k * kBucket, 10, 0, 2000, 10'000, 20'000));
  // A single slow check sets the day's highest time and leaves the mean at 10 ms.
  day[100].MaxMicros = 85'000;
  day[50].Failures = 3;
  // Indexes 1 to 49: past the sample that is too old, and ending just before index 50 with its
  // failures.
  const std::vector<Sample> healthy = {day.begin() + 1, day.begin() + 50};

  const struct {
    const char* name;
    std::vector<Sample> samples;
    const char* summary;
    bool failures;
  } cases[] = {
      {"empty", {}, "No checks in the last 24 hours", false},
      {"one sample",
       {sample(kNow - kHour, 4, 1, 800, 2500, 85'000)},
       "Mean check time 2.5 ms, highest 85 ms, 1 failed check",
       true},
      {"full day", day, "Mean check time 10 ms, highest 85 ms, 3 failed checks", true},
      {"no failures", healthy, "Mean check time 10 ms, highest 20 ms, no failed checks", false},
      {"not checked",
       {[] {
         // sample() has no argument for Skipped, so the value is set afterwards. Skipped checks
         // get their own part of the summary, and must neither count as failures nor be marked in
         // red.
         Sample s = sample(kNow - kHour, 4, 0, 800, 2500, 85'000);
         s.Skipped = 3;
         return s;
       }()},
       "Mean check time 2.5 ms, highest 85 ms, no failed checks, 3 not checked",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckTimeChart chart;
    chart.SetSamples(kNow, c.samples);
    EXPECT_EQ(chart.summary(), c.summary);
    EXPECT_EQ(chart.toolTip(), c.summary);
    EXPECT_EQ(chart.accessibleDescription(), c.summary);
    const QImage img = render(chart);
    // Taken from the chart's own palette, so the pixel count holds whichever theme the test runs
    // under.
    const QColor red = ColorOf(Tint::kError, ColorsFor(chart.palette()));
    if (c.failures) {
      EXPECT_GT(countColor(img, red), 0);
    } else {
      // A single pixel of the error colour would fail this, so the chart must not use that colour
      // for anything but failures.
      EXPECT_EQ(countColor(img, red), 0);
    }
  }
}

TEST(CheckTimeChartTest, NothingIsDrawnWhereThereAreNoSamples) {
  CheckTimeChart chart;
  // 20 hours apart: a line joining them would cross the middle of the chart.
  chart.SetSamples(kNow, {sample(kNow - 22 * kHour, 2, 0, 1000, 50'000, 100'000),
                          sample(kNow - 2 * kHour, 2, 0, 1000, 50'000, 100'000)});
  const QImage img = render(chart);
  const QRgb base = chart.palette().color(QPalette::Base).rgb();
  // Counts pixels that differ from the background in columns x0 to x1, both included. Rows run
  // from 30 to 89 of the 120, which leaves out whatever is painted near the top and bottom edges.
  auto drawnIn = [&](int x0, int x1) {
    int n = 0;
    for (int x = x0; x <= x1; ++x) {
      for (int y = img.height() / 4; y < img.height() * 3 / 4; ++y) n += img.pixel(x, y) != base;
    }
    return n;
  };
  const int w = img.width() - 4;  // the plot's width
  // The day runs from left to right, so this covers hours 8 to 16, between the two samples. With w
  // = 574 that is x = 193 to 384. Multiplying before dividing matters, as 8 / 24 alone is 0 in
  // integers.
  EXPECT_EQ(drawnIn(2 + w * 8 / 24, 2 + w * 16 / 24), 0);
  // The sample from 2 hours ago sits at hour 22, near x = 528. A few columns around it are
  // searched, so the test does not hang on exact rounding.
  EXPECT_GT(drawnIn(2 + w * 22 / 24 - 2, 2 + w * 22 / 24 + 3), 0);
  // The sample from 22 hours ago sits at hour 2, near x = 49.
  EXPECT_GT(drawnIn(2 + w * 2 / 24 - 2, 2 + w * 2 / 24 + 3), 0);
}

TEST(HistoryViewTest, ChartShowsTheRoutersDay) {
  HistoryView view;
  EXPECT_EQ(view.chart()->accessibleName(), "Check times, last 24 hours");
  EXPECT_GE(view.chart()->minimumHeight(), 80);
  view.ShowHistory({.Now = kNow, .LastDay = {sample(kNow - kHour, 2, 0, 11'000, 12'000, 13'000)}});
  EXPECT_EQ(view.chart()->summary(), "Mean check time 12 ms, highest 13 ms, no failed checks");
}

// ---- the health charts ----------------------------------------------------

using history::Figures;
using Figure = FigureChart::Figure;
using Points = std::vector<std::pair<Millis, double>>;

// A sample of `checks` checks, each with `f`.
Sample withFigures(Millis bucket, Figures f, int checks = 1) {
  // Goes through Add() and does not fill in the sums by hand, so the sample counts its readings as
  // it would for real checks. Each check succeeds and takes 1000 microseconds.
  Sample s;
  s.Bucket = bucket;
  for (int i = 0; i < checks; ++i) s.Add(true, 1000, f);
  return s;
}

TEST(FigureChartTest, ChartsTheDaysReadingsAndSaysWhatTheyWere) {
  // A named empty optional, for readings that are missing from a sample that has others.
  const std::optional<double> none;
  const std::vector<Sample> day = {
      withFigures(kNow - kDay - kBucket, {90.0, 90.0, 90.0}),  // before the day
      withFigures(kNow - 20 * kHour, {10.0, 40.0, -3.0}, 3),
      withFigures(kNow - 20 * kHour + kBucket, {}),  // read nothing: a gap
      withFigures(kNow - 2 * kHour, {40.0, 42.5, 58.0}),
      withFigures(kNow - kBucket, {none, 41.0, none}),
  };
  // Means are weighted by check, not by sample. Memory is (3 × 40 + 42.5 + 41) / 5 = 40.7 %, where
  // a mean of the three points would give 41.2 %. A sample without the reading adds no point, and
  // the 90s from before the day must not appear as the highest.
  const struct {
    Figure figure;
    const char* name;
    Points points;
    const char* summary;
  } cases[] = {
      {Figure::kCPU,
       "CPU load, last 24 hours",
       {{kNow - 20 * kHour, 10.0}, {kNow - 2 * kHour, 40.0}},
       // Over the checks: three at 10 %, one at 40 %.
       "CPU load mean 17.5 %, highest 40 %"},
      {Figure::kMemory,
       "Memory in use, last 24 hours",
       {{kNow - 20 * kHour, 40.0}, {kNow - 2 * kHour, 42.5}, {kNow - kBucket, 41.0}},
       "Memory in use mean 40.7 %, highest 42.5 %"},
      {Figure::kTemperature,
       "Temperature, last 24 hours",
       {{kNow - 20 * kHour, -3.0}, {kNow - 2 * kHour, 58.0}},
       "Temperature lowest -3 °C, highest 58 °C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FigureChart chart(c.figure);
    EXPECT_EQ(chart.accessibleName(), QString::fromUtf8(c.name));
    chart.SetSamples(kNow, day);
    EXPECT_EQ(chart.points(), c.points);
    EXPECT_EQ(chart.summary(), QString::fromUtf8(c.summary));
    EXPECT_EQ(chart.toolTip(), chart.summary());
    EXPECT_EQ(chart.accessibleDescription(), chart.summary());
    // Painted in either theme's palette; what it looks like is for the
    // screenshots.
    for (const QPalette& pal : {LightPalette(), DarkPalette()}) {
      chart.setPalette(pal);
      EXPECT_FALSE(render(chart).isNull());
    }
  }
}

TEST(FigureChartTest, NoReadingsSaySoAndUnknownIsNotZero) {
  const struct {
    Figure figure;
    const char* summary;
  } cases[] = {
      {Figure::kCPU, "No CPU load readings in the last 24 hours"},
      {Figure::kMemory, "No memory readings in the last 24 hours"},
      {Figure::kTemperature, "No temperature readings in the last 24 hours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    FigureChart chart(c.figure);
    // Five successful checks that read no figures. Treating a missing reading as zero would add a
    // point at 0 and a mean of 0 %.
    chart.SetSamples(kNow, {withFigures(kNow - kHour, {}, 5)});
    EXPECT_TRUE(chart.points().empty());
    EXPECT_EQ(chart.summary(), c.summary);
    EXPECT_EQ(chart.accessibleDescription(), c.summary);
  }
}

TEST(HistoryViewTest, HealthChartsShowTheDaysFiguresBesideTheCheckTimes) {
  HistoryView view;
  view.resize(400, 900);
  view.show();
  // Asks whether the chart would be visible within the view, so the answer does not depend on the
  // state of the window.
  auto shown = [&](Figure f) { return view.figureChart(f)->isVisibleTo(&view); };
  for (Figure f : {Figure::kCPU, Figure::kMemory, Figure::kTemperature}) {
    EXPECT_FALSE(shown(f)) << "nothing read yet";
  }

  // A router that reads CPU and memory but has no temperature sensor.
  view.ShowHistory({.Now = kNow,
                    .LastDay = {withFigures(kNow - kHour, {.CPU = 12.0, .Memory = 30.0}),
                                withFigures(kNow - kBucket, {.CPU = 14.0})}});
  EXPECT_TRUE(shown(Figure::kCPU));
  EXPECT_TRUE(shown(Figure::kMemory));
  EXPECT_FALSE(shown(Figure::kTemperature));
  EXPECT_EQ(view.figureChart(Figure::kCPU)->points(),
            (Points{{kNow - kHour, 12.0}, {kNow - kBucket, 14.0}}));
  // The second sample has no memory reading, so this chart has one point where CPU has two.
  EXPECT_EQ(view.figureChart(Figure::kMemory)->points(), (Points{{kNow - kHour, 30.0}}));
  EXPECT_EQ(view.chart()->summary(), "Mean check time 1.0 ms, highest 1.0 ms, no failed checks");
  // Each chart is named by its caption for a screen reader.
  bool buddied = false;
  // Looks for one label that has the right text, points at the CPU chart as its buddy and is
  // visible. A hidden caption or one tied to another chart does not count.
  for (auto* label : view.findChildren<QLabel*>()) {
    buddied |= label->buddy() == view.figureChart(Figure::kCPU) &&
               label->text() == "CPU load, last 24 hours" && label->isVisibleTo(&view);
  }
  EXPECT_TRUE(buddied);

  view.Clear();
  EXPECT_FALSE(shown(Figure::kCPU));
  // Hiding the chart is not enough: the readings of the previous router must be gone too.
  EXPECT_TRUE(view.figureChart(Figure::kCPU)->points().empty());
}

}  // namespace
}  // namespace korbo::ui
