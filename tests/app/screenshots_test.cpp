// Writes PNGs of the windows for docs/screenshots when KORBO_SCREENSHOT_DIR
// is set (run under Xvfb); skipped otherwise.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/check_outcome.h"
#include "history/recorder.h"
#include "monitor/service.h"
#include "routersim/routersim.h"
#include "rows/provider.h"
#include "tests/support/fake_status_provider.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/history_controller.h"
#include "ui/history_view.h"
#include "ui/main_window.h"
#include "ui/router_details.h"
#include "ui/router_dialog.h"
#include "ui/router_list_editor.h"

namespace korbo::ui {
namespace {

config::Router zurichRouter() {
  config::Router r;
  r.Name = "Branch — Zürich";
  r.Address = "10.30.0.1";
  r.Port = 8728;
  return r;
}

// A day of checks every minute for the Zürich router: slow in the evening,
// down for a while at night, and down again since a quarter of an hour ago.
void recordADay(history::Recorder& rec) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const config::Router r = zurichRouter();
  for (int m = 24 * 60; m >= 0; --m) {
    monitor::Status s;
    s.Router = r;
    s.CheckedAt = now - minutes(m);
    const bool night = m > 9 * 60 && m < 9 * 60 + 40;
    s.Online = !night && m > 15 && !(m % 97 == 0);
    s.Error = s.Online ? "" : "dial tcp 10.30.0.1:8728: i/o timeout";
    const int evening = (m > 4 * 60 && m < 7 * 60) ? 60 : 0;
    s.Latency = milliseconds(20 + evening + (m * 37) % 25);
    rec.Observe(monitor::Changes{1, {{0, s}}, true});
  }
  rec.FlushAndWait();
}

std::vector<rows::Row> sampleRows() {
  rows::Row zurich{"Branch — Zürich", "10.30.0.1:8728", "Offline", "unknown", "unknown",
                   "mikrotik: connect to Branch — Zürich: r…"};
  zurich.Key = zurichRouter().Key();
  zurich.Host = "10.30.0.1";
  zurich.Port = 8728;
  zurich.Error =
      "mikrotik: connect to Branch — Zürich: routerosapi: device returned an error: invalid "
      "user name or password (6)";
  zurich.Why = rows::Cause::kLogin;
  zurich.Identity = "zrh-gw";
  zurich.CheckedAt = std::chrono::system_clock::now();
  zurich.Latency = std::chrono::milliseconds(38);
  return {
      {"Head office", "192.168.88.1:8728", "Online", "RB5009UG+S+", "7.15.3", "12d4h31m"},
      {"Warehouse", "10.20.0.1:8729", "Online", "hAP ax³", "7.16", "3h2m"},
      zurich,
      {"Backup link", "[fd00::1]:8728", "Checking", "unknown", "unknown",
       "Contacting router..."},
      {"", "172.16.5.1:8728", "Unknown", "unknown", "unknown", ""},
      {"Lab CCR with a very long name that will not fit its column", "10.99.0.1:8728", "Online",
       "CCR2004-16G-2S+PC", "7.14.2 (stable)", "98d23h59m"},
  };
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qEnvironmentVariable("KORBO_SCREENSHOT_DIR");
    if (dir_.isEmpty()) GTEST_SKIP() << "KORBO_SCREENSHOT_DIR is not set";
    QDir().mkpath(dir_);
  }
  void save(QWidget* w, const QString& name) {
    QApplication::processEvents();
    QTest::qWait(200);
    ASSERT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
  }
  QString dir_;
};

