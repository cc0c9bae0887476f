/*
 * Gives tests a view into a live App and a way to observe dialogs without a modal loop. AppPeer
 * borrows an App and forwards to its private members, so the references it returns follow the
 * App's state rather than copy it. DialogRecorder replaces the one shared dialog hook and puts the
 * earlier one back when destroyed.
 */
#pragma once

// Test-only access to App's internals, for the few facts no widget shows.
#include <QMessageBox>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/error_dialog.h"
#include "ui/row_view.h"
#include "ui/theme.h"

namespace korbo::ui {

class AppPeer {
 public:
  explicit AppPeer(App* a) : a_(a) {}
  void renderRows(const std::vector<app::Row>& rows) { a_->renderRows(rows); }
  const std::vector<app::Row>& rows() const { return a_->rows_; }
  const std::vector<RowView>& rowViews() const { return a_->rowViews_; }
  QWidget* listGrid() const { return a_->listGrid_; }
  QWidget* emptyState() const { return a_->emptyState_; }
  QWidget* rowsBox() const { return a_->rowsBox_; }
  bool pathsFromConfig() const { return a_->pathsFromConfig_; }
  std::string configDir() const { return a_->configDir_; }
  std::string settingsPath() const { return a_->settingsPath_; }
  std::string routersPath() const { return a_->routersPath_; }
  const config::Settings& settings() const { return a_->settings_; }
  Theme& theme() { return *a_->theme_; }
  void openConfigDir() { a_->openConfigDir(); }

 private:
  App* a_;
};

/// One recorded error dialog.
struct ShownDialog {
  QWidget* parent;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon;
};

/// Records error dialogs instead of running them, for the life of the object.
class DialogRecorder {
 public:
  DialogRecorder() {
    // The hook captures this, so the recorder must stay at one address while installed. It clicks
    // no button, so AskDialog returns false under it.
    previous_ = SetErrorDialogHook([this](QMessageBox& box) {
      // Copies the properties, since the box is gone once the dialog function returns.
      shown.push_back({box.parentWidget(), box.windowTitle(), box.text(), box.standardButtons(),
                       box.icon()});
    });
  }
  ~DialogRecorder() { SetErrorDialogHook(previous_); }
  std::vector<ShownDialog> shown;

 private:
  ErrorDialogHook previous_;
};

}  // namespace korbo::ui
