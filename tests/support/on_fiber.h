#pragma once

// Runs test code on a fiber: the future answers once the fiber has returned.

#include <future>
#include <memory>
#include <utility>

#include "fiber/fiber.h"

namespace korbo::testing {

template <class F>
auto OnFiber(fiber::Pool& pool, F fn) -> std::future<decltype(fn())> {
  using R = decltype(fn());
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  base::Error err = pool.Spawn(
      [done, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
          fn();
          done->set_value();
        } else {
          done->set_value(fn());
        }
      },
      256 * 1024);
  if (err) done->set_exception(std::make_exception_ptr(std::runtime_error(err.Text())));
  return result;
}

}  // namespace korbo::testing
