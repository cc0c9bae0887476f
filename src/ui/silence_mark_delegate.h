#pragma once

#include <QStyledItemDelegate>

namespace korbo::ui {

/// Paints the Router cell as usual and, for a router whose alerts are muted
/// or held for maintenance, the model's bell-off mark at the cell's trailing
/// edge (RouterTableModel::kSilenceIconRole); the text is cut before it.
/// Hovering the mark shows only its words (kSilenceTextRole). Event thread.
class SilenceMarkDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  /// Where the mark sits in the cell `option.rect` (an empty rect when
  /// `index` has none).
  static QRect MarkRect(const QStyleOptionViewItem& option, const QModelIndex& index);
};

}  // namespace korbo::ui