TEST_F(Screenshots, Windows) {
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(sampleRows());
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    cfg.Settings.Proxy = {.Address = "socks.lan", .Port = 1080, .Username = "alex",
                          .Password = "secret"};
    auto r = App::New(qApp, &cfg, &provider, "", "", "",
                      [](const config::Settings&) { return base::Error{}; }, {}, {});
    ASSERT_FALSE(r.err);
    auto app = std::move(r.value);
    app->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    save(app->MainWindow(), QString("main-%1").arg(theme));

    app->ShowSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->SettingsWindow()));
    save(app->SettingsWindow(), QString("settings-%1").arg(theme));
    auto* port = app->SettingsWindow()->findChild<QLineEdit*>("proxyPortEntry");
    port->setText("70000");
    save(app->SettingsWindow(), QString("settings-invalid-port-%1").arg(theme));

    // Sorted by version, filtered, the details of the offline router open.
    auto* window = static_cast<MainWindow*>(app->MainWindow());
    window->resize(1000, 520);
    window->table()->horizontalHeader()->setSortIndicator(RouterTableModel::kVersion,
                                                          Qt::AscendingOrder);
    window->findChild<QLineEdit*>("filterRouters")->setText("10.");
    window->ShowDetails(2);
    save(window, QString("main-details-%1").arg(theme));
    std::unique_ptr<QMenu> menu(window->RowMenu(2, window));
    menu->popup(window->mapToGlobal(QPoint(200, 150)));
    save(menu.get(), QString("row-menu-%1").arg(theme));
    menu->close();
    window->findChild<QLineEdit*>("filterRouters")->clear();
    window->details()->Dismiss();

    {
      // The details with a day of history.
      korbo::testing::TempDir state;
      history::RecorderOptions opts;
      opts.Path = (state.path() / "history.sqlite3").string();
      history::Recorder rec(opts);
      recordADay(rec);
      app->History()->SetRecorder(&rec);
      window->resize(1100, 760);
      window->ShowDetails(2);
      HistoryView* view = window->details()->history();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !view->value("Availability").isNull(); }, 10000));
      save(window, QString("main-history-%1").arg(theme));
      window->details()->Dismiss();
      app->History()->SetRecorder(nullptr);
    }

    std::vector<rows::Row> many;
    for (int i = 0; i < 200; ++i) {
      rows::Row r = sampleRows()[static_cast<size_t>(i % 6)];
      r.Name = "router-" + std::to_string(i + 1);
      many.push_back(r);
    }
    provider.SetRows(many);
    app->ApplyConfig(nullptr);
    window->table()->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    save(window, QString("main-200-%1").arg(theme));
    window->resize(780, 480);

    provider.SetRows({});
    app->ApplyConfig(nullptr);
    save(app->MainWindow(), QString("main-empty-%1").arg(theme));
  }
}

// Routers that fail for different reasons, one of them being checked again.
std::vector<rows::Row> failingRows() {
  struct Failure {
    const char* name;
    const char* address;
    rows::Cause why;
    const char* error;
    bool checking = false;
  };
  const Failure failures[] = {
      {"Branch — Zürich", "10.30.0.1:8728", rows::Cause::kLogin,
       "mikrotik: connect to Branch — Zürich: routerosapi: device returned an error: invalid user "
       "name or password (6)"},
      {"Depot", "10.40.0.1:8728", rows::Cause::kRefused,
       "mikrotik: connect to Depot: routerosapi: connect to 10.40.0.1:8728: dial tcp "
       "10.40.0.1:8728: connect: connection refused"},
      {"Shop 12", "10.50.0.1:8728", rows::Cause::kTimeout,
       "mikrotik: connect to Shop 12: routerosapi: read reply for /login: i/o timeout", true},
      {"Data centre", "dc-gw.example.net:8729", rows::Cause::kUntrustedCertificate,
       "mikrotik: connect to Data centre: routerosapi: TLS handshake with "
       "dc-gw.example.net:8729: tls: failed to verify certificate: self-signed certificate"},
      {"Lab", "10.99.0.1:8728", rows::Cause::kTlsToPlainPort,
       "mikrotik: connect to Lab: routerosapi: TLS handshake with 10.99.0.1:8728: context "
       "deadline exceeded"},
      {"Remote site", "172.16.9.1:8728", rows::Cause::kProxyLogin,
       "mikrotik: connect to Remote site: routerosapi: connect to 172.16.9.1:8728: socks5: proxy "
       "socks.lan:1080 refused the user name or password"},
  };
  std::vector<rows::Row> out = {
      {"Head office", "192.168.88.1:8728", "Online", "RB5009UG+S+", "7.15.3", "12d4h31m"},
      {"Warehouse", "10.20.0.1:8729", "Online", "hAP ax³", "7.16", "3h2m"},
  };
  for (rows::Row& r : out) r.LastStatus = "Online";
  for (const Failure& f : failures) {
    rows::Row r{.Name = f.name, .Address = f.address, .Model = "unknown", .Version = "unknown"};
    r.Error = f.error;
    r.Why = f.why;
    r.LastStatus = "Offline";
    r.CheckedAt = std::chrono::system_clock::now();
    r.Status = f.checking ? "Checking" : "Offline";
    r.Detail = f.checking ? "Contacting router..." : rows::Shorten(r.Error, 40);
    out.push_back(r);
  }
  return out;
}

