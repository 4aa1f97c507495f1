// Consumer contracts and their lines, with their mirror rows: the copies this
// server publishes for a published client and the copies peers share.

#include <algorithm>
#include <cstdint>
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

// Contract rows in the column order of ConsumerContract: own rows read an
// empty stamp.
#define VD_CONTRACT_COLUMNS \
  "id, client_id, contract_nr, date_from, date_to, '', '', created_at, updated_at, deleted_at "
#define VD_MIRROR_CONTRACT_COLUMNS                                                               \
  "id, client_id, contract_nr, date_from, date_to, federation_id, federation_name, created_at, " \
  "updated_at, deleted_at "
#define VD_LINE_COLUMNS \
  "id, contract_id, specification_id, destination_id, amount, price, '', '', created_at, updated_at, deleted_at "
#define VD_MIRROR_LINE_COLUMNS                                                                         \
  "id, contract_id, specification_id, destination_id, amount, price, federation_id, federation_name, " \
  "created_at, updated_at, deleted_at "

constexpr std::string_view kInsertContract = "INSERT INTO consumer_contracts VALUES (?, ?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveContractsOfClient =
    "SELECT " VD_CONTRACT_COLUMNS "FROM consumer_contracts WHERE client_id = ? AND deleted_at = 0";
constexpr std::string_view kUpdateContract =
    "UPDATE consumer_contracts SET contract_nr = ?, date_from = ?, date_to = ?, updated_at = ? "
    "WHERE id = ? AND client_id = ?";
constexpr std::string_view kUpdateMirrorContracts =
    "UPDATE shared_consumer_contracts SET contract_nr = ?, date_from = ?, date_to = ?, updated_at = ? "
    "WHERE id = ? AND client_id = ?";
// Every line the contract ever held, deleted ones included.
constexpr std::string_view kCountLinesOfContract =
    "SELECT COUNT(*) FROM consumer_contracts_details WHERE contract_id = ?";
constexpr std::string_view kDeleteContract =
    "UPDATE consumer_contracts SET deleted_at = ? WHERE id = ? AND client_id = ?";
// The published copy goes with the contract, chosen as kUpdateMirrorContracts chooses it.
constexpr std::string_view kDeleteMirrorContracts =
    "UPDATE shared_consumer_contracts SET deleted_at = ? WHERE id = ? AND client_id = ?";

constexpr std::string_view kInsertLine = "INSERT INTO consumer_contracts_details VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)";
constexpr std::string_view kSelectLiveLinesOfContract =
    "SELECT " VD_LINE_COLUMNS "FROM consumer_contracts_details WHERE contract_id = ? AND deleted_at = 0";
constexpr std::string_view kUpdateLine =
    "UPDATE consumer_contracts_details SET specification_id = ?, destination_id = ?, amount = ?, price = ?, "
    "updated_at = ? WHERE id = ? AND contract_id = ?";
constexpr std::string_view kUpdateMirrorLine =
    "UPDATE shared_consumer_contracts_details SET specification_id = ?, destination_id = ?, amount = ?, price = ?, "
    "updated_at = ? WHERE id = ? AND contract_id = ?";
constexpr std::string_view kDeleteLine =
    "UPDATE consumer_contracts_details SET deleted_at = ? WHERE id = ? AND contract_id = ?";
constexpr std::string_view kDeleteMirrorLine =
    "UPDATE shared_consumer_contracts_details SET deleted_at = ? WHERE id = ? AND contract_id = ?";

constexpr std::string_view kSelectContractIDsOfDestination =
    "SELECT DISTINCT contract_id FROM consumer_contracts_details WHERE destination_id = ? AND deleted_at = 0";
// Followed by one placeholder per contract id and ")".
constexpr std::string_view kSelectLiveContractsOfClientAmongHead =
    "SELECT " VD_CONTRACT_COLUMNS "FROM consumer_contracts WHERE client_id = ? AND deleted_at = 0 AND id IN (";

