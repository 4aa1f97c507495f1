/*
 * Checks how a database error is sorted into busy, failed or none by failure(). The rows pair an
 * error, made of a message and a code, with the kind expected for it, and a single loop compares
 * them.
 */
#include <gtest/gtest.h>

#include "platform/mysql/error.hpp"

namespace unit_platform_mysql {

namespace {

using vd::failure::Kind;
using vd::mysql::Error;

// The error is written as message first, then code, and the message also labels a failing row.
struct FailureCase {
  Error error;
  Kind kind;
};

// Load, a failed database, and what the statement's values or this layer's
// own checks caused.
TEST(MysqlError, SaysWhetherTheDatabaseWasBusyOrFailed) {
  // Busy covers the pool timeout, too many connections, lock waits and deadlocks. Failed covers
  // lost or refused connections, but also statements that the server itself rejects, such as a
  // missing table (1146) or bad syntax (1064). Kind::none is left for a missing row, a scan error
  // with code 0 and values that break a constraint or do not fit their column. A new code belongs
  // in the group whose cause it shares, not the one with similar wording: 1242 and 1062 both come
  // from the server, yet only the first counts as failed.
  const FailureCase cases[] = {
      {{"mysql: timed out waiting for a free connection", vd::mysql::kErrPoolTimeout}, Kind::busy},
      {{"Error 1040 (08004): Too many connections", 1040}, Kind::busy},
      {{"Error 1205 (HY000): Lock wait timeout exceeded; try restarting transaction", 1205}, Kind::busy},
      {{"Error 1213 (40001): Deadlock found when trying to get lock; try restarting transaction", 1213}, Kind::busy},
      {{"Can't connect to server on '127.0.0.1' (111)", 2002}, Kind::failed},
      {{"Unknown server host 'db' (-2)", 2005}, Kind::failed},
      {{"Server has gone away", 2006}, Kind::failed},
      {{"Lost connection to server during query", 2013}, Kind::failed},
      {{"Lost connection to server at 'handshake: reading initial communication packet'", 2055}, Kind::failed},
      {{"Error 1045 (28000): Access denied for user 'app'@'localhost'", 1045}, Kind::failed},
      {{"Error 1146 (42S02): Table 'db.routes' doesn't exist", 1146}, Kind::failed},
      {{"Error 1064 (42000): You have an error in your SQL syntax", 1064}, Kind::failed},
      {{"Error 1242 (21000): Subquery returns more than 1 row", 1242}, Kind::failed},
      {{"redis: connection reset by peer", vd::mysql::kErrServiceFailed}, Kind::failed},
      {vd::mysql::noRowsError(), Kind::none},
      {{"sql: Scan error on column index 2: converting NULL to int64 is unsupported", 0}, Kind::none},
      {{"Error 1062 (23000): Duplicate entry 'x' for key 'PRIMARY'", 1062}, Kind::none},
      {{"Error 1451 (23000): Cannot delete or update a parent row: a foreign key constraint fails", 1451}, Kind::none},
      {{"Error 1452 (23000): Cannot add or update a child row: a foreign key constraint fails", 1452}, Kind::none},
      {{"Error 1048 (23000): Column 'name' cannot be null", 1048}, Kind::none},
      {{"Error 1406 (22001): Data too long for column 'name' at row 1", 1406}, Kind::none},
      {{"Error 1366 (22007): Incorrect integer value: 'x' for column 'n' at row 1", 1366}, Kind::none},
      {{"Error 4025 (23000): CONSTRAINT `c` failed for `db`.`t`", 4025}, Kind::none},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(c.error.failure(), c.kind) << c.error.message;
}

}  // namespace

}  // namespace unit_platform_mysql