// The Reason column shown from the header's menu, the table filtered to the
// routers with problems.
TEST_F(Screenshots, TableReason) {
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(failingRows());
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    auto r = App::New(qApp, &cfg, &provider, "", "", "",
                      [](const config::Settings&) { return base::Error{}; }, {}, {});
    ASSERT_FALSE(r.err);
    auto app = std::move(r.value);
    app->Show();
    auto* window = static_cast<MainWindow*>(app->MainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->resize(1000, 400);
    window->table()->setColumnHidden(RouterTableModel::kReason, false);
    window->findChild<QComboBox*>("statusFilter")->setCurrentText("Problems");
    save(window, QString("table-reason-%1").arg(theme));
  }
}

TEST_F(Screenshots, RouterDialog) {
  routersim::RouterDef def = routersim::SampleRouter(0);
  def.Password = "korbo-demo";
  auto sim = routersim::Simulator::Start({.Routers = {def}});
  ASSERT_FALSE(sim.err) << sim.err.Text();
  const config::Router entry = sim.value->Router(0).Entry();
  auto service = monitor::Service::New({}, std::chrono::hours(1), std::chrono::seconds(5), nullptr,
                                       nullptr, nullptr);
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(sampleRows());
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    auto r = App::New(qApp, &cfg, &provider, "", "", "",
                      [](const config::Settings&) { return base::Error{}; }, {}, {});
    ASSERT_FALSE(r.err);
    auto app = std::move(r.value);
    app->Routers()->SetEditing(
        [](const std::vector<config::Router>&, const std::vector<config::Router>&) {
          return base::Error{};
        },
        {}, [&](const config::Router& router, std::function<void(rows::CheckOutcome)> done) {
          return service->CheckOne(router, [done = std::move(done)](monitor::Status status) {
            done(app::CheckOutcomeOf(status));
          });
        });
    app->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    app->MainWindow()->findChild<QToolButton*>("addRouterButton")->click();
    auto* d = qobject_cast<RouterDialog*>(app->Routers()->Dialog());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    auto set = [&](const char* name, const QString& text) {
      auto* e = d->findChild<QLineEdit*>(name);
      e->setFocus();
      e->selectAll();
      e->insert(text);
    };
    auto test = [&](const QString& shot) {
      d->findChild<QPushButton*>("routerTest")->click();
      auto* result = d->findChild<QLabel*>("testResult");
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return result->text().startsWith("Connected") || result->text().contains('\n'); },
          10000));
      save(d, shot);
    };
    set("routerName", "Branch — Zürich");
    set("routerAddress", QString::fromStdString(entry.Address) + ":" +
                             QString::number(sim.value->Router(0).Port()));
    set("routerUsername", QString::fromStdString(entry.Username));
    set("routerPassword", "korbo-demo");
    save(d, QString("router-dialog-%1").arg(theme));
    test(QString("router-dialog-tested-%1").arg(theme));
    set("routerPassword", "not-the-password");
    test(QString("router-dialog-failed-%1").arg(theme));
    set("routerAddress", "10.0.0.1:99999");
    set("routerPort", "api");
    save(d, QString("router-dialog-invalid-%1").arg(theme));
    d->reject();
  }
}

}  // namespace
}  // namespace korbo::ui
