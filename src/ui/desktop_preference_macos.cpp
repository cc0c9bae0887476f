// macOS: Qt's own palette already follows the system appearance, so no
// preference is read here.
#include <QtGlobal>

#if defined(Q_OS_MACOS)

#include "ui/desktop_preference.h"

namespace korbo::ui {

void DesktopPreference::start() {}

}  // namespace korbo::ui

#endif
