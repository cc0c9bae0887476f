/*
 * Lets the user add, edit, duplicate, import and delete routers from a table window, with routers_
 * as the working copy of the list last loaded or saved. An action builds a changed copy of
 * routers_ and hands it to saveRouterList, which adopts the copy only when the save callback
 * reports no error. After a failed save the old list therefore still stands, and the returned text
 * is shown to the user. The list, the callbacks and the window are set from outside, and without a
 * window, opening a dialog or deleting does nothing.
 */
#include "ui/router_list_editor.h"

#include <algorithm>

#include "config/entry.h"
#include "ui/error_dialog.h"
#include "ui/import_dialog.h"
#include "ui/router_table_model.h"
#include "ui/router_text.h"

namespace korbo::ui {

RouterListEditor::RouterListEditor(const RouterTableModel* model, base::LogFunc logf,
                                   QObject* parent)
    : QObject(parent), model_(model), logf_(std::move(logf)) {}

// An open dialog is not told of the new list here, but its next save starts from it, since the
// save handlers copy routers_ at that moment.
void RouterListEditor::SetRouters(std::vector<config::Router> routers) {
  routers_ = std::move(routers);
}

// An empty save makes each save fail with a message, and an empty reload makes a reload request do
// nothing.
void RouterListEditor::SetEditing(SaveRoutersFunc save, ReloadRoutersFunc reload,
                                  RouterTestFunc test) {
  save_ = std::move(save);
  reload_ = std::move(reload);
  test_ = std::move(test);
}

void RouterListEditor::SetWindow(QWidget* window) { window_ = window; }

void RouterListEditor::logf(const std::string& line) const {
  if (logf_) logf_(line);
}

// Turns a table row into an index in routers_, or nullopt when the row is out of range or its key
// is gone. If the table still shows A, B, C while routers_ is already B, C, row 2 is past the end
// of routers_, and the search finds C at index 1. Should two routers share a key, the search takes
// the first.
std::optional<size_t> RouterListEditor::routerIndexOf(int sourceRow) const {
  if (sourceRow < 0 || sourceRow >= model_->rowCount()) return std::nullopt;
  const std::string& key = model_->row(sourceRow).Key;
  // The rows follow the file's order; the key finds the router should the
  // two ever be a reload apart.
  const auto i = static_cast<size_t>(sourceRow);
  if (i < routers_.size() && routers_[i].Key() == key) return i;
  for (size_t j = 0; j < routers_.size(); ++j) {
    if (routers_[j].Key() == key) return j;
  }
  return std::nullopt;
}

// Returns nullopt on success, else the text to show the user. offerReload becomes true only when
// the file changed on disk, the one failure that reading it again can cure.
std::optional<QString> RouterListEditor::saveRouterList(const std::vector<config::Router>& next,
                                                        bool* offerReload) {
  *offerReload = false;
  if (!save_) return QStringLiteral("Routers cannot be saved from this window.");
  // The callback gets the list the change was based on as well as the new one, so routers_ must
  // not be replaced before it returns.
  base::Error err = save_(routers_, next);
  if (!err) {
    routers_ = next;
    return std::nullopt;
  }
  logf(fmt::format("ui: routers not saved: {}", err));
  const auto* why = err.As<config::RoutersNotSaved>();
  // An error of another type yields a null pointer here and ends in the general message at the
  // bottom.
  const auto kind = why != nullptr ? why->kind : config::RoutersNotSaved::kOther;
  if (kind == config::RoutersNotSaved::kChangedOnDisk) {
    *offerReload = true;
    return QStringLiteral(
               "%1 was changed on disk since Korbo loaded it. Reload it, then save "
               "again: what you entered here is kept.")
        .arg(config::kRoutersFile);
  }
  if (kind == config::RoutersNotSaved::kDoesNotLoad) {
    // Both values go into a single arg() call, so a "%1" inside the error text is not taken for a
    // placeholder.
    return QStringLiteral(
               "%1 on disk does not load, so Korbo will not overwrite it. Mend it in "
               "an editor first.\n%2")
        .arg(config::kRoutersFile, FromRouterBytes(err.Text()));
  }
  return UpperFirst(FromRouterBytes(err.Text()));
}

// True means a dialog was already open and is now in front, so the caller must not create another.
// Nothing here clears dialog_, so it has to read as null once a closed dialog has deleted itself.
bool RouterListEditor::raiseDialog() {
  // One router dialog at a time: each edits the list as it was when opened.
  if (!dialog_) return false;
  dialog_->raise();
  dialog_->activateWindow();
  return true;
}

void RouterListEditor::OpenRouterDialog(RouterDialog::Mode mode, int sourceRow) {
  if (!window_) return;
  if (raiseDialog()) return;
  const std::optional<size_t> at = routerIndexOf(sourceRow);
  // Editing and duplicating need an existing router. Adding works without one, for example with
  // row -1, and then appends.
  if (mode != RouterDialog::Mode::kAdd && !at) return;
  config::Router initial;
  std::optional<size_t> self;
  if (mode != RouterDialog::Mode::kAdd) initial = routers_[*at];
  // Only an edit has an entry of its own in the list; a duplicate starts from the same values but
  // counts as a new router.
  if (mode == RouterDialog::Mode::kEdit) self = at;
  const std::string originalKey = at ? routers_[*at].Key() : std::string();

  // Without a way to test (test_ empty) the dialog offers no test.
  auto* dialog = new ui::RouterDialog(mode, initial, routers_, self, test_, window_.data());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  // Where the router goes: in place when edited, after the selected one
  // when added or duplicated, else last. The original is found again by its
  // key after a reload.
  auto placeOf = [this, originalKey, at]() -> std::optional<size_t> {
    if (originalKey.empty()) return std::nullopt;
    if (at && *at < routers_.size() && routers_[*at].Key() == originalKey) return at;
    for (size_t j = 0; j < routers_.size(); ++j) {
      if (routers_[j].Key() == originalKey) return j;
    }
    return std::nullopt;
  };
  connect(dialog, &ui::RouterDialog::saveRequested, this,
          [this, dialog, mode, placeOf](const config::Router& r) {
            // Starts from routers_ as it is now, not as it was when the dialog opened, so a save
            // after a reload keeps what the reload brought in.
            std::vector<config::Router> next = routers_;
            const std::optional<size_t> place = placeOf();
            if (mode == RouterDialog::Mode::kEdit) {
              if (!place) {
                dialog->ShowSaveProblem(
                    QStringLiteral("This router is no longer in %1.").arg(config::kRoutersFile),
                    false);
                return;
              }
              next[*place] = r;
            } else if (place) {
              // With the selected router at index 2, the new one lands at index 3.
              next.insert(next.begin() + static_cast<std::ptrdiff_t>(*place) + 1, r);
            } else {
              next.push_back(r);
            }
            bool offerReload = false;
            if (auto problem = saveRouterList(next, &offerReload)) {
              dialog->ShowSaveProblem(*problem, offerReload);
              return;
            }
            logf(fmt::format("ui: router {} saved", r.LogName()));
            dialog->accept();
          });
  connect(dialog, &ui::RouterDialog::reloadRequested, this, [this, dialog, mode, placeOf] {
    if (!reload_) return;
    auto list = reload_();
    if (list.err) {
      dialog->ShowSaveProblem(UpperFirst(FromRouterBytes(list.err.Text())), false);
      return;
    }
    // The list is replaced before placeOf runs, because placeOf searches routers_. If the edited
    // router has gone from the file, the dialog gets nullopt and a later save is refused.
    routers_ = std::move(list.value);
    const std::optional<size_t> place = placeOf();
    dialog->SetRouters(routers_, mode == RouterDialog::Mode::kEdit ? place : std::nullopt);
  });
  dialog->show();
}

void RouterListEditor::OpenImportDialog() {
  if (!window_) return;
  if (raiseDialog()) return;
  auto* dialog = new ImportDialog(routers_, window_.data());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  connect(dialog, &ImportDialog::addRequested, this,
          [this, dialog](const std::vector<config::Router>& added) {
            std::vector<config::Router> next = routers_;
            next.insert(next.end(), added.begin(), added.end());
            bool offerReload = false;
            if (auto problem = saveRouterList(next, &offerReload)) {
              // The preview is checked against the list as it is now.
              if (offerReload && reload_) {
                // Unlike the router dialog, which waits for a reload request, the import reloads
                // by itself and asks the user to add again. If the reload fails, routers_ and the
                // first message stay as they are.
                auto list = reload_();
                if (!list.err) {
                  routers_ = std::move(list.value);
                  dialog->SetRouters(routers_);
                  problem = QStringLiteral(
                                "%1 was changed on disk since Korbo loaded it; it "
                                "has been read again. Check the list and add again.")
                                .arg(config::kRoutersFile);
                }
              }
              dialog->ShowSaveProblem(*problem);
              return;
            }
            // Fetched before accept(), because the dialog deletes itself once closed.
            const std::vector<config::ImportLine> leftOut = dialog->LeftOut();
            if (leftOut.empty()) {
              logf(fmt::format("ui: {} routers added", added.size()));
            } else {
              logf(fmt::format("ui: {} routers added, {} left out", added.size(),
                               leftOut.size() == 1 ? std::string("1 line")
                                                   : fmt::format("{} lines", leftOut.size())));
            }
            dialog->accept();
            // What was left out, and why, once the rest is safely saved.
            if (!leftOut.empty() && window_) {
              ShowMessageDialog(window_.data(), QStringLiteral("Routers added"),
                                ImportResultText(added.size(), leftOut));
            }
          });
  dialog->show();
}

void RouterListEditor::DeleteRouters(const QList<int>& sourceRows) {
  if (!window_) return;
  std::vector<size_t> doomed;
  for (int row : sourceRows) {
    if (auto i = routerIndexOf(row)) doomed.push_back(*i);
  }
  // unique() drops only neighbouring repeats and binary_search() below needs order, so the sort
  // comes first. Indexes 4, 1, 4 become 1, 4.
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  if (doomed.empty()) return;
  QStringList names;
  for (size_t i : doomed)
    names << QStringLiteral("“%1”").arg(FromRouterBytes(routers_[i].DisplayName()));
  constexpr int kNamed = 10;
  QString list = names.mid(0, kNamed).join(QStringLiteral(", "));
  // With 12 routers chosen, the question names ten and ends in "and 2 more".
  if (names.size() > kNamed) list += QStringLiteral(" and %1 more").arg(names.size() - kNamed);
  const QString question =
      doomed.size() == 1
          ? QStringLiteral("Delete the router %1 from %2?").arg(list, config::kRoutersFile)
          : QStringLiteral("Delete %1 routers from %2: %3?")
                .arg(QString::number(doomed.size()), config::kRoutersFile, list);
  if (!AskDialog(window_.data(), QStringLiteral("Delete routers"), question,
                 QStringLiteral("Delete"), QStringLiteral("Cancel"))) {
    return;
  }
  std::vector<config::Router> next;
  next.reserve(routers_.size());
  // Copies the routers that stay, in their old order: of five routers with 1 and 4 doomed, 0, 2
  // and 3 remain.
  for (size_t i = 0; i < routers_.size(); ++i) {
    if (!std::binary_search(doomed.begin(), doomed.end(), i)) next.push_back(routers_[i]);
  }
  bool offerReload = false;
  if (auto problem = saveRouterList(next, &offerReload)) {
    // No reload is started here, so the general text, which tells the user to reload and speaks of
    // entered values, is replaced.
    if (offerReload) {
      *problem = QStringLiteral(
                     "%1 was changed on disk since Korbo loaded it, so nothing was "
                     "deleted. Korbo reads the file again within seconds; try again "
                     "then.")
                     .arg(config::kRoutersFile);
    }
    ShowErrorDialog(window_.data(), *problem);
    return;
  }
  logf(fmt::format("ui: {} router(s) deleted", doomed.size()));
}

}  // namespace korbo::ui
