/*
 * Keeps an icon, a tint and a word, and works out the colour from the palette at each paint, so a
 * palette change needs just a repaint.
 */
#include "ui/status_icon.h"

#include "ui/elided_label.h"

#include <QEvent>
#include <QPainter>

namespace korbo::ui {

StatusIcon::StatusIcon(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSize, kSize);
  setAccessibleName("Unknown");
  setToolTip("Unknown");
}

void StatusIcon::set(IconName icon, Tint tint, const QString& word) {
  if (icon == icon_ && tint == tint_ && word == accessibleName()) return;
  icon_ = icon;
  tint_ = tint;
  setAccessibleName(word);
  setToolTip(word);
  // The new state is stored by now, so a skipped repaint loses nothing: the next paintEvent draws
  // it.
  if (PartlyOnScreen(this)) update();
}

QColor StatusIcon::color() const { return ColorOf(tint_, ColorsFor(palette())); }

void StatusIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, TintedPixmap(icon_, color(), kSize, devicePixelRatioF()));
}

void StatusIcon::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

}  // namespace korbo::ui