constexpr std::string_view kSelectLiveMirrorContractsOfClient =
    "SELECT " VD_MIRROR_CONTRACT_COLUMNS "FROM shared_consumer_contracts WHERE client_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectMirrorContractsOfClientUnder =
    "SELECT " VD_MIRROR_CONTRACT_COLUMNS "FROM shared_consumer_contracts WHERE client_id = ? AND federation_id = ?";
constexpr std::string_view kSelectLiveMirrorLinesOfContract =
    "SELECT " VD_MIRROR_LINE_COLUMNS "FROM shared_consumer_contracts_details WHERE contract_id = ? AND deleted_at = 0";

// The mirror upserts, keyed by id and federation id.
constexpr std::string_view kInsertMirrorContract =
    "INSERT INTO shared_consumer_contracts VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountMirrorContract =
    "SELECT COUNT(*) FROM shared_consumer_contracts WHERE id = ? AND federation_id = ?";
constexpr std::string_view kOverwriteMirrorContract =
    "UPDATE shared_consumer_contracts SET contract_nr = ?, date_from = ?, date_to = ?, federation_name = ?, "
    "updated_at = ?, deleted_at = ? WHERE id = ? AND federation_id = ?";
constexpr std::string_view kInsertMirrorLine =
    "INSERT INTO shared_consumer_contracts_details VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountMirrorLine =
    "SELECT COUNT(*) FROM shared_consumer_contracts_details WHERE id = ? AND federation_id = ?";
constexpr std::string_view kOverwriteMirrorLine =
    "UPDATE shared_consumer_contracts_details SET specification_id = ?, destination_id = ?, amount = ?, price = ?, "
    "federation_name = ?, updated_at = ?, deleted_at = ? WHERE id = ? AND federation_id = ?";

// Retraction of a client's mirror rows.
constexpr std::string_view kSelectLiveMirrorContractIDsOfClient =
    "SELECT id FROM shared_consumer_contracts WHERE client_id = ? AND deleted_at = 0";
constexpr std::string_view kRetractMirrorLinesOfContract =
    "UPDATE shared_consumer_contracts_details SET deleted_at = ? WHERE contract_id = ?";
constexpr std::string_view kRetractMirrorContractsOfClient =
    "UPDATE shared_consumer_contracts SET deleted_at = ? WHERE client_id = ?";

#undef VD_CONTRACT_COLUMNS
#undef VD_MIRROR_CONTRACT_COLUMNS
#undef VD_LINE_COLUMNS
#undef VD_MIRROR_LINE_COLUMNS

// A line row, own or mirror, in the column order of the reads above.
struct LineRow {
  std::string id, contract_id, specification_id, destination_id;
  double amount = 0, price = 0;
  std::string federation_id, federation_name;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;

  static constexpr auto fields() {
    using R = LineRow;
    return vd::json::FieldList{
        json::field("id", &R::id),
        json::field("contract_id", &R::contract_id),
        json::field("specification_id", &R::specification_id),
        json::field("destination_id", &R::destination_id),
        json::field("amount", &R::amount),
        json::field("price", &R::price),
        json::field("federation_id", &R::federation_id),
        json::field("federation_name", &R::federation_name),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
    };
  }

  domain::ConsumerContractDetails toLine() && {
    domain::ConsumerContractDetails l;
    l.ID = std::move(id);
    l.ContractID = std::move(contract_id);
    l.SpecificationID = std::move(specification_id);
    l.DestinationID = std::move(destination_id);
    l.Amount = amount;
    l.Price = price;
    l.FederationID = std::move(federation_id);
    l.FederationName = std::move(federation_name);
    l.CreatedAt = created_at;
    l.UpdatedAt = updated_at;
    l.DeletedAt = deleted_at;
    return l;
  }
};

