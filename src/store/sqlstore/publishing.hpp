#pragma once

// Writes of the rows that peers pull by cursor (the published tables: the
// own copies in `shared_` tables and the own tables that the peer answers
// read by updated_at and deleted_at). A peer's cursor is the time of an
// answer, and the next pull asks only for rows stamped after it; a row that
// becomes visible with a stamp at or before a cursor already handed out is
// never asked for again. So every such write first marks its connection's
// row of `sync_writers` inside its own transaction (a new `seq`, with the
// database's time then and the write's own id), takes its stamp from the
// database's clock after
// that, and its commit or rollback ends the mark with everything else it
// wrote. An answer reads the committed rows and their latest versions: a
// row whose versions differ is a write in flight, and the answer's cursor
// stays below its time (ReadWriteClock), whichever server process on the
// database writes it. Writers touch only their own rows, so no lock and no
// commit is shared between them. The mark, the stamp and the transaction's
// start go in one round trip (a procedure's call). A write that changed no
// row ends with a rollback, which undoes only its mark and writes nothing to
// the database's log.
//
// A write of one statement (PublishAlone) goes in one round trip: START
// TRANSACTION, its statement and its end (sync_writer_end_as, migration
// 3870) are sent before any answer is read. Its stamp P is the second this
// process predicts the end to run in, by the database's clock. The end marks
// the connection's row only where the statement changed a row, right before
// the commit, and commits only where the time read once the mark is made is
// in the second P: so the mark's time <= P <= the commit's, as with a stamp
// read after the mark. In short: an answer that misses the mark read its
// time before the mark, so its cursor is below floor(that time) <=
// floor(the mark's time) <= P; one that sees the mark in flight holds its
// cursor below the mark's stamp, which is at most P. In full: an answer reads
// the time N (at t0), the committed rows of sync_writers (t1), their latest
// versions (t2), and then the rows it hands out; the write marks at tm and
// commits at tc.
//   - tm > t2: the mark's second is N or later, and P is that second or
//     later (the time read after the mark is in P), so P >= N > cursor.
//   - tm <= t2 < tc: t2 sees the new seq and t1 the old one: in flight, and
//     the cursor stays below the mark's time, which is at most P.
//   - t1 < tc <= t2: in flight once, which only holds the cursor back.
//   - tc <= t1: committed before the answer reads its rows: among them.
// That the statement ran before its mark changes nothing: nobody sees its
// rows before tc. A statement that changed nothing, or failed, rolls back
// without any mark (and writes nothing to the log). One that changed rows
// whose mark fell outside P (a prediction astray, a mark that waited) or
// found no row of its connection rolls back, mark and all, and the write
// runs again in two round trips, its mark first and its stamp read after
// it. Nothing commits but through the end, once it marked: a connection
// that fails takes the transaction with it, and a failure inside the end
// rolls back before it is reported.
//
// A write's answer tells how it ended. Where the answer of its end (its
// COMMIT, or the text behind its statement) is lost, or is an error though
// the end may have committed (a KILL QUERY landing once the COMMIT ran, a
// START that failed, so that the statement ran on its own), its connection
// is closed, which ends its session and rolls back what it had not
// committed, and the id its connection's row committed last, read once the
// session has ended, tells: the write's own id means kept.
//
//   auto pub = Publishing::Begin(*Db);
//   if (!pub) return std::unexpected(pub.error());
//   if (auto r = pub->tx().exec(kUpdateX, value, pub->stamp(), id); !r) return ...;
//   return pub->commit();   // destroyed uncommitted: rolled back, unregistered
//
// The pool's guard (PublishingGuard) refuses or names a statement that
// stamps a published table on any connection but a publishing write's (or
// that of a peer answer being stored, whose rows carry the peer's stamps).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/mysql/pool.hpp"
#include "store/federation_store.hpp"
#include "store/result.hpp"

namespace vd::sqlstore {

// Whether peers pull `table`'s rows by their updated_at and deleted_at.
bool PublishedTable(std::string_view table);
// The published table whose stamps `sql` writes (an insert into it, or an
// update whose SET list names updated_at or deleted_at), or "".
std::string PublishedTableWritten(std::string_view sql);
// The guard of the store's pool over those statements.
std::shared_ptr<const mysql::StatementGuard> PublishingGuard(bool refuse);

class Publishing {
 public:
  // Begins the write's transaction on a connection of the pool, or on a
  // connection the caller holds (outside a transaction; under a named lock,
  // say), marks it in flight and reads its stamp, in one round trip.
  static store::Result<Publishing> Begin(mysql::Pool& db);
  static store::Result<Publishing> Begin(mysql::Conn& conn);
  // A write of one statement, begun for its one round trip: nothing is sent
  // before its statement, which carries the transaction's START ahead of it
  // and its end behind it, and its stamp is the second this process predicts
  // that end to run in (by the database's clock, learnt from the ends'
  // answers). A connection that has not written yet makes its row first.
  static store::Result<Publishing> BeginAlone(mysql::Pool& db);

  Publishing(Publishing&& o) noexcept;
  Publishing& operator=(Publishing&&) = delete;
  ~Publishing();

