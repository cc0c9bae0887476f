/*
 * Drives the tray icon without a desktop user: tests feed router counts through Update and read
 * back the worst status, tooltip and picture, or fire menu actions and clicks and count the
 * signals with QSignalSpy. Pictures are compared pixel by pixel with ones rendered here from the
 * current palette. The palette and Qt's message handler belong to the whole process, so a test
 * that changes one puts it back before it ends.
 */
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "ui/icons.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

using Worst = TrayIcon::Worst;

// Renders in one fixed size and format, because QImage equality also depends on the format; what
// is left to differ is the pixels.
QImage image(const QIcon& icon) {
  return icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Reads the application palette at the moment of the call, so call it while the palette under test
// is still set.
QImage statusImage(IconName name, Tint tint) {
  const QColor color = ColorOf(tint, ColorsFor(QApplication::palette()));
  return TintedPixmap(name, color, 16, 1.0).toImage().convertToFormat(
      QImage::Format_ARGB32_Premultiplied);
}

TEST(TrayIconTest, WorstStatusPicksIconAndCountsMakeTheTooltip) {
  struct Case {
    int online, offline, checking, unknown;
    Worst worst;
    const char* tip;
  };
  // One icon through every case: each row also checks the change from the last.
  const Case cases[] = {
      {10, 0, 0, 0, Worst::kOnline, "Korbo — 10 online"},
      {10, 1, 1, 0, Worst::kOffline, "Korbo — 10 online, 1 offline, 1 checking"},
      {0, 2, 0, 0, Worst::kOffline, "Korbo — 0 online, 2 offline"},
      {3, 0, 2, 0, Worst::kChecking, "Korbo — 3 online, 2 checking"},
      {3, 0, 2, 1, Worst::kUnknown, "Korbo — 3 online, 2 checking, 1 unknown"},
      {0, 1, 0, 5, Worst::kOffline, "Korbo — 0 online, 1 offline, 5 unknown"},
      {0, 0, 0, 0, Worst::kNone, "Korbo — no routers"},
      {1, 0, 0, 0, Worst::kOnline, "Korbo — 1 online"},
  };
  TrayIcon tray;
  EXPECT_EQ(tray.worst(), Worst::kNone);
  EXPECT_EQ(tray.icon()->toolTip(), "Korbo — no routers");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    // The rows rank offline over unknown over checking over online. Once a router is counted, the
    // tooltip names online even at 0 and the others only above zero: 0, 1, 0, 5 gives "0 online, 1
    // offline, 5 unknown".
    tray.Update(c.online, c.offline, c.checking, c.unknown);
    EXPECT_EQ(tray.worst(), c.worst);
    EXPECT_EQ(tray.icon()->toolTip(), QString::fromUtf8(c.tip));
  }
}

TEST(TrayIconTest, IconIsTheTablesTintedStatusIcon) {
  struct Case {
    int online, offline, checking, unknown;
    IconName icon;
    Tint tint;
  };
  const Case cases[] = {
      {1, 0, 0, 0, IconName::kCheck, Tint::kSuccess},
      {1, 1, 0, 0, IconName::kCross, Tint::kError},
      {1, 0, 1, 0, IconName::kRefresh, Tint::kWarning},
      {1, 0, 1, 1, IconName::kQuestion, Tint::kDisabled},
  };
  TrayIcon tray;
  // Until the first Update the tray shows the application icon, not a status.
  EXPECT_EQ(image(tray.icon()->icon()), image(AppIcon()));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.icon));
    tray.Update(c.online, c.offline, c.checking, c.unknown);
    EXPECT_EQ(image(tray.icon()->icon()), statusImage(c.icon, c.tint));
  }
}

