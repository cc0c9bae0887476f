#include "ui/notifier.h"

namespace korbo::ui {

// No desktop notification service to call here: the tray icon shows it.
void Notifier::show(const QString& title, const QString& text) { showFromTray(title, text); }

}  // namespace korbo::ui
