#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/token.h"
#include "config/config.h"
#include "config/entry.h"
#include "rows/check_outcome.h"
#include "ui/theme.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace korbo::ui {

class MaintenanceEditor;

/// Checks a router once as entered and gives what it found to `done`, which
/// may be called on any thread; returns the cancel function (once it has
/// returned, `done` is neither running nor called).
using RouterTestFunc = std::function<base::CancelFunc(
    const config::Router&, std::function<void(rows::CheckOutcome)> done)>;

/// The dialog that adds, edits or duplicates one router. It checks the fields
/// as they are typed (config::CheckEntry), can test the connection as
/// entered, and saves nothing itself: Save announces the router and the owner
/// saves it, then calls accept() or ShowSaveProblem(). Closing it in any way
/// cancels a test under way. Event thread only.
class RouterDialog final : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { kAdd, kEdit, kDuplicate };

  /// `initial`: the router to edit or duplicate (kAdd: defaults to show).
  /// `routers`: the list the router joins; `self`: its index there when
  /// editing, so it does not collide with itself. `test` may be empty (the
  /// test button is then hidden).
  RouterDialog(Mode mode, config::Router initial, std::vector<config::Router> routers,
               std::optional<size_t> self, RouterTestFunc test, QWidget* parent = nullptr);
  /// Cancels a test under way before anything else goes.
  ~RouterDialog() override;

  /// NormalizeEntry of what the fields hold (an unreadable port as 0).
  config::Router router() const;
  /// The list changed (a reload): checks the fields against the new one.
  void SetRouters(std::vector<config::Router> routers, std::optional<size_t> self);
  /// Shows why saving failed above the buttons; with `offerReload` a "Reload"
  /// button beside it emits reloadRequested().
  void ShowSaveProblem(const QString& text, bool offerReload);
  /// The problem shown under `field`; empty when none is shown.
  QString problem(config::EntryProblem::Field field) const;
  /// The "Maintenance windows" section; its problems keep Save unavailable.
  MaintenanceEditor* maintenance() const { return maintenance_; }

  void done(int result) override;

 signals:
  /// Save was chosen with a router that may be saved. The dialog stays open.
  void saveRequested(const config::Router& router);
  void reloadRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void validate();
  // The other routers' names, offered as parents; the text typed is kept.
  void fillParents();
  void onEdited();
  void onSave();
  void onTestClicked();
  void startTest();
  void cancelTest();
  void onTestDone(uint64_t id, const rows::CheckOutcome& outcome);
  void showResult(const QString& text, std::optional<Tint> tint);

  Mode mode_;
  std::vector<config::Router> routers_;
  std::optional<size_t> self_;
  RouterTestFunc test_;

  QLineEdit* name_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* password_ = nullptr;
  QToolButton* showPassword_ = nullptr;
  QComboBox* parent_ = nullptr;  // editable: the other routers' names, empty for none
  QLabel* parentProblem_ = nullptr;
  MaintenanceEditor* maintenance_ = nullptr;
  QCheckBox* useTLS_ = nullptr;
  QCheckBox* skipVerify_ = nullptr;
  QLabel* skipWarning_ = nullptr;
  QLabel* nameProblem_ = nullptr;
  QLabel* addressProblem_ = nullptr;
  QLabel* portProblem_ = nullptr;
  QLabel* portHint_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QLabel* testResult_ = nullptr;
  QLabel* saveProblem_ = nullptr;
  QPushButton* reloadButton_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QPushButton* saveButton_ = nullptr;

  bool addressTouched_ = false;  // edited, or Save tried: an empty address may be named
  bool valid_ = false;
  base::CancelFunc cancelTest_;
  uint64_t testId_ = 0;  // the test whose result is awaited; older results are dropped
  bool testing_ = false;
};

/// Pieces the router dialogs share.

/// A checkable "Show password" button that shows `password`'s text while it
/// is down.
QToolButton* NewShowPasswordButton(QLineEdit* password, QWidget* parent);

/// Keeps `skipVerify` enabled only while `useTLS` is checked, and `warning`
/// (the risk of skipping verification) shown only while skipping applies.
void TieTlsBoxes(QCheckBox* useTLS, QCheckBox* skipVerify, QLabel* warning);

/// The one-line warning under "Skip certificate verification".
QLabel* NewSkipVerifyWarning(QWidget* parent);

/// A small caption label that wraps, for problems and hints under a field.
QLabel* NewCaption(const char* objectName, QWidget* parent);

/// Paints `label`'s text in the named colour of `tint` from its palette
/// (none: the palette's own text colour), and remembers the tint for
/// RetintLabels.
void SetLabelTint(QLabel* label, std::optional<Tint> tint);

/// Paints again every label under `root` given a tint, in the colours of the
/// palette now installed (after a theme switch).
void RetintLabels(QWidget* root);

}  // namespace korbo::ui
