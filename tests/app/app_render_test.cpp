// The window against the real row provider while several threads publish at
// once and the event loop is kept busy: once the last publication is made,
// the table shows exactly the provider's rows, however the publications
// interleaved.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "monitor/service.h"
#include "rows/provider.h"
#include "ui/app.h"
#include "ui/router_table_model.h"

namespace korbo::ui {
namespace {

config::Router routerNamed(int i) {
  config::Router r;
  r.Name = "r" + std::to_string(i);
  r.Address = "10.0.0." + std::to_string(i + 1);
  r.Username = "admin";
  return r;
}

TEST(AppRender, ModelEqualsTheProvidersRowsAfterConcurrentPublications) {
  constexpr int kRouters = 8, kThreads = 4, kPublications = 150, kRuns = 20;
  std::vector<config::Router> routers;
  for (int i = 0; i < kRouters; ++i) routers.push_back(routerNamed(i));

  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    auto provider = rows::NewProvider(nullptr, routers);
    auto made = App::New(
        qApp, nullptr, provider.get(), "/cfg", "/cfg/settings.json", "/cfg/routers.json",
        [](const config::Settings&) { return base::Error{}; },
        [](const std::string&) { return base::Error{}; }, [](std::string_view) {});
    ASSERT_FALSE(made.err);
    auto app = std::move(made.value);
    app->Show();
    RouterTableModel* model = app->Model();

    // The event loop is busy most of the time, as on a loaded desktop.
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 3) {
      }
    });
    busy.start(0);

    std::atomic<int> finished{0};
    std::vector<std::thread> publishers;
    for (int t = 0; t < kThreads; ++t) {
      publishers.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(run * kThreads + t));
        for (int p = 0; p < kPublications; ++p) {
          monitor::Changes c;
          c.Count = kRouters;
          // Every thread writes the same few rows, so late deliveries of an
          // older publication would show.
          for (int k = 0; k < 3; ++k) {
            const int i = static_cast<int>(rng() % kRouters);
            monitor::Status s;
            s.Router = routers[static_cast<size_t>(i)];
            s.Online = false;
            s.CheckedAt = std::chrono::system_clock::now();
            s.Error = "thread " + std::to_string(t) + " publication " + std::to_string(p);
            c.Statuses.emplace_back(static_cast<size_t>(i), s);
          }
          if (p % 25 == 0) {
            // Now and then a whole list, as a reload publishes it.
            std::vector<monitor::Status> all;
            for (int i = 0; i < kRouters; ++i) {
              monitor::Status s;
              s.Router = routers[static_cast<size_t>(i)];
              s.Checking = true;
              all.push_back(s);
            }
            provider->Publish(all);
          } else {
            provider->PublishChanges(c);
          }
        }
        ++finished;
      });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load() == kThreads; }, 30000));
    for (auto& t : publishers) t.join();
    const std::vector<rows::Row> last = provider->Rows();
    // Generous: the promise is 100 ms, but a sanitizer build on a busy
    // machine is slower; a lost or reordered update never converges at all.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->rows() == last; }, 5000));
    busy.stop();
  }
}

}  // namespace
}  // namespace korbo::ui
