// The main window's keyboard shortcuts: one action per key, each working
// wherever the focus is in the window, before and after the + menu is used.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "tests/support/fake_status_provider.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/router_list_editor.h"

namespace korbo::ui {
namespace {

std::vector<rows::Row> threeRows() {
  return {{.Name = "core", .Address = "10.0.0.1:8728", .Status = "Online"},
          {.Name = "edge", .Address = "10.0.0.2:8728", .Status = "Offline"},
          {.Name = "lab", .Address = "10.0.0.3:8728", .Status = "Checking"}};
}

// Opens the + button's menu with the mouse on its arrow, as a user does, and
// runs `inMenu` on the open menu (which must close it).
void useAddMenu(QToolButton* add, const std::function<void(QMenu*)>& inMenu) {
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    poll.stop();
    inMenu(menu);
  });
  poll.start();
  // The arrow is the button's right edge; the click runs the menu until it closes.
  QTest::mouseClick(add, Qt::LeftButton, {}, QPoint(add->width() - 3, add->height() / 2));
  ASSERT_FALSE(poll.isActive()) << "the menu did not open";
}

// Records Qt's own warnings for the life of the object.
class QtWarnings {
 public:
  QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::record); }
  ~QtWarnings() {
    qInstallMessageHandler(previous_);
    lines().clear();
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
  }

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& msg) {
    lines().push_back(msg.toStdString());
  }
  QtMessageHandler previous_;
};

TEST(MainWindowKeysTest, CtrlNOpensTheAddDialogAfterTheAddMenuWasUsed) {
  QtWarnings warnings;
  testing::FakeStatusProvider provider(threeRows());
  auto made = App::New(qApp, nullptr, &provider, "", "", "", {}, {}, {});
  ASSERT_FALSE(made.err);
  auto app = std::move(made.value);
  app->Show();
  auto* w = static_cast<MainWindow*>(app->MainWindow());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  auto* add = w->findChild<QToolButton*>("addRouterButton");
  ASSERT_NE(add, nullptr);

  // "Add several…" from the menu, then its dialog closed.
  useAddMenu(add, [](QMenu* menu) {
    QAction* several = menu->findChild<QAction*>("addSeveralAction");
    ASSERT_NE(several, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(several).center());
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->Routers()->Dialog() != nullptr; }, 5000));
  EXPECT_EQ(app->Routers()->Dialog()->objectName(), "importDialog");
  app->Routers()->Dialog()->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->Routers()->Dialog() == nullptr; }, 5000));
  // The menu opened and dismissed.
  useAddMenu(add, [](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });

  // Back in the main window (the offscreen platform does not hand the
  // activation back by itself when the dialog closes).
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  add->setFocus(Qt::MouseFocusReason);  // where the clicks left it
  ASSERT_TRUE(QTest::qWaitFor([&] { return add->hasFocus(); }, 5000));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->Routers()->Dialog() != nullptr; }, 5000));
  EXPECT_EQ(app->Routers()->Dialog()->windowTitle(), "Add router");
  app->Routers()->Dialog()->reject();
  for (const std::string& line : QtWarnings::lines()) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("Ambiguous shortcut"))) << line;
  }
}

TEST(MainWindowKeysTest, EveryKeyBelongsToOneActionAndWorksWhereverTheFocusIs) {
  RouterTableModel model;
  model.SetRows(threeRows());
  MainWindow w(&model, {});
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.table()->setCurrentIndex(w.table()->model()->index(1, 0));

  // Every action and shortcut object in the window, its menus included.
  std::unique_ptr<QMenu> rowMenu(w.RowMenu(0, &w));
  std::unique_ptr<QMenu> emptyMenu(w.RowMenu(-1, &w));
  std::set<QObject*> owners;
  for (QAction* a : w.findChildren<QAction*>()) owners.insert(a);
  for (QAction* a : w.actions()) owners.insert(a);
  for (QAction* a : rowMenu->actions()) owners.insert(a);
  for (QAction* a : emptyMenu->actions()) owners.insert(a);
  for (QAction* a : w.findChild<QToolButton*>("addRouterButton")->menu()->actions()) {
    owners.insert(a);
  }
  std::map<QString, std::set<QObject*>> byKey;
  for (QObject* o : owners) {
    QList<QKeySequence> keys;
    if (auto* a = qobject_cast<QAction*>(o)) keys = a->shortcuts();
    for (const QKeySequence& k : keys) byKey[k.toString()].insert(o);
  }
  for (QShortcut* s : w.findChildren<QShortcut*>()) {
    for (const QKeySequence& k : s->keys()) byKey[k.toString()].insert(s);
  }
  for (const auto& [key, objects] : byKey) {
    EXPECT_EQ(objects.size(), 1u) << key.toStdString() << " is bound more than once";
  }
  for (const char* key : {"F5", "Ctrl+,", "Ctrl+N", "Ctrl+F", "Ctrl+Q"}) {
    EXPECT_EQ(byKey.count(key), 1u) << key;
  }

  int refreshes = 0, settings = 0, adds = 0;
  QObject::connect(&w, &MainWindow::refreshRequested, [&] { ++refreshes; });
  QObject::connect(&w, &MainWindow::settingsRequested, [&] { ++settings; });
  QObject::connect(&w, &MainWindow::addRouterRequested, [&](int) { ++adds; });
  auto* filter = w.findChild<QLineEdit*>("filterRouters");
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::function<bool()> happened;
  };
  const Key keys[] = {
      {Qt::Key_F5, Qt::NoModifier, [&] { return refreshes == 1; }},
      {Qt::Key_Comma, Qt::ControlModifier, [&] { return settings == 1; }},
      {Qt::Key_N, Qt::ControlModifier, [&] { return adds == 1; }},
      {Qt::Key_F, Qt::ControlModifier, [&] { return filter->hasFocus(); }},
  };
  for (const char* name : {"addRouterButton", "settingsButton", "filterRouters", "problemsFirst",
                           "refreshButton", "routerTable"}) {
    auto* focus = w.findChild<QWidget*>(name);
    ASSERT_NE(focus, nullptr) << name;
    for (const Key& k : keys) {
      refreshes = settings = adds = 0;
      focus->setFocus(Qt::OtherFocusReason);
      ASSERT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }, 5000)) << name;
      if (k.key == Qt::Key_F && focus == filter) w.table()->setFocus();
      QTest::keyClick(QApplication::focusWidget(), k.key, k.mods);
      EXPECT_TRUE(k.happened()) << QKeySequence(k.key | k.mods).toString().toStdString()
                                << " with the focus on " << name;
    }
  }
}

}  // namespace
}  // namespace korbo::ui
