#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

#include "config/config.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimeEdit;
class QToolButton;

namespace korbo::ui {

/// The router dialog's "Maintenance windows" section: a heading that folds
/// the section away (open when the router has windows), then one block per
/// window (the weekdays it starts on, From and To in local time, a Remove
/// button) and an "Add window" button. A window that cannot be saved says
/// why under it (From equal to To, no day chosen); one whose To comes before
/// its From says that it runs past midnight. Event thread.
class MaintenanceEditor final : public QWidget {
  Q_OBJECT
 public:
  explicit MaintenanceEditor(QWidget* parent = nullptr);

  /// Shows `windows` in place of those shown, and opens the section when
  /// there are any.
  void SetWindows(const std::vector<config::MaintenanceWindow>& windows);
  /// The windows as entered, in order, those with a problem included.
  std::vector<config::MaintenanceWindow> Windows() const;
  /// Whether every window may be saved.
  bool Valid() const;
  /// Puts the section's controls between `before` and `after` in the tab
  /// order, now and whenever windows are added or removed.
  void ChainTabOrder(QWidget* before, QWidget* after);

 signals:
  /// A window was added, removed or changed.
  void edited();

 private:
  struct Block {
    QFrame* frame = nullptr;
    std::array<QCheckBox*, 7> days{};
    QTimeEdit* from = nullptr;
    QTimeEdit* to = nullptr;
    QToolButton* remove = nullptr;
    QLabel* problem = nullptr;
    QLabel* hint = nullptr;
  };

  /// Shows or folds away the windows below the heading.
  void setOpen(bool open);
  void addBlock(const config::MaintenanceWindow& window);
  void removeBlock(QFrame* frame);
  static config::MaintenanceWindow windowOf(const Block& b);
  /// Problems, hints, numbering, the heading and the tab order, after a change.
  void update();
  void chain();

  QToolButton* toggle_ = nullptr;
  bool open_ = false;
  QWidget* body_ = nullptr;
  QWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  std::vector<Block> blocks_;
  QPointer<QWidget> before_;
  QPointer<QWidget> after_;
};

}  // namespace korbo::ui
