// The program entry, run in-process on the offscreen platform: the start-up
// failure window for configurations that do not load, and a normal start
// that ends through the main window or a signal.
#include "app/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>

#include "app/controller.h"
#include "tests/support/env_var.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "version/version.h"

namespace korbo::app {
namespace {

namespace fs = std::filesystem;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends the standard error stream (the program log) to a file while alive.
class CaptureLog {
 public:
  // Flushes first so that text already buffered goes to the old stream and not into the file. The
  // duplicate kept in saved_ is the only way back once dup2 has replaced the descriptor.
  explicit CaptureLog(const fs::path& file) : file_(file) {
    ::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    // Mode "w" empties the file, so a capture holds nothing from before. After dup2 the standard
    // error descriptor refers to the file by itself, which is why f can be closed at once.
    FILE* f = ::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), STDERR_FILENO);
    ::fclose(f);
  }
  // Gives the stream back when a test leaves early through a failed ASSERT. After an explicit
  // Restore() it only reads the file once more and drops the text.
  ~CaptureLog() { Restore(); }
  // Puts the old stream back and returns what was logged. The flush has to come before dup2, or
  // the last buffered lines would go to the restored stream and be missing from the file.
  std::string Restore() {
    if (saved_ >= 0) {
      ::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      // Marks the stream as given back, so a second call skips the descriptors and just reads the
      // file.
      saved_ = -1;
    }
    return ReadFile(file_);
  }

 private:
  // Read by the destructor too, so the directory must outlive this object: the tests declare their
  // TempDir before the CaptureLog.
  fs::path file_;
  int saved_ = -1;
};

using korbo::testing::EnvVar;

// QApplication keeps a reference to argc and argv for as long as it lives, hence the statics. The
// name is a writable array because argv holds char* and not const char*.
int runMain(const MainOptions& options) {
  static int argc = 1;
  static char name[] = "korbo";
  static char* argv[] = {name, nullptr};
  return Main(argc, argv, options);
}

// Filled in by inspectAndClose while the window is up. If no failure window is found, `shown`
// stays false and the texts stay empty, so the tests assert `shown` before they compare the rest.
struct FatalSeen {
  bool shown = false;
  QString title, heading, message, hint;
  QSize size;
};

// Reads the failure window from the top-level widgets and presses "Close".
ui::FatalShownFunc inspectAndClose(FatalSeen* seen) {
  // The widget passed in is ignored in favour of a search, which also proves that the window is a
  // visible top-level one. The function keeps the raw pointer, so `seen` must live until Main has
  // returned.
  return [seen](QWidget*) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // The "fatalTitle" label is what tells the failure window from other top-level widgets;
      // those without it, or not visible, are passed over.
      auto* heading = w->findChild<QLabel*>("fatalTitle");
      if (heading == nullptr || !w->isVisible()) continue;
      seen->shown = true;
      seen->title = w->windowTitle();
      seen->size = w->size();
      seen->heading = heading->text();
      seen->message = w->findChild<QLabel*>("fatalError")->text();
      seen->hint = w->findChild<QLabel*>("fatalHint")->text();
      auto* close = w->findChild<QAbstractButton*>("fatalClose");
      EXPECT_EQ(close->text(), "Close");
      // The click comes last, after everything has been copied out of the window, because it is
      // what lets Main return to the test.
      close->click();
    }
  };
}

