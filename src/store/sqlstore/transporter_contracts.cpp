// Transporter contracts of the contracts repository: a carrier's contracts
// for periods of time and their lines naming rate versions.

#include "store/sqlstore/transporter_contracts.hpp"

#include <string>
#include <utility>

#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore::transporter_contracts {

namespace detail_transporter_contracts {

#define VD_CONTRACT_COLUMNS "id, client_id, contract_nr, date_from, date_to, created_at, updated_at, deleted_at "
#define VD_LINE_COLUMNS "id, contract_id, rate_id, created_at, updated_at, deleted_at "

constexpr std::string_view kInsertContract = "INSERT INTO transporter_contracts VALUES (?, ?, ?, ?, ?, ?, ?, 0)";
// Live contracts of a client, other than `id`, whose closed period meets
// [F, T]: parameters client, id, F, F, T, T, F, T.
constexpr std::string_view kCountMeetingContracts =
    "SELECT COUNT(*) FROM transporter_contracts WHERE client_id = ? AND id <> ? AND deleted_at = 0 "
    "AND ((? >= date_from AND ? <= date_to) OR (? >= date_from AND ? <= date_to) "
    "OR (? <= date_from AND ? >= date_to))";
constexpr std::string_view kSelectLiveContracts =
    "SELECT " VD_CONTRACT_COLUMNS "FROM transporter_contracts WHERE client_id = ? AND deleted_at = 0 "
    "ORDER BY date_from, id";
constexpr std::string_view kSelectCurrentContract =
    "SELECT " VD_CONTRACT_COLUMNS "FROM transporter_contracts WHERE client_id = ? AND deleted_at = 0 "
    "AND date_from <= UNIX_TIMESTAMP() AND date_to >= UNIX_TIMESTAMP() ORDER BY created_at DESC, id DESC LIMIT 1";
constexpr std::string_view kUpdateContract =
    "UPDATE transporter_contracts SET contract_nr = ?, date_from = ?, date_to = ?, updated_at = ? "
    "WHERE id = ? AND client_id = ?";
constexpr std::string_view kCountLiveLinesOfContract =
    "SELECT COUNT(*) FROM transporter_contracts_details WHERE contract_id = ? AND deleted_at = 0";
constexpr std::string_view kSoftDeleteContract =
    "UPDATE transporter_contracts SET deleted_at = ? WHERE id = ? AND client_id = ?";

constexpr std::string_view kInsertLine = "INSERT INTO transporter_contracts_details VALUES (?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveLines =
    "SELECT " VD_LINE_COLUMNS "FROM transporter_contracts_details WHERE contract_id = ? AND deleted_at = 0 "
    "ORDER BY created_at, id";
constexpr std::string_view kSoftDeleteLine =
    "UPDATE transporter_contracts_details SET deleted_at = ? WHERE id = ? AND contract_id = ?";

#undef VD_CONTRACT_COLUMNS
#undef VD_LINE_COLUMNS

constexpr std::string_view kOverlapText = "līguma datumi parklājas ar jau izveidotiem līgumiem";
constexpr std::string_view kBadRequestText = "nepareiza pieprasījuma forma";

// A line row: the line without its rate.
using LineRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t, std::int64_t>;

domain::TransporterContractDetails toLine(LineRow&& row) {
  domain::TransporterContractDetails line;
  auto& [id, contract_id, rate_id, created_at, updated_at, deleted_at] = row;
  line.ID = std::move(id);
  line.ContractID = std::move(contract_id);
  line.RateID = std::move(rate_id);
  line.CreatedAt = created_at;
  line.UpdatedAt = updated_at;
  line.DeletedAt = deleted_at;
  return line;
}

// Runs `write` in a transaction once no other live contract of the client
// meets the contract's period. The check and the write of one client hold a
// lock of that client, so two writes for one carrier never both pass the
// check, whichever server process runs them.
template <class Write>
store::Result<void> writeUnlessOverlapping(mysql::Pool& db, const domain::TransporterContract& c, Write write) {
  auto conn = db.connection();
  if (!conn) return std::unexpected(conn.error());
  NamedLock lock(*conn, "transporter_contracts." + c.ClientID,
                 "transporter contracts of the carrier are locked by another writer");
  if (auto held = lock.acquire(); !held) return std::unexpected(held.error());
  auto tx = conn->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  auto meeting = tx.scalar<std::int64_t>(kCountMeetingContracts, c.ClientID, c.ID, c.DateFrom, c.DateFrom, c.DateTo,
                                         c.DateTo, c.DateFrom, c.DateTo);
  if (!meeting) return std::unexpected(meeting.error());
  if (*meeting > 0) return std::unexpected(store::Error{std::string(kOverlapText), 0});
  if (auto done = write(tx); !done) return std::unexpected(done.error());
  return tx.commit();
}

}  // namespace detail_transporter_contracts

