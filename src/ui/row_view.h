#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string_view>

#include "app/provider.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/status_icon.h"

namespace korbo::ui {

/// The icon and colour that stand for a status word.
struct Indicator {
  IconName icon;
  Tint tint;
  QString word;  // "Online", "Offline", "Checking" or "Unknown"
};

/// Trimmed, any letter case: online, offline, checking; anything else Unknown.
Indicator statusIndicator(std::string_view word);

/// Name unless blank, else Address unless blank, else "(unnamed router)";
/// the chosen text is returned untrimmed.
QString displayName(const app::Row& row);

/// The widgets of one router row: four grid cells. The widgets belong to the
/// grid they are placed in; a RowView only points at them. Event thread.
class RowView {
 public:
  /// `newRowView`: empty texts and the "Unknown" indicator; widgets parented
  /// to `parent`.
  explicit RowView(QWidget* parent);

  /// Shows `row`; a label's text is set only when it changes, and a row equal
  /// to the one already shown costs one comparison.
  void apply(const app::Row& row);
  /// nameCell, model, version, detail.
  std::array<QWidget*, 4> cells() const { return {nameCell_, model_, version_, detail_}; }

  QWidget* nameCell() const { return nameCell_; }
  StatusIcon* icon() const { return icon_; }
  ElidedLabel* name() const { return name_; }
  ElidedLabel* model() const { return model_; }
  ElidedLabel* version() const { return version_; }
  ElidedLabel* detail() const { return detail_; }

 private:
  QWidget* nameCell_;
  StatusIcon* icon_;
  ElidedLabel* name_;
  ElidedLabel* model_;
  ElidedLabel* version_;
  ElidedLabel* detail_;
  std::optional<app::Row> shown_;
};

}  // namespace korbo::ui