TEST(TrayIconTest, IconIsReplacedOnlyWhenTheWorstChanges) {
  TrayIcon tray;
  tray.Update(5, 0, 0, 0);
  // Copies of a QIcon share its cache key and a newly built icon gets another, so an equal key
  // shows the icon was left in place.
  const qint64 online = tray.icon()->icon().cacheKey();
  tray.Update(6, 0, 0, 0);
  tray.Update(6, 0, 0, 0);
  EXPECT_EQ(tray.icon()->icon().cacheKey(), online);

  tray.Update(5, 1, 0, 0);
  const qint64 offline = tray.icon()->icon().cacheKey();
  EXPECT_NE(offline, online);
  tray.Update(4, 2, 3, 1);  // still offline at worst
  EXPECT_EQ(tray.icon()->icon().cacheKey(), offline);

  tray.Update(6, 0, 0, 0);
  // Compared with the offline key, not with the first one: the icon must change, but the earlier
  // object need not come back.
  EXPECT_NE(tray.icon()->icon().cacheKey(), offline);
}

TEST(TrayIconTest, ThemeSwitchReTintsTheIcon) {
  const QPalette before = QApplication::palette();
  QApplication::setPalette(LightPalette());
  TrayIcon tray;
  tray.Update(3, 0, 0, 0);
  QApplication::setPalette(DarkPalette());
  // No Update follows the palette switch, so the tray has to re-tint by itself before its icon is
  // read here.
  const QImage dark = image(tray.icon()->icon());
  const QImage expected = statusImage(IconName::kCheck, Tint::kSuccess);
  QApplication::setPalette(before);
  EXPECT_EQ(dark, expected);
}

TEST(TrayIconTest, MenuHasShowRefreshQuitAndEachEmitsItsSignal) {
  TrayIcon tray;
  ASSERT_EQ(tray.icon()->contextMenu(), tray.menu());
  const QList<QAction*> actions = tray.menu()->actions();
  // Fatal, because the lines below index the list up to 3.
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), "Show");
  EXPECT_EQ(actions[1]->text(), "Refresh");
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_EQ(actions[3]->text(), "Quit");

  QSignalSpy show(&tray, &TrayIcon::showRequested);
  QSignalSpy refresh(&tray, &TrayIcon::refreshRequested);
  QSignalSpy quit(&tray, &TrayIcon::quitRequested);
  const struct {
    QAction* action;
    std::vector<int> counts;  // show, refresh, quit after triggering
  } steps[] = {{actions[0], {1, 0, 0}}, {actions[1], {1, 1, 0}}, {actions[3], {1, 1, 1}}};
  // The counts add up over the steps, so a signal sent twice or by the wrong action shows: after
  // Refresh they must be 1, 1, 0.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.action->text().toStdString());
    s.action->trigger();
    EXPECT_EQ((std::vector<int>{static_cast<int>(show.count()), static_cast<int>(refresh.count()),
                                static_cast<int>(quit.count())}),
              s.counts);
  }
}

TEST(TrayIconTest, ClickAndDoubleClickAskToShowTheWindow) {
  const struct {
    QSystemTrayIcon::ActivationReason reason;
    int shows;
  } cases[] = {{QSystemTrayIcon::Trigger, 1},
               {QSystemTrayIcon::DoubleClick, 1},
               {QSystemTrayIcon::Context, 0},
               {QSystemTrayIcon::MiddleClick, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    // A new tray and spy for each reason, so every count starts at zero.
    TrayIcon tray;
    QSignalSpy show(&tray, &TrayIcon::showRequested);
    // Qt signals are public, so the test can send the click the platform would.
    emit tray.icon()->activated(c.reason);
    EXPECT_EQ(show.count(), c.shows);
  }
}

// A Qt message handler is a plain function and cannot capture, so it reaches the running test's
// list through this pointer.
std::vector<QString>* messages = nullptr;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (messages != nullptr) messages->push_back(text);
}

TEST(TrayIconTest, WithoutATrayNothingShowsAndNothingComplains) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
  std::vector<QString> seen;
  messages = &seen;
  const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
  {
    // The inner block destroys the tray while the recorder is still installed, so messages from
    // its destructor count too.
    TrayIcon tray;
    EXPECT_FALSE(tray.available());
    for (int round = 0; round < 3; ++round) {
      tray.Show();
      tray.Update(round, 1, 0, 0);
      tray.ShowMessage("Router offline", "core is offline");
    }
    EXPECT_FALSE(tray.icon()->isVisible());
  }
  qInstallMessageHandler(previous);
  messages = nullptr;
  // The streamed part runs only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(seen.empty()) << seen.front().toStdString();
}

}  // namespace
}  // namespace korbo::ui
