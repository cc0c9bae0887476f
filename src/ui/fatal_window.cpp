/*
 * Reports a start-up failure to the log first, then in a small window, and blocks until the event
 * loop ends. It works both before and after the application object has been made, creating one
 * only when needed. The Close button and the optional callback both act through that loop.
 */
#include "ui/fatal_window.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "base/log.h"
#include "version/version.h"

namespace korbo::ui {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void ShowFatal(const base::Error& err, const std::string& appId, const FatalShownFunc& onShown) {
  base::Logf("{}: {}", version::kDisplayName, err.Text());

  // Declared before the window so that it is destroyed after it: widgets must not outlive the
  // QApplication.
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) {
    // QApplication keeps referring to argc and argv for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "korbo";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setDesktopFileName(qs(appId));
  }

  QWidget window;
  window.setObjectName("fatalWindow");
  window.setWindowTitle(qs(version::kDisplayName));
  window.resize(560, 240);

  auto* layout = new QVBoxLayout(&window);
  auto* title = new QLabel(QStringLiteral("Korbo could not start"), &window);
  title->setObjectName("fatalTitle");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* message = new QLabel(qs(err.Text()), &window);
  message->setObjectName("fatalError");
  // Keeps an error text containing markup characters from being rendered as rich text.
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(false);
  auto* hint =
      new QLabel(QStringLiteral("Check that routers.json and settings.json contain valid JSON."),
                 &window);
  hint->setObjectName("fatalHint");
  auto* close = new QPushButton(QStringLiteral("Close"), &window);
  close->setObjectName("fatalClose");
  for (QLabel* l : {title, message, hint}) {
    l->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    layout->addWidget(l);
  }
  layout->addWidget(close);
  QObject::connect(close, &QPushButton::clicked, qApp, &QCoreApplication::quit,
                   Qt::QueuedConnection);

  window.show();
  if (onShown) {
    // The zero timer fires only once exec() is running, so a callback that presses Close has a
    // loop to end.
    QTimer::singleShot(0, &window, [&window, onShown] { onShown(&window); });
  }
  QApplication::exec();
}

}  // namespace korbo::ui
