#pragma once

#include <functional>

class QObject;

namespace korbo::ui {

/// Runs `fn` later on the event thread, unless `context` has been destroyed
/// by then; always queued, even when called on the event thread, and in the
/// order of the calls. Any thread; `context` must be alive during the call.
///
/// The hand-over goes through a mutex of ours rather than a functor in Qt's
/// event queue: Qt's futex-based locking is invisible to ThreadSanitizer,
/// which would otherwise see every captured value as raced.
void PostToEventThread(QObject* context, std::function<void()> fn);

/// Makes the mailbox behind PostToEventThread on the calling thread, which
/// must be the event thread; later calls do nothing. Call it before other
/// threads may post: a mailbox made by another thread is handed to the
/// event thread through Qt's queue, which ThreadSanitizer cannot see.
void MakeEventThreadMailbox();

}  // namespace korbo::ui
