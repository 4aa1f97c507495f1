// Transporter contracts of the contracts repository: a carrier's contracts
// for periods of time and their lines naming rate versions.

#include "store/sqlstore/transporter_contracts.hpp"

#include <string>
#include <utility>

#include "platform/mysql/table.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::transporter_contracts {

namespace detail_transporter_contracts {

using Contract = domain::TransporterContract;
using Line = domain::TransporterContractDetails;

// The statements below and the columns or values handed over with them come from this one table
// object, so the column order of the SQL and of the bound values stays in step.
constexpr auto kContracts = mysql::Table<Contract>::of("transporter_contracts");
// A line is read without its rate.
constexpr auto kLines = mysql::Table<Line>::of("transporter_contracts_details").without(&Line::RateRecord);

const std::string kInsertContract = kContracts.insert();
// Live contracts of a client, other than `id`, whose closed period meets
// [F, T]: parameters client, id, F, F, T, T, F, T.
constexpr std::string_view kCountMeetingContracts =
    "SELECT COUNT(*) FROM transporter_contracts WHERE client_id = ? AND id <> ? AND deleted_at = 0 "
    "AND ((? >= date_from AND ? <= date_to) OR (? >= date_from AND ? <= date_to) "
    "OR (? <= date_from AND ? >= date_to))";
// Past and future contracts are included. The id settles the order of contracts that start at the
// same time.
const std::string kSelectLiveContracts =
    kContracts.select() + " WHERE client_id = ? AND deleted_at = 0 ORDER BY date_from, id";
// Both ends of the period are inclusive and are compared with the database server's clock, not
// this process's. If several contracts cover the present moment, the one created last is taken,
// then the highest id.
const std::string kSelectCurrentContract =
    kContracts.select() +
    " WHERE client_id = ? AND deleted_at = 0 AND date_from <= UNIX_TIMESTAMP() AND date_to >= UNIX_TIMESTAMP() "
    "ORDER BY created_at DESC, id DESC LIMIT 1";
// An edit touches these four columns only. The owner, the creation time and the deletion mark stay
// as stored, whatever the caller's object holds.
constexpr auto kContractEdit =
    kContracts.only(&Contract::ContractNr, &Contract::DateFrom, &Contract::DateTo, &Contract::UpdatedAt);
const std::string kUpdateContract = kContractEdit.update() + " WHERE id = ? AND client_id = ?";
// Lines already marked as deleted are not counted, so they do not hold back the deletion of their
// contract.
constexpr std::string_view kCountLiveLinesOfContract =
    "SELECT COUNT(*) FROM transporter_contracts_details WHERE contract_id = ? AND deleted_at = 0";
// The row stays in the table. Setting deleted_at to a time takes it out of the reads and of the
// overlap count, which ask for deleted_at = 0.
constexpr std::string_view kSoftDeleteContract =
    "UPDATE transporter_contracts SET deleted_at = ? WHERE id = ? AND client_id = ?";

const std::string kInsertLine = kLines.insert();
const std::string kSelectLiveLines =
    kLines.select() + " WHERE contract_id = ? AND deleted_at = 0 ORDER BY created_at, id";
// The line must belong to the given contract. An id paired with another contract matches no row.
constexpr std::string_view kSoftDeleteLine =
    "UPDATE transporter_contracts_details SET deleted_at = ? WHERE id = ? AND contract_id = ?";

constexpr std::string_view kOverlapText = "līguma datumi parklājas ar jau izveidotiem līgumiem";
constexpr std::string_view kBadRequestText = "nepareiza pieprasījuma forma";

// Runs `write` in a transaction once no other live contract of the client
// meets the contract's period. The check and the write of one client hold a
// lock of that client, so two writes for one carrier never both pass the
// check, whichever server process runs them.
template <class Write>
store::Result<void> writeUnlessOverlapping(mysql::Pool& db, const domain::TransporterContract& c, Write write) {
  // The lock and the transaction are both made on this one connection, so it is fetched first and
  // kept for the whole call.
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  // The name carries the client id, so writes for different carriers do not wait for each other.
  // The lock is declared before the transaction, so on an early return the transaction object is
  // destroyed first, and the final commit runs while the lock object still exists.
  NamedLock lock(*conn, "transporter_contracts." + c.ClientID,
                 "transporter contracts of the carrier are locked by another writer");
  if (auto held = lock.acquire(); !held) return std::unexpected(held.error());
  // The transaction starts only once the lock is held, so the count below sees what the previous
  // holder committed.
  auto tx = conn->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  // Both bounds count as part of a period. Against a stored contract of 100 to 200, a new one of
  // 200 to 300 meets it by its start, 50 to 300 by enclosing it, and 201 to 300 does not meet it.
  // The contract's own id is excluded, so an edit does not collide with its stored self.
  auto meeting = tx.scalar<std::int64_t>(kCountMeetingContracts, c.ClientID, c.ID, c.DateFrom, c.DateFrom, c.DateTo,
                                         c.DateTo, c.DateFrom, c.DateTo);
  if (!meeting) return std::unexpected(meeting.error());
  if (*meeting > 0) return std::unexpected(store::Error{std::string(kOverlapText), 0});
  // The callback must write through the transaction it is given. If it fails, the function returns
  // without reaching the commit.
  if (auto done = write(tx); !done) return std::unexpected(done.error());
  return tx.commit();
}

}  // namespace detail_transporter_contracts