store::Result<domain::TransporterContract> CreateTransporterContract(mysql::Pool& db,
                                                                     const domain::TransporterContract& c) {
  namespace d = detail_transporter_contracts;
  domain::TransporterContract stored = c;
  stored.ID = utils::NewID();
  stored.CreatedAt = stored.UpdatedAt = unixNow();
  stored.DeletedAt = 0;
  auto done = d::writeUnlessOverlapping(db, stored, [&](mysql::Tx& tx) {
    return tx.exec(d::kInsertContract, stored.ID, stored.ClientID, stored.ContractNr, stored.DateFrom,
                   stored.DateTo, stored.CreatedAt, stored.UpdatedAt);
  });
  if (!done) return std::unexpected(done.error());
  return stored;
}

store::Result<std::vector<domain::TransporterContract>> GetTransporterContracts(mysql::Pool& db,
                                                                                std::string_view client_id) {
  return db.query<domain::TransporterContract>(detail_transporter_contracts::kSelectLiveContracts, client_id);
}

store::Result<domain::TransporterContract> GetTransporterContract(mysql::Pool& db, std::string_view client_id) {
  return db.single<domain::TransporterContract>(detail_transporter_contracts::kSelectCurrentContract, client_id);
}

store::Result<domain::TransporterContract> UpdateTransporterContract(mysql::Pool& db,
                                                                     const domain::TransporterContract& c) {
  namespace d = detail_transporter_contracts;
  domain::TransporterContract updated = c;
  updated.UpdatedAt = unixNow();
  auto done = d::writeUnlessOverlapping(db, updated, [&](mysql::Tx& tx) {
    return tx.exec(d::kUpdateContract, updated.ContractNr, updated.DateFrom, updated.DateTo, updated.UpdatedAt,
                   updated.ID, updated.ClientID);
  });
  if (!done) return std::unexpected(done.error());
  return updated;
}

store::Result<void> DeleteTransporterContract(mysql::Pool& db, std::string_view id, std::string_view client_id) {
  namespace d = detail_transporter_contracts;
  auto lines = db.scalar<std::int64_t>(d::kCountLiveLinesOfContract, id);
  if (!lines) return std::unexpected(lines.error());
  if (*lines > 0) return std::unexpected(store::Error{"līgums tiek izmantots citur un to nevar izdzēst", 0});
  if (!db.exec(d::kSoftDeleteContract, unixNow(), id, client_id)) {
    return std::unexpected(store::Error{std::string(d::kBadRequestText), 0});
  }
  return {};
}

store::Result<domain::TransporterContractDetails> CreateTransporterContractDetails(
    mysql::Pool& db, const domain::TransporterContractDetails& line) {
  return InsertLine(db, line.ContractID, line.RateID, unixNow());
}

store::Result<std::vector<domain::TransporterContractDetails>> GetTransporterContractDetails(
    mysql::Pool& db, std::string_view contract_id) {
  namespace d = detail_transporter_contracts;
  auto rows = db.query<d::LineRow>(d::kSelectLiveLines, contract_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::TransporterContractDetails> out;
  out.reserve(rows->size());
  for (d::LineRow& row : *rows) out.push_back(d::toLine(std::move(row)));
  return out;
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
  domain::TransporterContractDetails line;
  line.ID = utils::NewID();
  line.ContractID = contract_id;
  line.RateID = rate_id;
  line.CreatedAt = line.UpdatedAt = now;
  auto r = q.exec(detail_transporter_contracts::kInsertLine, line.ID, line.ContractID, line.RateID, now, now);
  if (!r) return std::unexpected(r.error());
  return line;
}

}  // namespace vd::sqlstore::transporter_contracts
