#pragma once

// Which rows of one list a map-data answer takes from the large route
// exports: the rows of the peer's cursor, cut at a cursor time, read at
// once or a page at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vd::store {

// A row's cursor time is the later of its updated_at and deleted_at (NULL
// counting as 0): the row is in the change set of every `since` below it.
struct ExportWindow {
  // The peer's cursor: <= 0 the full set, otherwise the rows updated or
  // deleted after it.
  std::int64_t since = 0;
  // Of those, only the rows whose cursor time is at most this; none: all.
  std::optional<std::int64_t> upto;
  // Above 0: at most this many rows whose id sorts after `after`, by id (for
  // a window too long to hold at once). 0: the whole window in the list's
  // own order.
  std::size_t page = 0;
  std::string after;
};

// The route exports of the map data that grow with the transport history.
enum class RouteExport { Routes, Cargo, CargoLines, Feedback, KpdcAnswers };

}  // namespace vd::store
