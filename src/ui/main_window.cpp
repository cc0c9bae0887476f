// The main window of App: toolbar, headings, rows area, empty state, footer.
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/text.h"
#include "ui/app.h"
#include "ui/icons.h"
#include "ui/link_label.h"
#include "ui/router_text.h"
#include "ui/theme.h"
#include "version/version.h"

#ifndef KORBO_WEBSITE_URL
#define KORBO_WEBSITE_URL "https://korbo.example.org/"
#endif

namespace korbo::ui {

namespace {

constexpr int kStandardSpacing = 4;
constexpr int kToolbarCell = 32;
constexpr int kMinWidth = 480;
constexpr int kMinHeight = 320;

QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Keeps the heading row in step with the grid below it: when the scroll bar
// appears it narrows the rows, so the headings give up the same width.
class HeadingMargin final : public QObject {
 public:
  HeadingMargin(QScrollBar* bar, QLayout* headings)
      : QObject(bar), bar_(bar), headings_(headings) {
    bar->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == bar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
      QMargins m = headings_->contentsMargins();
      m.setRight(event->type() == QEvent::Show ? bar_->sizeHint().width() : 0);
      headings_->setContentsMargins(m);
    }
    return false;
  }

 private:
  QScrollBar* bar_;
  QLayout* headings_;
};

QToolButton* toolbarButton(QWidget* parent, const char* name, IconName icon, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setAutoRaise(true);
  b->setFixedSize(kToolbarCell, kToolbarCell);
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setFocusPolicy(Qt::StrongFocus);
  SetThemedIcon(b, icon, 20);
  return b;
}

}  // namespace

QWidget* App::buildMainWindow() {
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setObjectName("mainWindow");
  window->setWindowTitle(QString::fromUtf8(version::kDisplayName.data(),
                                           static_cast<qsizetype>(version::kDisplayName.size())));
  window->setWindowIcon(AppIcon());

  auto* headings = new QWidget(window);
  auto* headingGrid = new QGridLayout(headings);
  headingGrid->setContentsMargins(0, 0, 0, 0);
  headingGrid->setHorizontalSpacing(8);
  const char* texts[4] = {"Router", "Model", "Version", "Uptime"};
  const char* names[4] = {"headerRouter", "headerModel", "headerVersion", "headerUptime"};
  QPointer<QLabel>* fields[4] = {&headerRouter_, &headerModel_, &headerVersion_, &headerUptime_};
  for (int c = 0; c < 4; ++c) {
    auto* label = new QLabel(texts[c], headings);
    label->setObjectName(names[c]);
    label->setFont(BoldFont(CaptionFont(label->font())));
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    headingGrid->addWidget(label, 0, c);
    headingGrid->setColumnStretch(c, 1);
    *fields[c] = label;
  }

  emptyState_ = buildEmptyState();

  rowsBox_ = new QWidget;
  rowsBox_->setObjectName("rowsBox");
  auto* rowsLayout = new QVBoxLayout(rowsBox_);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(kStandardSpacing);
  rowsLayout->setAlignment(Qt::AlignTop);
  emptyState_->setParent(rowsBox_);
  emptyState_->hide();
  listGrid_ = new QWidget(rowsBox_);
  listGrid_->setObjectName("listGrid");
  auto* grid = new QGridLayout(listGrid_);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  rowsLayout->addWidget(listGrid_);

  scroll_ = new QScrollArea(window);
  scroll_->setObjectName("rowsScroll");
  scroll_->setWidget(rowsBox_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // No minimum of its own: where a window manager does not hold the window
  // to its minimum size, the rows give up height and scroll, and the footer
  // stays below them.
  scroll_->setMinimumSize(0, 0);
  new HeadingMargin(scroll_->verticalScrollBar(), headingGrid);

  auto* top = new QWidget(window);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(kStandardSpacing);
  topLayout->addWidget(buildToolbar());
  topLayout->addWidget(buildConfigErrorBanner());
  topLayout->addWidget(headings);
  topLayout->addWidget(separator(top));

  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(8, 6, 8, 6);
  outer->setSpacing(kStandardSpacing);
  outer->addWidget(top);
  outer->addWidget(scroll_, 1);
  outer->addWidget(buildFooter());

  // F5 is the usual key for "check again"; Ctrl+, opens the settings.
  auto* refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), window);
  connect(refreshKey, &QShortcut::activated, this, &App::Refresh);
  auto* settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window);
  connect(settingsKey, &QShortcut::activated, this, &App::ShowSettings);
  // Ctrl+Q quits from either window, as closing the main window does.
  auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
  quitKey->setContext(Qt::ApplicationShortcut);
  connect(quitKey, &QShortcut::activated, window, &QWidget::close);
  // Closing the main window ends the program without closing the settings
  // window first: proxy edits not yet committed are committed here.
  window->installEventFilter(this);

  window->setMinimumSize(kMinWidth, kMinHeight);
  window->resize(780, 480);
  renderRows(provider_->Rows());
  return window;
}

