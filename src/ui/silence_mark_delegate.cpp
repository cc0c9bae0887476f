/*
 * Draws a silence mark in a table cell and answers its tooltip. The model's icon role decides
 * whether there is a mark, and a null icon leaves painting, size and help to the base delegate.
 * Painting and hovering both take the mark's place from MarkRect, so the drawn glyph and its hot
 * area agree.
 */
#include "ui/silence_mark_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QIcon>
#include <QPainter>
#include <QToolTip>

#include "ui/router_table_model.h"

namespace korbo::ui {
namespace {

constexpr int kMark = 16;
constexpr int kGap = 4;

QIcon markOf(const QModelIndex& index) {
  return index.data(RouterTableModel::kSilenceIconRole).value<QIcon>();
}

}  // namespace

QRect SilenceMarkDelegate::MarkRect(const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (markOf(index).isNull()) return {};
  const QRect cell = option.rect;
  // QRect::right() is the last pixel inside the cell, hence the + 1: a cell over x 0 to 159 puts
  // the mark at 140 to 155, with 4 pixels after it. visualRect then mirrors it to 4 to 19 for
  // right-to-left.
  const QRect mark(cell.right() - kGap - kMark + 1, cell.top() + (cell.height() - kMark) / 2, kMark,
                   kMark);
  return QStyle::visualRect(option.direction, cell, mark);
}

void SilenceMarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const QIcon mark = markOf(index);
  if (mark.isNull()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The selection and hover background span the whole cell; the name and
  // its status icon keep the rest of it, cut before the mark.
  QStyleOptionViewItem whole = option;
  initStyleOption(&whole, index);
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, option.widget);
  // Starts from the plain `option`, since the base paint runs initStyleOption itself.
  QStyleOptionViewItem rest = option;
  const QRect markRect = MarkRect(option, index);
  if (option.direction == Qt::RightToLeft) {
    rest.rect.setLeft(markRect.right() + 1);
  } else {
    rest.rect.setRight(markRect.left() - 1);
  }
  QStyledItemDelegate::paint(painter, rest, index);
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  mark.paint(painter, markRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
}

QSize SilenceMarkDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Room for the mark and a gap on both sides: 16 + 2 * 4 = 24 pixels.
  if (!markOf(index).isNull()) size.rwidth() += kMark + 2 * kGap;
  return size;
}

bool SilenceMarkDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Elsewhere in the cell, or with no mark (an empty rect contains no point), the base shows the
  // usual tooltip.
  if (event != nullptr && event->type() == QEvent::ToolTip &&
      MarkRect(option, index).contains(event->pos())) {
    QToolTip::showText(event->globalPos(),
                       index.data(RouterTableModel::kSilenceTextRole).toString(), view);
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace korbo::ui
