// clientRepository: clients and their partner types, their published rows in
// `shared_clients` (with the company's own), the certificate labels of client
// lists, and the clients' certificates.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/certificates.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/certificates.hpp"
#include "store/sqlstore/contracts.hpp"
#include "store/sqlstore/federation_master.hpp"
#include "store/sqlstore/id_chunks.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "store/sqlstore/peer_client_exports.hpp"
#include "store/sqlstore/peer_exports.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_client {

using domain::Client;

// Own rows read an empty stamp, published and received rows read `shared` false.
constexpr auto kClientColumns = tables::kClients.columns();
// The mirror has its own column mapping because its rows carry a federation id and name, which own
// rows read as empty.
constexpr auto kSharedClientColumns = tables::kSharedClients.columns();
// The live clients holding a live partner-type row of one type.
#define VD_CLIENTS_OF_TYPE "(SELECT client_id FROM partner_type WHERE type = ? AND deleted_at = 0)"

// Has no deleted_at condition: a lookup by id also finds a client marked deleted, and callers can
// tell from DeletedAt.
const std::string kSelectClientByID = tables::kClients.select() + " WHERE id = ?";
// One id may stand under several servers in the mirror, so LIMIT 1 keeps the result to a single
// row. Withdrawn rows are found too.
const std::string kSelectSharedClientByID = tables::kSharedClients.select() + " WHERE id = ? LIMIT 1";
// Many at once; of the mirror, the first row of each id in key order, as the read of one takes it.
const std::string kSelectClientsByIDsHead = tables::kClients.select() + " WHERE id IN (";
// Ends inside the open parenthesis: the reader appends one placeholder per id and then a tail that
// closes it.
const std::string kSelectSharedClientsByIDsHead = tables::kSharedClients.select() + " WHERE id IN (";
// Sorting by federation_id within an id fixes which copy comes first: of rows (a, f2) and (a, f1),
// the second leads.
constexpr std::string_view kByKeyTail = ") ORDER BY id, federation_id";
// Membership rests on the live partner_type row, so retiring that row is what takes a client off a
// type's list.
const std::string kSelectClientsOfType = tables::kClients.select() + " WHERE id IN " VD_CLIENTS_OF_TYPE;
// The subquery picks the clients of one type, the outer select then reads their other live types
// as well. DISTINCT folds several live rows of one type into one.
constexpr std::string_view kSelectPartnerTypesOfType =
    "SELECT DISTINCT client_id, type FROM partner_type WHERE deleted_at = 0 AND client_id IN " VD_CLIENTS_OF_TYPE;
// Takes live certificates that have not expired by the database server's clock. The inner join
// also drops a certificate whose type is marked deleted, so it gives no label.
constexpr std::string_view kSelectCertificateLabelsOfType =
    "SELECT cc.client_id, ct.name, cc.valid_to FROM client_certificates cc "
    "JOIN certificate_types ct ON ct.id = cc.cert_type_id AND ct.deleted_at = 0 "
    "WHERE cc.deleted_at = 0 AND cc.valid_to > UNIX_TIMESTAMP() AND cc.client_id IN " VD_CLIENTS_OF_TYPE;

// Counting live rows only means a client marked deleted frees its name, global id and registration
// number for another.
constexpr std::string_view kCountLiveByName = "SELECT COUNT(*) FROM clients WHERE name = ? AND deleted_at = 0";
constexpr std::string_view kCountLiveByGlobalID = "SELECT COUNT(*) FROM clients WHERE global_id = ? AND deleted_at = 0";
constexpr std::string_view kCountLiveByRegNo = "SELECT COUNT(*) FROM clients WHERE reg_no = ? AND deleted_at = 0";
// The extra id condition keeps a client from colliding with itself when it is saved with its name
// unchanged.
constexpr std::string_view kCountOtherLiveByName =
    "SELECT COUNT(*) FROM clients WHERE name = ? AND id <> ? AND deleted_at = 0";
constexpr std::string_view kCountOtherLiveByGlobalID =
    "SELECT COUNT(*) FROM clients WHERE global_id = ? AND id <> ? AND deleted_at = 0";
constexpr std::string_view kCountOtherLiveByRegNo =
    "SELECT COUNT(*) FROM clients WHERE reg_no = ? AND id <> ? AND deleted_at = 0";
