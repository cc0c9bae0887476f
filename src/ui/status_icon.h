#pragma once

#include <QColor>
#include <QWidget>

#include "ui/icons.h"
#include "ui/theme.h"

namespace korbo::ui {

/// The 16x16 status icon of a row. It paints its icon in the named colour of
/// whatever palette it has at paint time, so a theme switch recolours it with
/// no new apply. Its accessible name is the status word, so colour is never
/// the only signal.
class StatusIcon final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSize = 16;

  explicit StatusIcon(QWidget* parent = nullptr);

  /// Sets the indicator; repaints only when something changed.
  void set(IconName icon, Tint tint, const QString& word);
  IconName icon() const { return icon_; }
  Tint tint() const { return tint_; }
  /// The colour the icon is painted with now.
  QColor color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  IconName icon_ = IconName::kQuestion;
  Tint tint_ = Tint::kDisabled;
};

}  // namespace korbo::ui
