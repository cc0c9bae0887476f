#include "app/program.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/controller.h"
#include "base/log.h"
#include "config/config.h"
#include "platform/rlimit.h"
#include "version/version.h"

// The icons are compiled into the korbo_gui static library, whose resource
// initialiser the linker would otherwise drop. Must be at global scope.
static void initResources() { Q_INIT_RESOURCE(resources); }

namespace korbo::app {
namespace {

// Qt's own messages become bare lines of the program log as well.
void qtMessage(QtMsgType, const QMessageLogContext&, const QString& msg) {
  base::LogLine(msg.toStdString());
}

// Milliseconds since the process started (from /proc; -1 when unknown).
long long msSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // Field 22 (starttime, in clock ticks since boot) counts from after the
  // command name, which may hold blanks but ends at the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long start = 0;
  if (!(fields >> start)) return -1;
  struct timespec now {};
  clock_gettime(CLOCK_BOOTTIME, &now);
  long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return nowMs - static_cast<long long>(start * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace

int Main(int argc, char** argv, const MainOptions& options) {
  qInstallMessageHandler(qtMessage);
  // Thousands of routers mean thousands of connections at once.
  (void)platform::RaiseOpenFileLimit();

  auto cfg = config::Load();
  if (cfg.err) {
    ui::showFatal(base::Wrapf(cfg.err, "the configuration could not be loaded: {}", cfg.err),
                  options.appId, options.onFatalShown);
    return 0;
  }
  base::Logf("{} {}: configuration directory {}", version::kDisplayName, version::Version(),
             cfg.value.Dir);

  QApplication toolkit(argc, argv);
  initResources();
  QGuiApplication::setApplicationName(QString::fromUtf8(version::kDisplayName.data(),
                                                        version::kDisplayName.size()));
  QGuiApplication::setDesktopFileName(QString::fromStdString(options.appId));

  auto controller = App::New(&toolkit, &cfg.value);
  if (controller.err) {
    ui::showFatal(controller.err, options.appId, options.onFatalShown);
    return 0;
  }
  if (qEnvironmentVariableIsSet("KORBO_STARTUP_TIMING")) {
    // For the start-up benchmark: runs once the loop has shown the window.
    QTimer::singleShot(0, &toolkit, [] {
      base::Logf("{}: main window shown {} ms after start", version::kDisplayName,
                 msSinceProcessStart());
    });
  }
  if (options.onRunning) options.onRunning(*controller.value);
  controller.value->Run();
  return 0;
}

}  // namespace korbo::app
