// macOS: Qt's own palette already follows the system appearance, so no
// preference is read here.
#include "ui/desktop_preference.h"

namespace korbo::ui {

void DesktopPreference::start() {}

}  // namespace korbo::ui