// The comma after "dark" is the 17th character, so the parser stops at the closing brace in column
// 18, the position the expected message names.
TEST(Program, BrokenSettingsShowTheFailureWindow) {
  TempDir tmp;
  WriteFile(tmp.path() / "settings.json", "{\"theme\": \"dark\",}");
  EnvVar dir("KORBO_CONFIG_DIR", tmp.str().c_str());
  FatalSeen seen;
  CaptureLog log(tmp.path() / "log");
  int status = runMain({.appId = "org.example.Korbo.Test", .onFatalShown = inspectAndClose(&seen)});
  // Main has returned, so the log is complete; giving the stream back here keeps the output of the
  // checks out of it.
  std::string lines = log.Restore();

  // A failed start also ends with status 0, so the status cannot tell the two apart; the log and
  // the window have to.
  EXPECT_EQ(status, 0);
  const std::string want = "the configuration could not be loaded: parse " +
                           (tmp.path() / "settings.json").string() + ": line 1, column 18: ";
  EXPECT_THAT(lines, HasSubstr("Korbo: " + want));
  // These words belong to the line that runAndEnd expects from a normal start. Their absence shows
  // that the load failed before that line was logged.
  EXPECT_THAT(lines, ::testing::Not(HasSubstr("configuration directory"))) << "no start line";
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "Korbo");
  // 560x240 is asked for; an unwrapped long error may widen the window.
  EXPECT_GE(seen.size.width(), 560);
  EXPECT_EQ(seen.size.height(), 240);
  EXPECT_EQ(seen.heading, "Korbo could not start");
  EXPECT_THAT(seen.message.toStdString(), StartsWith(want));
  EXPECT_EQ(seen.hint, "Check that routers.json and settings.json contain valid JSON.");
  // A normal first start creates routers.json; a start that fails on settings.json must not add
  // it.
  EXPECT_FALSE(fs::exists(tmp.path() / "routers.json"));
}

TEST(Program, HelpAndVersionAnswerWithoutStarting) {
  TempDir tmp;
  const std::string cfgDir = (tmp.path() / "cfg").string();
  EnvVar dir("KORBO_CONFIG_DIR", cfgDir.c_str());
  EnvVar state("KORBO_STATE_DIR", (tmp.path() / "state").string().c_str());
  // Takes the arguments by value because Main needs writable char*; the strings stay in place
  // until it has returned.
  auto run = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // Ends the array as C requires of argv; the count passed to Main comes from args and leaves
    // this entry out.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    const int status = Main(static_cast<int>(args.size()), argv.data(), {});
    EXPECT_EQ(status, 0);
    return ::testing::internal::GetCapturedStdout();
  };
  // Both paths are printed although neither directory exists: the test makes only their parent,
  // and the environment variables merely name them.
  EXPECT_EQ(run({"korbo", "--version"}),
            "Korbo " + std::string(korbo::version::Version()) + "\nConfiguration directory: " +
                cfgDir + "\nHistory database: " + (tmp.path() / "state" / "history.sqlite3").string() +
                "\n");
  const std::string help = run({"korbo", "-h"});
  EXPECT_THAT(help, StartsWith("Usage: korbo [--help] [--version]"));
  for (const char* word : {"KORBO_CONFIG_DIR", "KORBO_STATE_DIR", "routers.json", "--version"}) {
    EXPECT_THAT(help, HasSubstr(word));
  }
  EXPECT_EQ(run({"korbo", "--help"}), help);
  EXPECT_FALSE(fs::exists(cfgDir)) << "nothing is created";
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << "no window";
}

