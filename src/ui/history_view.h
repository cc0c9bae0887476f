#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"

class QLabel;
class QPushButton;

namespace korbo::ui {

/// "3 h 12 min ago", "less than a minute ago", "2 d 4 h ago": how long ago
/// something happened, to the minute; a negative span (clock skew) is now.
QString AgoText(history::Millis elapsed);

/// A share in 0..1 as a percentage with one decimal ("99.5 %"). Only an
/// exact 1 reads "100 %" and only an exact 0 reads "0 %": a router with one
/// failure in thousands is not shown as perfect.
QString PercentText(double share);

/// A check time in microseconds as milliseconds: "0.4 ms", "12 ms".
QString MillisText(int64_t micros);

/// How long checks took over the 24 hours ending at `now`, one point per
/// five-minute sample: the mean as a line over a band from fastest to
/// slowest, failed checks as red ticks at the bottom, nothing where there
/// are no samples. Drawn in the palette's colours. Event thread.
class CheckTimeChart final : public QWidget {
  Q_OBJECT
 public:
  explicit CheckTimeChart(QWidget* parent = nullptr);

  /// Shows `samples` (oldest first); samples outside the day are left out.
  /// Repaints only when something changed.
  void SetSamples(history::Millis now, std::vector<history::Sample> samples);

  /// "Mean check time 12 ms, highest 85 ms, 3 failed checks", or
  /// "No checks in the last 24 hours"; also the tooltip and the accessible
  /// description.
  QString summary() const { return summary_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  history::Millis now_ = 0;
  std::vector<history::Sample> samples_;
  int64_t highest_ = 0;  // micros, the y scale
  QString summary_;
};

/// One health figure over the 24 hours ending at `now`: a step per
/// five-minute sample, broken where the figure is unknown. CPU load and
/// memory in use on a 0-100 % scale, the hottest temperature on a scale that
/// takes in its readings and 0 °C. Drawn in the palette's colours, as the
/// check times are. Event thread.
class FigureChart final : public QWidget {
  Q_OBJECT
 public:
  enum class Figure { kCPU, kMemory, kTemperature };

  explicit FigureChart(Figure figure, QWidget* parent = nullptr);

  /// Shows the figure of `samples` (oldest first); samples outside the day
  /// and those without the figure are left out. Repaints only when
  /// something changed.
  void SetSamples(history::Millis now, const std::vector<history::Sample>& samples);

  Figure figure() const { return figure_; }
  /// What is drawn, oldest first: a bucket's start and its figure.
  const std::vector<std::pair<history::Millis, double>>& points() const { return points_; }
  /// "CPU load mean 12 %, highest 85 %", "Memory in use mean 40.5 %, highest
  /// 42 %", "Temperature lowest -3 °C, highest 58 °C", or "No CPU load
  /// readings in the last 24 hours"; also the tooltip and the accessible
  /// description.
  QString summary() const { return summary_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Figure figure_;
  history::Millis now_ = 0;
  std::vector<std::pair<history::Millis, double>> points_;
  double low_ = 0, high_ = 100;  // the scale
  QString summary_;
};

/// One router's history for the details panel: since when it is up or down,
/// when it was last online, its availability, a chart of check times, charts
/// of CPU load, memory and temperature (each shown only when the day has a
/// reading of it) and the latest status changes, with a button to export
/// them. Event thread.
class HistoryView final : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryView(QWidget* parent = nullptr);

  /// Shows `h`, times relative to h.Now; the widget's own visibility is left
  /// to the panel. Cheap to call after every round: only what changed is
  /// redrawn.
  void ShowHistory(const history::RouterHistory& h);
  /// The outcome of the router's last check ("Online", "Offline", or empty
  /// when unknown), which may be ahead of the confirmed status: the line
  /// "since when" then says that the change is being confirmed rather than
  /// contradict the status shown above it.
  void SetLastStatus(const std::string& lastStatus);
  /// Shows "History is not being kept: <reason>" instead of the history.
  void ShowUnavailable(const QString& reason);
  /// Forgets what was shown.
  void Clear();

  /// The text of a row by its caption ("Online since", "Offline since",
  /// "Last online", "Availability", "Recent changes"); null when that row is
  /// not shown.
  QString value(const QString& caption) const;

  CheckTimeChart* chart() const { return chart_; }
  FigureChart* figureChart(FigureChart::Figure f) const {
    return figureCharts_[static_cast<size_t>(f)].chart;
  }

 signals:
  /// The user asked to save the shown router's status changes.
  void exportRequested();

 private:
  void setRow(int row, const QString& caption, const QString& text);
  void hideRow(int row);
  // The "since when" lines, from the confirmed status and the last check.
  void showSince();
  // The health charts, each only with a reading in the day.
  void showFigures(history::Millis now, const std::vector<history::Sample>& samples);

  // Not a stacked widget: that would keep the height of the larger page.
  QWidget* content_;
  QLabel* unavailable_;
  struct Row {
    QLabel* caption;
    QLabel* value;
  };
  std::vector<Row> rows_;
  CheckTimeChart* chart_;
  struct Charted {
    QLabel* caption;
    FigureChart* chart;
  };
  std::vector<Charted> figureCharts_;  // by FigureChart::Figure
  QPushButton* export_;
  std::optional<history::Known> confirmed_;  // of the history shown
  bool flapping_ = false;                    // likewise
  int64_t now_ = 0;
  std::string lastStatus_;
};

}  // namespace korbo::ui
