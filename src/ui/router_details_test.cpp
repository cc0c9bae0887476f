#include "ui/router_details.h"

#include <QAccessible>
#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace korbo::ui {
namespace {

using namespace std::chrono_literals;

// What a screen reader is told a value label is called.
std::string spokenName(RouterDetails& details, const char* objectName) {
  auto* label = details.findChild<QLabel*>(objectName);
  if (label == nullptr) return std::string("no label ") + objectName;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
  if (a == nullptr) return "no accessible interface";
  return a->text(QAccessible::Name).toStdString();
}

rows::Row alpha() {
  return {.Name = "alpha",
          .Address = "10.0.0.1:8728",
          .Status = "Online",
          .Model = "RB5009UG+S+",
          .Version = "7.15",
          .Detail = "1d",
          .Key = "alpha@10.0.0.1:8728",
          .Identity = "alpha-id",
          .Uptime = "1d2h",
          .CheckedAt = std::chrono::system_clock::now(),
          .Latency = 42ms};
}

TEST(RouterDetailsTest, ValuesAreSpokenWithTheirFieldNames) {
  RouterDetails details;
  rows::Row row = alpha();
  details.ShowRow(row, {});
  struct Case {
    const char* objectName;
    std::string spoken;
  };
  const Case shown[] = {
      {"detailsStatus", "Status: Online"},
      {"detailsIdentity", "Identity: alpha-id"},
      {"detailsAddress", "Address: 10.0.0.1:8728"},
      {"detailsModel", "Model: RB5009UG+S+"},
      {"detailsProxy", "Proxy: none (direct connection)"},
      {"detailsChecktime", "Check time: 42 ms"},
      {"detailsError", "Error: none"},  // shown as a dash
  };
  for (const Case& c : shown) EXPECT_EQ(spokenName(details, c.objectName), c.spoken);

  // The next check of the same router: the names follow the values.
  row.Status = "Offline";
  row.Identity.clear();
  row.Error = "mikrotik: connect to alpha: dial tcp: i/o timeout";
  details.ShowRow(row, QStringLiteral("SOCKS5 127.0.0.1:1080"));
  const Case next[] = {
      {"detailsStatus", "Status: Offline"},
      {"detailsIdentity", "Identity: none"},
      {"detailsUptime", "Uptime: none"},
      {"detailsProxy", "Proxy: SOCKS5 127.0.0.1:1080"},
      {"detailsError", "Error: mikrotik: connect to alpha: dial tcp: i/o timeout"},
  };
  for (const Case& c : next) EXPECT_EQ(spokenName(details, c.objectName), c.spoken);
}

}  // namespace
}  // namespace korbo::ui
