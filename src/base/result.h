#pragma once

#include <utility>

#include "base/error.h"

namespace korbo::base {

/// A value beside an error: the shape of every fallible operation that
/// produces something. On failure `err` is set and `value` is the default.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit from a value
  Result(Error e) : err(std::move(e)) {}  // NOLINT: implicit from an error
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const { return !err; }
};

}  // namespace korbo::base
