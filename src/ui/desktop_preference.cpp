/*
 * Holds the preference and announces only real changes; the per-OS start() runs inside the
 * constructor, before any caller can connect to Changed().
 */
#include "ui/desktop_preference.h"

namespace korbo::ui {

DesktopPreference::DesktopPreference(QObject* parent) : QObject(parent) { start(); }

DesktopPreference::~DesktopPreference() = default;

std::optional<Variant> DesktopPreference::FromPortalScheme(uint value) {
  if (value == 1) return Variant::kDark;
  if (value == 2) return Variant::kLight;
  return std::nullopt;
}

void DesktopPreference::Set(std::optional<Variant> v) {
  if (v == current_) return;
  current_ = v;
  emit Changed();
}

}  // namespace korbo::ui
