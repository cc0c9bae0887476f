/*
 * Builds errors as linked nodes, newest first, and defines the sentinels, which Is recognises by
 * node address.
 */
#include "base/error.h"

namespace korbo::base {

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::Wrap(Error cause, std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  // Wrapping "no error" leaves this null, so the new node simply ends the chain.
  n->cause = std::move(cause.node_);
  return Error(std::move(n));
}

const std::string& Error::Text() const {
  // Static, so the returned reference outlives the call.
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::Cause() const {
  if (!node_ || !node_->cause) return {};
  // The chain is immutable once built; the const_cast only lets the handle
  // share the node instead of copying it.
  return Error(std::const_pointer_cast<Node>(node_->cause));
}

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error; the loop below could not find it.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

const Error kEOF = Error::New("EOF");
const Error kUnexpectedEOF = Error::New("unexpected EOF");
const Error kCanceled = Error::New("context canceled");
const Error kDeadlineExceeded = Error::New("context deadline exceeded");

}  // namespace korbo::base
