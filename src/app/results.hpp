#pragma once

// Store results turned into operation results, for the operations that do
// nothing but pass a store call on.

#include <expected>
#include <type_traits>
#include <utility>

#include "app/app_error.hpp"
#include "store/result.hpp"

namespace vd::app {

// The value, or the store's error logged and answered 400 "Bad request".
template <class T>
std::expected<T, AppError> orLogged400(store::Result<T>&& r) {
  if (!r) return std::unexpected(Logged400(r.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The value, or the store's error logged and answered 400 with its own text.
template <class T>
std::expected<T, AppError> orOwn400(store::Result<T>&& r) {
  if (!r) return std::unexpected(Logged400(r.error().message, r.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace vd::app
