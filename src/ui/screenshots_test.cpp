// Writes PNGs of the windows for docs/screenshots when KORBO_SCREENSHOT_DIR
// is set (run under Xvfb); skipped otherwise.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/fake_status_provider.h"
#include "ui/app.h"

namespace korbo::ui {
namespace {

// The rows cover the four status words, an IPv6 address, text beyond ASCII, a router without a
// name and a name too long for its column.
std::vector<rows::Row> sampleRows() {
  return {
      {"Head office", "192.168.88.1:8728", "Online", "RB5009UG+S+", "7.15.3", "12d4h31m"},
      {"Warehouse", "10.20.0.1:8729", "Online", "hAP ax³", "7.16", "3h2m"},
      {"Branch — Zürich", "10.30.0.1:8728", "Offline", "unknown", "unknown",
       "dial tcp 10.30.0.1:8728: i/o timeout after…"},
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
    // A skip in SetUp keeps the test body from running, so save() never sees an empty directory.
    if (dir_.isEmpty()) GTEST_SKIP() << "KORBO_SCREENSHOT_DIR is not set";
    QDir().mkpath(dir_);
  }
  void save(QWidget* w, const QString& name) {
    QApplication::processEvents();
    // Leaves 200 ms for timers and repaints that one pass over the event queue does not finish.
    QTest::qWait(200);
    // A failed assertion leaves only this function; the test records it and goes on to the next
    // picture.
    ASSERT_TRUE(w->grab().save(dir_ + "/" + name + ".png")) << name.toStdString();
  }
  QString dir_;
};

TEST_F(Screenshots, Windows) {
  // Each theme gets its own provider, configuration and App, and its name ends the file name: four
  // pictures per theme, eight in all.
  for (const char* theme : {"light", "dark"}) {
    testing::FakeStatusProvider provider(sampleRows());
    // Declared before the App, like the provider, so both outlive the App that is handed their
    // addresses.
    config::Config cfg{.Dir = "/home/alex/.config/korbo"};
    cfg.Settings.Theme = theme;
    cfg.Settings.Proxy = {.Address = "socks.lan", .Port = 1080, .Username = "alex",
                          .Password = "secret"};
    // The save function reports success without writing anything.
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
    // 70000 is above 65535, the highest port, so the picture shows the entry being refused.
    port->setText("70000");
    save(app->SettingsWindow(), QString("settings-invalid-port-%1").arg(theme));

    // The rows are emptied last because the earlier pictures need them.
    provider.SetRows({});
    app->ApplyConfig(nullptr);
    save(app->MainWindow(), QString("main-empty-%1").arg(theme));
  }
}

}  // namespace
}  // namespace korbo::ui
