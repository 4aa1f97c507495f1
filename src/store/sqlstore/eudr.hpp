#pragma once

// EUDR codes of sources (with their licence and permit links) and of
// warehouse invoices, and the two EUDR balances. The source and destination
// repositories call these.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/eudr.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::eudr {

store::Result<domain::Eudr> CreateSourceEudr(mysql::Pool& db, std::string_view source_id, std::string_view eudr_nr,
                                             double eudr_amount);
store::Result<domain::Eudr> UpdateSourceEudr(mysql::Pool& db, const domain::Eudr& e);
store::Result<void> DeleteSourceEudr(mysql::Pool& db, std::string_view id);
store::Result<std::vector<domain::Eudr>> GetSourceEudr(mysql::Pool& db, std::string_view source_id, bool live_only);
store::Result<std::map<std::string, domain::EudrLinks>> GetAllEudrCodeRelations(mysql::Pool& db,
                                                                                const std::vector<std::string>& ids);
store::Result<domain::EudrLinks> UpdateEudrCodeRelations(mysql::Pool& db, std::string_view code_id,
                                                         const std::vector<std::string>& license_ids,
                                                         const std::vector<std::string>& permit_ids);
store::Result<std::vector<std::string>> GetSourceInvoiceEudr(mysql::Pool& db, std::string_view source_id, bool shared);
store::Result<double> GetSourceEudrBalance(mysql::Pool& db, std::string_view source_id, std::string_view logyard_id,
                                           std::string_view client_type);

// A new code of the invoice, not active yet, created now.
store::Result<void> InsertWarehouseCode(mysql::Queries& q, std::string_view warehouse_id, std::string_view client_id,
                                        std::string_view invoice_id, std::string_view eudr_nr, double eudr_amount,
                                        std::int64_t now);
store::Result<void> CreateWarehouseEudr(mysql::Pool& db, std::string_view warehouse_id, std::string_view client_id,
                                        std::string_view invoice_id, std::string_view eudr_nr, double eudr_amount);
store::Result<bool> UpdateWarehouseEudrActiveByInvoice(mysql::Pool& db, std::string_view invoice_id, bool set_active);
store::Result<std::vector<std::string>> GetActiveWarehouseEudr(mysql::Pool& db, std::string_view warehouse_id,
                                                               std::string_view client_id, bool shared);
store::Result<double> GetWarehouseEudrBalance(mysql::Pool& db, std::string_view warehouse_id,
                                              std::string_view client_id, bool shared);

// The first row of each number, numbers compared without surrounding
// blanks and letter case; rows without a number are left out.
std::vector<domain::Eudr> FirstOfEachNumber(std::vector<domain::Eudr> rows);

// A relation key ("license:<id>", "permit:<id>") split at its first ":"
// into kind and id; a key without ":" gives two empty texts.
std::pair<std::string, std::string> splitRelationKey(std::string_view key);

}  // namespace vd::sqlstore::eudr