QWidget* App::buildToolbar() {
  toolbar_ = new QWidget;
  toolbar_->setObjectName("toolbar");
  refreshButton_ = toolbarButton(toolbar_, "refreshButton", IconName::kRefresh,
                                 QStringLiteral("Check all routers now (F5)"));
  connect(refreshButton_, &QToolButton::clicked, this, &App::Refresh);
  settingsButton_ = toolbarButton(toolbar_, "settingsButton", IconName::kGear,
                                  QStringLiteral("Settings"));
  connect(settingsButton_, &QToolButton::clicked, this, &App::ShowSettings);

  auto* layout = new QHBoxLayout(toolbar_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kStandardSpacing);
  layout->addWidget(settingsButton_);
  layout->addStretch(1);
  layout->addWidget(refreshButton_);
  return toolbar_;
}

QWidget* App::buildFooter() {
  footer_ = new LinkLabel(QString::fromStdString(version::FooterText()));
  footer_->setObjectName("footer");
  footer_->setAlignment(Qt::AlignCenter);
  QFont f = CaptionFont(footer_->font());
  f.setItalic(true);
  footer_->setFont(f);
  footer_->URL = websiteURL();
  footer_->OnTapped = [this] { openWebsite(); };
  if (footer_->URL) {
    footer_->setToolTip(footer_->URL->toString());
    footer_->setAccessibleDescription(footer_->URL->toString());
  }

  auto* centre = new QWidget;
  auto* layout = new QHBoxLayout(centre);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  layout->addWidget(footer_);
  layout->addStretch(1);
  return centre;
}

std::optional<QUrl> App::websiteURL() {
  const QString text = QStringLiteral(KORBO_WEBSITE_URL);
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) {
    std::string why = url.isValid() ? std::string("missing protocol scheme")
                                    : url.errorString().toStdString();
    logf(fmt::format("ui: cannot parse {}: {}", base::Quote(text.toStdString()), why));
    return std::nullopt;
  }
  return url;
}

void App::openWebsite() {
  if (!footer_ || !footer_->URL) return;
  base::Error err = openURL_(*footer_->URL);
  if (err) logf(fmt::format("ui: cannot open {}: {}", footer_->URL->toString().toStdString(), err));
}

QWidget* App::buildConfigErrorBanner() {
  configErrorBanner_ = new QFrame;
  configErrorBanner_->setObjectName("configErrorBanner");
  configErrorBanner_->setAccessibleName(QStringLiteral("Configuration error"));
  configErrorBanner_->setFrameShape(QFrame::StyledPanel);
  configErrorLabel_ = new QLabel(configErrorBanner_);
  configErrorLabel_->setObjectName("configErrorLabel");
  configErrorLabel_->setWordWrap(true);
  configErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* open = new QPushButton(QStringLiteral("Open configuration folder"), configErrorBanner_);
  open->setObjectName("configErrorButton");
  SetThemedIcon(open, IconName::kFolder, 16);
  connect(open, &QPushButton::clicked, this, &App::openConfigDir);

  // The reason above the button: a long parse error keeps the whole width
  // of a narrow window.
  auto* layout = new QVBoxLayout(configErrorBanner_);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(6);
  layout->addWidget(configErrorLabel_);
  layout->addWidget(open, 0, Qt::AlignLeading);
  styleConfigErrorBanner();
  ShowConfigError(configError_);
  return configErrorBanner_;
}

void App::ShowConfigError(const std::string& reason) {
  configError_ = reason;
  if (!configErrorBanner_) return;
  configErrorLabel_->setText(
      QStringLiteral("The configuration could not be reloaded: %1").arg(FromRouterBytes(reason)));
  configErrorBanner_->setVisible(!reason.empty());
}

void App::styleConfigErrorBanner() {
  if (!configErrorBanner_) return;
  const QColor red = ColorOf(Tint::kError, ColorsFor(configErrorBanner_->palette()));
  QColor fill = red;
  fill.setAlpha(36);
  configErrorBanner_->setStyleSheet(
      QString("QFrame#configErrorBanner { border: 1px solid %1; border-radius: 4px; "
              "background: %2; }")
          .arg(red.name(), fill.name(QColor::HexArgb)));
}

QWidget* App::buildEmptyState() {
  auto* box = new QWidget;
  box->setObjectName("emptyState");
  emptyLabel_ = new QLabel(
      QString("No routers configured yet. Add your devices to %1 and they will appear here "
              "automatically.")
          .arg(config::kRoutersFile),
      box);
  emptyLabel_->setObjectName("emptyLabel");
  emptyLabel_->setWordWrap(true);
  emptyLabel_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  emptyButton_ = new QPushButton(QStringLiteral("Open settings folder"), box);
  emptyButton_->setObjectName("emptyButton");
  SetThemedIcon(emptyButton_, IconName::kFolder, 16);
  connect(emptyButton_, &QPushButton::clicked, this, &App::openConfigDir);

  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->setSpacing(kStandardSpacing);
  layout->addWidget(emptyLabel_);
  layout->addWidget(emptyButton_, 0, Qt::AlignLeading);
  return box;
}

}  // namespace korbo::ui