// The live rows that name a client, over every table that can.
constexpr std::string_view kCountClientUses =
    "SELECT (SELECT COUNT(*) FROM destination_clients WHERE client_id = ? AND deleted_at = 0) + "
    "(SELECT COUNT(*) FROM source_loggers WHERE client_id = ? AND deleted_at = 0) + "
    "(SELECT COUNT(*) FROM consumer_contracts WHERE client_id = ? AND deleted_at = 0) + "
    "(SELECT COUNT(*) FROM transporter_cars WHERE client_id = ? AND deleted_at = 0) + "
    "(SELECT COUNT(*) FROM transporter_contracts WHERE client_id = ? AND deleted_at = 0) + "
    "(SELECT COUNT(*) FROM client_certificates WHERE client_id = ? AND deleted_at = 0) + "
    "(SELECT COUNT(*) FROM employees WHERE client_id = ? AND deleted_at = 0) + "
    "(SELECT COUNT(*) FROM forestry_machinery WHERE client_id = ? AND deleted_at = 0)";

// A new client's row; deleted_at keeps the column's default.
constexpr auto kNewClient = tables::kClients.without(&Client::DeletedAt);
const std::string kInsertClient = kNewClient.insert();
// Leaving out DeletedAt means an edit can neither delete nor revive a client, whatever the
// caller's object holds there.
constexpr auto kClientEdit = tables::kClients.without(&Client::ID, &Client::CreatedAt, &Client::DeletedAt);
const std::string kUpdateClient = kClientEdit.update() + " WHERE id = ?";
constexpr std::string_view kInsertPartnerType =
    "INSERT INTO partner_type (id, type, client_id, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, 0)";
// Retired rows are included, and the order is oldest first with the id breaking ties.
// setPartnerTypes depends on it: it lets later rows overwrite earlier ones to end with the newest.
constexpr std::string_view kSelectPartnerTypeRowsOfClient =
    "SELECT type, id FROM partner_type WHERE client_id = ? ORDER BY created_at, id";
constexpr std::string_view kRetirePartnerTypeRow = "UPDATE partner_type SET deleted_at = ? WHERE id = ?";
constexpr std::string_view kRevivePartnerTypeRow = "UPDATE partner_type SET deleted_at = 0 WHERE id = ?";
// Works by client and type rather than by row id, so duplicate rows of the type are retired
// together.
constexpr std::string_view kRetirePartnerTypeOfClient =
    "UPDATE partner_type SET deleted_at = ? WHERE client_id = ? AND type = ?";

const std::string kInsertSharedClient = tables::kSharedClients.insert();
// Counts withdrawn rows too, since the choice between insert and rewrite depends on whether a row
// exists, not on whether it is live.
constexpr std::string_view kCountSharedClientRows = "SELECT COUNT(*) FROM shared_clients WHERE id = ?";
// Changes no content. A newer updated_at alone makes the row count as changed for partners that
// read by time.
constexpr std::string_view kStampSharedClientRows = "UPDATE shared_clients SET updated_at = ? WHERE id = ?";
// The published links of own places that name the client: a link changed after
// a partner's cursor brings every certificate of its client with it, which a
// client's first copy needs, since its certificates went out with none before.
constexpr std::string_view kStampLinksOfClient =
    "UPDATE shared_destination_clients SET updated_at = ? WHERE client_id = ? AND federation_id = ? AND deleted_at = 0";
// The created_at of the first publication survives a rewrite, while deleted_at is written, so the
// same statement can withdraw a row or bring it back.
constexpr auto kSharedClientRewrite = tables::kSharedClients.without(&Client::ID, &Client::CreatedAt);
const std::string kRewriteSharedClient = kSharedClientRewrite.update() + " WHERE id = ?";
// Withdraws every server's copy of the client; the own row stays.
const TwinWrite kRetractSharedClientRows =
    TwinWrite::update(tables::kClients.name(), "deleted_at = ?, updated_at = ?", "id = ?");

// The company has no company form, so that column is a literal empty string. The values must be
// bound in column order, skipping the columns filled with literals.
constexpr std::string_view kInsertCompanySharedClient =
    "INSERT INTO shared_clients (id, company_form_id, vat_nr, name, line1, line2, city, zip_code, county, country, "
    "phone, email, bank_id, account, reg_no, e_invoice, global_id, federation_id, federation_name, created_at, "
    "updated_at, deleted_at) VALUES (?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, '', ?, ?, ?, ?, 0)";
// Here vat_nr is bound twice, once for itself and once as reg_no. The id comes last, for the WHERE
// clause.
constexpr std::string_view kUpdateCompanySharedClient =
    "UPDATE shared_clients SET company_form_id = '', vat_nr = ?, name = ?, line1 = ?, line2 = ?, city = ?, "
    "zip_code = ?, county = ?, country = ?, phone = ?, email = ?, bank_id = ?, account = ?, reg_no = ?, "
    "e_invoice = ?, global_id = ?, federation_id = ?, federation_name = ?, created_at = ?, updated_at = ?, "
    "deleted_at = ? WHERE id = ?";
// Withdraws one server's copy of the company.
const TwinWrite kRetractCompanySharedClient =
    TwinWrite::update(tables::kClients.name(), "deleted_at = ?", "id = ?", TwinWrite::kMatchesFederation);
