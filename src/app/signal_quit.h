#pragma once

#include <QObject>

class QSocketNotifier;

namespace korbo::app {

/// While it lives, SIGINT and SIGTERM quit the Qt event loop (through a
/// self-pipe read on the event thread), so that an interrupted program takes
/// the same way out as a closed window. One at a time; event thread only.
class SignalQuit final : public QObject {
  Q_OBJECT
 public:
  SignalQuit();
  ~SignalQuit() override;

 private:
  QSocketNotifier* notifier_ = nullptr;
  int fds_[2] = {-1, -1};
  bool installed_ = false;
};

}  // namespace korbo::app
