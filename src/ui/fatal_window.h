#pragma once

#include <functional>
#include <string>

#include "base/error.h"

class QWidget;

namespace korbo::ui {

/// Called once the failure window is on screen (a seam for tests, which
/// inspect it and press "Close"); runs on the event thread.
using FatalShownFunc = std::function<void(QWidget* window)>;

/// Logs "Korbo: <err>" and shows the start-up failure window: a 560x240
/// window titled "Korbo" with "Korbo could not start", the error text, a hint
/// about the two JSON files and a "Close" button that quits the application.
/// Uses the running QApplication, or creates one (with desktop file name
/// `appId`) when there is none. Returns when the window's event loop has
/// ended. Main thread only. REQUIRES: `err` is an error.
void ShowFatal(const base::Error& err, const std::string& appId,
               const FatalShownFunc& onShown = nullptr);

}  // namespace korbo::ui