// Finds a copy whether live or withdrawn; the next statement answers the narrower question of a
// live one.
constexpr std::string_view kCountSharedClient =
    "SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ?";
constexpr std::string_view kCountLiveSharedClient =
    "SELECT COUNT(*) FROM shared_clients WHERE id = ? AND federation_id = ? AND deleted_at = 0";

#undef VD_CLIENTS_OF_TYPE

store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

// Whether a partner-type list publishes a shared client: transporters and
// consumers are shown to partner servers.
bool publishes(const std::optional<std::vector<int>>& types) {
  // An absent list is treated like an empty one and publishes nothing.
  if (!types) return false;
  // One matching type is enough: a list holding consumers next to a type that is not shown to
  // partners still publishes the client.
  return std::ranges::any_of(*types,
                             [](int t) { return t == domain::kPartnerTransporters || t == domain::kPartnerConsumers; });
}

// The company map's values, checked before any statement runs.
struct CompanyValues {
  // Plain copies of the map's values, so the statements that use them do not depend on the map's
  // keys or JSON types.
  std::string id, name, vat_nr, line1, line2, city, zip_code, state, country, phone, email, bank_id, account, global_id;
  bool e_invoice = false;
};

// Turns the loosely typed map into CompanyValues or an error naming what is wrong. Running it
// before the publishing write means a bad map costs no transaction and leaves the tables
// untouched.
store::Result<CompanyValues> readCompanyMap(const store::CompanyMap& m) {
  auto find = [&](std::string_view key) -> const json::Value* {
    // A linear scan that returns a pointer into the caller's map, valid for the length of this
    // call, or null when the key is absent.
    for (const auto& [k, v] : m)
      if (k == key) return &v;
    return nullptr;
  };
  CompanyValues out;
  // Remembers the first bad key only. With both name and city absent, the error names name,
  // because the reads below run in that order.
  std::string missing;
  auto text = [&](std::string_view key, std::string& into) {
    const json::Value* v = find(key);
    // An absent key and a value that is not text are handled alike. An empty string is text and
    // passes.
    if (v == nullptr || v->asString() == nullptr) {
      if (missing.empty()) missing = key;
      return;
    }
    into = *v->asString();
  };
  text("id", out.id);
  text("name", out.name);
  text("vat_nr", out.vat_nr);
  text("line1", out.line1);
  text("line2", out.line2);
  text("city", out.city);
  text("zip_code", out.zip_code);
  text("state", out.state);
  text("country", out.country);
  text("phone", out.phone);
  text("email", out.email);
  text("bank_id", out.bank_id);
  text("account", out.account);
  text("global_id", out.global_id);
  if (!missing.empty()) return std::unexpected(store::Error{"company map: no text under \"" + missing + "\"", 0});
  // Checked after the texts, so a map with both kinds of mistake reports the text key first.
  const json::Value* e = find("e_invoice");
  if (e == nullptr || e->asBool() == nullptr)
    return std::unexpected(store::Error{"company map: no boolean under \"e_invoice\"", 0});
  out.e_invoice = *e->asBool();
  return out;
}

// Creates and updates of clients follow one pattern: take the clients lock, run the uniqueness
// counts on the lock's connection, then open a publishing transaction on that same connection. The
// own row and its published copy are written in that one transaction, so partners do not see one
// without the other. Reads and the remaining writes go to the pool, and the certificate and
// federation methods pass their work to the statement namespaces.
class clientRepository final : public store::ClientStore {
 public:
  // Shares ownership of the pool, which therefore lives at least as long as the repository.
  explicit clientRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Clients

