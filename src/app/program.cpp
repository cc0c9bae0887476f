#include "app/program.h"

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/controller.h"
#include "base/log.h"
#include "config/config.h"
#include "config/hostport.h"
#include "config/storage.h"
#include "engine/headless.h"
#include "platform/display.h"
#include "platform/rlimit.h"
#include "ui/window_state.h"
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

constexpr const char* kHelp = R"(Usage: korbo [--help] [--version] [--metrics-listen ADDRESS:PORT]
             [--web.config.file FILE] [Qt options]
       korbo --headless [--metrics-listen ADDRESS:PORT] [--web.config.file FILE]

Korbo watches MikroTik routers over the RouterOS API and shows one live row
per router: online, offline or being checked, with its model, RouterOS version
and uptime, or why it cannot be reached.

Options:
  -h, --help   show this help and exit
  --version    show the version, the configuration directory and the history
               database in use, and exit
  --headless   run without a window or D-Bus, for a server: the same files,
               rounds, history and alerts (logged as "alert: TITLE: TEXT");
               ends on SIGTERM or SIGINT
  --metrics-listen ADDRESS:PORT
               serve Prometheus metrics at http://ADDRESS:PORT/metrics, over
               settings.json's "metrics_listen" (for example 127.0.0.1:9436;
               port 0 takes a free one)
  --web.config.file FILE
               TLS and basic authentication for the metrics, in the form
               Prometheus's exporters read; over "metrics_web_config"

Files:
  routers.json, settings.json   in the configuration directory; edit them in
                                any editor or from the window
  history.sqlite3               status changes and check times, in the state
                                directory
  window-state.json             the window's columns, sort order and size, in
                                the state directory

Environment:
  KORBO_CONFIG_DIR   the configuration directory (default $XDG_CONFIG_HOME/korbo,
                     usually ~/.config/korbo)
  KORBO_STATE_DIR    the state directory (default $XDG_STATE_HOME/korbo,
                     usually ~/.local/state/korbo)
  SSL_CERT_FILE, SSL_CERT_DIR
                     the certificates trusted for routers checked over TLS
)";

constexpr const char* kNoDisplay =
    "korbo: no display: set DISPLAY or WAYLAND_DISPLAY, or run korbo --headless";

// What --help or --version asks to be printed; none: start the program.
std::optional<std::string> commandLineAnswer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return std::string(kHelp);
    if (arg == "--version") {
      auto dir = config::DefaultDir();
      auto history = DefaultHistoryPath();
      return fmt::format("{} {}\nConfiguration directory: {}\nHistory database: {}\n",
                         version::kDisplayName, version::Version(),
                         dir.err ? "not known (" + dir.err.Text() + ")" : dir.value,
                         history.err ? "not known (" + history.err.Text() + ")" : history.value);
    }
  }
  return std::nullopt;
}

// The window's layout is state, kept in the state directory; earlier
// versions kept it in the configuration directory, the user's, and it is
// moved from there once. Empty when the state directory is not known.
std::string windowStatePath(const std::string& configDir) {
  auto dir = DefaultStateDir();
  if (dir.err) return {};
  const std::string path = (std::filesystem::path(dir.value) / ui::kWindowStateFile).string();
  const QString err =
      ui::MoveWindowState(QString::fromStdString(config::JoinPath(configDir, ui::kWindowStateFile)),
                          QString::fromStdString(path));
  if (!err.isEmpty()) {
    base::Logf("{}: {} not moved to {}: {}", version::kDisplayName, ui::kWindowStateFile, dir.value,
               err.toStdString());
  }
  return path;
}

}  // namespace

int Main(int argc, char** argv, const MainOptions& options) {
  if (auto answer = commandLineAnswer(argc, argv)) {
    std::fputs(answer->c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  auto commandLine = engine::ParseCommandLine(argc, argv);
  if (commandLine.err) {
    base::Logf("korbo: {} (see korbo --help)", commandLine.err);
    return 2;
  }
  // Before the display is looked for: a server has none, and needs none.
  if (commandLine.value.headless) return engine::RunHeadless(commandLine.value);
  // Without a display the toolkit would abort the process with advice to
  // reinstall; say what is missing instead, before anything is created.
  if (!platform::HasDisplay()) {
    base::LogLine(kNoDisplay);
    return 1;
  }
  qInstallMessageHandler(qtMessage);
  // Thousands of routers mean thousands of connections at once.
  (void)platform::RaiseOpenFileLimit();

  auto cfg = config::Load();
  if (cfg.err) {
    ui::ShowFatal(base::Wrapf(cfg.err, "the configuration could not be loaded: {}", cfg.err),
                  options.appId, options.onFatalShown);
    return 0;
  }
  base::Logf("{} {}: configuration directory {}", version::kDisplayName, version::Version(),
             cfg.value.Dir);
  for (const auto& name : config::RemoveAbandonedTemporaryFiles(cfg.value.Dir)) {
    base::Logf("{}: removed {}, left by a save that did not finish", version::kDisplayName, name);
  }

  QApplication toolkit(argc, argv);
  initResources();
  QGuiApplication::setApplicationName(QString::fromUtf8(version::kDisplayName.data(),
                                                        version::kDisplayName.size()));
  QGuiApplication::setDesktopFileName(QString::fromStdString(options.appId));

  auto controller = Controller::New(&toolkit, &cfg.value,
                                    {.windowStatePath = windowStatePath(cfg.value.Dir),
                                     .metricsListen = commandLine.value.metricsListen,
                                     .metricsWebConfig = commandLine.value.metricsWebConfig});
  if (controller.err) {
    ui::ShowFatal(controller.err, options.appId, options.onFatalShown);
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
