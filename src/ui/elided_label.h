#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "ui/theme.h"

namespace korbo::ui {

/// Whether any part of `w` lies inside every ancestor up to its window, i.e.
/// could be on screen (e.g. not scrolled away). Walks the parent chain only:
/// unlike update(), it does not visit siblings, which matters in a grid of
/// thousands of cells.
bool PartlyOnScreen(const QWidget* w);

/// A one-line label that cuts its text with "…" to the width it is given
/// (QLabel does not elide by itself). The full text stays in its tooltip and
/// accessible name. Its height is one line of its font whatever the text, so a
/// long text never makes a row taller, and its width never pushes a layout:
/// the column decides. Setting the same text again does nothing.
class ElidedLabel final : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  ElidedLabel(const QString& text, QWidget* parent = nullptr);

  /// Returns true when the text changed.
  bool SetText(const QString& text);
  const QString& text() const { return text_; }
  void SetAlignment(Qt::Alignment a);
  /// Paints the text in a named theme colour (none: the palette's text colour).
  void SetTint(std::optional<Tint> tint);
  /// The text as painted at the current width.
  QString ElidedText() const;
  bool IsElided() const { return ElidedText() != text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString text_;
  std::optional<Tint> tint_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace korbo::ui
