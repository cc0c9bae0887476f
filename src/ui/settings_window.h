#pragma once

#include <QWidget>

namespace korbo::ui {

/// The settings window's top-level widget: announces its own closing (by the
/// Close button, Escape or the window manager) so App can forget exactly this
/// window. It deletes itself once closed.
class SettingsWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsWindow(QWidget* parent = nullptr);

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace korbo::ui
