/*
 * Builds the cells of one router row and fills them from an app::Row. The constructor creates the
 * widgets once; apply() then only rewrites their contents, using shown_ to skip a row equal to the
 * last one. Blank model, version and status values are replaced by a word, while the name falls
 * back to the address.
 */
#include "ui/row_view.h"

#include <QHBoxLayout>

#include "base/text.h"
#include "config/config.h"
#include "ui/router_text.h"
#include "ui/theme.h"

namespace korbo::ui {

namespace {

// Returns the trimmed text, unlike displayName, which trims only to test for blanks.
QString orUnknown(std::string_view s) {
  std::string_view t = base::TrimSpace(s);
  return t.empty() ? QStringLiteral("unknown") : FromRouterBytes(t);
}

ElidedLabel* captionLabel(QWidget* parent, const char* objectName) {
  auto* label = new ElidedLabel(parent);
  label->setObjectName(objectName);
  label->setFont(CaptionFont(label->font()));
  return label;
}

}  // namespace

Indicator statusIndicator(std::string_view word) {
  std::string w = base::ToLower(base::TrimSpace(word));
  if (w == "online") return {IconName::kCheck, Tint::kSuccess, "Online"};
  if (w == "offline") return {IconName::kCross, Tint::kError, "Offline"};
  if (w == "checking") return {IconName::kRefresh, Tint::kWarning, "Checking"};
  return {IconName::kQuestion, Tint::kDisabled, "Unknown"};
}

QString displayName(const app::Row& row) {
  if (!base::TrimSpace(row.Name).empty()) return FromRouterBytes(row.Name);
  if (!base::TrimSpace(row.Address).empty()) return FromRouterBytes(row.Address);
  return QString::fromUtf8(config::kUnnamedRouter);
}

RowView::RowView(QWidget* parent) {
  nameCell_ = new QWidget(parent);
  nameCell_->setObjectName("rowNameCell");
  // Ignored keeps a long name's width hint from widening the grid column.
  nameCell_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(nameCell_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  icon_ = new StatusIcon(nameCell_);
  icon_->setObjectName("rowStatusIcon");
  name_ = new ElidedLabel(nameCell_);
  name_->setObjectName("rowName");
  name_->setFont(BoldFont(name_->font()));
  layout->addWidget(icon_, 0, Qt::AlignVCenter);
  layout->addWidget(name_, 1);

  model_ = captionLabel(parent, "rowModel");
  version_ = captionLabel(parent, "rowVersion");
  detail_ = captionLabel(parent, "rowDetail");
  // Gives the icon a meaning before the first apply().
  Indicator unknown = statusIndicator("Unknown");
  icon_->set(unknown.icon, unknown.tint, unknown.word);
}

void RowView::apply(const app::Row& row) {
  // shown_ is empty until the first call, so the first row is always written.
  if (shown_ && *shown_ == row) return;
  shown_ = row;
  name_->setText(displayName(row));
  model_->setText(orUnknown(row.Model));
  version_->setText(orUnknown(row.Version));
  // The detail is shown as it came: not trimmed, and left empty when empty.
  detail_->setText(FromRouterBytes(row.Detail));
  std::string_view status = base::TrimSpace(row.Status);
  Indicator ind = statusIndicator(status.empty() ? std::string_view("Unknown") : status);
  icon_->set(ind.icon, ind.tint, ind.word);
}

}  // namespace korbo::ui
