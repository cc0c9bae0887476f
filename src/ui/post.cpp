#include "ui/post.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <utility>
#include <vector>

#include "base/mutex.h"

namespace korbo::ui {
namespace {

// One queue for the event thread: callers add under the lock, and the first
// addition since the last drain asks the event loop, by name (no functor of
// ours crosses threads inside Qt), to drain it.
class Mailbox : public QObject {
  Q_OBJECT
 public:
  void Add(QObject* context, std::function<void()> fn) EXCLUDES(mu_) {
    bool wake = false;
    {
      base::MutexLock lock(mu_);
      queue_.push_back({QPointer<QObject>(context), std::move(fn)});
      wake = !scheduled_;
      scheduled_ = true;
    }
    if (wake) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
  }

  Q_INVOKABLE void drain() EXCLUDES(mu_) {
    std::vector<Entry> batch;
    {
      base::MutexLock lock(mu_);
      batch.swap(queue_);
      scheduled_ = false;
    }
    for (Entry& e : batch) {
      if (e.context) e.fn();
    }
  }

 private:
  struct Entry {
    QPointer<QObject> context;
    std::function<void()> fn;
  };
  base::Mutex mu_;
  std::vector<Entry> queue_ GUARDED_BY(mu_);
  bool scheduled_ GUARDED_BY(mu_) = false;
};

Mailbox* mailbox() {
  // Made by whichever thread posts first, and handed to the event thread;
  // it lives as long as the process.
  static Mailbox* box = [] {
    auto* m = new Mailbox;
    m->moveToThread(QCoreApplication::instance()->thread());
    return m;
  }();
  return box;
}

}  // namespace

void MakeEventThreadMailbox() { (void)mailbox(); }

void PostToEventThread(QObject* context, std::function<void()> fn) {
  mailbox()->Add(context, std::move(fn));
}

}  // namespace korbo::ui

#include "post.moc"
