#pragma once

// Internal to history: how SQLite's record of a system error reads on each
// system, one definition per system (sqlite_posix.cpp,
// sqlite_windows.cpp).

namespace korbo::history::sql {

/// The errno value that `code`, the system error SQLite recorded for a
/// failed file operation, stands for; 0 when it stands for none known.
int errnoOfSystemError(int code);

}  // namespace korbo::history::sql
