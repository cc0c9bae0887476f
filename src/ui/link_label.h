#pragma once

#include <QLabel>
#include <QUrl>

#include <functional>
#include <optional>

namespace korbo::ui {

/// `linkLabel`: a label that acts on a click, with the pointing-hand cursor.
/// It takes keyboard focus too, so Enter or Space activate it like a click.
class LinkLabel final : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

  std::optional<QUrl> URL;
  std::function<void()> OnTapped;

  /// Runs OnTapped when set.
  void Tapped();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace korbo::ui
