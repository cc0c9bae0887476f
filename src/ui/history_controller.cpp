/*
 * Connects the history recorder to the main window: it answers the details pane's requests,
 * exports a router's history as CSV and reports trouble with the store. Recorder replies are
 * posted to the event thread before they touch the window or this object's state. Queries run one
 * at a time with a single waiting slot; exports do not use that slot.
 */
#include "ui/history_controller.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <utility>

#include "history/recorder.h"
#include "ui/error_dialog.h"
#include "ui/main_window.h"
#include "ui/post.h"
#include "ui/router_details.h"
#include "ui/router_text.h"

namespace korbo::ui {

HistoryController::HistoryController(std::function<void(const base::Error&)> showError,
                                     base::LogFunc logf, QObject* parent)
    : QObject(parent), showError_(std::move(showError)), logf_(std::move(logf)) {}

// Clears the query state too, so a question put to the previous recorder does not hold up the new
// one. Null is allowed: Query then shows why there is no history.
void HistoryController::SetRecorder(history::Recorder* recorder) {
  history_ = recorder;
  queryRunning_ = false;
  queryNext_.reset();
}

void HistoryController::Attach(MainWindow* window) {
  window_ = window;
  // Trouble reported before a window was attached was kept in trouble_ and is shown now.
  window->ShowHistoryTrouble(FromRouterBytes(trouble_));
  connect(window->details(), &RouterDetails::historyWanted, this, &HistoryController::Query);
  connect(window->details(), &RouterDetails::exportHistoryRequested, this,
          &HistoryController::Export);
}

void HistoryController::logf(const std::string& line) const {
  if (logf_) logf_(line);
}

void HistoryController::SetExportPathChooser(std::function<QString(const QString&)> choose) {
  chooseExportPath_ = std::move(choose);
}

// Stores the reason before calling Query, which reads trouble_ to explain missing history. The
// offer to move the file aside is made at most once per controller, and only when there is a
// recorder to do it.
void HistoryController::ShowTrouble(const std::string& reason, bool unreadable) {
  trouble_ = reason;
  if (window_) {
    window_->ShowHistoryTrouble(FromRouterBytes(reason));
    if (const auto& row = window_->details()->shown()) Query(row->Key);
  }
  if (!unreadable || askedToMoveAside_ || history_ == nullptr) return;
  // Set before the dialog opens, because its nested event loop may bring another report, which
  // would otherwise ask a second time.
  askedToMoveAside_ = true;
  const bool agreed = AskDialog(
      window_.data(), QStringLiteral("History cannot be read"),
      QStringLiteral("%1\n\nKorbo can move this file aside, keeping it under a new name with "
                     "today's date, and start a new history. Nothing is deleted.")
          .arg(UpperFirst(FromRouterBytes(reason))),
      QStringLiteral("Start a new history"), QStringLiteral("Keep it as it is"));
  if (!agreed) return;
  // Only a failure is handled here; success needs no message.
  history_->MoveAsideAndReopen([this](base::Result<std::string> moved) {
    PostToEventThread(this, [this, moved] {
      if (moved.err) {
        logf(fmt::format("ui: cannot start a new history: {}", moved.err));
        showError_(moved.err);
      }
    });
  });
}

void HistoryController::Query(const std::string& key) {
  if (!window_) return;
  if (history_ == nullptr) {
    window_->details()->ShowHistoryUnavailable(trouble_.empty() ? QStringLiteral("it is turned off")
                                                                : FromRouterBytes(trouble_));
    return;
  }
  // One question at a time: a round that changes the shown router many
  // times asks again once, with the newest key.
  if (queryRunning_) {
    // Replaces a key already waiting. If A is running and B, then C are asked for, only C is
    // queried after A's reply.
    queryNext_ = key;
    return;
  }
  queryRunning_ = true;
  history_->Query(key, [this, key](base::Result<history::RouterHistory> h) {
    PostToEventThread(this, [this, key, h = std::move(h)] {
      // Cleared first, or the follow-up Query below would just put its key back in the slot.
      queryRunning_ = false;
      if (window_) {
        if (h.err) {
          // A known trouble with the store takes precedence over the error of this one query.
          const std::string why = trouble_.empty() ? h.err.Text() : trouble_;
          window_->details()->ShowHistoryUnavailable(FromRouterBytes(why));
        } else {
          window_->details()->ShowHistory(key, h.value);
        }
      }
      // Empties the slot before asking, so the key is not queried again after its own reply. This
      // also runs after a failed query.
      if (auto next = std::exchange(queryNext_, std::nullopt)) Query(*next);
    });
  });
}

namespace {

// A file name made of a router's name: no directories, no characters that
// file systems refuse.
QString fileNameOf(const QString& name) {
  // Trims, replaces bad characters, then strips leading dots: "../x" becomes ".._x" and then "_x".
  // An empty name or one of dots alone ends as "router".
  QString out;
  for (QChar c : name.trimmed()) {
    const bool bad = c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c);
    out += bad ? QChar('_') : c;
  }
  while (out.startsWith('.')) out.remove(0, 1);
  return out.isEmpty() ? QStringLiteral("router") : out;
}

}  // namespace

// The path is chosen before the recorder is asked, so cancelling, which gives an empty path, costs
// no read.
void HistoryController::Export(const std::string& key, const QString& name) {
  if (history_ == nullptr || !window_) return;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  const QString suggested = QDir(dir).filePath(fileNameOf(name) + QStringLiteral("-history.csv"));
  const QString path = chooseExportPath_ ? chooseExportPath_(suggested)
                                         : QFileDialog::getSaveFileName(
                                               window_, QStringLiteral("Export history"), suggested,
                                               QStringLiteral("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  history_->Export(key, [this, path, name](base::Result<history::Kept> kept) {
    PostToEventThread(this, [this, path, name, kept = std::move(kept)] {
      base::Error err = kept.err;
      if (!err) {
        const std::string csv =
            history::HistoryCsv(ToUtf8(name), kept.value.Events, kept.value.Samples);
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failed export leaves an existing file as it was. A short write counts as a failure.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(csv.data(), static_cast<qint64>(csv.size())) !=
                static_cast<qint64>(csv.size()) ||
            !file.commit()) {
          err = base::Errorf("{}", file.errorString().toStdString());
        }
      }
      // Errors from the recorder and from the file meet here, so both get the same wrapping, log
      // line and dialog.
      if (err) {
        err = base::Wrapf(err, "cannot export the history to {}: {}", ToUtf8(path), err);
        logf(fmt::format("ui: {}", err));
        showError_(err);
        return;
      }
      logf(fmt::format("ui: history of {} exported to {}", ToUtf8(name), ToUtf8(path)));
    });
  });
}

}  // namespace korbo::ui
