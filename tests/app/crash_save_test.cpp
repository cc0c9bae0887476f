// Saves that a kill cuts short: the real program saves settings and routers
// continuously, through its settings window and its router dialog, and is
// killed with SIGKILL at random moments, over and over. Each file must always
// read back as a whole old or new version, and a temporary file that a kill
// leaves must be gone after the next start.
//
// The same binary is the program: with --churn it runs the program's entry,
// and once the window runs, keeps choosing another theme and renaming the
// first router through the windows, as a very fast user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <array>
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
#include "tests/support/process.h"
#include "tests/support/testing.h"
#include "ui/app.h"
#include "ui/main_window.h"
#include "ui/router_list_editor.h"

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
  explicit Churn(korbo::app::Controller& app) : app_(app) {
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
    if (auto* dialog = ui->Routers()->Dialog()) {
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
        table->model()->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(table, Qt::Key_F2);
  }

  korbo::app::Controller& app_;
  QTimer timer_;
  int steps_ = 0;
  bool renamed_ = false;
};

int runProgram(int argc, char** argv) {
  korbo::app::MainOptions options;
  options.appId = "org.example.Korbo.Test";
  std::unique_ptr<Churn> churn;
  options.onRunning = [&churn](korbo::app::Controller& app) {
    churn = std::make_unique<Churn>(app);
  };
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
  EXPECT_TRUE(kNames.count(routers.value[0].Name))
      << "after kill " << kill << ": " << routers.value[0].Name;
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

// One line of kills over its own configuration directory; returns the number
// of kills that cut a save short and left its temporary file.
int killRepeatedly(const fs::path& root, int kills, unsigned seed) {
  const fs::path dir = root / "config";
  fs::create_directories(dir);
  WriteFile(dir / "settings.json", R"({"theme": "light", "refresh_interval_seconds": 3600})");
  // Port 1 on loopback refuses at once: no check waits on anything.
  WriteFile(dir / "routers.json", R"([
  {"name": "Office", "address": "127.0.0.1", "port": 1, "username": "u", "password": "p"},
  {"name": "Lab", "address": "127.0.0.1", "port": 1, "username": "u", "password": "p"}
])");
  std::mt19937 rng(seed);
  // Within a few saves: each save is a write, an fsync and a rename.
  std::uniform_int_distribution<int> delayUs(0, 20000);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> argv = {self, "--churn", dir.string(), (root / "state").string()};
  const fs::path output = root / "program.out";
  std::set<std::string> leftBefore;
  int leftByKills = 0;
  for (int i = 1; i <= kills; ++i) {
    fs::remove(output);
    auto program = korbo::testing::Process::Start(argv, output.string());
    if (program == nullptr || !waitForMark(output, *program)) {
      ADD_FAILURE() << "kill " << i << ": the program did not start:\n" << ReadFile(output);
      return leftByKills;
    }
    // Started: what the last kill left is gone.
    for (const auto& name : leftBefore) {
      EXPECT_FALSE(fs::exists(dir / name)) << "start " << i << " left " << name;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    EXPECT_EQ(::kill(program->pid(), SIGKILL), 0);
    int status = program->Stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    expectWholeFiles(dir, i);
    leftBefore = temporaryFiles(dir);
    // Saves run one at a time: a kill cuts short one at most.
    EXPECT_LE(leftBefore.size(), 1u) << "after kill " << i;
    leftByKills += static_cast<int>(leftBefore.size());
    if (::testing::Test::HasFailure()) return leftByKills;
  }

  // An ordinary start and end afterwards leaves no temporary file at all.
  fs::remove(output);
  auto program = korbo::testing::Process::Start(argv, output.string());
  EXPECT_TRUE(program != nullptr && waitForMark(output, *program));
  if (program) program->Stop();  // SIGTERM: the program ends as when its window closes
  expectWholeFiles(dir, kills + 1);
  EXPECT_TRUE(temporaryFiles(dir).empty());
  return leftByKills;
}

TEST(CrashSafeSaves, KilledWhileSavingLeavesWholeFilesAndNoTemporaryFiles) {
  const char* wanted = std::getenv("KORBO_CRASH_KILLS");
  const int kills = wanted != nullptr ? std::atoi(wanted) : 1000;
  // Starting the program is most of the cost: two lines of kills, each over
  // its own directory, use both cores of a small machine.
  constexpr int kLines = 2;
  TempDir tmp;
  std::random_device seeds;
  std::array<int, kLines> left{};
  std::vector<std::thread> lines;
  for (int l = 0; l < kLines; ++l) {
    const int share = kills / kLines + (l < kills % kLines ? 1 : 0);
    const fs::path root = tmp.path() / std::to_string(l);
    lines.emplace_back(
        [&left, l, root, share, seed = seeds()] { left[l] = killRepeatedly(root, share, seed); });
  }
  for (auto& t : lines) t.join();
  std::printf("%d kills, %d of them during a save that left its temporary file\n", kills,
              left[0] + left[1]);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--churn") {
    ::setenv("KORBO_CONFIG_DIR", argv[2], 1);
    ::setenv("KORBO_STATE_DIR", argv[3], 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char* programArgv[] = {argv[0], nullptr};
    int programArgc = 1;
    return runProgram(programArgc, programArgv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
