#pragma once

#include <fmt/format.h>

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace korbo::base {

/// An error value: a text, an optional wrapped cause and an optional typed
/// payload. A default-constructed Error means "no error". Errors are cheap to
/// copy (one shared, immutable node) and safe to share between threads.
///
/// The text of a wrapping error already contains its cause's text where the
/// message places it; the cause is kept so that callers can still ask for it
/// with Is (identity of a sentinel) or As<T> (a typed payload).
class Error {
 public:
  Error() = default;

  /// A new error with the given text and no cause.
  static Error New(std::string text);
  /// A new error whose text is `text` and whose cause is `cause`.
  static Error Wrap(Error cause, std::string text);
  /// A new error carrying `payload`, reachable through As<T>().
  template <class T>
  static Error WithPayload(std::string text, T payload, Error cause = {}) {
    Error e = Wrap(std::move(cause), std::move(text));
    e.node_->payload = std::make_shared<std::any>(std::move(payload));
    return e;
  }

  /// True when this is an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  /// The error's text; empty for "no error".
  const std::string& Text() const;
  /// The wrapped cause, or "no error".
  Error Cause() const;

  /// True when this error or any cause in its chain is `target` itself
  /// (the same value made by New, not merely the same text).
  bool Is(const Error& target) const;

  /// The first payload of type T in the chain, or nullptr.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (n->payload) {
        if (const T* p = std::any_cast<T>(n->payload.get())) return p;
      }
    }
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<std::any> payload;
  };
  explicit Error(std::shared_ptr<Node> n) : node_(std::move(n)) {}

  std::shared_ptr<Node> node_;
};

/// A formatted error without cause: Errorf("router {}: address is empty", q).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}

/// A formatted error wrapping `cause`; the format places the cause's text
/// itself, e.g. Wrapf(err, "read {}: {}", path, err).
template <class... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  std::string text = fmt::format(f, std::forward<Args>(args)...);
  return Error::Wrap(std::move(cause), std::move(text));
}

// Sentinels with fixed texts.
extern const Error kEOF;               // "EOF": the stream ended cleanly
extern const Error kUnexpectedEOF;     // "unexpected EOF"
extern const Error kCanceled;          // "context canceled"
extern const Error kDeadlineExceeded;  // "context deadline exceeded"

}  // namespace korbo::base

template <>
struct fmt::formatter<korbo::base::Error> : fmt::formatter<std::string_view> {
  auto format(const korbo::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
