// The router dialog's connection test over the real monitoring service and a
// simulated router, its outcomes made by app::CheckOutcomeOf as the controller
// makes them.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/check_outcome.h"
#include "monitor/service.h"
#include "routersim/routersim.h"
#include "tests/support/router_dialog_fixture.h"
#include "ui/router_dialog.h"

namespace korbo::ui {
namespace {

using namespace std::chrono_literals;
using Mode = RouterDialog::Mode;

// Joins the dialog to a real service through check_, so that a click on the test button travels
// over a socket to the simulator and comes back as a CheckOutcome.
class RouterDialogSimTest : public testing::RouterDialogFixture {
 protected:
  void SetUp() override {
    routersim::RouterDef def = routersim::SampleRouter(0);
    def.Password = "dialog-test";
    auto sim = routersim::Simulator::Start({.Routers = {def}, .Threads = 1});
    ASSERT_FALSE(sim.err) << sim.err.Text();
    sim_ = std::move(sim.value);
    service_ = monitor::Service::New(sim_->Entries(), 1h, 5s, nullptr, nullptr, nullptr);
    // Turns the service's Status into the outcome the dialog displays. What CheckOne returns is
    // handed on to the dialog.
    check_ = [this](const config::Router& r, std::function<void(rows::CheckOutcome)> done) {
      return service_->CheckOne(r, [done = std::move(done)](monitor::Status status) {
        done(app::CheckOutcomeOf(status));
      });
    };
  }
  void TearDown() override {
    // Reverse order of creation: the dialog can call into the service through check_, and the
    // service talks to the simulator.
    dialog_.reset();
    service_.reset();
    sim_.reset();
  }

  // Replaces an earlier dialog, if there is one. The pointer returned is owned by dialog_ and ends
  // with TearDown at the latest.
  RouterDialog* open(config::Router initial) {
    dialog_ = std::make_unique<RouterDialog>(Mode::kAdd, std::move(initial),
                                             std::vector<config::Router>{}, std::nullopt, check_);
    dialog_->show();
    return dialog_.get();
  }
  routersim::SimRouter& router() { return sim_->Router(0); }

  std::unique_ptr<routersim::Simulator> sim_;
  std::unique_ptr<monitor::Service> service_;
  RouterTestFunc check_;
};

// Three attempts in the same dialog, so each result must replace the one before it.
TEST_F(RouterDialogSimTest, TestConnectionReachesTheRouter) {
  open(router().Entry());
  testButton()->click();
  QString text = waitForResult();
  EXPECT_TRUE(text.startsWith("Connected in ")) << text.toStdString();
  EXPECT_TRUE(text.contains(": sim-0001 — ")) << text.toStdString();
  EXPECT_TRUE(text.contains(", RouterOS 7.")) << text.toStdString();

  type("routerPassword", "wrong");
  testButton()->click();
  text = waitForResult();
  EXPECT_TRUE(text.startsWith("The user name or password is wrong.\n")) << text.toStdString();
  // value(1) gives an empty string when there is no second line, so a missing error fails the
  // check and does not crash.
  EXPECT_GT(text.split('\n').value(1).size(), 0) << "the full error follows";

  // The password in the dialog is still wrong, but a refused connection never gets as far as the
  // login, so the port is what must be reported.
  ASSERT_FALSE(router().SetFaults({.Refuse = true}));
  testButton()->click();
  text = waitForResult();
  EXPECT_TRUE(
      text.startsWith("Nothing accepts connections on that port: the API service is off, "
                      "or a firewall rejects the connection.\n"))
      << text.toStdString();
}

TEST_F(RouterDialogSimTest, ClosingMidTestReturnsAtOnce) {
  // Set before the click, so that the check cannot finish before the dialog is closed.
  ASSERT_FALSE(router().SetFaults({.Hang = true}));
  open(router().Entry());
  testButton()->click();
  // Waits for the connection to arrive; closing earlier might only cancel a check that had not
  // reached the router.
  ASSERT_TRUE(router().WaitFor([](const routersim::Stats& s) { return s.Connections >= 1; }, 20s));
  EXPECT_EQ(result()->text(), "Testing…");
  const auto start = std::chrono::steady_clock::now();
  dialog_->close();
  const auto took = std::chrono::steady_clock::now() - start;
  // The router is hanging, so a close that waited for the check's answer would go well past this
  // limit.
  EXPECT_LT(took, 100ms);
  EXPECT_FALSE(dialog_->isVisible());
  // The router's side is asked as well: a closed dialog alone would not show that the connection
  // was dropped.
  ASSERT_TRUE(router().WaitFor([](const routersim::Stats& s) { return s.Open == 0; }, 20s))
      << "the cancelled check lets go of its connection";
}

}  // namespace
}  // namespace korbo::ui
