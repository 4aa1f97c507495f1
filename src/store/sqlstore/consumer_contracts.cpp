// Consumer contracts and their lines, with their mirror rows: the copies this
// server publishes for a published client and the copies peers share.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/contracts.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_consumer_contracts {

using Contract = domain::ConsumerContract;
using Line = domain::ConsumerContractDetails;

// Own rows read an empty stamp; the mirror rows hold theirs. A line's
// specification and destination are filled from their ids for answers.
constexpr auto kContracts =
    mysql::Table<Contract>::of("consumer_contracts").without(&Contract::FederationID, &Contract::FederationName);
// The twin must stay derived from kContracts: a published copy is the own row plus a stamp, so a
// column added to one table has to exist in the other. Unlike kContracts, it carries the
// federation id and name.
constexpr auto kMirrorContracts = twinTable(kContracts, "shared_consumer_contracts");
constexpr auto kLines =
    mysql::Table<Line>::of("consumer_contracts_details")
        .without(&Line::Specification, &Line::Destination, &Line::FederationID, &Line::FederationName);
constexpr auto kMirrorLines = twinTable(kLines, "shared_consumer_contracts_details");

// Own writes with their published copies (the mirror row of the same id). A
// withdrawn copy (the client's sharing switched off) stays as it was
// withdrawn: edits reach live copies only, and publishing the client again
// copies the own rows afresh.
const TwinWrite kInsertContract = TwinWrite::insert(kContracts);
// The columns an edit may change. client_id is left out, so a contract stays with its client for
// good, and lockedForContract relies on that when it looks up the client before it holds any lock.
// created_at and deleted_at are left out too.
constexpr auto kContractEdit =
    kContracts.only(&Contract::ContractNr, &Contract::DateFrom, &Contract::DateTo, &Contract::UpdatedAt);
// Callers bind the edited values first, then the contract id, then the client id. A contract id
// paired with another client's id matches no row.
const TwinWrite kUpdateContract =
    TwinWrite::update(kContractEdit, "id = ? AND client_id = ?", TwinWrite::kLiveTwinOnly);
const TwinWrite kDeleteContract = TwinWrite::update(kContracts.name(), "deleted_at = ?", "id = ? AND client_id = ?");
const TwinWrite kInsertLine = TwinWrite::insert(kLines);
// contract_id is not among these columns, so a line can't move to another contract. A caller's
// ContractID only helps to find the row.
constexpr auto kLineEdit =
    kLines.only(&Line::SpecificationID, &Line::DestinationID, &Line::Amount, &Line::Price, &Line::UpdatedAt);
const TwinWrite kUpdateLine = TwinWrite::update(kLineEdit, "id = ? AND contract_id = ?", TwinWrite::kLiveTwinOnly);
// A deleted line keeps its row and only gets a time in deleted_at. kCountLinesOfContract therefore
// still counts it.
const TwinWrite kDeleteLine =
    TwinWrite::update(kLines.name(), "deleted_at = ?", "id = ? AND contract_id = ?", TwinWrite::kLiveTwinOnly);

// Deletion is soft throughout these tables: deleted_at is 0 on a live row and holds the Unix time
// of the deletion otherwise.
const std::string kSelectLiveContractsOfClient = kContracts.select() + " WHERE client_id = ? AND deleted_at = 0";
// Every line the contract ever held, deleted ones included.
constexpr std::string_view kCountLinesOfContract =
    "SELECT COUNT(*) FROM consumer_contracts_details WHERE contract_id = ?";
const std::string kSelectLiveLinesOfContract = kLines.select() + " WHERE contract_id = ? AND deleted_at = 0";

// DISTINCT matters because several lines of one contract may name the same destination: three such
// lines give one contract id, and so one placeholder in the statement built from these ids.
constexpr std::string_view kSelectContractIDsOfDestination =
    "SELECT DISTINCT contract_id FROM consumer_contracts_details WHERE destination_id = ? AND deleted_at = 0";
// Followed by one placeholder per contract id and ")".
const std::string kSelectLiveContractsOfClientAmongHead =
    kContracts.select() + " WHERE client_id = ? AND deleted_at = 0 AND id IN (";

