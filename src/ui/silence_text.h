#pragma once

// The window's words for routers whose alerts are muted or held for
// maintenance, and the durations the row menu mutes for.

#include <QDateTime>
#include <QString>

#include "rows/row.h"

namespace korbo::ui {

/// How long "Mute alerts for…" mutes.
enum class MuteFor { kOneHour, kEightHours, kUntilTomorrow, kUntilUnmuted };

/// The menu's words: "1 hour", "8 hours", "Until tomorrow 08:00",
/// "Until unmuted".
QString MuteForText(MuteFor duration);

/// When `silence` ends, in local time as seen at `now`: "18:30" on the same
/// day, "tomorrow 08:00" on the next, "2026-12-24 08:00" later; "you unmute
/// them" when it has no end.
QString SilenceEndText(const rows::Silence& silence, const QDateTime& now);

/// The muted mark's words: "Alerts muted until 18:30", "Alerts muted until
/// you unmute them", "Alerts held for maintenance until tomorrow 03:00";
/// empty when the router is not silenced.
QString SilenceText(const rows::Silence& silence, const QDateTime& now);

}  // namespace korbo::ui
