// Windows: the personalisation setting AppsUseLightTheme (0 = dark), read at
// start.
#include <QSettings>

#include "ui/desktop_preference.h"

namespace korbo::ui {

void DesktopPreference::start() {
  QSettings personalize(
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      QSettings::NativeFormat);
  QVariant v = personalize.value("AppsUseLightTheme");
  if (!v.isValid()) return;
  current_ = v.toInt() == 0 ? Variant::kDark : Variant::kLight;
}

}  // namespace korbo::ui