  store::Result<domain::Client> Create(const domain::Client& client, const domain::Federation& home,
                                       const domain::Company& company) override {
    // Kept in a local up to the return, so the lock spans the counts, the inserts and the commit.
    // Releasing it earlier would let another create pass the same counts.
    auto held = holdClientsLock();
    if (!held) return std::unexpected(held.error());
    mysql::Conn& conn = (*held)->conn;
    // The condition covers two outcomes and the ternary separates them: a count of 1 gives true
    // and the refusal, a failed query has no value and passes on its own error.
    if (auto taken = exists(conn, kCountLiveByName, client.Name); !taken || *taken) {
      return std::unexpected(taken ? refusal(store::kClientNameTaken) : taken.error());
    }
    // Clients without a global id do not collide with one another. The company's own global id is
    // exempt from the count as well.
    if (!client.Global_ID.empty() && client.Global_ID != company.Global_ID) {
      if (auto taken = exists(conn, kCountLiveByGlobalID, client.Global_ID); !taken || *taken) {
        return std::unexpected(taken ? refusal(store::kClientGlobalIDTakenOnCreate) : taken.error());
      }
    }
    // The company is not among the counted client rows, so its VAT number is compared separately.
    // Two empty values also count as equal here.
    if (client.RegistartionNr == company.Vat) {
      vdlog::plain::Println("RegistartionNr is the same as company Vat, setting regNoCount to 1", company.Vat);
      return std::unexpected(refusal(store::kClientRegNoTaken));
    }
    // Unlike the global id, an empty registration number is not exempt: a live client that already
    // has an empty one blocks the next.
    if (auto taken = exists(conn, kCountLiveByRegNo, client.RegistartionNr); !taken || *taken) {
      return std::unexpected(taken ? refusal(store::kClientRegNoTaken) : taken.error());
    }

    domain::Client c = client;
    // A new id replaces whatever the caller put there.
    c.ID = utils::NewID();
    // Opened on the lock's connection after the checks have passed, so a refused create starts no
    // transaction.
    auto pub = Publishing::Begin(conn);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    c.CreatedAt = c.UpdatedAt = pub->stamp();
    auto inserted = tx.exec(kInsertClient, kNewClient.values(c));
    if (!inserted) return std::unexpected(inserted.error());
    // An absent list adds no types. The range-for keeps the temporary from value_or alive for the
    // whole loop.
    for (int type : c.PartnerType.value_or(std::vector<int>{})) {
      if (auto r = tx.exec(kInsertPartnerType, utils::NewID(), type, c.ID, c.CreatedAt, c.UpdatedAt); !r) {
        return std::unexpected(r.error());
      }
    }
    if (c.Shared) {
      // Uses the same id as the own row, which is how later updates and the shared fallback find
      // the copy.
      const domain::Client copy = published(c, home, c.CreatedAt, c.UpdatedAt, 0);
      if (auto r = tx.exec(kInsertSharedClient, tables::kSharedClients.values(copy)); !r) {
        return std::unexpected(r.error());
      }
    }
    // The early returns above leave before this point, so a failure on a partner type or the copy
    // commits nothing of the client.
    if (auto r = pub->commit(); !r) return std::unexpected(r.error());
    return c;
  }

  store::Result<std::vector<domain::Client>> Get(int partner_type) override {
    using vdlog::plain::Printf;
    // Three statements fetch the clients, their types and their certificate rows, which are then
    // joined in memory by client id. This keeps the number of those statements at three however
    // long the list is.
    auto rows = Db->query(kClientColumns, kSelectClientsOfType, partner_type);
    if (!rows) {
      Printf("clientRepository.Get - query partner_type error: %v", rows.error().message);
      return std::unexpected(rows.error());
    }
    auto type_rows = Db->query<std::tuple<std::string, int>>(kSelectPartnerTypesOfType, partner_type);
    if (!type_rows) {
      Printf("clientRepository.Get - query partner_type (per client) error: %v", type_rows.error().message);
      return std::unexpected(type_rows.error());
    }
    auto label_rows =
        Db->query<std::tuple<std::string, std::string, std::int64_t>>(kSelectCertificateLabelsOfType, partner_type);
    if (!label_rows) {
      Printf("clientRepository.Get - query client_certificates error: %v", label_rows.error().message);
      return std::unexpected(label_rows.error());
    }

    // A set removes repeats and sorts, so each client's types come out in ascending order.
    std::map<std::string, std::set<int>, std::less<>> types_of;
    for (auto& [client_id, type] : *type_rows) types_of[client_id].insert(type);
    std::map<std::string, std::vector<std::tuple<std::string, std::int64_t>>, std::less<>> certificates_of;
    for (auto& [client_id, type_name, valid_to] : *label_rows) {
      certificates_of[client_id].emplace_back(std::move(type_name), valid_to);
    }

    std::vector<domain::Client> out;
    out.reserve(rows->size());
    for (domain::Client& c : *rows) {
      // A client that has no entry in the map gets an empty set here rather than an error.
      std::set<int> types = types_of[c.ID];
      // The type list was read by a separate statement, and a type retired in between would be
      // absent from it. Adding the requested type keeps the result consistent: {3, 1} read for a
      // request of 2 becomes 1, 2, 3.
      types.insert(partner_type);
      c.PartnerType = std::vector<int>(types.begin(), types.end());
      // A client without a valid certificate is skipped, which leaves its CertTypesNames as read.
      if (auto it = certificates_of.find(c.ID); it != certificates_of.end()) {
        auto names = certificates::Labels(it->second);
        // One label failure fails the whole list instead of returning a client with names missing.
        if (!names) return std::unexpected(names.error());
        c.CertTypesNames = std::move(*names);
      }
      out.push_back(std::move(c));
    }
    return out;
  }

  store::Result<domain::Client> GetClientByID(std::string_view id) override {
    return Db->single(kClientColumns, kSelectClientByID, id);
  }