TEST(Program, NoConfigurationDirectoryShowsTheFailureWindow) {
  TempDir tmp;
  // The directory could come from any of these three variables, so all of them have to go before
  // the search can fail.
  EnvVar dir("KORBO_CONFIG_DIR", nullptr);
  EnvVar xdg("XDG_CONFIG_HOME", nullptr);
  EnvVar home("HOME", nullptr);
  FatalSeen seen;
  CaptureLog log(tmp.path() / "log");
  int status = runMain({.appId = "org.example.Korbo.Test", .onFatalShown = inspectAndClose(&seen)});
  // The text is dropped: this test judges the window's message, not the log.
  log.Restore();
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.message.toStdString(),
            "the configuration could not be loaded: locate user configuration directory: "
            "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

// A normal start: one start line, the main window, and an end by `finish`.
void runAndEnd(const std::function<void(Controller&)>& finish) {
  TempDir tmp;
  EnvVar dir("KORBO_CONFIG_DIR", tmp.str().c_str());
  bool windowSeen = false;
  CaptureLog log(tmp.path() / "log");
  int status = runMain({.appId = "org.example.Korbo.Test", .onRunning = [&](Controller& app) {
                          // The check runs from a timer inside the event loop, 200 ms after
                          // onRunning, which leaves the window time to appear. `finish` is
                          // captured by value, while app and windowSeen outlast the loop and can
                          // be references.
                          QTimer::singleShot(200, [&app, &windowSeen, finish] {
                            // Recorded before finish(), since finish() is what takes the window
                            // down.
                            windowSeen = app.ui()->MainWindow() != nullptr &&
                                         app.ui()->MainWindow()->isVisible();
                            finish(app);
                          });
                        }});
  std::string lines = log.Restore();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(windowSeen);
  const std::string start = "Korbo " + std::string(korbo::version::Version()) +
                            ": configuration directory " + tmp.str() + "\n";
  // StartsWith also demands that nothing is logged ahead of the start line.
  EXPECT_THAT(lines, StartsWith(start));
  // Searching from position 1 skips the line found at position 0, so a hit could only be a second
  // start line.
  EXPECT_EQ(lines.find(start, 1), std::string::npos) << "exactly one start line";
  // Logged when monitoring shuts down. Both ways of ending go through this check, so a signal must
  // lead to the same orderly stop as closing the window.
  EXPECT_THAT(lines, HasSubstr("monitor: stopped\n"));
  EXPECT_TRUE(fs::exists(tmp.path() / "routers.example.json"));
}

TEST(Program, ClosingTheMainWindowEndsTheProgram) {
  runAndEnd([](Controller& app) { app.ui()->MainWindow()->close(); });
}

TEST(Program, SigtermEndsTheProgramTheSameWay) {
  // The signal goes to the test process itself. Its default action would kill the whole test run,
  // so reaching the checks in runAndEnd already shows that the program handled it.
  runAndEnd([](Controller&) { ::kill(::getpid(), SIGTERM); });
}

// The desktop program serves the metrics too when settings.json asks.
TEST(Program, TheWindowServesMetricsWhenTheSettingsAsk) {
  TempDir tmp;
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real port has to
  // be asked from the engine.
  WriteFile(tmp.path() / "settings.json", R"({"metrics_listen": "127.0.0.1:0"})");
  EnvVar dir("KORBO_CONFIG_DIR", tmp.str().c_str());
  std::string address;
  CaptureLog log(tmp.path() / "log");
  int status = runMain({.appId = "org.example.Korbo.Test", .onRunning = [&](Controller& app) {
                          QTimer::singleShot(200, [&app, &address] {
                            // Asked while the program runs and before the close, as the engine
                            // belongs to a Controller that the test can reach only from this
                            // callback.
                            address = app.engine()->MetricsAddress();
                            app.ui()->MainWindow()->close();
                          });
                        }});
  std::string lines = log.Restore();
  EXPECT_EQ(status, 0);
  // An ASSERT, because the next expectation builds its text from this address.
  ASSERT_THAT(address, StartsWith("127.0.0.1:"));
  // The leading newline requires an earlier line in the log, so the metrics line cannot be the
  // first one.
  EXPECT_THAT(lines, HasSubstr("\nkorbo: metrics at http://" + address + "/metrics\n"));
}

// A set, because directory_iterator gives no fixed order. Hidden files and subdirectories are
// listed too, so an unexpected entry makes the comparison fail.
std::set<std::string> listDir(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The mask drops the file type: a regular file with st_mode 0100600 gives 0600. If stat fails, the
// zeroed struct gives 0, which matches none of the expected modes.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Starts the program on `cfg` and `state`, and closes its main window as soon
// as the event loop runs; returns the log.
std::string startAndClose(const fs::path& cfg, const fs::path& state, const fs::path& log) {
  EnvVar dir("KORBO_CONFIG_DIR", cfg.c_str());
  EnvVar stateDir("KORBO_STATE_DIR", state.c_str());
  CaptureLog capture(log);
  bool windowSeen = false;
  const int status = runMain({.appId = "org.example.Korbo.Test", .onRunning = [&](Controller& app) {
                                // A zero delay puts the close on the event loop's queue instead of
                                // closing from within onRunning itself.
                                QTimer::singleShot(0, [&app, &windowSeen] {
                                  QWidget* w = app.ui()->MainWindow();
                                  windowSeen = w != nullptr && w->isVisible();
                                  if (w != nullptr) w->close();
                                });
                              }});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(windowSeen);
  return capture.Restore();
}

// The configuration directory is the user's: a first start, with the window
// opened and closed, leaves the three files there and nothing else, each
// owner-only; the window's layout goes to the state directory.
TEST(Program, FirstStartLeavesExactlyTheThreeFilesInTheConfigurationDirectory) {
  TempDir tmp;
  // Neither directory is created here, so the modes checked below are those the program gives.
  const fs::path cfg = tmp.path() / "cfg", state = tmp.path() / "state";
  // The log lies beside cfg and not in it, or it would count as a fourth file.
  startAndClose(cfg, state, tmp.path() / "log");
  EXPECT_EQ(listDir(cfg),
            (std::set<std::string>{"settings.json", "routers.json", "routers.example.json"}));
  EXPECT_EQ(modeOf(cfg), 0700u);
  for (const auto& name : listDir(cfg)) EXPECT_EQ(modeOf(cfg / name), 0600u) << name;
  // Without the file modeOf would return 0 and report a wrong mode instead of a missing file.
  ASSERT_TRUE(fs::exists(state / "window-state.json"));
  EXPECT_EQ(modeOf(state / "window-state.json"), 0600u);
}

// A layout kept in the configuration directory by an earlier version moves
// to the state directory once; a layout already there wins, and the old one
// goes.
TEST(Program, WindowStateMovesFromTheConfigurationDirectoryOnce) {
  // The two layouts differ in this one value, so the file left at the end tells which of them was
  // used.
  const std::string problemsFirst = R"({"problemsFirst": true})";
  const std::string plain = R"({"problemsFirst": false})";
  struct Case {
    const char* what;
    // Empty means that the state directory does not exist before the start.
    std::optional<std::string> inState;
    bool wantProblemsFirst;
  };
  // With only the old file, its true has to arrive in the state directory; with both, the false
  // already there must survive although the old file says true.
  const Case cases[] = {
      {"only the old file", std::nullopt, true},
      {"both files", plain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path cfg = tmp.path() / "cfg", state = tmp.path() / "state";
    fs::create_directories(cfg);
    WriteFile(cfg / "window-state.json", problemsFirst);
    if (c.inState) {
      fs::create_directories(state);
      WriteFile(state / "window-state.json", *c.inState);
    }
    const std::string lines = startAndClose(cfg, state, tmp.path() / "log");
    EXPECT_THAT(lines, ::testing::Not(HasSubstr("window-state.json not moved")));
    // Holds in both cases: the old file goes even when its content was not taken over.
    EXPECT_FALSE(fs::exists(cfg / "window-state.json"));
    // The window read the layout it found and wrote it back on closing.
    const std::string saved = ReadFile(state / "window-state.json");
    EXPECT_THAT(saved, HasSubstr(c.wantProblemsFirst ? "\"problemsFirst\": true"
                                                     : "\"problemsFirst\": false"));
    EXPECT_EQ(modeOf(state / "window-state.json"), 0600u);
  }
}

}  // namespace
}  // namespace korbo::app

// Offscreen is only the default; a platform already set in the environment is kept. It must be set
// before the tests run, because QApplication reads it when Main creates it.
int main(int argc, char** argv) {
  // No QApplication here: the program entry makes its own.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
