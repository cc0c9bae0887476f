/*
 * Turns raw router bytes and measured figures into display text, and tests readings against the
 * alert limits. Sensor text goes through the same byte decoder as other router text before a unit
 * is added. The comparisons and the marks are separate functions that take the same alert
 * settings, so a mark quotes the very limit its comparison used.
 */
#include "ui/router_text.h"

#include <array>
#include <cmath>

#include "base/text.h"

namespace korbo::ui {

QString FromRouterBytes(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  // The choice is made for the whole string: one invalid sequence makes every byte a Latin-1
  // character of its own.
  if (base::IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
  return QString::fromLatin1(bytes.data(), size);
}

std::string ToUtf8(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QString FigureText(double value) {
  QString s = QString::number(value, 'f', 1);
  if (s.endsWith(QLatin1String(".0"))) s.chop(2);
  // Rounding can leave a bare sign: -0.04 becomes "-0.0", loses its ".0" and would read "-0".
  if (s == QLatin1String("-0")) s = QStringLiteral("0");
  return s;
}

QString SizeText(uint64_t bytes) {
  static constexpr std::array<const char*, 6> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The second condition stops at the last unit, so the index stays inside the table; 1536 is
  // divided once and gives "1.5 KiB".
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 1), QLatin1String(kUnits[unit]));
}

QString SensorText(const mikrotik::Sensor& sensor) {
  QString text = FromRouterBytes(sensor.Name) + QLatin1Char(' ') + FromRouterBytes(sensor.Value);
  const std::string_view unit = mikrotik::UnitOf(sensor.Kind);
  // A state such as "fail" carries no number and so gets no unit.
  if (!unit.empty() && sensor.Number) {
    text += QLatin1Char(' ') + QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size()));
  }
  return text;
}

bool CPUOverThreshold(const mikrotik::Health& h, const config::Alerts& alerts) {
  // A load that was not reported is never over the threshold; the limit itself counts as over.
  return h.CPULoad && *h.CPULoad >= alerts.CPUPercent;
}

bool TemperatureOverThreshold(double celsius, const config::Alerts& alerts) {
  return celsius >= static_cast<double>(alerts.TemperatureCelsius);
}

QString CPUThresholdMark(const config::Alerts& alerts) {
  return QStringLiteral(" — at or over the alert threshold of %1 %").arg(alerts.CPUPercent);
}

QString TemperatureThresholdMark(const config::Alerts& alerts) {
  return QStringLiteral(" — at or over the alert threshold of %1 °C")
      .arg(alerts.TemperatureCelsius);
}

QString FailedSupplyMark() { return QStringLiteral(" — failed"); }

}  // namespace korbo::ui
