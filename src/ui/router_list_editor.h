#pragma once

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/result.h"
#include "config/config.h"
#include "ui/router_dialog.h"

class QWidget;

namespace korbo::ui {

class RouterTableModel;

/// Writes the router list `next` over `base`, the list the edit began from,
/// and puts it in force (config::ReplaceRouters' errors).
using SaveRoutersFunc = std::function<base::Error(const std::vector<config::Router>& base,
                                                  const std::vector<config::Router>& next)>;
/// Reads the configuration again and puts it in force; gives its routers.
using ReloadRoutersFunc = std::function<base::Result<std::vector<config::Router>>()>;

/// Edits the router list from the main window: the add, edit and duplicate
/// dialog, "Add several", deleting, and saving the list over the one it was
/// made from. A save refused because routers.json was edited by hand is said
/// in the open dialog with a Reload (or, when deleting, in an error dialog);
/// the list is then read again and the edit checked against it. One dialog
/// is open at a time. Event thread only.
class RouterListEditor final : public QObject {
  Q_OBJECT
 public:
  /// `model` gives the rows the window shows (source rows map to routers by
  /// key) and must outlive this object; `logf` takes one line per save.
  RouterListEditor(const RouterTableModel* model, base::LogFunc logf, QObject* parent = nullptr);

  /// The list as last loaded or saved: what the next edit starts from.
  void SetRouters(std::vector<config::Router> routers);
  /// How the list is saved, read again after a conflict, and how a router is
  /// tested as entered (unset save: every save fails with "Routers cannot be
  /// saved from this window."; unset test: the dialog offers no test).
  void SetEditing(SaveRoutersFunc save, ReloadRoutersFunc reload, RouterTestFunc test);
  /// The window the dialogs belong to (null: none is opened).
  void SetWindow(QWidget* window);

  /// Opens the router dialog for the router at `sourceRow` of the model
  /// (kAdd: the new one goes after it; an unknown row adds at the end and
  /// makes kEdit and kDuplicate do nothing). An open dialog is raised instead.
  void OpenRouterDialog(RouterDialog::Mode mode, int sourceRow);
  /// Opens the "Add several" dialog, or raises the one open.
  void OpenImportDialog();
  /// Asks, then deletes the routers at `sourceRows` and saves the list; a
  /// failure is said in an error dialog and nothing is deleted.
  void DeleteRouters(const QList<int>& sourceRows);

  /// The router dialog or the "Add several" dialog while one is open.
  QDialog* Dialog() const { return dialog_.data(); }

 private:
  std::optional<size_t> routerIndexOf(int sourceRow) const;
  /// Brings an open router or import dialog to the front; false when none is open.
  bool raiseDialog();
  /// Saves `next` over routers_; a sentence for the user on failure.
  std::optional<QString> saveRouterList(const std::vector<config::Router>& next, bool* offerReload);
  void logf(const std::string& line) const;

  const RouterTableModel* model_;
  base::LogFunc logf_;
  QPointer<QWidget> window_;
  std::vector<config::Router> routers_;  // as last loaded or saved
  SaveRoutersFunc save_;
  ReloadRoutersFunc reload_;
  RouterTestFunc test_;
  QPointer<QDialog> dialog_;
};

}  // namespace korbo::ui
