#include "ui/app.h"

#include <QApplication>
#include <QLabel>
#include <QFrame>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/fake_status_provider.h"
#include "ui/app_test_peer.h"
#include "ui/link_label.h"

namespace korbo::ui {
namespace {

using ::testing::ElementsAre;

std::vector<app::Row> makeRows(int n, const std::string& status = "Online") {
  std::vector<app::Row> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back({.Name = "router-" + std::to_string(i),
                    .Address = "10.0.0." + std::to_string(i + 1) + ":8728",
                    .Status = status,
                    .Model = "RB5009",
                    .Version = "7.15",
                    .Detail = "1d2h"});
  }
  return rows;
}

class AppTest : public ::testing::Test {
 protected:
  std::unique_ptr<App> make(const config::Config* cfg = nullptr, std::string dir = "/cfg",
                            std::string settingsPath = "/cfg/settings.json",
                            std::string routersPath = "/cfg/routers.json") {
    auto r = App::New(
        qApp, cfg, &provider_, dir, settingsPath, routersPath,
        [this](const config::Settings& s) {
          saved_.push_back(s);
          return base::Error{};
        },
        [this](const std::string& d) {
          // Called off the event thread.
          std::lock_guard lock(openMu_);
          opened_.push_back(d);
          return openError_;
        },
        [this](std::string_view line) { log_.emplace_back(line); });
    EXPECT_FALSE(r.err);
    return std::move(r.value);
  }

