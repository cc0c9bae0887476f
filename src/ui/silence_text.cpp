/*
 * Turns a silence, and the durations of a mute, into the words the window shows. SilenceText picks
 * the opening by the reason and leaves the end to SilenceEndText, which measures days from the
 * `now` it is given rather than reading the clock.
 */
#include "ui/silence_text.h"

#include <chrono>

namespace korbo::ui {

QString MuteForText(MuteFor duration) {
  switch (duration) {
    case MuteFor::kOneHour:
      return QStringLiteral("1 hour");
    case MuteFor::kEightHours:
      return QStringLiteral("8 hours");
    case MuteFor::kUntilTomorrow:
      return QStringLiteral("Until tomorrow 08:00");
    case MuteFor::kUntilUnmuted:
      return QStringLiteral("Until unmuted");
  }
  return {};
}

QString SilenceEndText(const rows::Silence& silence, const QDateTime& now) {
  if (!silence.Until) return QStringLiteral("you unmute them");
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(silence.Until->time_since_epoch());
  const QDateTime end = QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime();
  const QDate today = now.toLocalTime().date();
  const QString time = end.toString(QStringLiteral("HH:mm"));
  if (end.date() == today) return time;
  // Calendar days count, not hours: at 23:50 an end 20 minutes away reads "tomorrow 00:10". An end
  // on a day already past falls through to the full date.
  if (end.date() == today.addDays(1)) return QStringLiteral("tomorrow ") + time;
  return end.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString SilenceText(const rows::Silence& silence, const QDateTime& now) {
  switch (silence.Why) {
    case rows::Silence::kNone:
      return {};
    case rows::Silence::kMuted:
      return QStringLiteral("Alerts muted until ") + SilenceEndText(silence, now);
    case rows::Silence::kMaintenance:
      return QStringLiteral("Alerts held for maintenance until ") + SilenceEndText(silence, now);
  }
  return {};
}

}  // namespace korbo::ui
