#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/log.h"

namespace korbo::history {
class Recorder;
}  // namespace korbo::history

namespace korbo::ui {

class MainWindow;

/// The history side of the main window: asks the recorder for the shown
/// router's history and puts it in the details panel, exports a router's
/// events to a CSV file, and shows the banner that says history is not being
/// kept. The recorder answers on its own thread; answers are carried to the
/// event thread and dropped if this object is gone. Event thread only.
class HistoryController final : public QObject {
  Q_OBJECT
 public:
  /// `showError` tells the user of a failed export or a failed fresh start;
  /// `logf` takes one line per export and per failure.
  HistoryController(std::function<void(const base::Error&)> showError, base::LogFunc logf,
                    QObject* parent = nullptr);

  /// Where history is read from (null: none is kept; the details panel then
  /// says why). Forgets a question under way. The recorder's thread must have
  /// ended before this object goes.
  void SetRecorder(history::Recorder* recorder);
  /// Chooses the file a history export goes to, given a suggestion (tests;
  /// empty answer: cancelled). The default asks with a save dialog.
  void SetExportPathChooser(std::function<QString(const QString& suggested)> choose);
  /// The window whose banner and details panel this serves: shows the
  /// banner as it stands and answers the panel's questions and exports.
  void Attach(MainWindow* window);

  /// Shows in the window that history is not being kept and why (empty: it
  /// is again), and asks again for the shown router. For a database that
  /// cannot be read, asks once a run whether to move it aside and start
  /// afresh.
  void ShowTrouble(const std::string& reason, bool unreadable);
  /// Asks for the history of the router `key` and shows it in the details
  /// panel, or why there is none. One question at a time: asked while one
  /// runs, only the newest key is asked next.
  void Query(const std::string& key);
  /// Asks where to, then writes every kept event and sample of the router
  /// `key` (named `name`) as CSV (history::HistoryCsv); a failure is logged
  /// and shown as "cannot export the history to <path>: <cause>".
  void Export(const std::string& key, const QString& name);

 private:
  void logf(const std::string& line) const;

  std::function<void(const base::Error&)> showError_;
  base::LogFunc logf_;
  QPointer<MainWindow> window_;
  history::Recorder* history_ = nullptr;
  std::string trouble_;            // shown while not empty
  bool askedToMoveAside_ = false;  // the question is asked once a run
  bool queryRunning_ = false;
  std::optional<std::string> queryNext_;  // asked for while one ran
  std::function<QString(const QString&)> chooseExportPath_;
};

}  // namespace korbo::ui
