/*
 * Builds message boxes and either runs them or hands them to one shared hook. Each function sets
 * its box up fully before looking at the hook, so a hook sees what a user would. The box lives on
 * the function's stack, so a hook must not keep the reference.
 */
#include "ui/error_dialog.h"

#include <QMessageBox>
#include <QPushButton>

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
      // Both halves go through toUpper() together, since one half alone has no upper case; mid(2)
      // then skips the pair.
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

void ShowMessageDialog(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setObjectName("messageDialog");
  box.setWindowModality(Qt::WindowModal);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (hook()) {
    hook()(box);
    return;
  }
  box.exec();
}

bool AskDialog(QWidget* parent, const QString& title, const QString& text,
               const QString& accept, const QString& decline) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setObjectName("askDialog");
  box.setWindowModality(Qt::WindowModal);
  box.button(QMessageBox::Yes)->setText(accept);
  box.button(QMessageBox::No)->setText(decline);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  if (hook()) {
    hook()(box);
  } else {
    box.exec();
  }
  // Compares buttons, not labels, so the custom texts don't matter. If a hook returns without
  // clicking, clickedButton() is null and the answer is false.
  return box.clickedButton() == box.button(QMessageBox::Yes);
}

}  // namespace korbo::ui
