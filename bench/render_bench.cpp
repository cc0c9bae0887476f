// Event-thread cost of one check round of 2000 routers as the window sees it:
// 2001 publications from another thread ("all Checking", then one router's
// result at a time, as the row provider tells them), coalesced by the user
// interface. Prints the time
// the Qt event thread spends handling events during each round (rendering,
// painting, everything; thread CPU time, so a loaded machine does not inflate
// it) and how many renders were queued. Runs offscreen.
//
//   render_bench [routers=2000] [rounds=5] [pace_us=0]
#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <ctime>
#include <vector>

#include "tests/support/fake_status_provider.h"
#include "ui/app.h"
#include "ui/router_table_model.h"

namespace {

// CPU time of the calling thread.
std::chrono::nanoseconds threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Adds up the time spent in outermost event deliveries on the event thread.
class TimingApp final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    const bool metaCall = event->type() == QEvent::MetaCall;
    const auto start = threadCpu();
    bool handled = QApplication::notify(receiver, event);
    busy += threadCpu() - start;
    if (metaCall) ++metaCalls;
    --depth_;
    return handled;
  }
  std::chrono::nanoseconds busy{};
  int metaCalls = 0;

 private:
  int depth_ = 0;
};

korbo::rows::Row checkingRow(int i) {
  return {.Name = "router-" + std::to_string(i),
          .Address = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1:8728",
          .Status = "Checking",
          .Model = "unknown",
          .Version = "unknown",
          .Detail = "Contacting router..."};
}

void finishRow(korbo::rows::Row& row, int i, int round) {
  if (i % 10 == 7) {
    row.Status = "Offline";
    row.Detail = "dial tcp " + row.Address + ": i/o timeout";
  } else {
    row.Status = "Online";
    row.Model = "RB5009UG+S+";
    row.Version = "7.15." + std::to_string(round % 4);
    row.Detail = std::to_string(i % 90) + "d" + std::to_string(round % 24) + "h";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int routers = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int paceUs = argc > 3 ? std::atoi(argv[3]) : 0;
  int qargc = 1;
  TimingApp app(qargc, argv);

  std::vector<korbo::rows::Row> initial;
  for (int i = 0; i < routers; ++i) {
    initial.push_back(checkingRow(i));
    initial.back().Status = "Unknown";
  }
  korbo::testing::FakeStatusProvider provider(initial);
  auto made = korbo::ui::App::New(&app, nullptr, &provider, "/tmp", "", "", {}, {}, {});
  if (made.err) {
    std::fprintf(stderr, "render_bench: %s\n", made.err.Text().c_str());
    return 1;
  }
  auto ui = std::move(made.value);
  ui->Show();  // builds the window once, outside the timing
  if (!QTest::qWaitForWindowExposed(ui->MainWindow())) {
    std::fprintf(stderr, "render_bench: the main window was not exposed\n");
    return 1;
  }
  QApplication::processEvents();

  std::vector<double> perRound;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<bool> done{false};
    app.busy = {};
    app.metaCalls = 0;
    std::thread publisher([&] {
      // As the row provider tells it: every row at the round's start, then
      // each router's result as it comes.
      korbo::rows::RowChanges start{static_cast<size_t>(routers), {}};
      for (int i = 0; i < routers; ++i) start.Rows.emplace_back(i, checkingRow(i));
      provider.PublishChanges(start);
      for (int i = 0; i < routers; ++i) {
        korbo::rows::Row row = checkingRow(i);
        finishRow(row, i, round);
        provider.PublishChanges({static_cast<size_t>(routers), {{static_cast<size_t>(i), row}}});
        if (paceUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(paceUs));
      }
      // Queued after the last render request, so it runs after that render.
      QMetaObject::invokeMethod(&app, [&done] { done = true; }, Qt::QueuedConnection);
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
    publisher.join();
    // The last list may wait for the next display frame (16 ms); idle time
    // costs no CPU, so waiting longer does not change the figure.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < settle) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const int requests = app.metaCalls - 1;  // minus the end marker

    const int online = ui->Model()->counts().online;
    const double ms = std::chrono::duration<double, std::milli>(app.busy).count();
    perRound.push_back(ms);
    std::printf(
        "round %d: %d publications, %d queued render requests, event thread busy %.1f ms, "
        "%d of %d online at the end\n",
        round + 1, routers + 1, requests, ms, online, routers - routers / 10);
  }
  std::sort(perRound.begin(), perRound.end());
  std::printf("render_bench: %d routers, pace %d us: median %.1f ms, worst %.1f ms per round\n",
              routers, paceUs, perRound[perRound.size() / 2], perRound.back());
  return 0;
}
