#pragma once

// Store results turned into operation results, for the operations that do
// nothing but pass a store call on.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_error.hpp"
#include "store/result.hpp"
#include "utils/batches.hpp"

namespace vd::app {

// The value, or the store's error logged and answered 400 "Bad request"
// (a busy or failed database as what it is: FromStore).
template <class T>
std::expected<T, AppError> orLogged400(store::Result<T>&& r) {
  if (!r) return std::unexpected(Logged400(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The value, or the store's error logged and answered 400 with its own text
// (a busy or failed database as what it is: FromStore).
template <class T>
std::expected<T, AppError> orOwn400(store::Result<T>&& r) {
  if (!r) return std::unexpected(Logged400(r.error(), r.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Rows read a batch at a time, with an operation's errors: a failed start or
// batch is logged (after `prefix`) and answered 400 "Bad request" (a busy or
// failed database as what it is: FromStore; the batches after an answer's
// first piece are read on other threads, so the error itself says which).
template <class T>
using Rows = utils::Batches<T, AppError>;
template <class T>
std::expected<std::unique_ptr<Rows<T>>, AppError> rowsOrLogged400(
    store::Result<std::unique_ptr<utils::Batches<T, store::Error>>>&& r, std::string_view prefix = {}) {
  if (!r) return std::unexpected(FromStore(r.error(), Logged400(std::string(prefix) + r.error().message)));
  return utils::mapBatches<T, AppError>(
      std::move(*r),
      [prefix = std::string(prefix)](store::Result<std::vector<T>>&& batch) -> std::expected<std::vector<T>, AppError> {
        if (!batch) return std::unexpected(FromStore(batch.error(), Logged400(prefix + batch.error().message)));
        return std::move(*batch);
      });
}

}  // namespace vd::app
