#pragma once

// A router as the user enters it in the window: what is wrong with it, field
// by field, and the form it is saved in.

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace korbo::config {

/// One problem with one field of a router being entered.
struct EntryProblem {
  enum Field { kName, kAddress, kPort, kUsername, kParent };
  Field field = kAddress;
  std::string message;  // a sentence for beside the field

  friend bool operator==(const EntryProblem&, const EntryProblem&) = default;
};

/// The router as it is saved: name, address, user name and parent trimmed;
/// the password as typed.
Router NormalizeEntry(Router r);

/// What is wrong with `entry` as a member of `routers`, in field order;
/// empty when it may be saved. `self`: the index `entry` replaces (editing),
/// none when it is added. Router::Validate's rules, an address that cannot
/// be dialled as written, and a key (Router::Key) that another router has.
/// Overlong fields: "The name is longer than 255 characters.", and so for
/// "The address" (1024) and "The user name" (255). A router renamed that
/// others name as parent: "<n> routers name this router as parent: change
/// their parent first." (or "1 router names ... its parent"). A parent: "No other
/// router is named <parent>." or "This parent would make a loop: <parent>
/// leads back to this router."
std::vector<EntryProblem> CheckEntry(const Router& entry, const std::vector<Router>& routers,
                                     std::optional<size_t> self);

}  // namespace korbo::config