// There is no federation in this filter, so the client's copies under every federation come back
// together, and one contract id can appear once per federation.
const std::string kSelectLiveMirrorContractsOfClient =
    kMirrorContracts.select() + " WHERE client_id = ? AND deleted_at = 0";
// Deleted copies are included, as nothing here filters on deleted_at. A caller that wants live
// ones has to look at DeletedAt itself.
const std::string kSelectMirrorContractsOfClientUnder =
    kMirrorContracts.select() + " WHERE client_id = ? AND federation_id = ?";
const std::string kSelectLiveMirrorLinesOfContract =
    kMirrorLines.select() + " WHERE contract_id = ? AND deleted_at = 0";

// The mirror upserts, keyed by id and federation id.
const std::string kInsertMirrorContract = kMirrorContracts.insert();
constexpr std::string_view kCountMirrorContract =
    "SELECT COUNT(*) FROM shared_consumer_contracts WHERE id = ? AND federation_id = ?";
// DeletedAt is in this list so that an upsert can withdraw a copy or bring it back. A copy
// withdrawn with deleted_at 1700000000 gets 0 again when its live own contract is published. The
// client and the creation time of an existing copy are left as they are.
constexpr auto kMirrorContractEdit =
    kMirrorContracts.only(&Contract::ContractNr, &Contract::DateFrom, &Contract::DateTo, &Contract::FederationName,
                          &Contract::UpdatedAt, &Contract::DeletedAt);
const std::string kOverwriteMirrorContract = kMirrorContractEdit.update() + " WHERE id = ? AND federation_id = ?";
const std::string kInsertMirrorLine = kMirrorLines.insert();
constexpr std::string_view kCountMirrorLine =
    "SELECT COUNT(*) FROM shared_consumer_contracts_details WHERE id = ? AND federation_id = ?";
// As with contracts, DeletedAt is overwritten, so publishing a live line revives its withdrawn
// copy. The contract id of an existing copy stays unchanged.
constexpr auto kMirrorLineEdit =
    kMirrorLines.only(&Line::SpecificationID, &Line::DestinationID, &Line::Amount, &Line::Price, &Line::FederationName,
                      &Line::UpdatedAt, &Line::DeletedAt);
const std::string kOverwriteMirrorLine = kMirrorLineEdit.update() + " WHERE id = ? AND federation_id = ?";

// The client's row lock, the client of a contract (which no write changes),
// and whether the client is published under a federation now: its shared
// client row is live.
constexpr std::string_view kLockClient = "SELECT id FROM clients WHERE id = ? FOR UPDATE";
// No filter on deleted_at: a deleted contract still leads to its client, so work on its lines
// takes the same lock as before the deletion.
constexpr std::string_view kSelectClientOfContract = "SELECT client_id FROM consumer_contracts WHERE id = ?";
constexpr std::string_view kCountLiveSharedClient =
    "SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ? AND deleted_at = 0";

// Retraction of a client's mirror rows.
constexpr std::string_view kSelectLiveMirrorContractIDsOfClient =
    "SELECT id FROM shared_consumer_contracts WHERE client_id = ? AND deleted_at = 0";
// Reaches the line copies of every federation, and also those withdrawn earlier, whose deleted_at
// moves to the new time.
constexpr std::string_view kRetractMirrorLinesOfContract =
    "UPDATE shared_consumer_contracts_details SET deleted_at = ? WHERE contract_id = ?";
constexpr std::string_view kRetractMirrorContractsOfClient =
    "UPDATE shared_consumer_contracts SET deleted_at = ? WHERE client_id = ?";

