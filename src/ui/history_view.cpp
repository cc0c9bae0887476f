/*
 * Turns one router's recorded past into what the details panel shows: rows of text about its
 * status, a chart of check times, and charts of CPU load, memory and temperature. ShowHistory
 * spreads a history out: the confirmed status is kept for showSince, the last day's samples go to
 * the charts, and the changes become text. Each chart's SetSamples filters, works out the scale
 * and a one-line summary and asks for a repaint; paintEvent then draws from what was kept. The
 * last check's outcome comes separately through SetLastStatus and is weighed against the confirmed
 * status. Samples must come oldest first, as the charts join neighbouring buckets in a single
 * pass.
 */
#include "ui/history_view.h"

#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/router_text.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

using history::kBucket;
using history::kDay;
using history::Millis;
using history::State;

// The rows of the view, in rows_ order.
enum RowIndex { kSince, kLastOnline, kAvailability, kRecent, kRowCount };

QString localTime(Millis t) {
  return QDateTime::fromMSecsSinceEpoch(t).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

// `now` is the history's own time, not the clock's, so every age in the view is measured from the
// same moment.
QString when(Millis t, Millis now) {
  return QStringLiteral("%1 (%2)").arg(localTime(t), AgoText(now - t));
}

QString stateWord(State s) {
  return s == State::Online ? QStringLiteral("Online") : QStringLiteral("Offline");
}

// A share that is absent is left out rather than shown as 0 %: with Day 0.995 and no Week the text
// is "99.5 % over 24 hours".
QString availability(const history::RouterHistory& h) {
  QStringList parts;
  if (h.Day) parts << PercentText(*h.Day) + QStringLiteral(" over 24 hours");
  if (h.Week) parts << PercentText(*h.Week) + QStringLiteral(" over 7 days");
  return parts.isEmpty() ? QStringLiteral("no checks yet") : parts.join(QStringLiteral(", "));
}

// One line per change, newest first as the history gives them.
QString recentText(const std::vector<history::Event>& events) {
  if (events.empty()) return QStringLiteral("no status changes yet");
  QStringList lines;
  for (const history::Event& e : events) {
    QString line = localTime(e.At) + QStringLiteral("  ");
    // A change with no earlier state shows the new state alone, without an arrow.
    if (e.From) line += stateWord(*e.From) + QStringLiteral(" → ");
    line += stateWord(e.To);
    if (!e.Error.empty()) {
      // An error from a router may span lines; keep one change per line.
      line += QStringLiteral("  ") + FromRouterBytes(e.Error).simplified();
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

QLabel* valueLabel(QWidget* parent, const QString& name) {
  auto* value = new QLabel(parent);
  value->setObjectName(name);
  value->setWordWrap(true);
  // Values can hold text from a router; as plain text, an error with angle brackets is shown as
  // written instead of being rendered as markup.
  value->setTextFormat(Qt::PlainText);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return value;
}

QLabel* captionLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setFont(CaptionFont(label->font()));
  return label;
}

// A chart's one-line summary, as its tooltip and for screen readers; set
// only when it changes, since each set tells the accessibility bus.
void showSummary(QWidget* chart, QString& shown, const QString& text) {
  // `shown` is the chart's own summary_, which starts empty, so the first real text always gets
  // through.
  if (text == shown) return;
  shown = text;
  chart->setToolTip(text);
  chart->setAccessibleDescription(text);
}

}  // namespace

// Works in whole minutes, rounded down, and shows at most two units. 11,520,000 ms is 192 minutes,
// "3 h 12 min ago"; 3,125 minutes is 2 days, 4 hours and 5 minutes, and reads "2 d 4 h ago".
QString AgoText(Millis elapsed) {
  const int64_t minutes = std::max<Millis>(elapsed, 0) / 60000;
  if (minutes < 1) return QStringLiteral("less than a minute ago");
  const int64_t days = minutes / (24 * 60);
  const int64_t hours = minutes / 60 % 24;
  const int64_t mins = minutes % 60;
  if (days > 0) {
    return hours > 0 ? QStringLiteral("%1 d %2 h ago").arg(days).arg(hours)
                     : QStringLiteral("%1 d ago").arg(days);
  }
  if (hours > 0) {
    return mins > 0 ? QStringLiteral("%1 h %2 min ago").arg(hours).arg(mins)
                    : QStringLiteral("%1 h ago").arg(hours);
  }
  return QStringLiteral("%1 min ago").arg(mins);
}

QString PercentText(double share) {
  if (share >= 1.0) return QStringLiteral("100 %");
  // Written as a negation so that NaN, which compares false with everything, also ends here and
  // not in the rounding below.
  if (!(share > 0.0)) return QStringLiteral("0 %");
  double tenths = std::round(share * 1000.0) / 10.0;
  // Rounding can reach the ends that are kept for exact values: 0.9996 rounds to 100.0 and is
  // pulled back to 99.9, and 0.0002 rounds to 0.0 and is raised to 0.1.
  tenths = std::clamp(tenths, 0.1, 99.9);
  return QString::number(tenths, 'f', 1) + QStringLiteral(" %");
}

QString MillisText(int64_t micros) {
  if (micros < 10'000) return QString::number(static_cast<double>(micros) / 1000.0, 'f', 1) + " ms";
  // From 10 ms up, rounds half up to whole milliseconds: 12,500 gives 13,000 / 1000 = 13, while
  // 12,345 gives 12.
  return QStringLiteral("%1 ms").arg((micros + 500) / 1000);
}

// ---- CheckTimeChart ---------------------------------------------------------

CheckTimeChart::CheckTimeChart(QWidget* parent) : QWidget(parent) {
  setObjectName("historyChart");
  setAccessibleName(QStringLiteral("Check times, last 24 hours"));
  // Reachable by Tab so a screen reader can read the summary.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(80);
  // Nothing differs from the initial members here, but summary_ is still empty, so the call runs
  // through and sets the "no checks" text, tooltip and description.
  SetSamples(0, {});
}

// The vertical policy is Fixed, so this height is the one a layout gives. A day has 288
// five-minute buckets, so at this width each is just under a pixel wide; paintEvent therefore
// widens what it draws to at least one.
QSize CheckTimeChart::sizeHint() const { return {288, 96}; }
QSize CheckTimeChart::minimumSizeHint() const { return {96, 80}; }

void CheckTimeChart::SetSamples(Millis now, std::vector<history::Sample> samples) {
  const Millis from = now - kDay;
  // Buckets without checks go, since the failure share in paintEvent divides by Checks. A bucket
  // that began before the day but ends within it stays, and the clip in paintEvent cuts off its
  // early part.
  std::erase_if(samples, [&](const history::Sample& s) {
    return s.Checks <= 0 || s.Bucket + kBucket <= from || s.Bucket > now;
  });
  // Compared after filtering, so a change outside the day alone causes no repaint. A new `now`
  // does, because it moves the time axis.
  if (now == now_ && samples == samples_ && !summary_.isEmpty()) return;
  now_ = now;
  samples_ = std::move(samples);

  int64_t checks = 0, failures = 0, skipped = 0, sum = 0;
  highest_ = 0;
  for (const history::Sample& s : samples_) {
    checks += s.Checks;
    failures += s.Failures;
    skipped += s.Skipped;
    sum += s.SumMicros;
    highest_ = std::max(highest_, s.MaxMicros);
  }
  QString text;
  // Each sample kept has at least one check, so this is the empty chart; it also keeps the mean
  // below from dividing by zero.
  if (checks == 0) {
    text = QStringLiteral("No checks in the last 24 hours");
  } else {
    const QString failed = failures == 0   ? QStringLiteral("no failed checks")
                           : failures == 1 ? QStringLiteral("1 failed check")
                                           : QStringLiteral("%1 failed checks").arg(failures);
    // The mean is over checks, not buckets: nine checks totalling 90,000 µs and one of 30,000 µs
    // give 120,000 / 10, "12 ms", where averaging the two bucket means would give 20 ms.
    text = QStringLiteral("Mean check time %1, highest %2, %3")
               .arg(MillisText(sum / checks), MillisText(highest_), failed);
    // Checks a cause above the router failed tell nothing of it.
    if (skipped > 0) text += QStringLiteral(", %1 not checked").arg(skipped);
  }
  showSummary(this, summary_, text);
  update();
}

void CheckTimeChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QFontMetrics fm(font());
  const QColor textColor = pal.color(QPalette::PlaceholderText);
  const QColor lineColor = pal.color(QPalette::Highlight);
  const QColor failColor = ColorOf(Tint::kError, ColorsFor(pal));

  const QRect frame = rect().adjusted(0, 0, -1, -1);
  p.fillRect(rect(), pal.color(QPalette::Base));
  // The border takes the highlight colour while the chart has the keyboard focus, the one visible
  // sign of where Tab has landed.
  p.setPen(hasFocus() ? lineColor : pal.color(QPalette::Mid));
  p.drawRect(frame);

  // A strip of text above and below the plot: the scale and the time axis.
  const int strip = fm.height() + 2;
  const QRect plot = rect().adjusted(2, strip, -2, -strip);
  p.setPen(textColor);
  const QRect bottomText = rect().adjusted(4, rect().height() - strip, -4, 0);
  p.drawText(bottomText, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("24 h ago"));
  p.drawText(bottomText, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("now"));
  // Returns before the scale is drawn, so an empty chart carries no top value.
  if (samples_.empty() || plot.height() < 4 || plot.width() < 4) {
    p.drawText(plot, Qt::AlignCenter, QStringLiteral("No checks yet"));
    return;
  }

  // The top of the plot is the slowest check shown.
  const QRect topText = rect().adjusted(4, 0, -4, -(rect().height() - strip));
  p.drawText(topText, Qt::AlignLeft | Qt::AlignBottom, MillisText(highest_));
  p.setPen(QPen(pal.color(QPalette::Mid), 1, Qt::DotLine));
  p.drawLine(plot.left(), plot.top(), plot.right(), plot.top());

  const Millis from = now_ - kDay;
  // At least 1, so that yOf does not divide by zero when the slowest check is recorded as 0 µs.
  const double highest = static_cast<double>(std::max<int64_t>(highest_, 1));
  // The day's start maps to the plot's left edge and `now_` to its right, so noon of the span is
  // half the width in. Buckets that straddle either end give positions outside the plot.
  auto xOf = [&](Millis t) {
    return plot.left() + static_cast<double>(t - from) * plot.width() / static_cast<double>(kDay);
  };
  // Pixel rows grow downwards, hence the 1.0 minus: highest_ lands on the plot's top, 0 on its
  // bottom.
  auto yOf = [&](int64_t micros) {
    return plot.top() + plot.height() * (1.0 - static_cast<double>(micros) / highest);
  };

  // The clip trims the first and last buckets, which may reach past the day's ends, so they do not
  // paint over the border.
  p.save();
  p.setClipRect(plot);
  p.setRenderHint(QPainter::Antialiasing);

  // The band from fastest to slowest check of each bucket.
  QColor band = lineColor;
  band.setAlpha(70);
  for (const history::Sample& s : samples_) {
    const double x0 = xOf(s.Bucket);
    // At least a pixel wide, and below at least a pixel high, so a bucket whose fastest and
    // slowest checks are equal still leaves a mark.
    const double x1 = std::max(xOf(s.Bucket + kBucket), x0 + 1.0);
    const double top = yOf(s.MaxMicros);
    const double bottom = std::max(yOf(s.MinMicros), top + 1.0);
    p.fillRect(QRectF(x0, top, x1 - x0, bottom - top), band);
  }

  // The mean as steps, broken where a bucket has no checks.
  QPainterPath mean;
  // The start a bucket must have to follow on from the one before; -1 means there is none yet, so
  // the first bucket opens the path.
  Millis next = -1;
  for (const history::Sample& s : samples_) {
    const double y = yOf(s.MeanMicros());
    // With buckets at minutes 0, 5 and 15, the second starts where the first ended and is joined
    // by a vertical step; the third does not, and starts a new piece after the gap.
    if (s.Bucket != next) {
      mean.moveTo(xOf(s.Bucket), y);
    } else {
      mean.lineTo(xOf(s.Bucket), y);
    }
    mean.lineTo(std::max(xOf(s.Bucket + kBucket), xOf(s.Bucket) + 1.0), y);
    next = s.Bucket + kBucket;
  }
  p.setPen(QPen(lineColor, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(mean);

  // Failed checks: a red tick from the bottom, as tall as their share, and
  // never too small to see.
  p.setRenderHint(QPainter::Antialiasing, false);
  // Ticks use at most the bottom quarter of the plot, or 4 pixels if that is more. With a plot 60
  // high the zone is 15: one failure in three checks gives 5 pixels, one in a hundred rounds to 0
  // and is raised to 2.
  const int zone = std::max(4, plot.height() / 4);
  for (const history::Sample& s : samples_) {
    if (s.Failures <= 0) continue;
    const double share =
        std::min(1.0, static_cast<double>(s.Failures) / static_cast<double>(s.Checks));
    const int h = std::max(2, static_cast<int>(std::lround(zone * share)));
    const int x0 = static_cast<int>(std::floor(xOf(s.Bucket)));
    const int x1 = std::max(x0 + 2, static_cast<int>(std::ceil(xOf(s.Bucket + kBucket))));
    // QRect's bottom() is the last row inside the rectangle, so the + 1 makes the tick end exactly
    // on it.
    p.fillRect(QRect(x0, plot.bottom() - h + 1, x1 - x0, h), failColor);
  }
  p.restore();
}

// ---- FigureChart -----------------------------------------------------------

namespace {

struct FigureNames {
  QString name;  // "CPU load"
  QString unit;  // " %"
  QString noun;  // in a sentence: "memory"
};

// A new Figure needs a case here and in figureOf, an entry in kNames, and a place in the list that
// HistoryView's constructor walks.
FigureNames namesOf(FigureChart::Figure f) {
  switch (f) {
    case FigureChart::Figure::kCPU:
      return {QStringLiteral("CPU load"), QStringLiteral(" %"), QStringLiteral("CPU load")};
    case FigureChart::Figure::kMemory:
      return {QStringLiteral("Memory in use"), QStringLiteral(" %"), QStringLiteral("memory")};
    case FigureChart::Figure::kTemperature:
      return {QStringLiteral("Temperature"), QStringLiteral(" °C"), QStringLiteral("temperature")};
  }
  return {};
}

std::optional<double> figureOf(const history::Sample& s, FigureChart::Figure f) {
  switch (f) {
    case FigureChart::Figure::kCPU:
      return s.CPU();
    case FigureChart::Figure::kMemory:
      return s.Memory();
    case FigureChart::Figure::kTemperature:
      return s.Temperature();
  }
  return std::nullopt;
}

// "12 %", "40.5 %", "-3 °C": one decimal at most.
QString figureText(double v, const QString& unit) {
  // Rounds first, then drops a trailing ".0": 40.46 becomes "40.5" and 12.0 becomes "12".
  QString text = QString::number(std::round(v * 10.0) / 10.0, 'f', 1);
  if (text.endsWith(QStringLiteral(".0"))) text.chop(2);
  // A small negative value such as -0.04 rounds to negative zero, which prints as "-0.0" and would
  // otherwise read "-0".
  if (text == QStringLiteral("-0")) text = QStringLiteral("0");
  return text + unit;
}

}  // namespace

FigureChart::FigureChart(Figure figure, QWidget* parent) : QWidget(parent), figure_(figure) {
  // Indexed by the enum's value, so the order must follow Figure.
  static const char* const kNames[] = {"historyCpuChart", "historyMemoryChart",
                                       "historyTemperatureChart"};
  setObjectName(kNames[static_cast<int>(figure)]);
  setAccessibleName(namesOf(figure).name + QStringLiteral(", last 24 hours"));
  setFocusPolicy(Qt::TabFocus);  // as the check times: the summary is read out
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(72);
  SetSamples(0, {});
}

QSize FigureChart::sizeHint() const { return {288, 80}; }
QSize FigureChart::minimumSizeHint() const { return {96, 72}; }

void FigureChart::SetSamples(Millis now, const std::vector<history::Sample>& samples) {
  const Millis from = now - kDay;
  std::vector<std::pair<Millis, double>> points;
  // The mean over the checks, not over the buckets: a bucket of one check
  // weighs no more than it should.
  double sum = 0;
  int64_t checks = 0;
  for (const history::Sample& s : samples) {
    if (s.Bucket + kBucket <= from || s.Bucket > now) continue;
    const std::optional<double> v = figureOf(s, figure_);
    // A bucket without the reading is skipped, not taken as 0, which leaves the gap that
    // paintEvent shows as a break.
    if (!v) continue;
    points.emplace_back(s.Bucket, *v);
    // Temperature gathers no sum, as its summary gives the lowest and highest instead of a mean.
    if (figure_ == Figure::kCPU) {
      sum += s.CPUSum;
      checks += s.CPUChecks;
    } else if (figure_ == Figure::kMemory) {
      sum += s.MemorySum;
      checks += s.MemoryChecks;
    }
  }
  if (now == now_ && points == points_ && !summary_.isEmpty()) return;
  now_ = now;
  points_ = std::move(points);

  const FigureNames names = namesOf(figure_);
  QString text;
  if (points_.empty()) {
    text = QStringLiteral("No %1 readings in the last 24 hours").arg(names.noun);
    low_ = 0;
    high_ = 100;
  } else {
    // Starts from the first reading rather than 0, so a day wholly below zero keeps its true
    // highest.
    double lowest = points_.front().second, highest = lowest;
    for (const auto& [t, v] : points_) {
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    if (figure_ == Figure::kTemperature) {
      text = QStringLiteral("Temperature lowest %1, highest %2")
                 .arg(figureText(lowest, names.unit), figureText(highest, names.unit));
      // Whole tens around the readings and 0 °C, so that a warm board is not
      // drawn as a cliff between 41 and 42 °C.
      low_ = std::min(0.0, std::floor(lowest / 10.0) * 10.0);
      high_ = std::max(low_ + 10.0, std::ceil(highest / 10.0) * 10.0);
      // A highest reading on a whole ten would lie on the top line of the plot, so 50 °C makes the
      // top 60.
      if (high_ == highest) high_ += 10.0;
    } else {
      const double mean = checks > 0 ? sum / static_cast<double>(checks) : 0.0;
      text = QStringLiteral("%1 mean %2, highest %3")
                 .arg(names.name, figureText(mean, names.unit), figureText(highest, names.unit));
      // A router may report past 100 %; it is drawn, not cut off.
      low_ = std::min(0.0, std::floor(lowest / 10.0) * 10.0);
      // 100 is the least the top can be; a reading of 104 raises it to 110.
      high_ = std::max(100.0, std::ceil(highest / 10.0) * 10.0);
    }
  }
  showSummary(this, summary_, text);
  update();
}

void FigureChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QFontMetrics fm(font());
  const QColor textColor = pal.color(QPalette::PlaceholderText);
  const QColor lineColor = pal.color(QPalette::Highlight);
  const FigureNames names = namesOf(figure_);

  p.fillRect(rect(), pal.color(QPalette::Base));
  p.setPen(hasFocus() ? lineColor : pal.color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));

  const int strip = fm.height() + 2;
  const QRect plot = rect().adjusted(2, strip, -2, -strip);
  p.setPen(textColor);
  const QRect bottomText = rect().adjusted(4, rect().height() - strip, -4, 0);
  p.drawText(bottomText, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("24 h ago"));
  p.drawText(bottomText, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("now"));
  if (points_.empty() || plot.height() < 4 || plot.width() < 4) {
    p.drawText(plot, Qt::AlignCenter, QStringLiteral("No readings yet"));
    return;
  }

  // The scale: its top on the left, its bottom on the right when that is
  // not 0.
  const QRect topText = rect().adjusted(4, 0, -4, -(rect().height() - strip));
  p.drawText(topText, Qt::AlignLeft | Qt::AlignBottom, figureText(high_, names.unit));
  // low_ is 0 or less in SetSamples, so the label appears just when the scale goes below zero.
  if (low_ != 0.0) {
    p.drawText(topText, Qt::AlignRight | Qt::AlignBottom,
               QStringLiteral("from %1").arg(figureText(low_, names.unit)));
  }
  p.setPen(QPen(pal.color(QPalette::Mid), 1, Qt::DotLine));
  p.drawLine(plot.left(), plot.top(), plot.right(), plot.top());

  const Millis from = now_ - kDay;
  // SetSamples leaves at least 10 between the ends; the floor of 1 keeps the division in yOf sound
  // whatever the two hold.
  const double span = std::max(high_ - low_, 1.0);
  auto xOf = [&](Millis t) {
    return plot.left() + static_cast<double>(t - from) * plot.width() / static_cast<double>(kDay);
  };
  // On a scale of -10 to 60, a reading of 25 is 35 / 70 of the way up and lands in the middle of
  // the plot.
  auto yOf = [&](double v) { return plot.top() + plot.height() * (1.0 - (v - low_) / span); };
  if (low_ < 0.0) {
    // 0 °C, for readings on both sides of it.
    const int zero = static_cast<int>(std::lround(yOf(0.0)));
    p.drawLine(plot.left(), zero, plot.right(), zero);
  }

  p.save();
  p.setClipRect(plot);
  p.setRenderHint(QPainter::Antialiasing);
  // Steps, broken where a bucket has no reading.
  QPainterPath line;
  QPainterPath area;  // a faint fill below the steps, to read the level at a glance
  Millis next = -1;
  double runStart = 0;
  // As low_ is never above 0, this is the height of zero on the scale. Readings below zero are
  // thus filled between their step and the zero line, not down to the plot's bottom.
  const double bottom = yOf(std::max(low_, 0.0));
  // Ends one unbroken run: down to the baseline at `x`, back along it to where the run began, and
  // closed. It uses runStart, so it must be called before the next run overwrites that.
  auto closeArea = [&](double x) {
    area.lineTo(x, bottom);
    area.lineTo(runStart, bottom);
    area.closeSubpath();
  };
  double lastX = 0;
  // Builds the outline and the fill side by side: the same steps go into both paths, but only the
  // fill is closed, so no stroke runs down at the gaps.
  for (const auto& [t, v] : points_) {
    const double x0 = xOf(t);
    const double x1 = std::max(xOf(t + kBucket), x0 + 1.0);
    const double y = yOf(v);
    if (t != next) {
      if (next != -1) closeArea(lastX);
      line.moveTo(x0, y);
      area.moveTo(x0, y);
      runStart = x0;
    } else {
      line.lineTo(x0, y);
      area.lineTo(x0, y);
    }
    line.lineTo(x1, y);
    area.lineTo(x1, y);
    lastX = x1;
    next = t + kBucket;
  }
  // The loop closes a run only when the next one starts, so the last is still open here. There is
  // one, since an empty points_ has returned above.
  closeArea(lastX);
  QColor fill = lineColor;
  fill.setAlpha(50);
  // The fill goes first so that the line is drawn on top of it.
  p.fillPath(area, fill);
  p.setPen(QPen(lineColor, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(line);
  p.restore();
}

// ---- HistoryView ------------------------------------------------------------

HistoryView::HistoryView(QWidget* parent) : QWidget(parent) {
  setObjectName("historyView");
  setAccessibleName(QStringLiteral("Router history"));

  content_ = new QWidget(this);
  auto* form = new QFormLayout;
  form->setContentsMargins(0, 0, 0, 0);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  form->setLabelAlignment(Qt::AlignLeading | Qt::AlignTop);
  // Both arrays are indexed by RowIndex and must keep its order.
  const char* const names[kRowCount] = {"historySince", "historyLastOnline",
                                        "historyAvailability", "historyRecent"};
  const char* const captions[kRowCount] = {"Online since", "Last online", "Availability",
                                           "Recent changes"};
  for (int i = 0; i < kRowCount; ++i) {
    Row row{captionLabel(content_, QString(captions[i])), valueLabel(content_, names[i])};
    row.caption->setBuddy(row.value);
    row.value->setAccessibleName(row.caption->text());
    // The recent changes are made here like the other rows but left out of the form, to be added
    // to the outer column further down. The test relies on kRecent being the last row.
    if (i < kRecent) form->addRow(row.caption, row.value);
    rows_.push_back(row);
  }

  chart_ = new CheckTimeChart(content_);
  // The visible caption is the chart's accessible name, so what is read and what is read out stay
  // the same.
  auto* chartCaption = captionLabel(content_, chart_->accessibleName());
  chartCaption->setBuddy(chart_);

  // figureChart() indexes figureCharts_ by the enum's value, so this list must keep the order of
  // Figure.
  for (auto f : {FigureChart::Figure::kCPU, FigureChart::Figure::kMemory,
                 FigureChart::Figure::kTemperature}) {
    auto* chart = new FigureChart(f, content_);
    auto* caption = captionLabel(content_, chart->accessibleName());
    caption->setBuddy(chart);
    figureCharts_.push_back({caption, chart});
  }

  export_ = new QPushButton(QStringLiteral("Export history…"), content_);
  export_->setObjectName("historyExport");
  export_->setToolTip(
      QStringLiteral("Save this router's status changes and health figures as a CSV file"));
  export_->setEnabled(false);
  // The signal names no router; whoever handles it must know which one is shown.
  connect(export_, &QPushButton::clicked, this, &HistoryView::exportRequested);

  // The chart and the list of changes want the whole width of a narrow panel.
  auto* layout = new QVBoxLayout(content_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(form);
  layout->addWidget(chartCaption);
  layout->addWidget(chart_);
  for (const Charted& c : figureCharts_) {
    layout->addWidget(c.caption);
    layout->addWidget(c.chart);
  }
  layout->addWidget(rows_[kRecent].caption);
  layout->addWidget(rows_[kRecent].value);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(export_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // A child of the view, not of content_, so that it can show while content_ is hidden.
  unavailable_ = valueLabel(this, "historyUnavailable");
  unavailable_->hide();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(content_);
  outer->addWidget(unavailable_);
  // Comes last because it touches the rows, the charts, the button and the notice, which must all
  // exist by then.
  Clear();
}

void HistoryView::setRow(int row, const QString& caption, const QString& text) {
  Row& r = rows_[static_cast<size_t>(row)];
  // The caption changes between "Online since" and "Offline since"; the value's accessible name
  // has to follow it.
  if (r.caption->text() != caption) {
    r.caption->setText(caption);
    r.value->setAccessibleName(caption);
  }
  r.value->setText(text);  // QLabel ignores an unchanged text
  r.caption->setVisible(true);
  r.value->setVisible(true);
}

// Hides without clearing: the old texts stay in the labels, so value() has to test for hidden
// rows.
void HistoryView::hideRow(int row) {
  Row& r = rows_[static_cast<size_t>(row)];
  r.caption->setVisible(false);
  r.value->setVisible(false);
}

void HistoryView::ShowHistory(const history::RouterHistory& h) {
  unavailable_->hide();
  content_->setVisible(true);
  confirmed_ = h.Current;
  flapping_ = h.Flapping;
  now_ = h.Now;
  // Reads the three members set just above, so it must follow them. lastStatus_ is left as it was,
  // so SetLastStatus may be called before or after this.
  showSince();
  setRow(kAvailability, QStringLiteral("Availability"), availability(h));
  chart_->SetSamples(h.Now, h.LastDay);
  showFigures(h.Now, h.LastDay);
  setRow(kRecent, QStringLiteral("Recent changes"), recentText(h.Recent));
  // Depends on status changes alone: a router with samples but no change yet cannot be exported
  // from here.
  export_->setEnabled(!h.Recent.empty());
}

void HistoryView::SetLastStatus(const std::string& lastStatus) {
  if (lastStatus == lastStatus_) return;
  lastStatus_ = lastStatus;
  // Rewrites the "since" rows from the history already kept; until one with a confirmed status has
  // been shown they stay hidden.
  showSince();
}

// Chooses among four outcomes: nothing confirmed, a drop awaiting confirmation, a return awaiting
// confirmation, or the confirmed status with its start. An empty or other last status contradicts
// nothing and falls through to the confirmed one.
void HistoryView::showSince() {
  if (!confirmed_) {
    // No status confirmed yet: nothing to say since when.
    hideRow(kSince);
    hideRow(kLastOnline);
    return;
  }
  const history::Known& k = *confirmed_;
  const bool online = k.Status == State::Online;
  // A change the next check has still to confirm.
  if (online && lastStatus_ == "Offline") {
    // The empty caption lets the sentence stand by itself, as there is no confirmed time to put
    // beside it.
    setRow(kSince, QString(), QStringLiteral("Gone offline, confirming…"));
    hideRow(kLastOnline);
    return;
  }
  if (!online && lastStatus_ == "Online") {
    setRow(kSince, QString(), QStringLiteral("Back online, confirming…"));
    hideRow(kLastOnline);
    return;
  }
  // A flapping router raises no up or down alerts: said where its status is.
  setRow(kSince, online ? QStringLiteral("Online since") : QStringLiteral("Offline since"),
         flapping_ ? when(k.Since, now_) + QStringLiteral(" — flapping, alerts held back")
                   : when(k.Since, now_));
  if (online) {
    hideRow(kLastOnline);
  } else {
    // A LastOnline of 0 means no online time is known and must not be printed as a date.
    setRow(kLastOnline, QStringLiteral("Last online"),
           k.LastOnline == 0 ? QStringLiteral("never") : when(k.LastOnline, now_));
  }
}

void HistoryView::ShowUnavailable(const QString& reason) {
  export_->setEnabled(false);
  // The rows and confirmed_ keep their contents under the hidden widget; the next ShowHistory
  // brings it back and fills it anew.
  content_->setVisible(false);
  unavailable_->setText(QStringLiteral("History is not being kept: %1").arg(reason));
  unavailable_->setVisible(true);
}

void HistoryView::Clear() {
  unavailable_->hide();
  content_->setVisible(true);
  // Without this a later SetLastStatus would bring back the former router's "since" rows. now_ and
  // flapping_ can stay, since showSince reads them only with a confirmed status.
  confirmed_.reset();
  // The last check's outcome goes too, so it must be set again for the next router shown.
  lastStatus_.clear();
  for (int i = 0; i < kRowCount; ++i) hideRow(i);
  chart_->SetSamples(0, {});
  showFigures(0, {});
  export_->setEnabled(false);
}

void HistoryView::showFigures(Millis now, const std::vector<history::Sample>& samples) {
  for (const Charted& c : figureCharts_) {
    // Must come before points() is read, as this is what fills it. A hidden chart is still given
    // samples, so it reappears as soon as a reading comes in.
    c.chart->SetSamples(now, samples);
    // A router that reads no such figure (health is empty on CHR) gets no
    // empty chart for it.
    const bool shown = !c.chart->points().empty();
    c.caption->setVisible(shown);
    c.chart->setVisible(shown);
  }
}

QString HistoryView::value(const QString& caption) const {
  // isHidden() tells whether the widget itself was hidden, while isVisible() would also be false
  // whenever the window is not on screen; so rows can be read before the panel is shown.
  if (content_->isHidden()) return {};
  for (const Row& r : rows_) {
    if (!r.value->isHidden() && r.caption->text() == caption) return r.value->text();
  }
  return {};
}

}  // namespace korbo::ui
