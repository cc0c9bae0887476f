/*
 * Keeps the window's columns, widths, sorting and geometry in a JSON file, writing columns by
 * title and turning them back into model numbers on load. Loading reports no errors: entries that
 * are missing or unusable are dropped or left at their defaults. Saving and moving return an empty
 * string on success and a reason otherwise, and both use makeParent to create the target
 * directory. A file without a "hidden" list gets one worked out from its shown columns.
 */
#include "ui/window_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

#include "ui/router_table_model.h"

namespace korbo::ui {
namespace {

// Columns are stored by their header text, so a reordered enum keeps them.
QString columnName(int column) { return RouterTableModel::ColumnTitle(column); }

// Gives -1 for a title no column has; callers drop such an entry or, for the sort column, keep -1
// as the file's order.
int columnOf(const QString& name) {
  for (int c = 0; c < RouterTableModel::kColumnCount; ++c) {
    if (columnName(c) == name) return c;
  }
  return -1;
}

// Columns a file from before the "hidden" list knew: those not shown in it
// were hidden by the user; the ones added with the list take their defaults.
bool predatesHiddenList(int column) {
  using RT = RouterTableModel;
  return column != RT::kCPU && column != RT::kTemperature && column != RT::kMemory &&
         column != RT::kUpdates;
}

// Keeps the list's order, skips unknown titles and takes only the first of a repeated one. A value
// that is not an array adds nothing.
void readColumns(const QJsonValue& list, std::vector<int>& out) {
  for (const QJsonValue& v : list.toArray()) {
    const int c = columnOf(v.toString());
    if (c >= 0 && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The state directory may not exist yet on the first start.
QString makeParent(const QString& path) {
  const QString dir = QFileInfo(path).absolutePath();
  // A directory that already exists keeps its permissions; only one created here is narrowed to
  // its owner.
  if (QDir(dir).exists()) return {};
  if (!QDir().mkpath(dir)) return QStringLiteral("mkdir %1: cannot create the directory").arg(dir);
  (void)QFile::setPermissions(
      dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return {};
}

}  // namespace

WindowState LoadWindowState(const QString& path) {
  WindowState state;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return state;
  // Reads at most 65536 bytes. Text that does not parse gives an empty object, so the lookups
  // below find nothing.
  const QJsonObject o = QJsonDocument::fromJson(file.read(1 << 16)).object();
  readColumns(o.value("columns"), state.columns);
  if (o.contains("hidden")) {
    readColumns(o.value("hidden"), state.hidden);
    // A column named in both lists counts as shown.
    std::erase_if(state.hidden, [&](int c) {
      return std::find(state.columns.begin(), state.columns.end(), c) != state.columns.end();
    });
  } else if (!state.columns.empty()) {
    // Runs only when the file shows some column; with an empty list, which means the default, it
    // would hide nearly the whole table.
    for (int c = 0; c < RouterTableModel::kColumnCount; ++c) {
      if (predatesHiddenList(c) &&
          std::find(state.columns.begin(), state.columns.end(), c) == state.columns.end()) {
        state.hidden.push_back(c);
      }
    }
  }
  const QJsonObject widths = o.value("widths").toObject();
  for (auto it = widths.begin(); it != widths.end(); ++it) {
    const int c = columnOf(it.key());
    const int w = it.value().toInt();
    // Accepts 1 to 9999; a width that is not a number reads as 0 and is dropped.
    if (c >= 0 && w > 0 && w < 10000) state.widths[c] = w;
  }
  state.sortColumn = columnOf(o.value("sortColumn").toString());
  state.descending = o.value("descending").toBool();
  state.problemsFirst = o.value("problemsFirst").toBool();
  state.geometry = QByteArray::fromBase64(o.value("geometry").toString().toLatin1());
  return state;
}

QString SaveWindowState(const QString& path, const WindowState& state) {
  QJsonObject o;
  QJsonArray columns;
  for (int c : state.columns) columns.append(columnName(c));
  o["columns"] = columns;
  QJsonArray hidden;
  for (int c : state.hidden) hidden.append(columnName(c));
  o["hidden"] = hidden;
  QJsonObject widths;
  for (const auto& [c, w] : state.widths) widths[columnName(c)] = w;
  o["widths"] = widths;
  o["sortColumn"] = state.sortColumn >= 0 ? columnName(state.sortColumn) : QString();
  o["descending"] = state.descending;
  o["problemsFirst"] = state.problemsFirst;
  o["geometry"] = QString::fromLatin1(state.geometry.toBase64());
  // Must come before the QSaveFile, which creates its temporary file in the target's directory.
  if (QString err = makeParent(path); !err.isEmpty()) return err;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // Set on the temporary file, so the state is never readable by others.
  if (!file.setPermissions(kOwnerOnly)) return file.errorString();
  // The result is not checked here because commit() fails after a write error. Any return before a
  // successful commit leaves the old file as it was.
  file.write(QJsonDocument(o).toJson());
  if (!file.commit()) return file.errorString();
  return {};
}

QString MoveWindowState(const QString& from, const QString& to) {
  if (!QFileInfo::exists(from)) return {};
  // The file at `to` wins and the old one is removed unread, so old state cannot replace newer.
  if (QFileInfo::exists(to)) {
    if (!QFile::remove(from)) return QStringLiteral("remove %1: cannot remove the file").arg(from);
    return {};
  }
  if (QString err = makeParent(to); !err.isEmpty()) return err;
  QFile file(from);
  // A rename within one file system; a copy and a removal across two.
  if (!file.rename(to)) return file.errorString();
  // A rename keeps the old permissions, so they are narrowed here; if that fails, the file has
  // already moved.
  if (!QFile::setPermissions(to, kOwnerOnly)) {
    return QStringLiteral("chmod %1: cannot set the permissions").arg(to);
  }
  return {};
}

}  // namespace korbo::ui
