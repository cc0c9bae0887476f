#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "config/config.h"
#include "config/import.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class QToolButton;

namespace korbo::ui {

/// What an Add of `added` routers that left out `leftOut` says afterwards:
/// "Added 6 routers to routers.json. Left out 1 line:" and a line for each,
/// "Line 4 (10.0.0.3:x): The port after the address must be a number.";
/// without left-out lines only the first sentence.
QString ImportResultText(size_t added, const std::vector<config::ImportLine>& leftOut);

/// "Add several routers": the user pastes one router per line
/// (config::ParseImport) and gives the credentials and transport they share.
/// A preview shows each line as it will be added, or what is wrong with it;
/// Add takes the lines without a problem and leaves the others out.
/// Nothing is saved here: Add announces the routers and the owner saves them
/// in one go, then calls accept() or ShowSaveProblem(). Event thread only.
class ImportDialog final : public QDialog {
  Q_OBJECT
 public:
  /// `existing`: the routers already in the list, which the pasted ones must
  /// not repeat.
  explicit ImportDialog(std::vector<config::Router> existing, QWidget* parent = nullptr);

  /// The list changed (a reload): checks the lines against the new one.
  void SetRouters(std::vector<config::Router> existing);
  /// Shows why saving failed above the buttons.
  void ShowSaveProblem(const QString& text);
  /// The lines as last read (for tests and the owner).
  const std::vector<config::ImportLine>& lines() const { return lines_; }
  /// The lines the last Add left out, each with its problem.
  const std::vector<config::ImportLine>& LeftOut() const { return leftOut_; }

 signals:
  /// Add was chosen with at least one line without a problem: those lines'
  /// routers, in their order; the others are in LeftOut().
  void addRequested(const std::vector<config::Router>& routers);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  config::Router common() const;
  void reparse();
  void showLines();
  void onAdd();

  std::vector<config::Router> existing_;
  std::vector<config::ImportLine> lines_;
  std::vector<config::ImportLine> leftOut_;
  bool ready_ = false;  // at least one line without a problem

  QPlainTextEdit* text_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* password_ = nullptr;
  QToolButton* showPassword_ = nullptr;
  QCheckBox* useTLS_ = nullptr;
  QCheckBox* skipVerify_ = nullptr;
  QLabel* skipWarning_ = nullptr;
  QTableWidget* preview_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* saveProblem_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QTimer* debounce_ = nullptr;
};

}  // namespace korbo::ui
