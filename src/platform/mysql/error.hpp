#pragma once

// Error and result types of the MySQL layer. Texts keep the wording that
// existing logs and callers compare against:
// server errors read "Error 1062 (23000): Duplicate entry ...", a missing row
// reads "sql: no rows in result set".

#include <expected>
#include <string>
#include <string_view>

#include "platform/failure/failure.hpp"

namespace vd::mysql {

inline constexpr std::string_view kNoRowsText = "sql: no rows in result set";

// Server error numbers that callers branch on.
inline constexpr unsigned kErrDuplicateEntry = 1062;
inline constexpr unsigned kErrLockDeadlock = 1213;
// The client library's: the connection was lost while a statement ran.
inline constexpr unsigned kErrConnectionLost = 2013;

// Numbers of this layer for failures that neither the server nor the client
// library numbers. They lie beyond the two bytes that the protocol carries,
// so no server error can be mistaken for one.
// No pooled connection came free in time.
inline constexpr unsigned kErrPoolTimeout = 0x10000;
// A service whose errors travel in this type without a number of their own
// (the session store over Redis) failed.
inline constexpr unsigned kErrServiceFailed = 0x10001;
// A transaction's end (its COMMIT, or the text that ends it) was sent, but its
// answer was lost or was an error: the transaction may have committed. Its
// connection is closed, which rolls back whatever it had not committed.
inline constexpr unsigned kErrEndUnknown = 0x10002;

// What an error number says about the database: busy (no connection came
// free in time, the server takes no more connections, or a lock was not had
// in time), none (no number: an error of this layer such as no rows or a
// value that does not scan; or a server error that the statement's values
// caused: a duplicate key, a missing or still referenced foreign row, a value
// the column refuses), otherwise failed (the client library's errors: no
// connection, a broken one; every other server error).
failure::Kind FailureOf(unsigned code);

struct Error {
  std::string message;
  unsigned code = 0;  // server or client error number; 0 for errors of this layer

  // True for the "no rows" result of single().
  bool isNoRows() const { return code == 0 && message == kNoRowsText; }
  bool isDuplicateEntry() const { return code == kErrDuplicateEntry; }
  // The server rolled the transaction back to break a deadlock; running it
  // again from its start is safe.
  bool isDeadlock() const { return code == kErrLockDeadlock; }
  // Whether the database failed or was busy, rather than refusing what was asked.
  failure::Kind failure() const { return FailureOf(code); }
};

template <class T>
using Result = std::expected<T, Error>;

inline Error noRowsError() { return Error{std::string(kNoRowsText), 0}; }

}  // namespace vd::mysql
