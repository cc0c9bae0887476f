#pragma once

#include <QObject>

#include <optional>

#include "ui/theme.h"

namespace korbo::ui {

/// The desktop's light/dark preference. Linux asks the freedesktop portal
/// (a short, bounded call at start) and follows its SettingChanged signal;
/// Windows reads AppsUseLightTheme. None when the desktop states no preference
/// or cannot be asked. Event thread.
class DesktopPreference final : public QObject {
  Q_OBJECT
 public:
  explicit DesktopPreference(QObject* parent = nullptr);
  ~DesktopPreference() override;

  std::optional<Variant> Current() const { return current_; }

  /// Portal colour-scheme value: 1 dark, 2 light, anything else none.
  static std::optional<Variant> FromPortalScheme(uint value);

  /// Sets the preference as if the desktop had announced it (tests, and the
  /// per-OS code).
  void Set(std::optional<Variant> v);

 signals:
  void Changed();

 private:
  void start();  // per-OS, in desktop_preference_<os>.cpp

  std::optional<Variant> current_;
};

}  // namespace korbo::ui
