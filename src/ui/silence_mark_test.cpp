// The words of a muted router's mark, and the mark in the table: painted at
// the trailing edge of the Router cell, with its own tooltip and spoken text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <chrono>

#include "ui/router_table_model.h"
#include "ui/silence_mark_delegate.h"
#include "ui/silence_text.h"

namespace korbo::ui {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(int day, int hour, int minute) {
  const QDateTime t(QDate(2026, 12, day), QTime(hour, minute));
  return system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

TEST(SilenceText, SaysUntilWhenInLocalTime) {
  const QDateTime now(QDate(2026, 12, 18), QTime(17, 5));
  struct Case {
    rows::Silence silence;
    QString want;
  };
  const Case cases[] = {
      {{rows::Silence::kMuted, at(18, 18, 30)}, "Alerts muted until 18:30"},
      {{rows::Silence::kMuted, at(19, 8, 0)}, "Alerts muted until tomorrow 08:00"},
      {{rows::Silence::kMuted, {}}, "Alerts muted until unmuted"},
      {{rows::Silence::kMuted, at(24, 8, 0)}, "Alerts muted until 2026-12-24 08:00"},
      {{rows::Silence::kMaintenance, at(18, 23, 59)}, "Alerts held for maintenance until 23:59"},
      {{rows::Silence::kMaintenance, at(19, 3, 0)},
       "Alerts held for maintenance until tomorrow 03:00"},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SilenceText(c.silence, now), c.want) << c.want.toStdString();
}

TEST(SilenceMark, ShownSaidAndExplainedOnlyForASilencedRow) {
  RouterTableModel model;
  model.SetRows({{.Name = "muted", .Status = "Online", .Silenced = {rows::Silence::kMuted, {}}},
                 {.Name = "plain", .Status = "Online"}});
  auto data = [&](int row, int role) { return model.data(model.index(row, 0), role); };
  EXPECT_EQ(data(0, Qt::ToolTipRole).toString(), "muted (Online)\nAlerts muted until unmuted");
  EXPECT_EQ(data(0, Qt::AccessibleTextRole).toString(),
            "muted, Online, Alerts muted until unmuted");
  EXPECT_EQ(data(1, Qt::ToolTipRole).toString(), "plain (Online)");
  EXPECT_EQ(data(1, Qt::AccessibleTextRole).toString(), "plain, Online");
  EXPECT_FALSE(data(1, RouterTableModel::kSilenceIconRole).isValid());
  EXPECT_FALSE(
      model.data(model.index(0, RouterTableModel::kModel), RouterTableModel::kSilenceIconRole)
          .isValid());

  QTableView view;
  view.setModel(&model);
  view.setItemDelegateForColumn(RouterTableModel::kRouter, new SilenceMarkDelegate(&view));
  view.setColumnWidth(RouterTableModel::kRouter, 160);
  view.resize(400, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QStyleOptionViewItem option;
  option.initFrom(view.viewport());
  option.rect = view.visualRect(model.index(0, 0));
  const QRect mark = SilenceMarkDelegate::MarkRect(option, model.index(0, 0));
  ASSERT_FALSE(mark.isEmpty());
  EXPECT_LE(mark.right(), option.rect.right()) << "inside the cell, at its end";
  EXPECT_GT(mark.left(), option.rect.center().x());
  option.rect = view.visualRect(model.index(1, 0));
  EXPECT_TRUE(SilenceMarkDelegate::MarkRect(option, model.index(1, 0)).isEmpty());

  // Painted: the muted row's mark area has the glyph, the other row's none.
  const QImage shot = view.viewport()->grab().toImage();
  auto inked = [&](QRect r) {
    const QRgb base = shot.pixel(r.left(), r.top());
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        if (shot.pixel(x, y) != base) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inked(mark));
  EXPECT_FALSE(inked(mark.translated(0, view.rowHeight(0))));

  // Hovering the mark explains the mark alone.
  QHelpEvent help(QEvent::ToolTip, mark.center(), view.viewport()->mapToGlobal(mark.center()));
  QApplication::sendEvent(view.viewport(), &help);
  EXPECT_EQ(QToolTip::text(), "Alerts muted until unmuted");
  QToolTip::hideText();
}

}  // namespace
}  // namespace korbo::ui
