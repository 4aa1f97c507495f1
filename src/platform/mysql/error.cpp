#include "platform/mysql/error.hpp"

#include <algorithm>
#include <array>

namespace vd::mysql {

namespace detail_error {

// Server errors of load: too many connections (of the server, of the user),
// the user's resource limits, a lock wait time-out, a deadlock.
constexpr std::array<unsigned, 5> kBusy = {1040, 1203, 1226, 1205, 1213};

// Server errors that the statement's values cause.
constexpr std::array<unsigned, 23> kInput = {
    1022, 1062, 1169, 1586,        // duplicate key
    1216, 1217, 1451, 1452,        // foreign row missing, or still referenced
    1048, 1263,                    // NULL into a NOT NULL column
    1264, 1265, 1292, 1300, 1365,  // out of range, truncated, wrong value, bad characters, division by zero
    1366, 1367, 1406, 1411, 1525,  // wrong value for the column or type, too long
    1690, 3819, 4025,              // out of range, CHECK constraint (MySQL, MariaDB)
};

bool holds(const auto& codes, unsigned code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

}  // namespace detail_error

failure::Kind FailureOf(unsigned code) {
  namespace d = detail_error;
  if (code == 0) return failure::Kind::none;
  if (code == kErrPoolTimeout || d::holds(d::kBusy, code)) return failure::Kind::busy;
  if (d::holds(d::kInput, code)) return failure::Kind::none;
  return failure::Kind::failed;
}

}  // namespace vd::mysql
