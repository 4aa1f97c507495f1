#pragma once

// Which rows of one list a map-data answer takes from the large route
// exports: the rows of the peer's cursor, from and up to a position in the
// order of cursor time then id, read as a range of times, one time's rows by
// id, or the rows of ids read before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vd::store {

// A row's cursor time is the later of its updated_at and deleted_at (NULL
// counting as 0): the row is in the change set of every `since` below it.
struct ExportWindow {
  // The peer's cursor: <= 0 the full set (of routes only live ones),
  // otherwise the rows updated or deleted after it.
  std::int64_t since = 0;
  // Of those, only the rows whose cursor time is later than this (a start
  // after the cursor that keeps its rule).
  std::optional<std::int64_t> from;
  // Of those, only the rows whose cursor time is at most this; none: all.
  std::optional<std::int64_t> upto;

  // Set: instead of from and upto, the rows of this one cursor time, by id:
  // those whose id sorts after `after` and, with `upto_id`, at most it;
  // `page` of them at most (0: all).
  std::optional<std::int64_t> second;
  std::string after;
  std::optional<std::string> upto_id;
  std::size_t page = 0;

  // Not empty: instead of all of the above, the list's rows of these ids as
  // they stand now, whatever their times, in no order.
  std::span<const std::string> ids;
};

// The route exports of the map data that grow with the transport history.
enum class RouteExport { Routes, Cargo, CargoLines, Feedback, KpdcAnswers };

}  // namespace vd::store