  store::Result<std::vector<domain::Client>> GetClientsByIDs(const std::vector<std::string>& ids) override {
    // The callback receives the placeholder text and its matching arguments together; it supplies
    // the closing parenthesis that the statement head leaves open.
    return readByIDs<domain::Client>(ids, [&](const std::string& in_list, const mysql::Args& args) {
      return Db->query(kClientColumns, kSelectClientsByIDsHead + in_list + ")", args);
    });
  }

  store::Result<domain::Client> GetClientByIDWithSharedFallback(std::string_view id) override {
    // Read as optional to tell "no such row" from a failed query. Only the former goes on to the
    // mirror; a failure is returned, so an outage is not mistaken for a foreign client.
    auto row = Db->optional(kClientColumns, kSelectClientByID, id);
    if (!row) return std::unexpected(row.error());
    if (*row) return std::move(**row);
    return GetSharedClientByID(id);
  }

  store::Result<store::ByID<domain::Client>> GetClientsByIDsWithSharedFallback(
      const std::vector<std::string>& ids) override {
    store::ByID<domain::Client> rows;
    auto key = [](const domain::Client& c) { return c.ID; };
    // Own rows are read first into the shared result map, which gives them precedence over mirror
    // copies of the same id.
    auto own = id_lists::readByIds(*Db, kClientColumns, kSelectClientsByIDsHead, ")", ids, key, rows);
    if (!own) return std::unexpected(own.error());
    // Only ids without an own row go to the mirror. For ids a, b and c with a found, the second
    // read asks for b and c. An id found in neither place is simply absent from the result.
    std::vector<std::string> rest;
    for (const auto& id : ids) {
      if (!rows.contains(id)) rest.push_back(id);
    }
    auto shared =
        id_lists::readByIds(*Db, kSharedClientColumns, kSelectSharedClientsByIDsHead, kByKeyTail, rest, key, rows);
    if (!shared) return std::unexpected(shared.error());
    return rows;
  }

  store::Result<domain::Client> Update(const domain::Federation& home, const domain::Client& client) override {
    // A plain edit is the switching update with contracts left at Keep. The flag telling whether
    // the contracts failed is dropped, leaving the bare error.
    auto updated = UpdateSwitchingContracts(home, client, ContractsSwitch::Keep);
    if (!updated) return std::unexpected(updated.error().error);
    return std::move(*updated);
  }