// Works on a copy that gets a new id, equal creation and update times and no deletion mark, so the
// caller's values for these are ignored. The id is set before the overlap check, which binds it.
// The copy is returned without a second read.
store::Result<domain::TransporterContract> CreateTransporterContract(mysql::Pool& db,
                                                                     const domain::TransporterContract& c) {
  namespace d = detail_transporter_contracts;
  domain::TransporterContract stored = c;
  stored.ID = utils::NewID();
  stored.CreatedAt = stored.UpdatedAt = unixNow();
  stored.DeletedAt = 0;
  auto done = d::writeUnlessOverlapping(
      db, stored, [&](mysql::Tx& tx) { return tx.exec(d::kInsertContract, d::kContracts.values(stored)); });
  if (!done) return std::unexpected(done.error());
  return stored;
}

store::Result<std::vector<domain::TransporterContract>> GetTransporterContracts(mysql::Pool& db,
                                                                                std::string_view client_id) {
  namespace d = detail_transporter_contracts;
  return db.query(d::kContracts.columns(), d::kSelectLiveContracts, client_id);
}

store::Result<domain::TransporterContract> GetTransporterContract(mysql::Pool& db, std::string_view client_id) {
  namespace d = detail_transporter_contracts;
  return db.single(d::kContracts.columns(), d::kSelectCurrentContract, client_id);
}

// The caller must supply the id and the client as well as the new period, since the overlap check
// and the WHERE clause both use them. The returned contract repeats the caller's other fields,
// which are not written or read back.
store::Result<domain::TransporterContract> UpdateTransporterContract(mysql::Pool& db,
                                                                     const domain::TransporterContract& c) {
  namespace d = detail_transporter_contracts;
  domain::TransporterContract updated = c;
  updated.UpdatedAt = unixNow();
  auto done = d::writeUnlessOverlapping(db, updated, [&](mysql::Tx& tx) {
    // The edited values fill the SET list, and the two keys follow for the WHERE clause. This
    // order must match the placeholders.
    return tx.exec(d::kUpdateContract, d::kContractEdit.values(updated), updated.ID, updated.ClientID);
  });
  if (!done) return std::unexpected(done.error());
  return updated;
}

// A contract is deleted only when no live line names it. The count looks at the contract id alone,
// while the update also asks for the client.
store::Result<void> DeleteTransporterContract(mysql::Pool& db, std::string_view id, std::string_view client_id) {
  namespace d = detail_transporter_contracts;
  auto lines = db.scalar<std::int64_t>(d::kCountLiveLinesOfContract, id);
  if (!lines) return std::unexpected(lines.error());
  if (*lines > 0) return std::unexpected(store::Error{"līgums tiek izmantots citur un to nevar izdzēst", 0});
  // The database's own error is replaced by a general text, so the cause does not reach the
  // caller.
  if (!db.exec(d::kSoftDeleteContract, unixNow(), id, client_id)) {
    return std::unexpected(store::Error{std::string(d::kBadRequestText), 0});
  }
  return {};
}

// Only the contract and rate ids are taken from the given line. InsertLine supplies the id and the
// times, and the insert runs directly on the pool.
store::Result<domain::TransporterContractDetails> CreateTransporterContractDetails(
    mysql::Pool& db, const domain::TransporterContractDetails& line) {
  return InsertLine(db, line.ContractID, line.RateID, unixNow());
}

store::Result<std::vector<domain::TransporterContractDetails>> GetTransporterContractDetails(
    mysql::Pool& db, std::string_view contract_id) {
  namespace d = detail_transporter_contracts;
  return db.query(d::kLines.columns(), d::kSelectLiveLines, contract_id);
}

store::Result<void> DeleteTransporterContractDetails(mysql::Pool& db, std::string_view contract_id,
                                                     std::string_view id) {
  namespace d = detail_transporter_contracts;
  if (!db.exec(d::kSoftDeleteLine, unixNow(), id, contract_id)) {
    return std::unexpected(store::Error{std::string(d::kBadRequestText), 0});
  }
  return {};
}

store::Result<domain::TransporterContractDetails> InsertLine(mysql::Queries& q, std::string_view contract_id,
                                                             std::string_view rate_id, std::int64_t now) {
  // Starts from a default line, so fields not set here, such as the deletion mark, keep their
  // defaults. The rate record is not part of the insert, as kLines leaves it out.
  domain::TransporterContractDetails line;
  line.ID = utils::NewID();
  line.ContractID = contract_id;
  line.RateID = rate_id;
  line.CreatedAt = line.UpdatedAt = now;
  namespace d = detail_transporter_contracts;
  // When `q` is a transaction, the line becomes permanent only with the caller's commit, together
  // with the caller's other writes.
  auto r = q.exec(d::kInsertLine, d::kLines.values(line));
  if (!r) return std::unexpected(r.error());
  return line;
}

}  // namespace vd::sqlstore::transporter_contracts
