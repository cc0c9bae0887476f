// Saves that a kill cuts short: the real program saves settings and routers
// continuously, through its settings window and its router dialog, and is
// killed with SIGKILL at random moments, over and over. Each file must always
// read back as a whole old or new version, and a temporary file that a kill
// leaves must be gone after the next start.
//
// The same binary is the program: with --churn it runs the program's entry,
// and once the window runs, keeps choosing another theme and renaming the
// first router through the windows, as a very fast user would.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "app/controller.h"
#include "app/program.h"
#include "config/json.h"
#include "tests/support/env_var.h"
#include "tests/support/process.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;
namespace config = korbo::config;
using korbo::testing::ReadFile;
using korbo::testing::TempDir;
using korbo::testing::WriteFile;

constexpr const char* kStartedMark = "churning";
const std::set<std::string> kThemes = {"light", "dark"};
const std::set<std::string> kNames = {"Office", "Office A", "Office B"};

// Runs in the program: one step per turn of the event loop.
class Churn : public QObject {
 public:
  explicit Churn(korbo::app::App& app) : app_(app) {
    connect(&timer_, &QTimer::timeout, this, [this] { step(); });
    timer_.start(0);
  }

 private:
  void step() {
    korbo::ui::App* ui = app_.ui();
    if (ui->SettingsWindow() == nullptr) ui->ShowSettings();
    auto* theme = ui->SettingsWindow()->findChild<QComboBox*>("themeSelect");
    const QString next = theme->currentText() == "Dark" ? "Light" : "Dark";
    theme->setCurrentText(next);
    emit theme->textActivated(next);  // as when chosen from the list
    renameStep(ui);
    if (++steps_ == 1) {
      // The first save is done: the parent may kill from now on.
      (void)!::write(STDOUT_FILENO, kStartedMark, std::strlen(kStartedMark));
    }
  }

  // Every few steps: F2 on the first row, then a new name and OK in the
  // dialog it opens.
  void renameStep(korbo::ui::App* ui) {
    if (auto* dialog = ui->RouterDialog()) {
      auto* name = dialog->findChild<QLineEdit*>("routerName");
      name->selectAll();
      name->insert(renamed_ ? "Office A" : "Office B");
      renamed_ = !renamed_;
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      return;
    }
    if (steps_ % 3 != 0) return;
    auto* window = qobject_cast<korbo::ui::MainWindow*>(ui->MainWindow());
    QTableView* table = window->table();
    if (table->model()->rowCount() == 0) return;
    table->setFocus();
    table->selectionModel()->setCurrentIndex(
        table->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(table, Qt::Key_F2);
  }

  korbo::app::App& app_;
  QTimer timer_;
  int steps_ = 0;
  bool renamed_ = false;
};

int runProgram(int argc, char** argv) {
  korbo::app::MainOptions options;
  options.appId = "org.example.Korbo.Test";
  std::unique_ptr<Churn> churn;
  options.onRunning = [&churn](korbo::app::App& app) { churn = std::make_unique<Churn>(app); };
  return korbo::app::Main(argc, argv, options);
}

std::set<std::string> temporaryFiles(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.find(".tmp") != std::string::npos) names.insert(n);
  }
  return names;
}

// Both files read back whole, each as one of the versions the program writes.
void expectWholeFiles(const fs::path& dir, int kill) {
  config::Settings settings;
  auto err = config::DecodeSettings(ReadFile(dir / "settings.json"), &settings);
  ASSERT_FALSE(err) << "after kill " << kill << ": " << err.Text();
  EXPECT_TRUE(kThemes.count(settings.Theme)) << "after kill " << kill << ": " << settings.Theme;
  auto routers = config::DecodeRouters(ReadFile(dir / "routers.json"));
  ASSERT_FALSE(routers.err) << "after kill " << kill << ": " << routers.err.Text();
  ASSERT_EQ(routers.value.size(), 2u) << "after kill " << kill;
  EXPECT_TRUE(kNames.count(routers.value[0].Name)) << "after kill " << kill << ": "
                                                    << routers.value[0].Name;
  EXPECT_EQ(routers.value[1].Name, "Lab") << "after kill " << kill;
}

bool waitForMark(const fs::path& output, korbo::testing::Process& program) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::file_size(output, ec) > 0 && ReadFile(output).find(kStartedMark) != std::string::npos) {
      return true;
    }
    if (!program.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(CrashSafeSaves, KilledWhileSavingLeavesWholeFilesAndNoTemporaryFiles) {
  const int kills = std::getenv("KORBO_CRASH_KILLS") ? std::atoi(std::getenv("KORBO_CRASH_KILLS"))
                                                     : 1000;
  TempDir tmp;
  const fs::path dir = tmp.path() / "config";
  fs::create_directories(dir);
  WriteFile(dir / "settings.json", R"({"theme": "light", "refresh_interval_seconds": 3600})");
  // Port 1 on loopback refuses at once: no check waits on anything.
  WriteFile(dir / "routers.json", R"([
  {"name": "Office", "address": "127.0.0.1", "port": 1, "username": "u", "password": "p"},
  {"name": "Lab", "address": "127.0.0.1", "port": 1, "username": "u", "password": "p"}
])");
  korbo::testing::EnvVar configDir("KORBO_CONFIG_DIR", dir.c_str());
  korbo::testing::EnvVar stateDir("KORBO_STATE_DIR", (tmp.path() / "state").c_str());
  korbo::testing::EnvVar platform("QT_QPA_PLATFORM", "offscreen");

  std::mt19937 rng(std::random_device{}());
  // Within a few saves: each save is a write, an fsync and a rename.
  std::uniform_int_distribution<int> delayUs(0, 20000);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path output = tmp.path() / "program.out";
  std::set<std::string> leftBefore;
  int leftByKills = 0;
  for (int i = 1; i <= kills; ++i) {
    fs::remove(output);
    auto program = korbo::testing::Process::Start({self, "--churn"}, output.string());
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(waitForMark(output, *program)) << "kill " << i << ": the program did not start:\n"
                                               << ReadFile(output);
    // Started: what the last kill left is gone.
    for (const auto& name : leftBefore) {
      EXPECT_FALSE(fs::exists(dir / name)) << "start " << i << " left " << name;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ASSERT_EQ(::kill(program->pid(), SIGKILL), 0);
    int status = program->Stop();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    expectWholeFiles(dir, i);
    leftBefore = temporaryFiles(dir);
    // Saves run one at a time: a kill cuts short one at most.
    EXPECT_LE(leftBefore.size(), 1u) << "after kill " << i;
    leftByKills += static_cast<int>(leftBefore.size());
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d kills, %d of them during a save that left its temporary file\n", kills,
              leftByKills);

  // An ordinary start and end afterwards leaves no temporary file at all.
  fs::remove(output);
  auto program = korbo::testing::Process::Start({self, "--churn"}, output.string());
  ASSERT_TRUE(waitForMark(output, *program));
  program->Stop();  // SIGTERM: the program ends as when its window closes
  expectWholeFiles(dir, kills + 1);
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--churn") {
    char* programArgv[] = {argv[0], nullptr};
    int programArgc = 1;
    return runProgram(programArgc, programArgv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
