#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <vector>

#include "ui/error_dialog.h"

namespace korbo::ui {

/// One recorded error dialog.
struct ShownDialog {
  QWidget* parent;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon;
};

/// Records error dialogs instead of running them, for the life of the object.
class DialogRecorder {
 public:
  DialogRecorder() {
    previous_ = SetErrorDialogHook([this](QMessageBox& box) {
      shown.push_back({box.parentWidget(), box.windowTitle(), box.text(), box.standardButtons(),
                       box.icon()});
      if (QAbstractButton* b = box.button(answer)) b->click();
    });
  }
  ~DialogRecorder() { SetErrorDialogHook(previous_); }
  DialogRecorder(const DialogRecorder&) = delete;
  DialogRecorder& operator=(const DialogRecorder&) = delete;

  std::vector<ShownDialog> shown;
  /// The button a question is answered with (none: left unanswered).
  QMessageBox::StandardButton answer = QMessageBox::NoButton;

 private:
  ErrorDialogHook previous_;
};

}  // namespace korbo::ui
