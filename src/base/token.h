#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace korbo::base {

using Clock = std::chrono::steady_clock;
struct TokenState;
struct TokenCallback;

/// A cancellation token: it ends once, either because it was cancelled
/// ("context canceled") or because its deadline passed ("context deadline
/// exceeded"). Tokens form a tree: a child ends when its parent ends, with the
/// parent's error, and a child's deadline is never later than its parent's.
///
/// Tokens are cheap handles; copies share one state. All operations are
/// thread-safe. A default-constructed Token is the background token, which
/// never ends.
class Token {
 public:
  Token() = default;
  static Token Background() { return Token(); }

  /// No error while the token is live; kCanceled or kDeadlineExceeded after it
  /// ended. Past its deadline a token answers kDeadlineExceeded at once, even
  /// before the timer that cancels it has fired.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  /// The deadline, if the token or one of its ancestors has one.
  std::optional<Clock::time_point> Deadline() const;

  /// Blocks until the token ends or `until` passes; true when the token ended.
  bool WaitUntil(Clock::time_point until) const;
  /// Blocks until the token ends. Never returns for the background token.
  void Wait() const;

  /// A registered callback. Destroying or resetting it deregisters the
  /// callback; when the callback is already running on another thread, Reset
  /// waits until it has returned, so that its captures may be released after.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept { swap(o); }
    Registration& operator=(Registration&& o) noexcept {
      Reset();
      swap(o);
      return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Reset(); }
    /// Deregisters; returns true when the callback had not started (and now
    /// never will).
    bool Reset();

   private:
    friend class Token;
    void swap(Registration& o) noexcept {
      std::swap(state_, o.state_);
      std::swap(cb_, o.cb_);
      std::swap(id_, o.id_);
    }
    std::shared_ptr<TokenState> state_;
    std::shared_ptr<TokenCallback> cb_;
    unsigned long long id_ = 0;
  };

  /// Runs `fn` once when the token ends, on the thread that ends it (the
  /// canceller, or the deadline timer thread). When the token has already
  /// ended, runs `fn` at once on the calling thread. `fn` must not block.
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

 private:
  friend std::pair<Token, std::function<void()>> WithCancel(const Token&);
  friend std::pair<Token, std::function<void()>> WithDeadline(const Token&, Clock::time_point);
  explicit Token(std::shared_ptr<TokenState> s) : state_(std::move(s)) {}
  std::shared_ptr<TokenState> state_;
};

using CancelFunc = std::function<void()>;

/// A child token and the function that cancels it (and its descendants).
/// Calling the cancel function more than once is harmless; callers must call
/// it when done with the child so that the parent forgets it.
std::pair<Token, CancelFunc> WithCancel(const Token& parent);
/// A child token that also ends at `deadline` (or the parent's, if earlier).
std::pair<Token, CancelFunc> WithDeadline(const Token& parent, Clock::time_point deadline);
std::pair<Token, CancelFunc> WithTimeout(const Token& parent, Clock::duration timeout);

/// How many tokens wait on the deadline timer. A token leaves it when its
/// deadline passes, when it ends otherwise, or when its last handle goes.
size_t PendingDeadlines();

}  // namespace korbo::base
