#pragma once

// A test fixture that drives a ui::RouterDialog the test has opened: its
// widgets by object name, typing into a field, and the connection test's
// result once it has come.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ui/router_dialog.h"

namespace korbo::testing {

class RouterDialogFixture : public ::testing::Test {
 protected:
  template <class W>
  W* find(const char* name) {
    W* w = dialog_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLabel* result() { return find<QLabel>("testResult"); }
  QPushButton* testButton() { return find<QPushButton>("routerTest"); }
  void type(const char* name, const QString& text) {
    find<QLineEdit>(name)->clear();
    QTest::keyClicks(find<QLineEdit>(name), text);
  }
  // The result text once it is no longer "Testing…".
  QString waitForResult(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return result()->text() != "Testing…"; },
                                static_cast<int>(deadline.count())));
    return result()->text();
  }

  std::unique_ptr<ui::RouterDialog> dialog_;
};

}  // namespace korbo::testing