// Drops the ExecResult and keeps only success or the error. A statement that changes no row counts
// as success here.
store::Result<void> done(const mysql::Result<mysql::ExecResult>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

store::Result<void> insertMirrorContract(mysql::Queries& q, const domain::ConsumerContract& c) {
  return done(q.exec(kInsertMirrorContract, kMirrorContracts.values(c)));
}

store::Result<void> insertMirrorLine(mysql::Queries& q, const domain::ConsumerContractDetails& l) {
  return done(q.exec(kInsertMirrorLine, kMirrorLines.values(l)));
}

// The stamp of the mirror rows of a new contract or line of the client: the
// given one while the client is published under its id, decided under the
// client's lock (which the caller has taken); kStampNeeded when the client
// is published and the stamp has no name.
store::Result<std::optional<Stamp>> copyStampOf(mysql::Tx& tx, std::string_view client_id,
                                                const store::CopyStamp& stamp) {
  // No federation id means there is nothing to publish under, so the answer is nullopt without a
  // query.
  if (stamp.id.empty()) return std::nullopt;
  auto live = tx.scalar<std::int64_t>(kCountLiveSharedClient, client_id, stamp.id);
  if (!live) return std::unexpected(live.error());
  // The client isn't published under this federation, so the new rows get no copy. This comes
  // before the check of the name: an unpublished client may be written with a nameless stamp.
  if (*live == 0) return std::nullopt;
  if (!stamp.name) return std::unexpected(store::stampNeeded());
  return Stamp{stamp.id, *stamp.name};
}

// A transaction holding the lock of the client's publication.
store::Result<mysql::Tx> lockedFor(mysql::Pool& db, std::string_view client_id) {
  // The transaction is handed over open, and the lock lives as long as it does. The caller has to
  // commit, and returns early without committing when a step fails.
  auto tx = db.begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = lockClientPublication(tx, client_id); !r) return std::unexpected(r.error());
  return tx;
}

// The same for the client of a contract. No contract of that id: no client
// publishes its lines, and the transaction locks nothing.
store::Result<mysql::Tx> lockedForContract(mysql::Pool& db, std::string_view contract_id) {
  // Read before the transaction: its first plain read must come after the lock.
  auto client = db.optional<std::string>(kSelectClientOfContract, contract_id);
  if (!client) return std::unexpected(client.error());
  // Two layers are checked: the outer result is the query's failure, the inner optional is a
  // missing contract. The second isn't an error, and the caller's write simply finds its row or
  // doesn't.
  if (!*client) {
    auto tx = db.begin();
    if (!tx.ok()) return std::unexpected(*tx.error());
    return tx;
  }
  return lockedFor(db, **client);
}

}  // namespace detail_consumer_contracts

namespace dcc = detail_consumer_contracts;

// Each record keyed by its own federation id.
namespace consumer_contract_mirrors {

// Gives upsertMirror what it needs to choose between the two writes: the count by id and
// federation id, the way to read a record's federation id, the overwrite for a copy that exists
// and the insert for a new one.
store::Result<void> upsertContracts(mysql::Queries& q, const std::vector<domain::ConsumerContract>& contracts) {
  return upsertMirror(
      q, contracts, dcc::kCountMirrorContract,
      [](const domain::ConsumerContract& c) -> std::string_view { return c.FederationID; },
      [](mysql::Queries& tq, const domain::ConsumerContract& c) {
        // The edited values fill the SET placeholders and must come first; the id and the
        // federation id fill the WHERE clause after them.
        return dcc::done(
            tq.exec(dcc::kOverwriteMirrorContract, dcc::kMirrorContractEdit.values(c), c.ID, c.FederationID));
      },
      dcc::insertMirrorContract);
}

// Works like upsertContracts, with the line statements. Nothing here checks that the contract of a
// line has a copy, so callers that write both put the contracts first.
store::Result<void> upsertLines(mysql::Queries& q, const std::vector<domain::ConsumerContractDetails>& lines) {
  return upsertMirror(
      q, lines, dcc::kCountMirrorLine,
      [](const domain::ConsumerContractDetails& l) -> std::string_view { return l.FederationID; },
      [](mysql::Queries& tq, const domain::ConsumerContractDetails& l) {
        return dcc::done(tq.exec(dcc::kOverwriteMirrorLine, dcc::kMirrorLineEdit.values(l), l.ID, l.FederationID));
      },
      dcc::insertMirrorLine);
}

}  // namespace consumer_contract_mirrors

// FOR UPDATE waits until another transaction holding the row has ended. The id that is read has no
// use beyond taking the lock, so only a failed query matters.
store::Result<void> lockClientPublication(mysql::Tx& tx, std::string_view client_id) {
  // No row (an unknown client, or the company as a client) locks nothing:
  // no client update publishes contracts of such an id.
  if (auto r = tx.optional<std::string>(dcc::kLockClient, client_id); !r) return std::unexpected(r.error());
  return {};
}

