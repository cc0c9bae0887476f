#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QMessageBox;

namespace korbo::ui {

/// Receives a fully built error dialog instead of it being run. Tests install
/// one so no modal loop ever blocks them.
using ErrorDialogHook = std::function<void(QMessageBox& box)>;

/// Installs `hook` (an empty function restores the real dialog); returns the
/// previous hook. Event thread.
ErrorDialogHook SetErrorDialogHook(ErrorDialogHook hook);

/// `text` with its first letter raised to upper case.
QString UpperFirst(QString text);

/// The standard modal error dialog over `parent`: title "Error", critical
/// icon, `text` with its first letter upper-cased, one "OK" button. Blocks in
/// its own event loop until closed, unless a hook is installed.
void ShowErrorDialog(QWidget* parent, const QString& text);

/// A modal information message over `parent`: `title`, the information
/// icon, `text` as given and one "OK" button. Blocks like ShowErrorDialog,
/// unless a hook is installed.
void ShowMessageDialog(QWidget* parent, const QString& title, const QString& text);

/// A modal question over `parent` with an accepting and a declining button
/// (the declining one is the default and answers Escape); true when the user
/// accepted. With a hook installed the hook answers by clicking a button.
bool AskDialog(QWidget* parent, const QString& title, const QString& text,
               const QString& accept, const QString& decline);

}  // namespace korbo::ui
