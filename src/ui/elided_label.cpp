#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace korbo::ui {

bool PartlyOnScreen(const QWidget* w) {
  if (!w->isVisible()) return false;
  QRect r = w->rect();
  for (const QWidget* cur = w; !cur->isWindow(); cur = cur->parentWidget()) {
    r.translate(cur->pos());
    r &= cur->parentWidget()->rect();
    if (r.isEmpty()) return false;
  }
  return true;
}

ElidedLabel::ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  SetText(text);
}

bool ElidedLabel::SetText(const QString& text) {
  if (text == text_) return false;
  text_ = text;
  setToolTip(text_);
  setAccessibleName(text_);
  // A label scrolled out of view is painted when it comes back; asking for a
  // repaint now would only cost a walk over all its siblings.
  if (PartlyOnScreen(this)) update();
  return true;
}

void ElidedLabel::SetAlignment(Qt::Alignment a) {
  alignment_ = a;
  update();
}

void ElidedLabel::SetTint(std::optional<Tint> tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

QString ElidedLabel::ElidedText() const {
  return fontMetrics().elidedText(text_, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const {
  QFontMetrics fm = fontMetrics();
  // The text's own width is only a wish; the Ignored policy lets the layout
  // give less, and then the text is cut.
  return QSize(fm.horizontalAdvance(text_) + 2, fm.height());
}

QSize ElidedLabel::minimumSizeHint() const {
  QFontMetrics fm = fontMetrics();
  return QSize(fm.horizontalAdvance(QChar(0x2026)) * 2, fm.height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (tint_) {
    painter.setPen(ColorOf(*tint_, ColorsFor(palette())));
  } else {
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   foregroundRole()));
  }
  painter.drawText(contentsRect(), static_cast<int>(alignment_ | Qt::TextSingleLine),
                   ElidedText());
}

void ElidedLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace korbo::ui
