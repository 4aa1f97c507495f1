#pragma once

// Rows read a batch at a time (utils::Batches) taken whole, as an answer
// would take them, `keys` keys at a time.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "utils/batches.hpp"

namespace vd::testing {

template <class T, class E>
struct TakenBatches {
  std::vector<std::size_t> sizes;  // rows of each batch
  std::vector<T> rows;
  std::optional<E> error;  // the batch that failed, which ended the reading
};

template <class T, class E>
TakenBatches<T, E> takeBatches(utils::Batches<T, E>& batches, std::size_t keys) {
  TakenBatches<T, E> got;
  while (!batches.done()) {
    auto batch = batches.next(keys);
    if (!batch) {
      got.error = std::move(batch.error());
      break;
    }
    got.sizes.push_back(batch->size());
    for (T& row : *batch) got.rows.push_back(std::move(row));
  }
  return got;
}

}  // namespace vd::testing