store::Result<std::vector<domain::ConsumerContractDetails>> readLines(mysql::Queries& q, std::string_view statement,
                                                                      std::string_view contract_id) {
  auto rows = q.query<LineRow>(statement, contract_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::ConsumerContractDetails> out;
  out.reserve(rows->size());
  for (LineRow& row : *rows) out.push_back(std::move(row).toLine());
  return out;
}

store::Result<void> done(const mysql::Result<mysql::ExecResult>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

store::Result<void> insertMirrorContract(mysql::Queries& q, const domain::ConsumerContract& c) {
  return done(q.exec(kInsertMirrorContract, c.ID, c.ClientID, c.ContractNr, c.DateFrom, c.DateTo, c.FederationID,
                     c.FederationName, c.CreatedAt, c.UpdatedAt, c.DeletedAt));
}

store::Result<void> insertMirrorLine(mysql::Queries& q, const domain::ConsumerContractDetails& l) {
  return done(q.exec(kInsertMirrorLine, l.ID, l.ContractID, l.SpecificationID, l.DestinationID, l.Amount, l.Price,
                     l.FederationID, l.FederationName, l.CreatedAt, l.UpdatedAt, l.DeletedAt));
}

// The two mirror upserts; each record is keyed by its own federation id.
store::Result<void> upsertMirrorContracts(mysql::Queries& q, const std::vector<domain::ConsumerContract>& contracts) {
  return upsertMirror(
      q, contracts, kCountMirrorContract,
      [](const domain::ConsumerContract& c) -> std::string_view { return c.FederationID; },
      [](mysql::Queries& tq, const domain::ConsumerContract& c) {
        return done(tq.exec(kOverwriteMirrorContract, c.ContractNr, c.DateFrom, c.DateTo, c.FederationName, c.UpdatedAt,
                            c.DeletedAt, c.ID, c.FederationID));
      },
      insertMirrorContract);
}

store::Result<void> upsertMirrorLines(mysql::Queries& q, const std::vector<domain::ConsumerContractDetails>& lines) {
  return upsertMirror(
      q, lines, kCountMirrorLine,
      [](const domain::ConsumerContractDetails& l) -> std::string_view { return l.FederationID; },
      [](mysql::Queries& tq, const domain::ConsumerContractDetails& l) {
        return done(tq.exec(kOverwriteMirrorLine, l.SpecificationID, l.DestinationID, l.Amount, l.Price,
                            l.FederationName, l.UpdatedAt, l.DeletedAt, l.ID, l.FederationID));
      },
      insertMirrorLine);
}

}  // namespace detail_consumer_contracts

namespace dcc = detail_consumer_contracts;

store::Result<void> publishConsumerContracts(mysql::Queries& q, std::string_view client_id,
                                             const domain::Federation& home) {
  auto contracts = q.query<domain::ConsumerContract>(dcc::kSelectLiveContractsOfClient, client_id);
  if (!contracts) return std::unexpected(contracts.error());
  std::vector<domain::ConsumerContractDetails> lines;
  for (domain::ConsumerContract& c : *contracts) {
    c.FederationID = home.ID;
    c.FederationName = home.Name;
    auto of_contract = dcc::readLines(q, dcc::kSelectLiveLinesOfContract, c.ID);
    if (!of_contract) return std::unexpected(of_contract.error());
    for (domain::ConsumerContractDetails& l : *of_contract) {
      l.FederationID = home.ID;
      l.FederationName = home.Name;
      lines.push_back(std::move(l));
    }
  }
  if (auto r = dcc::upsertMirrorContracts(q, *contracts); !r) return r;
  return dcc::upsertMirrorLines(q, lines);
}

store::Result<void> retractConsumerContracts(mysql::Queries& q, std::string_view client_id) {
  auto live = q.query<std::string>(dcc::kSelectLiveMirrorContractIDsOfClient, client_id);
  if (!live) return std::unexpected(live.error());
  const std::int64_t now = unixNow();
  for (const std::string& contract_id : *live) {
    if (auto r = q.exec(dcc::kRetractMirrorLinesOfContract, now, contract_id); !r) return std::unexpected(r.error());
  }
  if (auto r = q.exec(dcc::kRetractMirrorContractsOfClient, now, client_id); !r) {
    vdlog::plain::Println(r.error().message);
    return std::unexpected(store::Error{std::string(store::kInvalidRequestForm), 0});
  }
  return {};
}

// ---- Contracts

store::Result<domain::ConsumerContract> contractsRepository::CreateConsumerContract(
    const domain::ConsumerContract& contract, const domain::Federation& home, bool shared) {
  domain::ConsumerContract c;
  c.ID = utils::NewID();
  c.ClientID = contract.ClientID;
  c.ContractNr = contract.ContractNr;
  c.DateFrom = contract.DateFrom;
  c.DateTo = contract.DateTo;
  c.CreatedAt = c.UpdatedAt = unixNow();
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  auto inserted =
      tx.exec(dcc::kInsertContract, c.ID, c.ClientID, c.ContractNr, c.DateFrom, c.DateTo, c.CreatedAt, c.UpdatedAt);
  if (!inserted) return std::unexpected(inserted.error());
  if (shared) {
    domain::ConsumerContract mirror = c;
    mirror.FederationID = home.ID;
    mirror.FederationName = home.Name;
    if (auto r = dcc::insertMirrorContract(tx, mirror); !r) return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return c;
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetConsumerContracts(
    std::string_view client_id) {
  return Db->query<domain::ConsumerContract>(dcc::kSelectLiveContractsOfClient, client_id);
}

store::Result<domain::ConsumerContract> contractsRepository::UpdateConsumerContract(
    const domain::ConsumerContract& contract) {
  domain::ConsumerContract c = contract;
  c.FederationID.clear();
  c.FederationName.clear();
  c.UpdatedAt = unixNow();
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  for (std::string_view statement : {dcc::kUpdateContract, dcc::kUpdateMirrorContracts}) {
    auto r = tx.exec(statement, c.ContractNr, c.DateFrom, c.DateTo, c.UpdatedAt, c.ID, c.ClientID);
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return c;
}

store::Result<void> contractsRepository::DeleteConsumerContract(std::string_view contract_id,
                                                                std::string_view client_id) {
  auto lines = Db->scalar<std::int64_t>(dcc::kCountLinesOfContract, contract_id);
  if (!lines) return std::unexpected(lines.error());
  if (*lines > 0) return std::unexpected(store::Error{std::string(store::kConsumerContractInUse), 0});
  const std::int64_t now = unixNow();
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  for (std::string_view statement : {dcc::kDeleteContract, dcc::kDeleteMirrorContracts}) {
    if (auto r = tx.exec(statement, now, contract_id, client_id); !r) {
      vdlog::plain::Println(r.error().message);
      return std::unexpected(store::Error{std::string(store::kConsumerContractBadRequest), 0});
    }
  }
  return tx.commit();
}

// ---- Lines

store::Result<std::vector<domain::ConsumerContractDetails>> contractsRepository::CreateConsumerContractDetails(
    const std::vector<domain::ConsumerContractDetails>& lines, const domain::Federation& home, bool shared) {
  const std::int64_t now = unixNow();
  std::vector<domain::ConsumerContractDetails> out;
  out.reserve(lines.size());
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  for (const domain::ConsumerContractDetails& line : lines) {
    domain::ConsumerContractDetails l;
    l.ID = utils::NewID();
    l.ContractID = line.ContractID;
    l.SpecificationID = line.SpecificationID;
    l.DestinationID = line.DestinationID;
    l.Amount = line.Amount;
    l.Price = line.Price;
    l.CreatedAt = l.UpdatedAt = now;
    auto inserted = tx.exec(dcc::kInsertLine, l.ID, l.ContractID, l.SpecificationID, l.DestinationID, l.Amount, l.Price,
                            l.CreatedAt, l.UpdatedAt);
    if (!inserted) return std::unexpected(inserted.error());
    if (shared) {
      domain::ConsumerContractDetails mirror = l;
      mirror.FederationID = home.ID;
      mirror.FederationName = home.Name;
      if (auto r = dcc::insertMirrorLine(tx, mirror); !r) return std::unexpected(r.error());
    }
    out.push_back(std::move(l));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return out;
}

store::Result<std::vector<domain::ConsumerContractDetails>> contractsRepository::GetConsumerContractDetails(
    std::string_view contract_id) {
  vdlog::plain::Println("ID!!!", contract_id);
  return dcc::readLines(*Db, dcc::kSelectLiveLinesOfContract, contract_id);
}

store::Result<domain::ConsumerContractDetails> contractsRepository::UpdateConsumerContractDetails(
    const domain::ConsumerContractDetails& line) {
  domain::ConsumerContractDetails l;
  l.ID = line.ID;
  l.ContractID = line.ContractID;
  l.SpecificationID = line.SpecificationID;
  l.DestinationID = line.DestinationID;
  l.Amount = line.Amount;
  l.Price = line.Price;
  l.CreatedAt = line.CreatedAt;
  l.UpdatedAt = unixNow();
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  for (std::string_view statement : {dcc::kUpdateLine, dcc::kUpdateMirrorLine}) {
    auto r = tx.exec(statement, l.SpecificationID, l.DestinationID, l.Amount, l.Price, l.UpdatedAt, l.ID, l.ContractID);
    if (!r) return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return l;
}

store::Result<void> contractsRepository::DeleteConsumerContractDetails(std::string_view line_id,
                                                                       std::string_view contract_id) {
  const std::int64_t now = unixNow();
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  for (std::string_view statement : {dcc::kDeleteLine, dcc::kDeleteMirrorLine}) {
    if (auto r = tx.exec(statement, now, line_id, contract_id); !r) return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r) return std::unexpected(r.error());
  return {};
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetDestinationClientContracts(
    std::string_view destination_id, std::string_view client_id) {
  auto ids = Db->query<std::string>(dcc::kSelectContractIDsOfDestination, destination_id);
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::vector<domain::ConsumerContract>{};
  const std::string statement =
      std::string(dcc::kSelectLiveContractsOfClientAmongHead) + mysql::placeholders(ids->size()) + ")";
  return Db->query<domain::ConsumerContract>(statement, client_id, mysql::Args::of(*ids));
}

// ---- Publication and the mirror tables

store::Result<void> contractsRepository::AddSharedClients(std::string_view client_id, const domain::Federation& home) {
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = publishConsumerContracts(tx, client_id, home); !r) return r;
  return tx.commit();
}

store::Result<void> contractsRepository::DeleteSharedClientsData(std::string_view client_id) {
  auto tx = Db->begin();
  if (!tx.ok()) return std::unexpected(*tx.error());
  if (auto r = retractConsumerContracts(tx, client_id); !r) return r;
  return tx.commit();
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetFederationConsumerContracts(
    std::string_view client_id) {
  return Db->query<domain::ConsumerContract>(dcc::kSelectLiveMirrorContractsOfClient, client_id);
}

store::Result<std::vector<domain::ConsumerContractDetails>> contractsRepository::GetFederationConsumerContractDetails(
    std::string_view contract_id) {
  return dcc::readLines(*Db, dcc::kSelectLiveMirrorLinesOfContract, contract_id);
}

store::Result<std::vector<domain::ConsumerContract>> contractsRepository::GetSharedConsumerContracts(
    std::string_view client_id, std::string_view federation_id) {
  return Db->query<domain::ConsumerContract>(dcc::kSelectMirrorContractsOfClientUnder, client_id, federation_id);
}

store::Result<void> contractsRepository::UpdateFederationContracts(
    const std::vector<domain::ConsumerContract>& contracts, std::string_view /*federation_id*/) {
  return dcc::upsertMirrorContracts(*Db, contracts);
}

store::Result<void> contractsRepository::UpdateFederationSharedConsumerContractDetails(
    const std::vector<domain::ConsumerContractDetails>& lines, std::string_view /*federation_id*/) {
  return dcc::upsertMirrorLines(*Db, lines);
}

}  // namespace vd::sqlstore
