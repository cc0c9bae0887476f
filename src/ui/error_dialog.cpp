#include "ui/error_dialog.h"

#include <QMessageBox>

namespace korbo::ui {

namespace {
ErrorDialogHook& hook() {
  static ErrorDialogHook h;
  return h;
}
}  // namespace

ErrorDialogHook SetErrorDialogHook(ErrorDialogHook h) {
  ErrorDialogHook previous = std::move(hook());
  hook() = std::move(h);
  return previous;
}

QString UpperFirst(QString text) {
  if (!text.isEmpty()) {
    // A leading surrogate pair (a letter outside the BMP) is upper-cased whole.
    if (text.at(0).isHighSurrogate() && text.size() > 1) {
      QString first = text.left(2).toUpper();
      return first + text.mid(2);
    }
    text[0] = text.at(0).toUpper();
  }
  return text;
}

void ShowErrorDialog(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), UpperFirst(text),
                  QMessageBox::Ok, parent);
  box.setObjectName("errorDialog");
  box.setWindowModality(Qt::WindowModal);
  if (hook()) {
    hook()(box);
    return;
  }
  box.exec();
}

}  // namespace korbo::ui
