// The words of a muted router's mark, and the mark in the table: painted at
// the trailing edge of the Router cell, with its own tooltip and spoken text.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QHelpEvent>
#include <QImage>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <chrono>

#include "tests/support/dialog_recorder.h"
#include "tests/support/fake_status_provider.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/router_table_model.h"
#include "ui/silence_mark_delegate.h"
#include "ui/silence_text.h"

namespace korbo::ui {
namespace {

using std::chrono::system_clock;

// A moment in December 2026, read as local time. The texts under test are in local time too, so
// the expected strings hold in whatever zone the test runs.
system_clock::time_point at(int day, int hour, int minute) {
  const QDateTime t(QDate(2026, 12, day), QTime(hour, minute));
  return system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// `now` is fixed at 17:05 on the 18th, so each form of the end has its case: the 18th gives a bare
// time, the 19th "tomorrow", the 24th a full date, and a missing end the words about unmuting. The
// last case, a default Silence, must give an empty text.
TEST(SilenceText, SaysUntilWhenInLocalTime) {
  const QDateTime now(QDate(2026, 12, 18), QTime(17, 5));
  struct Case {
    rows::Silence silence;
    QString want;
  };
  const Case cases[] = {
      {{rows::Silence::kMuted, at(18, 18, 30)}, "Alerts muted until 18:30"},
      {{rows::Silence::kMuted, at(19, 8, 0)}, "Alerts muted until tomorrow 08:00"},
      {{rows::Silence::kMuted, {}}, "Alerts muted until you unmute them"},
      {{rows::Silence::kMuted, at(24, 8, 0)}, "Alerts muted until 2026-12-24 08:00"},
      {{rows::Silence::kMaintenance, at(18, 23, 59)}, "Alerts held for maintenance until 23:59"},
      {{rows::Silence::kMaintenance, at(19, 3, 0)},
       "Alerts held for maintenance until tomorrow 03:00"},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SilenceText(c.silence, now), c.want) << c.want.toStdString();
}

// Follows one muted and one plain row from the model's roles to the pixels and the tooltip. The
// plain row is the control: it must have no icon, no extra words, no mark rectangle and no ink.
TEST(SilenceMark, ShownSaidAndExplainedOnlyForASilencedRow) {
  RouterTableModel model;
  model.SetRows({{.Name = "muted", .Status = "Online", .Silenced = {rows::Silence::kMuted, {}}},
                 {.Name = "plain", .Status = "Online"}});
  auto data = [&](int row, int role) { return model.data(model.index(row, 0), role); };
  EXPECT_EQ(data(0, Qt::ToolTipRole).toString(),
            "muted (Online)\nAlerts muted until you unmute them");
  EXPECT_EQ(data(0, Qt::AccessibleTextRole).toString(),
            "muted, Online, Alerts muted until you unmute them");
  EXPECT_EQ(data(1, Qt::ToolTipRole).toString(), "plain (Online)");
  EXPECT_EQ(data(1, Qt::AccessibleTextRole).toString(), "plain, Online");
  EXPECT_FALSE(data(1, RouterTableModel::kSilenceIconRole).isValid());
  // The muted row carries the icon in its Router column, not in its other columns; kModel stands
  // for those here.
  EXPECT_FALSE(
      model.data(model.index(0, RouterTableModel::kModel), RouterTableModel::kSilenceIconRole)
          .isValid());

  QTableView view;
  view.setModel(&model);
  // The view does not take ownership of a column delegate, so the view is passed as its parent to
  // have it deleted.
  view.setItemDelegateForColumn(RouterTableModel::kRouter, new SilenceMarkDelegate(&view));
  view.setColumnWidth(RouterTableModel::kRouter, 160);
  view.resize(400, 200);
  view.show();
  // The window must be exposed before geometry is read and pixels are grabbed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QStyleOptionViewItem option;
  // Takes the layout direction and palette from the viewport, as the view does for its own
  // painting; the cell's rect has to be filled in by hand.
  option.initFrom(view.viewport());
  option.rect = view.visualRect(model.index(0, 0));
  const QRect mark = SilenceMarkDelegate::MarkRect(option, model.index(0, 0));
  ASSERT_FALSE(mark.isEmpty());
  EXPECT_LE(mark.right(), option.rect.right()) << "inside the cell, at its end";
  // In a 160 pixel column the mark starts well past the middle. This check expects a left-to-right
  // layout, since a mirrored mark would sit left of the centre.
  EXPECT_GT(mark.left(), option.rect.center().x());
  option.rect = view.visualRect(model.index(1, 0));
  EXPECT_TRUE(SilenceMarkDelegate::MarkRect(option, model.index(1, 0)).isEmpty());

  // Painted: the muted row's mark area has the glyph, the other row's none.
  const QImage shot = view.viewport()->grab().toImage();
  // True when some pixel in `r` differs from its top left one. Comparing with a pixel of the same
  // area avoids naming a background colour, but needs that background to be flat: a gradient or a
  // grid line inside `r` would count as ink.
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
  // One row height down is the same square in the plain row, so text running that far would fail
  // here as well.
  EXPECT_FALSE(inked(mark.translated(0, view.rowHeight(0))));

  // Hovering the mark explains the mark alone.
  QHelpEvent help(QEvent::ToolTip, mark.center(), view.viewport()->mapToGlobal(mark.center()));
  // Sent to the viewport because that is where the view receives help events before handing them
  // to the delegate. The position is in viewport coordinates, like the rect MarkRect was given;
  // the global one places the tooltip.
  QApplication::sendEvent(view.viewport(), &help);
  EXPECT_EQ(QToolTip::text(), "Alerts muted until you unmute them");
  // The tooltip is shared by the whole application, so it is taken down before other tests run.
  QToolTip::hideText();
}

// The row menu hands the window's owner the keys of the routers chosen; a
// mute that could not be kept is said in an error dialog, as given.
TEST(SilenceMark, TheMenuMutesTheChosenKeysAndSaysWhatWasNotKept) {
  testing::FakeStatusProvider provider;
  provider.SetRows({{.Name = "a", .Status = "Online", .Key = "a@10.0.0.1:8728"},
                    {.Name = "b", .Status = "Online", .Key = "b@10.0.0.2:8728"},
                    {.Name = "c",
                     .Status = "Online",
                     .Key = "c@10.0.0.3:8728",
                     .Silenced = {rows::Silence::kMuted, {}}}});
  // The provider is declared before the app, so it outlives the app that holds its pointer. The
  // two callbacks that return an Error report success.
  auto made = App::New(
      qApp, nullptr, &provider, "/nowhere", "/nowhere/s.json", "/nowhere/r.json",
      [](const config::Settings&) { return base::Error{}; },
      [](const std::string&) { return base::Error{}; }, [](std::string_view) {});
  ASSERT_FALSE(made.err);
  std::unique_ptr<App> app = std::move(made.value);
  std::vector<std::vector<std::string>> muted, unmuted;
  std::vector<MuteFor> durations;
  app->SetMuting(
      [&](const std::vector<std::string>& keys, MuteFor duration) {
        muted.push_back(keys);
        durations.push_back(duration);
        // The error starts in lower case; the dialog expected at the end has the same words with a
        // capital first letter.
        return base::Errorf("the mute holds until Korbo quits, but could not be kept: mutes: "
                            "disk full");
      },
      [&](const std::vector<std::string>& keys) {
        unmuted.push_back(keys);
        return base::Error{};
      });
  app->Show();
  auto* window = static_cast<MainWindow*>(app->MainWindow());
  // Selects a and c but not b. Select adds to what is already chosen, and Rows widens each index
  // to its full row.
  for (int r : {0, 2}) {
    window->table()->selectionModel()->select(
        window->table()->model()->index(r, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  DialogRecorder dialogs;
  // Row 2 is part of the selection, so the menu acts on both selected rows. The unique_ptr deletes
  // the menu before the app goes, which also takes it off its parent window.
  std::unique_ptr<QMenu> menu(window->RowMenu(2, window));
  EXPECT_EQ(menu->findChild<QMenu*>("muteMenu")->title(), "Mute alerts of 2 routers for…");
  EXPECT_EQ(menu->findChild<QAction*>("unmuteAction")->text(), "Unmute alerts")
      << "only c is muted";
  menu->findChild<QAction*>("muteEightHoursAction")->trigger();
  menu->findChild<QAction*>("unmuteAction")->trigger();
  // One call carries both keys, in row order. c is included although it is muted already, while
  // unmuting leaves out a, which is not.
  EXPECT_EQ(muted, (std::vector<std::vector<std::string>>{{"a@10.0.0.1:8728", "c@10.0.0.3:8728"}}));
  EXPECT_EQ(durations, std::vector<MuteFor>{MuteFor::kEightHours});
  EXPECT_EQ(unmuted, (std::vector<std::vector<std::string>>{{"c@10.0.0.3:8728"}}));
  // Two actions ran but one dialog appeared: the mute returned an error, the unmute did not.
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text,
            "The mute holds until Korbo quits, but could not be kept: mutes: disk full");
}

}  // namespace
}  // namespace korbo::ui
