/*
 * Makes a label act like a link: a left click released inside it and the Return, Enter and Space
 * keys all end in Tapped().
 */
#include "ui/link_label.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace korbo::ui {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

void LinkLabel::Tapped() {
  if (OnTapped) OnTapped();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // A press that is dragged off the label before the release does not count as a click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Tapped();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      Tapped();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

}  // namespace korbo::ui