  store::Result<void> Delete(std::string_view client_id, std::string_view partner_type) override {
    // The id is bound once per subselect, eight times in all. The sum mixes the tables: one
    // certificate and two cars give 3, and the delete is refused without saying which table holds
    // them.
    auto uses = Db->scalar<std::int64_t>(kCountClientUses, client_id, client_id, client_id, client_id, client_id,
                                         client_id, client_id, client_id);
    if (!uses) return std::unexpected(uses.error());
    if (*uses > 0) return std::unexpected(refusal(store::kClientInUse));
    // The client's published copy is stamped with the type's end, so that a
    // partner's list of that type (the transporters of the map data) learns it.
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
      // Ends one partner type of the client. The clients row itself is not touched, and its other
      // types stay as they are.
      if (auto r = tx.exec(kRetirePartnerTypeOfClient, now, client_id, partner_type); !r)
        return std::unexpected(r.error());
      if (auto r = tx.exec(kStampSharedClientRows, now, client_id); !r) return std::unexpected(r.error());
      return {};
    });
  }

  // ---- Published rows of the company

  store::Result<void> AddCompanyToShareClients(const store::CompanyMap& company, std::string_view federation_id,
                                               std::string_view federation_name) override {
    auto c = readCompanyMap(company);
    if (!c) return std::unexpected(c.error());
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t t) -> store::Result<void> {
      // The stamp is bound twice, as created_at and updated_at. The map's state goes into the
      // county column.
      auto r = tx.exec(kInsertCompanySharedClient, c->id, c->vat_nr, c->name, c->line1, c->line2, c->city, c->zip_code,
                       c->state, c->country, c->phone, c->email, c->bank_id, c->account, c->e_invoice, federation_id,
                       federation_name, t, t);
      if (!r) return std::unexpected(r.error());
      return {};
    });
  }

  store::Result<void> UpdateCompanyShareClients(const store::CompanyMap& company, std::string_view federation_id,
                                                std::string_view federation_name, std::int64_t deleted_at) override {
    auto c = readCompanyMap(company);
    if (!c) return std::unexpected(c.error());
    return PublishAlone(*Db, [&](mysql::Queries& tx, std::int64_t t) -> store::Result<void> {
      // The order of the arguments has to follow the SET list exactly. The caller decides through
      // deleted_at whether the row is live: 0 keeps or brings it back, a time withdraws it.
      auto r = tx.exec(kUpdateCompanySharedClient, c->vat_nr, c->name, c->line1, c->line2, c->city, c->zip_code,
                       c->state, c->country, c->phone, c->email, c->bank_id, c->account, c->vat_nr, c->e_invoice,
                       c->global_id, federation_id, federation_name, t, t, deleted_at, c->id);
      // Adds context to the message but keeps the database code, so callers can still branch on
      // it.
      if (!r)
        return std::unexpected(
            store::Error{"failed to update client in shared client: " + r.error().message, r.error().code});
      return {};
    });
  }

  store::Result<void> RemoveCompanyFromShareClients(std::string_view client_id,
                                                    std::string_view federation_id) override {
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) {
      // The stamp names the server whose copy is withdrawn, so copies of the same id under other
      // servers stay live.
      return kRetractCompanySharedClient.writeTwin(tx, Stamp{federation_id, ""}, now, client_id);
    });
  }

  store::Result<domain::Client> GetSharedClientByID(std::string_view id) override {
    return Db->single(kSharedClientColumns, kSelectSharedClientByID, id);
  }

  store::Result<bool> ClientsExists(std::string_view client_id, std::string_view federation_id) override {
    // True for a withdrawn copy too, so a caller can choose updating an existing row over
    // inserting a second one.
    return exists(*Db, kCountSharedClient, client_id, federation_id);
  }

  // ---- The client's consumer contracts following its shared flag

  std::expected<domain::Client, SwitchedUpdateError> UpdateSwitchingContracts(const domain::Federation& home,
                                                                              const domain::Client& client,
                                                                              ContractsSwitch contracts) override {
    // Builds the error for each exit. The flag defaults to false and is set where publishing or
    // retracting consumer contracts failed, so the caller can tell that step from the client's own
    // update.
    auto failed = [](store::Error e, bool in_contracts = false) {
      return std::unexpected(SwitchedUpdateError{std::move(e), in_contracts});
    };
    // The same lock as in Create: an update can take a name or number just as a create can, so the
    // two must exclude each other.
    auto held = holdClientsLock();
    if (!held) return failed(held.error());
    mysql::Conn& conn = (*held)->conn;
    if (auto taken = exists(conn, kCountOtherLiveByName, client.Name, client.ID); !taken || *taken) {
      return failed(taken ? refusal(store::kClientNameTaken) : taken.error());
    }
    if (!client.Global_ID.empty()) {
      if (auto taken = exists(conn, kCountOtherLiveByGlobalID, client.Global_ID, client.ID); !taken || *taken) {
        return failed(taken ? refusal(store::kClientGlobalIDTaken) : taken.error());
      }
    }
    // The client's own row is excluded by id, so saving it with an unchanged number passes.
    if (auto taken = exists(conn, kCountOtherLiveByRegNo, client.RegistartionNr, client.ID); !taken || *taken) {
      return failed(taken ? refusal(store::kClientRegNoTaken) : taken.error());
    }

    const domain::Client& c = client;
    auto pub = Publishing::Begin(conn);
    if (!pub) return failed(pub.error());
    mysql::Tx& tx = pub->tx();
    // One stamp is used for the client, its partner types and its published row, so partners see
    // the edit as a single moment.
    const std::int64_t now = pub->stamp();
    // Before any read of the transaction: a contract or line of the client
    // created meanwhile is then either published below or, made after this
    // update, sees the client's shared row as it leaves it.
    if (auto r = lockClientPublication(tx, c.ID); !r) return failed(r.error());
    // Keep skips this step. For the other two values the contracts are switched first, and a
    // failure here returns before the client's row is written.
    if (contracts != ContractsSwitch::Keep) {
      auto switched = contracts == ContractsSwitch::Publish ? publishConsumerContracts(tx, c.ID, home)
                                                            : retractConsumerContracts(tx, c.ID);
      if (!switched) return failed(switched.error(), true);
    }
    // A copy is needed because the caller's client is const and the row must carry the new stamp.
    domain::Client edited = c;
    edited.UpdatedAt = now;
    auto updated = tx.exec(kUpdateClient, kClientEdit.values(edited), c.ID);
    if (!updated) return failed(updated.error());
    // An absent list is passed on as an empty one, which retires the types the client had.
    if (auto r = setPartnerTypes(tx, c.ID, c.PartnerType.value_or(std::vector<int>{}), now); !r) {
      return failed(r.error());
    }
    // A client that is not shared takes the other branch, which withdraws its copies. There `now`
    // is bound twice, for deleted_at and updated_at, so partners reading by time learn of the
    // withdrawal.
    if (c.Shared) {
      const bool live = publishes(c.PartnerType);
      // A row that comes back live publishes what the client holds now, as
      // switching sharing on does: what it got while its row was not live
      // stayed its own.
      if (live && contracts == ContractsSwitch::Keep) {
        // Must be read before the rewrite below, which would make the row live and hide the
        // transition. The check is limited to Keep, since with Publish the contracts have already
        // been published above.
        auto was_live = exists(tx, kCountLiveSharedClient, c.ID, home.ID);
        if (!was_live) return failed(was_live.error());
        if (!*was_live) {
          if (auto r = publishConsumerContracts(tx, c.ID, home); !r) return failed(r.error(), true);
        }
      }
      // A shared client without a published type keeps its row but marked deleted. With a stamp of
      // 500, a consumer gets 0 and a client of neither type gets 500.
      const std::int64_t deleted_at = live ? 0 : now;
      // Taken over live and withdrawn rows alike, so a client that was withdrawn and is shared
      // again gets its old row rewritten instead of a second one inserted.
      auto rows = tx.scalar<std::int64_t>(kCountSharedClientRows, c.ID);
      if (!rows) return failed(rows.error());
      // The created time passed here matters for an insert only; the rewrite leaves that column
      // out.
      const domain::Client copy = published(c, home, c.CreatedAt, now, deleted_at);
      auto r = *rows > 0 ? tx.exec(kRewriteSharedClient, kSharedClientRewrite.values(copy), c.ID)
                         : tx.exec(kInsertSharedClient, tables::kSharedClients.values(copy));
      if (!r) return failed(r.error());
      // True just for the first copy. Later updates find a row and need no new stamp on the links.
      if (*rows == 0) {
        if (auto stamped = tx.exec(kStampLinksOfClient, now, c.ID, home.ID); !stamped) return failed(stamped.error());
      }
    } else if (auto r = kRetractSharedClientRows.writeTwin(tx, Stamp{}, now, now, c.ID); !r) {
      return failed(r.error());
    }
    // The contracts, the own row, the partner types and the published copy take effect together
    // here, while the clients lock is still held.
    if (auto r = pub->commit(); !r) return failed(r.error());
    return client;
  }

  // ---- Certificates: clients' certificates and links (sqlstore/certificates.cpp)

  store::Result<domain::Certificate> CreateClientCertificate(const domain::Certificate& cert) override {
    // A certificate create is checked by counts, so it takes the certificates lock and then
    // publishes on that lock's connection. The local keeps the lock until the result is returned.
    auto held = certificates::HoldCertificatesLock(*Db);
    if (!held) return std::unexpected(held.error());
    return Publish((*held)->conn, [&](mysql::Tx& tx, std::int64_t now) {
      return certificates::CreateClientCertificate(tx, cert, now);
    });
  }
  store::Result<std::vector<domain::Certificate>> GetClientCertificates(std::string_view client_id) override {
    return certificates::GetClientCertificates(*Db, client_id);
  }
  store::Result<domain::Certificate> GetClientCertificateByID(std::string_view id) override {
    return certificates::GetClientCertificateByID(*Db, id);
  }
  store::Result<domain::Certificate> UpdateClientCertificates(const domain::Certificate& cert) override {
    // Locked like the create, because an edit may move a certificate onto values that the counts
    // guard.
    auto held = certificates::HoldCertificatesLock(*Db);
    if (!held) return std::unexpected(held.error());
    return Publish((*held)->conn, [&](mysql::Tx& tx, std::int64_t now) {
      return certificates::UpdateClientCertificates(tx, cert, now);
    });
  }
  store::Result<void> DeleteClientCertificate(std::string_view client_id, std::string_view id) override {
    // A delete goes through the pool without the certificates lock, which is for the creates and
    // updates that count first.
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) {
      return certificates::DeleteClientCertificate(tx, client_id, id, now);
    });
  }
  store::Result<std::vector<domain::Certificate>> GetSharedClientCertificates(std::string_view client_id) override {
    return certificates::GetSharedClientCertificates(*Db, client_id);
  }
  store::Result<void> CreateClientCompanyCertificate(std::string_view client_cert_id,
                                                     std::string_view company_cert_id) override {
    // Links between certificates are written directly on the pool and take no stamp, in contrast
    // to the certificates they join.
    return certificates::CreateClientCompanyCertificate(*Db, client_cert_id, company_cert_id);
  }
  store::Result<domain::CertificateLink> GetClientCompanyCertificate(std::string_view client_cert_id,
                                                                     std::string_view company_cert_id) override {
    return certificates::GetClientCompanyCertificate(*Db, client_cert_id, company_cert_id);
  }
  store::Result<void> DeleteClientCompanyCertificate(std::string_view client_cert_id,
                                                     std::string_view company_cert_id) override {
    return certificates::DeleteClientCompanyCertificate(*Db, client_cert_id, company_cert_id);
  }

  // ---- Federation exchange (sqlstore/federation_master.cpp)
  store::Result<void> UpdateFederationClients(const std::vector<domain::Client>& clients,
                                              std::string_view federation_id,
                                              std::string_view federation_name) override {
    // Incoming rows from a partner go through ReceiveMirror rather than Publish, and no stamp of
    // this server is handed to the statement.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_master::UpdateFederationClients(q, clients, federation_id, federation_name);
    });
  }
  store::Result<void> UpdateFederationClientsCertificates(const std::vector<domain::Certificate>& certificates,
                                                          std::string_view federation_id,
                                                          std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return federation_master::UpdateFederationClientsCertificates(q, certificates, federation_id, federation_name);
    });
  }

  // ---- Peer map data (federation exports)

  store::Result<std::vector<domain::Client>> GetFederationClients(std::string_view federation_id, int partner_type,
                                                                  std::int64_t since) override {
    return peer_exports::GetFederationClients(*Db, federation_id, partner_type, since);
  }

  // ---- Peer clients' data

  store::Result<std::vector<domain::Certificate>> GetClientFederationCertificatesByClientIDs(
      const std::vector<std::string>& client_ids, std::int64_t since) override {
    return peer_client_exports::GetClientFederationCertificatesByClientIDs(*Db, client_ids, since);
  }

 private:
  template <class... A>
  static store::Result<bool> exists(mysql::Queries& q, std::string_view count_statement, const A&... args) {
    // The arguments must match the statement's placeholders in number and order. A failed count
    // comes back as an error and is not read as "does not exist".
    auto n = q.scalar<std::int64_t>(count_statement, args...);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
  }

  // The lock of every create and update of a client: their uniqueness counts
  // and their writes run under it, so two writes never both pass the counts,
  // whichever server process runs them.
  store::Result<std::shared_ptr<HeldLock>> holdClientsLock() {
    // Other server processes must use the same lock name to be excluded. The returned object also
    // carries the connection on which the caller runs its counts and its transaction.
    return HoldNamedLock(*Db, "clients", "clients are locked by another writer");
  }

  // The client's published row, stamped with the home federation.
  static domain::Client published(const domain::Client& c, const domain::Federation& home, std::int64_t created_at,
                                  std::int64_t updated_at, std::int64_t deleted_at) {
    // Starts from a full copy and overrides what differs in the mirror: the server's identity and
    // the three times. The caller's object is left alone, so an own row does not pick up a
    // federation id.
    domain::Client copy = c;
    copy.FederationID = home.ID;
    copy.FederationName = home.Name;
    copy.CreatedAt = created_at;
    copy.UpdatedAt = updated_at;
    copy.DeletedAt = deleted_at;
    return copy;
  }

  // Makes the client's partner types exactly `types`: of the rows of one
  // type the newest stands for it; a type left out is retired, a listed one
  // revived, a new one added.
  static store::Result<void> setPartnerTypes(mysql::Tx& tx, const std::string& client_id, const std::vector<int>& types,
                                             std::int64_t now) {
    // Reads retired rows as well, so a type that is listed again reuses its old row instead of
    // gaining another.
    auto rows = tx.query<std::tuple<int, std::string>>(kSelectPartnerTypeRowsOfClient, client_id);
    if (!rows) return std::unexpected(rows.error());
    std::map<int, std::string> row_of;
    // Later rows overwrite earlier ones. Rows (2, a), (3, b), (2, c) in that order leave c for
    // type 2 and b for type 3.
    for (auto& [type, id] : *rows) row_of[type] = std::move(id);
    for (const auto& [type, id] : row_of) {
      // A type that stays in the list is left for the loop below.
      if (std::ranges::find(types, type) != types.end()) continue;
      if (auto r = tx.exec(kRetirePartnerTypeRow, now, id); !r) return std::unexpected(r.error());
    }
    for (int type : types) {
      auto it = row_of.find(type);
      if (it != row_of.end()) {
        // Also runs for a row that is already live, where setting deleted_at to 0 changes nothing.
        if (auto r = tx.exec(kRevivePartnerTypeRow, it->second); !r) return std::unexpected(r.error());
        continue;
      }
      const std::string id = utils::NewID();
      if (auto r = tx.exec(kInsertPartnerType, id, type, client_id, now, now); !r) return std::unexpected(r.error());
      // Records the new row so that a type listed twice is inserted once: for {4, 4} the second
      // pass finds the row and takes the revive branch.
      row_of.emplace(type, id);
    }
    return {};
  }

  // Shared by the methods that need no lock, and the source of the connections on which the named
  // locks are held.
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_client

// Callers get the interface type, so the class and its statements can change without touching
// them.
std::shared_ptr<store::ClientStore> NewClientRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_client::clientRepository>(std::move(db));
}

}  // namespace vd::sqlstore