// Only live own rows are read, so the copies of rows deleted since an earlier publication aren't
// touched and stay withdrawn. The steps are atomic only if `q` is a transaction, as in
// AddSharedClients.
store::Result<void> publishConsumerContracts(mysql::Queries& q, std::string_view client_id,
                                             const domain::Federation& home) {
  auto contracts = q.query(dcc::kContracts.columns(), dcc::kSelectLiveContractsOfClient, client_id);
  if (!contracts) return std::unexpected(contracts.error());
  std::vector<domain::ConsumerContractDetails> lines;
  for (domain::ConsumerContract& c : *contracts) {
    // Own rows are read with an empty stamp, and the federation id is half of the mirror key, so
    // the stamp has to be set before the upsert.
    c.FederationID = home.ID;
    c.FederationName = home.Name;
    // One query for each contract: a client with 20 live contracts costs 21 reads before the first
    // write.
    auto of_contract = q.query(dcc::kLines.columns(), dcc::kSelectLiveLinesOfContract, c.ID);
    if (!of_contract) return std::unexpected(of_contract.error());
    for (domain::ConsumerContractDetails& l : *of_contract) {
      l.FederationID = home.ID;
      l.FederationName = home.Name;
      lines.push_back(std::move(l));
    }
  }
  // Contracts go before lines, and a failure here returns before any line is written.
  if (auto r = consumer_contract_mirrors::upsertContracts(q, *contracts); !r) return r;
  return consumer_contract_mirrors::upsertLines(q, lines);
}

store::Result<void> retractConsumerContracts(mysql::Queries& q, std::string_view client_id) {
  // The ids have to be read before the contracts are retracted, since afterwards none of them
  // would be live and their lines would not be found.
  auto live = q.query<std::string>(dcc::kSelectLiveMirrorContractIDsOfClient, client_id);
  if (!live) return std::unexpected(live.error());
  // One time for the whole retraction. An id that is live under two federations comes up twice,
  // and the second pass writes the same value again.
  const std::int64_t now = unixNow();
  for (const std::string& contract_id : *live) {
    if (auto r = q.exec(dcc::kRetractMirrorLinesOfContract, now, contract_id); !r) return std::unexpected(r.error());
  }
  // Not limited to live rows: copies withdrawn earlier take the new time as well. The database's
  // own message goes to the log, and the caller gets the general error instead.
  if (auto r = q.exec(dcc::kRetractMirrorContractsOfClient, now, client_id); !r) {
    vdlog::plain::Println(r.error().message);
    return std::unexpected(store::Error{std::string(store::kInvalidRequestForm), 0});
  }
  return {};
}

// ---- Contracts

