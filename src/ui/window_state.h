#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

namespace korbo::ui {

/// What the main window keeps between runs: not settings, so not in
/// settings.json, but state, in a small file of its own in the state
/// directory (beside the history).
struct WindowState {
  std::vector<int> columns;        // shown columns, by model column; empty: the default
  /// Hidden columns. A column in neither list (one newer than the file)
  /// takes its default.
  std::vector<int> hidden;
  std::map<int, int> widths;       // model column -> width
  int sortColumn = -1;             // -1: the file's order
  bool descending = false;
  bool problemsFirst = false;
  QByteArray geometry;             // QWidget::saveGeometry

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

/// The state file's name, in the state directory (and, before, in the
/// configuration directory).
inline constexpr char kWindowStateFile[] = "window-state.json";

/// Reads `path`; a missing or unreadable file gives the default state.
WindowState LoadWindowState(const QString& path);
/// Writes `path` whole or not at all, owner-only (0600), making its
/// directory (0700) when missing; returns the reason on failure.
QString SaveWindowState(const QString& path, const WindowState& state);
/// Moves the state file an earlier version kept at `from` to `to`, once:
/// renamed there when `to` does not exist yet, else removed. Nothing to do
/// when `from` does not exist. Returns the reason on failure ("" otherwise).
QString MoveWindowState(const QString& from, const QString& to);

}  // namespace korbo::ui