  template <class W>
  W* find(QWidget* root, const char* name) {
    W* w = root->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  testing::FakeStatusProvider provider_;
  std::vector<config::Settings> saved_;
  std::vector<std::string> opened() {
    std::lock_guard lock(openMu_);
    return opened_;
  }

  std::mutex openMu_;
  std::vector<std::string> opened_;
  std::vector<std::string> log_;
  base::Error openError_;
  DialogRecorder dialogs_;
};

TEST_F(AppTest, NewRequiresTheApplicationFirstThenTheProvider) {
  auto r1 = App::New(nullptr, nullptr, nullptr, "", "", "", {}, {}, {});
  EXPECT_EQ(r1.err.Text(), "ui: App is required");
  auto r2 = App::New(qApp, nullptr, nullptr, "", "", "", {}, {}, {});
  EXPECT_EQ(r2.err.Text(), "ui: Provider is required");
}

TEST_F(AppTest, PathsComeFromTheConfigWhenAnyIsMissing) {
  config::Config a{.Dir = "/a"};
  config::Config b{.Dir = "/b"};
  namespace fs = std::filesystem;
  auto in = [](const char* dir, const char* file) { return (fs::path(dir) / file).string(); };

  auto derived = make(&a, "  ", "", "");
  AppPeer p1(derived.get());
  EXPECT_TRUE(p1.pathsFromConfig());
  EXPECT_EQ(p1.configDir(), "/a");
  EXPECT_EQ(p1.settingsPath(), in("/a", "settings.json"));
  derived->ApplyConfig(&b);
  EXPECT_EQ(p1.configDir(), "/b");
  EXPECT_EQ(p1.routersPath(), in("/b", "routers.json"));

  auto given = make(&a, " /x ", "/x/s.json", "/x/r.json");
  AppPeer p2(given.get());
  EXPECT_FALSE(p2.pathsFromConfig());
  EXPECT_EQ(p2.configDir(), "/x");
  given->ApplyConfig(&b);
  EXPECT_EQ(p2.settingsPath(), "/x/s.json");

  auto oneMissing = make(&a, "/x", "", "/x/r.json");
  AppPeer p3(oneMissing.get());
  oneMissing->ApplyConfig(&b);
  EXPECT_EQ(p3.configDir(), "/b");
  EXPECT_EQ(p3.settingsPath(), in("/b", "settings.json"));
  EXPECT_EQ(p3.routersPath(), in("/b", "routers.json"));
}

TEST_F(AppTest, MainWindowShowsHeadingsToolbarAndFooter) {
  auto app = make();
  app->Show();
  QWidget* w = app->MainWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Korbo");
  EXPECT_EQ(w->size(), QSize(780, 480));
  EXPECT_EQ(find<QLabel>(w, "headerRouter")->text(), "Router");
  EXPECT_EQ(find<QLabel>(w, "headerUptime")->text(), "Uptime");
  EXPECT_TRUE(find<QLabel>(w, "headerModel")->font().bold());
  for (const char* name : {"refreshButton", "settingsButton"}) {
    auto* b = find<QToolButton>(w, name);
    EXPECT_EQ(b->size(), QSize(32, 32));
    EXPECT_TRUE(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
    EXPECT_FALSE(b->toolTip().isEmpty());
    EXPECT_FALSE(b->accessibleName().isEmpty());
    EXPECT_FALSE(b->icon().isNull());
  }
  auto* footer = find<LinkLabel>(w, "footer");
  EXPECT_EQ(footer->text(), "Korbo - 0.3.0");
  EXPECT_TRUE(footer->font().italic());
  EXPECT_EQ(footer->cursor().shape(), Qt::PointingHandCursor);
  ASSERT_TRUE(footer->URL.has_value());
  EXPECT_EQ(footer->URL->scheme(), "https");
}

TEST_F(AppTest, RefreshButtonAndF5AskTheProvider) {
  auto app = make();
  app->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
  QTest::mouseClick(find<QToolButton>(app->MainWindow(), "refreshButton"), Qt::LeftButton);
  EXPECT_EQ(provider_.refreshes(), 1);
  app->MainWindow()->activateWindow();
  QTest::keyClick(app->MainWindow(), Qt::Key_F5);
  EXPECT_EQ(provider_.refreshes(), 2);
}

TEST_F(AppTest, SameCountReusesWidgetsOtherCountRebuildsZeroShowsEmptyState) {
  provider_.SetRows(makeRows(3));
  auto app = make();
  app->Show();
  AppPeer peer(app.get());
  QWidget* grid = peer.listGrid();
  std::vector<QWidget*> before;
  for (const RowView& v : peer.rowViews()) before.push_back(v.nameCell());
  const int widgetCount = app->MainWindow()->findChildren<QWidget*>().size();

  auto next = makeRows(3, "Offline");
  next[1].Name = "renamed";
  peer.renderRows(next);
  EXPECT_EQ(peer.listGrid(), grid);
  EXPECT_EQ(app->MainWindow()->findChildren<QWidget*>().size(), widgetCount);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(peer.rowViews()[i].nameCell(), before[i]);
  EXPECT_EQ(peer.rowViews()[1].name()->text(), "renamed");
  EXPECT_EQ(peer.rowViews()[0].icon()->accessibleName(), "Offline");

  QPointer<QWidget> oldGrid = grid;
  peer.renderRows(makeRows(4));
  EXPECT_NE(peer.listGrid(), grid);
  EXPECT_TRUE(oldGrid.isNull());
  ASSERT_EQ(peer.rowViews().size(), 4u);
  for (const RowView& v : peer.rowViews()) {
    EXPECT_THAT(before, ::testing::Not(::testing::Contains(v.nameCell())));
  }
  EXPECT_EQ(peer.listGrid()->parentWidget(), peer.rowsBox());
  EXPECT_TRUE(peer.emptyState()->isHidden());

  peer.renderRows({});
  EXPECT_TRUE(peer.rowViews().empty());
  EXPECT_TRUE(peer.listGrid()->findChildren<QWidget*>().isEmpty());
  EXPECT_FALSE(peer.emptyState()->isHidden());
  EXPECT_TRUE(peer.listGrid()->isHidden());
  auto* label = find<QLabel>(app->MainWindow(), "emptyLabel");
  EXPECT_EQ(label->text(),
            "No routers configured yet. Add your devices to routers.json and they will appear "
            "here automatically.");
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(find<QPushButton>(app->MainWindow(), "emptyButton")->text(), "Open settings folder");

  peer.renderRows(makeRows(2));
  EXPECT_TRUE(peer.emptyState()->isHidden());
  EXPECT_FALSE(peer.listGrid()->isHidden());
}

TEST_F(AppTest, RenderBeforeShowOnlyStoresAndShowUsesTheProvidersRows) {
  auto app = make();
  AppPeer peer(app.get());
  peer.renderRows(makeRows(5));
  EXPECT_EQ(peer.rows().size(), 5u);
  EXPECT_EQ(app->MainWindow(), nullptr);
  provider_.SetRows(makeRows(2));
  app->Show();
  EXPECT_EQ(peer.rowViews().size(), 2u);
}

TEST_F(AppTest, ShowTwiceSubscribesOnceAndPublicationsRenderTheNewest) {
  auto app = make();
  app->Show();
  app->Show();
  EXPECT_EQ(provider_.subscriptions(), 1);
  AppPeer peer(app.get());

  // Many publications from another thread, as the monitoring loop makes them:
  // whatever is coalesced, the last list is what ends up on screen.
  std::thread publisher([this] {
    for (int i = 0; i < 300; ++i) {
      auto rows = makeRows(4, i % 2 ? "Checking" : "Online");
      rows[0].Detail = "step " + std::to_string(i);
      provider_.Publish(rows);
    }
  });
  publisher.join();
  QTRY_VERIFY_WITH_TIMEOUT(!peer.rowViews().empty() &&
                               peer.rowViews()[0].detail()->text() == "step 299",
                           10000);
  EXPECT_EQ(peer.rowViews()[0].icon()->accessibleName(), "Checking");
}

TEST_F(AppTest, FailingFolderOpenerShowsItsDialogOverTheMainWindow) {
  openError_ = base::Errorf("platform: cannot open /cfg: xdg-open: No such file or directory");
  auto app = make();
  app->Show();
  QTest::mouseClick(find<QPushButton>(app->MainWindow(), "emptyButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs_.shown.empty(); }, 10000));
  EXPECT_THAT(opened(), ElementsAre("/cfg"));
  EXPECT_THAT(log_, ElementsAre("ui: cannot open the settings folder /cfg: platform: cannot "
                                "open /cfg: xdg-open: No such file or directory"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  const ShownDialog& d = dialogs_.shown[0];
  EXPECT_EQ(d.parent, app->MainWindow());
  EXPECT_EQ(d.title, "Error");
  EXPECT_EQ(d.text, "Platform: cannot open /cfg: xdg-open: No such file or directory");
  EXPECT_EQ(d.buttons, QMessageBox::Ok);
  EXPECT_EQ(d.icon, QMessageBox::Critical);
}

TEST_F(AppTest, FailingFolderOpenerShowsItsDialogOverTheSettingsWindowWhenOpen) {
  openError_ = base::Errorf("platform: opening a folder is not supported on plan9");
  auto app = make();
  app->Show();
  app->ShowSettings();
  QTest::mouseClick(find<QPushButton>(app->SettingsWindow(), "openFolderButton"),
                    Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs_.shown.empty(); }, 10000));
  EXPECT_EQ(dialogs_.shown[0].parent, app->SettingsWindow());
}

TEST_F(AppTest, UnknownConfigDirectoryIsReportedNotOpened) {
  auto app = make(nullptr, "", "", "");
  app->Show();
  AppPeer(app.get()).openConfigDir();
  EXPECT_TRUE(opened().empty());
  EXPECT_THAT(log_, ElementsAre("ui: cannot open the settings folder: the configuration "
                                "directory is not known"));
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "The configuration directory is not known");
}

TEST_F(AppTest, ConfigDirectoryFallsBackToTheFilesFolders) {
  auto app = make(nullptr, "", "", "/r/routers.json");
  AppPeer(app.get()).openConfigDir();
  auto app2 = make(nullptr, "", "/s/settings.json", "");
  AppPeer(app2.get()).openConfigDir();
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened().size() == 2; }, 10000));
  EXPECT_THAT(opened(), ::testing::UnorderedElementsAre("/r", "/s"));
}

TEST_F(AppTest, NoErrorDialogWithoutAnyWindow) {
  auto app = make(nullptr, "", "", "");
  AppPeer(app.get()).openConfigDir();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(AppTest, ApplyConfigWithoutConfigRerendersTheProvidersRows) {
  auto app = make();
  app->Show();
  AppPeer peer(app.get());
  EXPECT_TRUE(peer.rowViews().empty());
  provider_.SetRows(makeRows(3));
  app->ApplyConfig(nullptr);
  EXPECT_EQ(peer.rowViews().size(), 3u);
}

TEST_F(AppTest, ConfigErrorBannerShowsUntilTheNextConfigurationIsApplied) {
  config::Config cfg;
  cfg.Dir = "/cfg";
  auto app = make(&cfg);
  app->Show();
  auto* banner = find<QFrame>(app->MainWindow(), "configErrorBanner");
  EXPECT_FALSE(banner->isVisible());
  EXPECT_EQ(banner->accessibleName(), "Configuration error");

  app->ShowConfigError("parse /cfg/routers.json: [json.exception.parse_error.101] syntax error");
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(find<QLabel>(app->MainWindow(), "configErrorLabel")->text(),
            "The configuration could not be reloaded: parse /cfg/routers.json: "
            "[json.exception.parse_error.101] syntax error");
  QTest::mouseClick(find<QPushButton>(app->MainWindow(), "configErrorButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened().empty(); }, 10000));
  EXPECT_THAT(opened(), ElementsAre("/cfg"));

  app->ApplyConfig(nullptr);  // a redraw is no successful load
  EXPECT_TRUE(banner->isVisible());
  app->ApplyConfig(&cfg);
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(AppTest, SmallWindowKeepsTheFooterBelowScrollableRows) {
  auto app = make();
  provider_.SetRows(makeRows(30));
  app->Show();
  app->ShowConfigError("parse /cfg/routers.json: syntax error");  // the tallest top
  QWidget* window = app->MainWindow();
  auto* scroll = find<QScrollArea>(window, "rowsScroll");
  auto* footer = find<QLabel>(window, "footer");
  auto checkLayout = [&] {
    const QString size = QString("%1x%2").arg(window->width()).arg(window->height());
    const QRect rows(scroll->mapTo(window, QPoint(0, 0)), scroll->size());
    const QRect foot(footer->mapTo(window, QPoint(0, 0)), footer->size());
    EXPECT_GT(foot.top(), rows.bottom()) << size.toStdString();
    EXPECT_LE(foot.bottom(), window->height()) << size.toStdString();
    if (window->height() < 900) {
      EXPECT_TRUE(scroll->verticalScrollBar()->isVisible()) << size.toStdString();
    }
  };
  for (QSize asked : {QSize(320, 200), QSize(480, 320), QSize(1600, 900)}) {
    window->resize(asked);
    QApplication::processEvents();
    EXPECT_GE(window->width(), 480);
    EXPECT_GE(window->height(), 320);
    checkLayout();
  }
  // Without a window manager nothing holds the window to its minimum.
  window->setMinimumSize(1, 1);
  window->resize(320, 200);
  QApplication::processEvents();
  ASSERT_EQ(window->size(), QSize(320, 200));
  checkLayout();
}

TEST_F(AppTest, CtrlQClosesTheMainWindow) {
  auto app = make();
  app->Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->MainWindow()));
  QTest::keyClick(app->MainWindow(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(app->MainWindow()->isVisible());
}

}  // namespace
}  // namespace korbo::ui