store::Result<domain::ConsumerContract> contractsRepository::CreateConsumerContract(
    const domain::ConsumerContract& contract, const store::CopyStamp& stamp) {
  // Built afresh rather than copied, so an id, times or a federation stamp sent by the caller are
  // ignored. The result is this record, not a row read back.
  domain::ConsumerContract c;
  c.ID = utils::NewID();
  c.ClientID = contract.ClientID;
  c.ContractNr = contract.ContractNr;
  c.DateFrom = contract.DateFrom;
  c.DateTo = contract.DateTo;
  c.CreatedAt = c.UpdatedAt = unixNow();
  auto tx = dcc::lockedFor(*Db, c.ClientID);
  if (!tx) return std::unexpected(tx.error());
  // Decided after lockedFor has taken the lock and before the insert, so the client can't be
  // published or withdrawn between the decision and the commit.
  const auto copy = dcc::copyStampOf(*tx, c.ClientID, stamp);
  if (!copy) return std::unexpected(copy.error());
  // With a stamp, the own row and its copy are written in the same transaction and become visible
  // together at the commit. With nullopt there is no copy.
  if (auto r = dcc::kInsertContract.write(*tx, *copy, dcc::kContracts.values(c)); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return c;
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetConsumerContracts(
    std::string_view client_id) {
  return Db->query(dcc::kContracts.columns(), dcc::kSelectLiveContractsOfClient, client_id);
}

store::Result<domain::ConsumerContract> contractsRepository::UpdateConsumerContract(
    const domain::ConsumerContract& contract) {
  // The answer is the caller's record with an empty stamp, as own rows are read, and a new
  // UpdatedAt. Fields outside kContractEdit, such as CreatedAt, go back as they came in and are
  // not stored.
  domain::ConsumerContract c = contract;
  c.FederationID.clear();
  c.FederationName.clear();
  c.UpdatedAt = unixNow();
  auto tx = dcc::lockedFor(*Db, c.ClientID);
  if (!tx) return std::unexpected(tx.error());
  // An empty stamp will do, because kContractEdit has no federation columns to fill.
  if (auto r = dcc::kUpdateContract.write(*tx, Stamp{}, dcc::kContractEdit.values(c), c.ID, c.ClientID); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return c;
}

store::Result<void> contractsRepository::DeleteConsumerContract(std::string_view contract_id,
                                                                std::string_view client_id) {
  auto tx = dcc::lockedFor(*Db, client_id);
  if (!tx) return std::unexpected(tx.error());
  // Counted under the lock that line creations of the client take too.
  auto lines = tx->scalar<std::int64_t>(dcc::kCountLinesOfContract, contract_id);
  if (!lines) return std::unexpected(lines.error());
  // Deleted lines count too: a contract whose single line was deleted still has a count of 1 and
  // is refused as in use. Only a contract that never held a line can be deleted.
  if (*lines > 0) return std::unexpected(store::Error{std::string(store::kConsumerContractInUse), 0});
  const std::int64_t now = unixNow();
  // The values follow the statement's placeholders: the deletion time, the contract id, the client
  // id.
  if (auto r = dcc::kDeleteContract.write(*tx, Stamp{}, now, contract_id, client_id); !r) {
    vdlog::plain::Println(r.error().message);
    return std::unexpected(store::Error{std::string(store::kConsumerContractBadRequest), 0});
  }
  return tx->commit();
}

// ---- Lines

store::Result<std::vector<domain::ConsumerContractDetails>> contractsRepository::CreateConsumerContractDetails(
    std::string_view client_id, const std::vector<domain::ConsumerContractDetails>& lines,
    const store::CopyStamp& stamp) {
  // All lines of one call share this creation time.
  const std::int64_t now = unixNow();
  std::vector<domain::ConsumerContractDetails> out;
  out.reserve(lines.size());
  auto tx = dcc::lockedFor(*Db, client_id);
  if (!tx) return std::unexpected(tx.error());
  // One decision serves the whole batch, as all lines are written for one client under one lock.
  // It is made even for an empty list, so a missing stamp name is reported then as well.
  const auto copy = dcc::copyStampOf(*tx, client_id, stamp);
  if (!copy) return std::unexpected(copy.error());
  for (const domain::ConsumerContractDetails& line : lines) {
    domain::ConsumerContractDetails l;
    l.ID = utils::NewID();
    l.ContractID = line.ContractID;
    l.SpecificationID = line.SpecificationID;
    l.DestinationID = line.DestinationID;
    l.Amount = line.Amount;
    l.Price = line.Price;
    l.CreatedAt = l.UpdatedAt = now;
    // The first failure leaves before the commit, so the batch is stored whole or not at all. The
    // write comes before the move below, which empties `l`.
    if (auto r = dcc::kInsertLine.write(*tx, *copy, dcc::kLines.values(l)); !r) return std::unexpected(r.error());
    out.push_back(std::move(l));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return out;
}

store::Result<std::vector<domain::ConsumerContractDetails>> contractsRepository::GetConsumerContractDetails(
    std::string_view contract_id) {
  vdlog::plain::Println("ID!!!", contract_id);
  return Db->query(dcc::kLines.columns(), dcc::kSelectLiveLinesOfContract, contract_id);
}

store::Result<domain::ConsumerContractDetails> contractsRepository::UpdateConsumerContractDetails(
    const domain::ConsumerContractDetails& line) {
  // Specification and Destination are not carried over, so the answer has the ids without the
  // filled-in records. CreatedAt is handed back as given, since kLineEdit doesn't write it.
  domain::ConsumerContractDetails l;
  l.ID = line.ID;
  l.ContractID = line.ContractID;
  l.SpecificationID = line.SpecificationID;
  l.DestinationID = line.DestinationID;
  l.Amount = line.Amount;
  l.Price = line.Price;
  l.CreatedAt = line.CreatedAt;
  l.UpdatedAt = unixNow();
  // A line names its contract but not its client, so the lock is found through the contract. It is
  // the same client lock that publication and retraction take.
  auto tx = dcc::lockedForContract(*Db, l.ContractID);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = dcc::kUpdateLine.write(*tx, Stamp{}, dcc::kLineEdit.values(l), l.ID, l.ContractID); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return l;
}

store::Result<void> contractsRepository::DeleteConsumerContractDetails(std::string_view line_id,
                                                                       std::string_view contract_id) {
  const std::int64_t now = unixNow();
  // The line id comes first in this method and the contract id second. Both are string views, so
  // swapped arguments would compile and match the wrong columns.
  auto tx = dcc::lockedForContract(*Db, contract_id);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = dcc::kDeleteLine.write(*tx, Stamp{}, now, line_id, contract_id); !r) return r;
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return {};
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetDestinationClientContracts(
    std::string_view destination_id, std::string_view client_id) {
  auto ids = Db->query<std::string>(dcc::kSelectContractIDsOfDestination, destination_id);
  if (!ids) return std::unexpected(ids.error());
  // Without ids the statement would end in "IN ()", which MySQL rejects as a syntax error.
  if (ids->empty()) return std::vector<domain::ConsumerContract>{};
  // The number of placeholders has to equal the number of ids bound below: three ids give three
  // placeholders. The client id is bound before them, as its condition stands first.
  const std::string statement = dcc::kSelectLiveContractsOfClientAmongHead + mysql::placeholders(ids->size()) + ")";
  return Db->query(dcc::kContracts.columns(), statement, client_id, mysql::Args::of(*ids));
}

// ---- Publication and the mirror tables

store::Result<void> contractsRepository::AddSharedClients(std::string_view client_id, const domain::Federation& home) {
  // The lock keeps new contracts and lines of the client out until the commit, so none can slip in
  // between the reads and the mirror writes.
  auto tx = dcc::lockedFor(*Db, client_id);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = publishConsumerContracts(*tx, client_id, home); !r) return r;
  return tx->commit();
}

store::Result<void> contractsRepository::DeleteSharedClientsData(std::string_view client_id) {
  auto tx = dcc::lockedFor(*Db, client_id);
  if (!tx) return std::unexpected(tx.error());
  // If retraction fails midway, the return skips the commit, so lines are not left withdrawn under
  // contracts that are still live.
  if (auto r = retractConsumerContracts(*tx, client_id); !r) return r;
  return tx->commit();
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetFederationConsumerContracts(
    std::string_view client_id) {
  return Db->query(dcc::kMirrorContracts.columns(), dcc::kSelectLiveMirrorContractsOfClient, client_id);
}

// Selected by contract id alone, so a contract copied under two federations returns the lines of
// both.
store::Result<std::vector<domain::ConsumerContractDetails>> contractsRepository::GetFederationConsumerContractDetails(
    std::string_view contract_id) {
  return Db->query(dcc::kMirrorLines.columns(), dcc::kSelectLiveMirrorLinesOfContract, contract_id);
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetSharedConsumerContracts(
    std::string_view client_id, std::string_view federation_id) {
  return Db->query(dcc::kMirrorContracts.columns(), dcc::kSelectMirrorContractsOfClientUnder, client_id, federation_id);
}

// The federation argument is ignored: the key comes from the FederationID in each record, so
// callers must fill it in. This method takes no client lock.
store::Result<void> contractsRepository::UpdateFederationContracts(
    const std::vector<domain::ConsumerContract>& contracts, std::string_view /*federation_id*/) {
  return consumer_contract_mirrors::upsertContracts(*Db, contracts);
}

// FederationID must be set on each line here too, as the separate argument isn't used.
store::Result<void> contractsRepository::UpdateFederationSharedConsumerContractDetails(
    const std::vector<domain::ConsumerContractDetails>& lines, std::string_view /*federation_id*/) {
  return consumer_contract_mirrors::upsertLines(*Db, lines);
}

}  // namespace vd::sqlstore
