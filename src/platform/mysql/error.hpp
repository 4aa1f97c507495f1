#pragma once

// Error and result types of the MySQL layer. Texts keep the wording that
// existing logs and callers compare against:
// server errors read "Error 1062 (23000): Duplicate entry ...", a missing row
// reads "sql: no rows in result set".

#include <expected>
#include <string>
#include <string_view>

namespace vd::mysql {

inline constexpr std::string_view kNoRowsText = "sql: no rows in result set";

// Server error numbers that callers branch on.
inline constexpr unsigned kErrDuplicateEntry = 1062;
inline constexpr unsigned kErrLockDeadlock = 1213;

struct Error {
  std::string message;
  unsigned code = 0;  // server or client error number; 0 for errors of this layer

  // True for the "no rows" result of single().
  bool isNoRows() const { return code == 0 && message == kNoRowsText; }
  bool isDuplicateEntry() const { return code == kErrDuplicateEntry; }
  // The server rolled the transaction back to break a deadlock; running it
  // again from its start is safe.
  bool isDeadlock() const { return code == kErrLockDeadlock; }
};

template <class T>
using Result = std::expected<T, Error>;

inline Error noRowsError() { return Error{std::string(kNoRowsText), 0}; }

}  // namespace vd::mysql