  // The database's time after the write was marked: the updated_at or
  // deleted_at of every row the write changes.
  std::int64_t stamp() const { return stamp_; }
  mysql::Tx& tx() { return *tx_; }
  // Commits the transaction: the rows and the mark's end are seen together.
  // A write whose statements changed no row rolls back instead. Where the
  // COMMIT's answer is lost (or is an error), the connection's row tells how
  // the write ended: kept, or not (an error); where it cannot tell, the error
  // is kErrEndUnknown.
  store::Result<void> commit();
  // Once the statement of a write begun by BeginAlone ran (`succeeded`: it
  // answered without an error): whether it must be written again, because
  // it changed rows that its end did not commit (the second passed, or the
  // connection had no row to mark); then it is begun again on its connection
  // as Begin does, its end sent behind its statement, with a new stamp. An
  // error where it was not kept though its statement answered, or where its
  // end's answer was lost and nothing tells how it ended (as ended()).
  store::Result<bool> again(bool succeeded);
  // Once the statement that ends the write ran (`succeeded`: it answered
  // without an error): nothing where the write's own result tells how it
  // ended. Where the end's answer was lost, the connection's row tells: an
  // error where the write was not kept though its statement answered, or
  // was kept though the statement's own answer was lost, or where nothing
  // tells (kErrEndUnknown).
  store::Result<void> ended(bool succeeded);

  // Test hook: predicts stamps as though the database's clock stood `ahead`
  // of this process's, until an end's answer tells otherwise.
  static void PredictAheadForTests(std::chrono::microseconds ahead);

 private:
  Publishing() = default;
  static store::Result<Publishing> on(std::optional<mysql::Conn> owned, mysql::Conn* conn);
  // Begins the transaction on conn_ and marks it, reading the stamp.
  store::Result<void> mark();
  // Whether the write was kept, where its end's answer was lost: its
  // connection is closed (or, held by the caller, marked to be), and the id
  // its row committed is read once the connection's session has ended.
  store::Result<bool> kept();
  // How the write ended where its end's answer (`lost`) was lost, its own
  // result having said `succeeded`: nothing where that result tells, else an
  // error (kErrEndUnknown where the write may have been kept).
  store::Result<void> told(store::Error lost, bool succeeded);

  std::optional<mysql::Conn> owned_;
  mysql::Conn* conn_ = nullptr;
  std::optional<mysql::Tx> tx_;
  std::int64_t stamp_ = 0;
  // Begun for one round trip: when its stamp was predicted, by this process's clock.
  std::optional<std::chrono::system_clock::time_point> predicted_at_;
  // The id its mark commits with (sync_writers.write_id).
  std::uint64_t write_id_ = 0;
  // The latest second of the database's clock seen before its end was sent.
  std::int64_t clock_seen_ = 0;
};

// Runs `write(tx, stamp)` as one publishing write on the pool or on a held
// connection, committed when the write succeeds; the result is the write's
// (or the failure to register or commit).
template <class Db, class Write>
auto Publish(Db& db, Write&& write) {
  using R = std::invoke_result_t<Write&, mysql::Tx&, std::int64_t>;
  auto pub = Publishing::Begin(db);
  if (!pub) return R(std::unexpected(pub.error()));
  R r = write(pub->tx(), pub->stamp());
  if (!r) return r;
  if (auto done = pub->commit(); !done) return R(std::unexpected(done.error()));
  return r;
}

// Runs `write(q, stamp)`, a write of one statement, as one publishing write
// on the pool: START TRANSACTION, the statement and the transaction's end in
// one round trip (committed when the statement changed a row, else rolled
// back), or, where that write must be written again, `write` once more in two
// round trips (BeginAlone, again). Only for a write whose one statement
// decides it: the statement ends the write whatever its outcome, so `write`
// fails only where its statement did; and `write` may run twice, so it keeps
// nothing of a first run but what a second run sets again.
template <class Write>
auto PublishAlone(mysql::Pool& db, Write&& write) {
  using R = std::invoke_result_t<Write&, mysql::Queries&, std::int64_t>;
  auto pub = Publishing::BeginAlone(db);
  if (!pub) return R(std::unexpected(pub.error()));
  R r = write(static_cast<mysql::Queries&>(pub->tx()), pub->stamp());
  auto again = pub->again(r.has_value());
  if (!again) return R(std::unexpected(again.error()));
  if (!*again) return r;
  R second = write(static_cast<mysql::Queries&>(pub->tx()), pub->stamp());
  if (auto ended = pub->ended(second.has_value()); !ended) return R(std::unexpected(ended.error()));
  return second;
}

// Runs `write(q)` on a connection that may store peers' rows into the
// mirror tables: they carry the peers' stamps, and this server never hands
// them out again, so no registration holds the answers' cursors.
template <class Write>
auto ReceiveMirror(mysql::Pool& db, Write&& write) {
  using R = std::invoke_result_t<Write&, mysql::Queries&>;
  auto conn = db.connection();
  if (!conn) return R(std::unexpected(conn.error()));
  conn->allowGuarded(true);
  return write(*conn);
}

// The database's time and the oldest stamp of a publishing write in flight
// (also of one registered in `sync_writes` by a build before `sync_writers`:
// entries left there by connections that are gone are ignored and removed).
// A connection's row that no write has marked yet holds nothing back. The
// rows of `sync_writers` of connections gone long ago are removed by a
// connection's first write, never here.
store::Result<store::WriteClock> ReadWriteClock(mysql::Pool& db);

}  // namespace vd::sqlstore
