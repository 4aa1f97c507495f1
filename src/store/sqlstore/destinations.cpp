// destinationRepository: the own delivery places (`destinations`).

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/eudr.hpp"
#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/federation_servers.hpp"
#include "store/sqlstore/id_chunks.hpp"
#include "store/sqlstore/id_lists.hpp"
#include "store/sqlstore/mirror.hpp"
#include "store/sqlstore/peer_client_exports.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/tables.hpp"
#include "store/sqlstore/warehouses.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_destinations {

using D = domain::Destination;
using DC = domain::DestinationClient;
using CL = domain::Client;
using CE = domain::Certificate;

using tables::kDestinations;
using tables::kSharedDestinations;

// Ends inside the IN list; the reader adds the placeholders and the closing parenthesis.
const std::string kSelectLiveDestinationsIn = kDestinations.select() + " WHERE deleted_at = 0 AND id IN (";
const std::string kSelectLiveDestinationByID = kDestinations.select() + " WHERE id = ? AND deleted_at = 0";
// The link row's own deleted_at is not looked at.
constexpr std::string_view kSelectLiveDestinationIDsOfClient =
    "SELECT DISTINCT d.id FROM destinations d JOIN destination_clients dc ON dc.destination_id = d.id "
    "WHERE dc.client_id = ? AND d.deleted_at = 0";

const std::string kInsertDestination = kDestinations.insert();
const std::string kInsertDestinationCopy = kSharedDestinations.insert();
// An edit cannot revive a deleted place, because deleted_at is left out. created_at is written,
// which is why Update fills in the stored value when the caller gives none.
constexpr auto kDestinationEdit = kDestinations.without(&D::ID, &D::DeletedAt);
const std::string kUpdateDestination = kDestinationEdit.update() + " WHERE id = ?";
// The destination's row lock, taken first by its update and deletion and by
// every write of its client links.
constexpr std::string_view kLockDestinationRow =
    "SELECT shared, created_at, deleted_at FROM destinations WHERE id = ? FOR UPDATE";
// A copy is known by id and federation together, since several servers may publish rows under one
// id.
constexpr std::string_view kCountDestinationCopy =
    "SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND federation_id = ?";
// Revives (deleted_at 0) or withdraws (deleted_at now) this server's copy.
constexpr auto kDestinationCopyRefresh = kSharedDestinations.without(&D::ID, &D::FederationID);
const std::string kUpdateDestinationCopy = kDestinationCopyRefresh.update() + " WHERE id = ? AND federation_id = ?";
// Every row ever made for the place counts, deleted ones too.
constexpr std::string_view kCountDestinationUses =
    "SELECT (SELECT COUNT(*) FROM destination_clients WHERE destination_id = ?) + "
    "(SELECT COUNT(*) FROM consumer_contracts_details WHERE destination_id = ?) + "
    "(SELECT COUNT(*) FROM route_cargo WHERE destination_id = ?)";
// Every server's copy of the place goes with it.
const TwinWrite kSoftDeleteDestination =
    TwinWrite::same("UPDATE {}destinations SET deleted_at = ?, updated_at = ? WHERE id = ?");
const std::string kSelectLiveDestinations = kDestinations.select() + " WHERE deleted_at = 0";
const std::string kSelectLiveDestinationCopy = kSharedDestinations.select() + " WHERE id = ? AND deleted_at = 0";
// Many at once: the first row of each id in key order, as the read of one takes it.
const std::string kSelectLiveDestinationCopiesByIDsHead =
    kSharedDestinations.select() + " WHERE deleted_at = 0 AND id IN (";
// The order puts copies of one id next to each other and fixes which comes first: of the copies
// published by federations "a" and "b", the one of "a" is taken.
constexpr std::string_view kByKeyTail = ") ORDER BY id, federation_id";
// This server's own published copies sit in the same table, so they are excluded by federation to
// leave just the partners' places.
const std::string kSelectLivePeerDestinations =
    kSharedDestinations.select() + " WHERE federation_id <> ? AND deleted_at = 0";
// The starting time is bound three times. Zero switches the time filter off and returns the full
// set; otherwise a row qualifies by a later update or a later deletion. Deleted copies are
// included so that the puller learns of withdrawals.
const std::string kSelectFederationDestinations =
    kSharedDestinations.select() + " WHERE federation_id = ? AND (? = 0 OR updated_at > ? OR deleted_at > ?)";
// One client may have several link rows to the same place, such as a detached one and a newer live
// one, and DISTINCT folds them. As with the id list above, detached links count here.
const std::string kSelectLiveDestinationsOfClient =
    "SELECT DISTINCT " + kDestinations.list("d") +
    " FROM destinations d JOIN destination_clients dc ON dc.destination_id = d.id "
    "WHERE dc.client_id = ? AND d.deleted_at = 0";
// Answers for deleted places as well, since the deletion time is not tested.
constexpr std::string_view kSelectDestinationShared = "SELECT shared FROM destinations WHERE id = ?";

// ---- destination clients, their mirror and certificates
// `destination_clients`: the certificates are rows of their own; the
// destination is never filled.
constexpr auto kDestinationClients =
    mysql::Table<DC>::of("destination_clients")
        .without(&DC::Destination, &DC::FederationID, &DC::FederationName, &DC::Certificates);
constexpr auto kSharedDestinationClients = twinTable(kDestinationClients, "shared_destination_clients");
constexpr auto kClientColumns = kDestinationClients.columns();
constexpr auto kClientCopyColumns = kSharedDestinationClients.columns();

// Detached links are not counted, so a client that was removed from a place can be attached again
// under a new link row.
constexpr std::string_view kCountLiveClientsOfPair =
    "SELECT COUNT(*) FROM destination_clients WHERE destination_id = ? AND client_id = ? AND deleted_at = 0";
// One description yields the statement for the own table and for its twin, so the two cannot drift
// apart in their columns.
const TwinWrite kInsertClient = TwinWrite::insert(kDestinationClients);
// Used for links received from a peer. The place, the creation time and the update time are not
// among the refreshed columns; the deletion time is, so a detachment at the peer arrives here.
constexpr auto kClientCopyRefresh =
    kSharedDestinationClients.only(&DC::ClientID, &DC::FederationName, &DC::DepartmentID, &DC::Notes, &DC::Warehouse,
                                   &DC::CountIncomingWood, &DC::DeletedAt);
const std::string kUpdateClientCopy = kClientCopyRefresh.update() + " WHERE id = ? AND federation_id = ?";
// This server's copy published again carries the switch's stamp too.
constexpr auto kClientCopyRepublish =
    kSharedDestinationClients.only(&DC::ClientID, &DC::FederationName, &DC::DepartmentID, &DC::Notes, &DC::Warehouse,
                                   &DC::CountIncomingWood, &DC::UpdatedAt, &DC::DeletedAt);
const std::string kRepublishClientCopy = kClientCopyRepublish.update() + " WHERE id = ? AND federation_id = ?";
constexpr std::string_view kCountClientCopy =
    "SELECT COUNT(*) FROM shared_destination_clients WHERE id = ? AND federation_id = ?";
// Detached links are read too: publishing has to carry their deletion to copies that partners may
// still hold as live.
const std::string kSelectClientsOfDestination = kDestinationClients.select() + " WHERE destination_id = ?";
// Matches by place alone, so copies under every federation are withdrawn, and copies that were
// withdrawn earlier get the new time as well.
constexpr std::string_view kWithdrawClientCopies =
    "UPDATE shared_destination_clients SET deleted_at = ? WHERE destination_id = ?";
// The copies of the clients that the place's published links name (all of
// them, or the one client given) and that no longer hold the transporter
// type: the map data hands such a copy out deleted only while no link of a
// shared place names it, so a write that shares or unshares the place, or
// links or unlinks the client, changes what partners hold and stamps it.
constexpr std::string_view kStampRetypedClientCopies =
    "UPDATE shared_clients c JOIN shared_destination_clients l ON l.client_id = c.id AND l.federation_id = "
    "c.federation_id SET c.updated_at = ? WHERE l.destination_id = ? AND (? = '' OR l.client_id = ?) AND NOT EXISTS "
    "(SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = ? AND p.deleted_at = 0)";
// The copies of the place's clients that the map data's transporters hand
// out (those that hold the transporter type or held it): a partner forgets
// every client that an unshared place alone named, so the withdrawal hands
// these out again with it, and a partner keeps them as the transporters list
// has them.
constexpr std::string_view kStampTransporterCopiesOfPlace =
    "UPDATE shared_clients c JOIN shared_destination_clients l ON l.client_id = c.id AND l.federation_id = "
    "c.federation_id SET c.updated_at = ? WHERE l.destination_id = ? AND EXISTS "
    "(SELECT 1 FROM partner_type p WHERE p.client_id = c.id AND p.type = ?)";
// Every server's copy of the link goes with it.
const TwinWrite kDetachClient =
    TwinWrite::same("UPDATE {}destination_clients SET deleted_at = ? WHERE client_id = ? AND destination_id = ?");
// The client id is also part of the condition below, so writing it changes nothing; the four
// settings are what this update is for.
constexpr auto kWarehouseConfiguration =
    kDestinationClients.only(&DC::ClientID, &DC::DepartmentID, &DC::Notes, &DC::Warehouse, &DC::CountIncomingWood);
// Deletion is not tested, so the settings go to each link row of the pair, in the own table and in
// the twin.
const TwinWrite kConfigureWarehouse =
    TwinWrite::update(kWarehouseConfiguration, "destination_id = ? AND client_id = ?");
// Includes removed certificates, so that one given again is revived in its old row instead of
// getting a second row.
constexpr std::string_view kSelectCertificateIDsOfClient =
    "SELECT cert_id FROM destination_certificates WHERE destination_client_id = ?";
// Revived with the write's stamp: partners that saw it removed see it back.
constexpr std::string_view kReviveCertificate =
    "UPDATE destination_certificates SET deleted_at = 0, updated_at = ? WHERE destination_client_id = ? AND "
    "cert_id = ?";
// `destination_certificates`: a client's certificate by its link.
constexpr auto kDestinationCertificates = mysql::Table<CE>::of("destination_certificates")
                                              .only(&CE::ID, &CE::ClientID, &CE::CertificateID, &CE::CertTypeID,
                                                    &CE::CreatedAt, &CE::UpdatedAt, &CE::DeletedAt)
                                              .rename(&CE::ClientID, "destination_client_id")
                                              .rename(&CE::CertificateID, "cert_id");
constexpr auto kSharedDestinationCertificates = twinTable(kDestinationCertificates, "shared_destination_certificates");
const std::string kInsertCertificate = kDestinationCertificates.insert();
constexpr std::string_view kRemoveCertificate =
    "UPDATE destination_certificates SET deleted_at = ? WHERE destination_client_id = ? AND cert_id = ?";
// AddClient refuses a second live link for a pair, which is what lets this be read as a single
// row.
const std::string kSelectLiveClientOfPair =
    kDestinationClients.select() + " WHERE destination_id = ? AND client_id = ? AND deleted_at = 0";
const std::string kSelectLiveClientCopyOfPair =
    kSharedDestinationClients.select() + " WHERE destination_id = ? AND client_id = ? AND deleted_at = 0";
// The same for many pairs (and their certificates) at once, each pair's
// rows and each client's certificates in the order its read of one gives them.
const std::string kSelectLiveClientCopiesOfPairsHead =
    kSharedDestinationClients.select() + " WHERE deleted_at = 0 AND (destination_id, client_id) IN (";
// Fixes which copy of a pair wins when several servers publish one: the reader keeps the first row
// it meets, so the lowest id, then the lowest federation id.
constexpr std::string_view kSelectLiveClientCopiesOfPairsTail = ") ORDER BY id, federation_id";
// The link id leads the columns because certificates of many links come back in one result and are
// sorted back to their links by it.
constexpr std::string_view kSelectLiveCertificatesOfClientsHead =
    "SELECT destination_client_id, cert_id, cert_type_id FROM destination_certificates WHERE deleted_at = 0 "
    "AND destination_client_id IN (";
constexpr std::string_view kSelectLiveCertificatesOfClientsTail = ") ORDER BY destination_client_id, cert_id, id";
constexpr std::string_view kSelectLiveCertificateCopiesOfClientsHead =
    "SELECT destination_client_id, cert_id, cert_type_id FROM shared_destination_certificates WHERE deleted_at = 0 "
    "AND destination_client_id IN (";
constexpr std::string_view kSelectLiveCertificateCopiesOfClientsTail =
    ") ORDER BY destination_client_id, id, federation_id";
constexpr std::string_view kSelectLiveCertificatesOfClient =
    "SELECT cert_id, cert_type_id FROM destination_certificates WHERE destination_client_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveCertificateCopiesOfClient =
    "SELECT cert_id, cert_type_id FROM shared_destination_certificates WHERE destination_client_id = ? "
    "AND deleted_at = 0";
const std::string kSelectLiveWarehouseClients =
    kDestinationClients.select() + " WHERE destination_id = ? AND warehouse = 1 AND deleted_at = 0";
const std::string kSelectLiveWarehouseClientCopies =
    kSharedDestinationClients.select() + " WHERE destination_id = ? AND warehouse = 1 AND deleted_at = 0";
const std::string kSelectAllLiveWarehouseClients =
    kDestinationClients.select() + " WHERE warehouse = 1 AND deleted_at = 0";
// The live links of any pair of the two id lists, by id.
const std::string kSelectLiveClientsOfPairsHead =
    kDestinationClients.select() + " WHERE deleted_at = 0 AND destination_id IN ";
// Two separate IN lists select the full cross product: for the pairs (A, 1) and (B, 2) this also
// matches links (A, 2) and (B, 1). GetDestinationClientsOfPairs drops those afterwards.
constexpr std::string_view kSelectLiveClientsOfPairsMiddle = " AND client_id IN ";
constexpr std::string_view kSelectLiveClientsOfPairsTail = " ORDER BY id";

// ---- clients of a destination and the pull's mirrors
constexpr auto kOwnClientColumns = tables::kClients.columns();
constexpr auto kSharedClientColumns = tables::kSharedClients.columns();
constexpr std::string_view kSelectLiveClientIDsOfDestination =
    "SELECT client_id FROM destination_clients WHERE destination_id = ? AND deleted_at = 0";
const std::string kSelectLiveClientsIn = tables::kClients.select() + " WHERE deleted_at = 0 AND id IN ";
// Own rows are excluded twice, once among the clients and once among the links. The link and the
// client are matched by client id alone, not by a common federation.
const std::string kSelectLivePartnerClientsOfDestination =
    tables::kSharedClients.select() +
    " WHERE federation_id <> ? AND deleted_at = 0 AND id IN (SELECT client_id FROM "
    "shared_destination_clients WHERE destination_id = ? AND federation_id <> ? AND deleted_at = 0)";
const std::string kSelectClientCopiesOfDestinationSince =
    kSharedDestinationClients.select() + " WHERE destination_id = ? AND (? = 0 OR updated_at > ? OR deleted_at > ?)";
// The three time placeholders stand before the id list, so callers bind the starting time three
// times and the ids last.
const std::string kSelectSharedClientsSinceIn =
    tables::kSharedClients.select() + " WHERE (? = 0 OR updated_at > ? OR deleted_at > ?) AND id IN ";
constexpr auto kCertificateColumns = kDestinationCertificates.columns();
const std::string kSelectCertificatesSinceIn =
    kDestinationCertificates.select() +
    " WHERE (? = 0 OR updated_at > ? OR deleted_at > ?) AND destination_client_id IN ";
constexpr std::string_view kCountCertificateCopy =
    "SELECT COUNT(*) FROM shared_destination_certificates WHERE id = ? AND federation_id = ?";
const std::string kInsertCertificateCopy = kSharedDestinationCertificates.insert();
// Apart from the id, a refresh rewrites the whole certificate row, its deletion time included, so
// removals and revivals at the peer come through.
constexpr auto kCertificateCopyRefresh = kSharedDestinationCertificates.without(&CE::ID);
const std::string kUpdateCertificateCopy = kCertificateCopyRefresh.update() + " WHERE id = ? AND federation_id = ?";
constexpr std::string_view kSelectOwnWarehouseIDs =
    "SELECT DISTINCT destination_id FROM destination_clients WHERE warehouse = 1 AND deleted_at = 0";
// Not limited to partners: this server's own published links are in the table too, and
// GetWarehouseDestinationIDs removes the ids it already has.
constexpr std::string_view kSelectMirroredWarehouseIDs =
    "SELECT DISTINCT destination_id FROM shared_destination_clients WHERE warehouse = 1 AND deleted_at = 0";

// The columns of both tables as stored, the four JSON ones as text. Rows are
// read into this rather than the destination because each read decides what
// a JSON text that does not decode does (drops the row or fails the list),
// after logging it; a scan straight into the record fails the whole read.
struct DestinationRow {
  // Member names follow the table columns, while the order of the members is free, because columns
  // are matched to fields by name.
  std::string id, name, address, working_days, working_hours_start, working_hours_end, loading_hours_start,
      loading_hours_end, location, printables;
  bool access_road = false;
  std::string waypoints;
  std::int64_t kpdc = 0;
  bool shared = false;
  std::string federation_id, federation_name;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;
  // These names are the link between a selected column and its member. Renaming a column without
  // its entry here stops the build, since rowColumns finds no field for it.
  static constexpr auto fields() {
    using R = DestinationRow;
    return vd::json::FieldList{
        json::field("id", &R::id),
        json::field("name", &R::name),
        json::field("address", &R::address),
        json::field("working_days", &R::working_days),
        json::field("working_hours_start", &R::working_hours_start),
        json::field("working_hours_end", &R::working_hours_end),
        json::field("loading_hours_start", &R::loading_hours_start),
        json::field("loading_hours_end", &R::loading_hours_end),
        json::field("location", &R::location),
        json::field("printables", &R::printables),
        json::field("access_road", &R::access_road),
        json::field("waypoints", &R::waypoints),
        json::field("kpdc", &R::kpdc),
        json::field("shared", &R::shared),
        json::field("federation_id", &R::federation_id),
        json::field("federation_name", &R::federation_name),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
    };
  }

  // The destination with its JSON columns decoded; a column that does not
  // decode is logged and fails the whole row.
  store::Result<domain::Destination> toDestination() && {
    // Decodes the JSON columns first and moves the plain ones afterwards, so a row that fails is
    // given up before a half-filled destination is returned.
    domain::Destination d;
    // The text members are references into this row, which is valid because the JSON strings are
    // read before the function ends and are not moved from. The lambdas capture nothing and so
    // convert to plain function pointers.
    const struct {
      const char* what;
      const std::string& text;
      std::expected<void, std::string> (*decode)(std::string_view, domain::Destination&);
    } columns[] = {
        {"location", location, [](std::string_view t, domain::Destination& x) { return json::decode(t, x.Location); }},
        {"days", working_days, [](std::string_view t, domain::Destination& x) { return json::decode(t, x.Days); }},
        {"printables", printables,
         [](std::string_view t, domain::Destination& x) { return json::decode(t, x.Printables); }},
        {"waypoints", waypoints,
         [](std::string_view t, domain::Destination& x) { return json::decode(t, x.WayPoints); }},
    };
    // The first column that fails decides the reported error: with both location and waypoints
    // broken, the message speaks of location.
    for (const auto& column : columns) {
      if (auto decoded = column.decode(column.text, d); !decoded) {
        vdlog::plain::Println(std::string("Error unmarshalling ") + column.what + ":", decoded.error());
        return std::unexpected(store::Error{decoded.error(), 0});
      }
    }
    // The method can be called on an expiring row only, so its strings are handed over instead of
    // copied; the row must not be used afterwards.
    d.ID = std::move(id);
    d.Name = std::move(name);
    d.Address = std::move(address);
    d.WorkingHoursStart = std::move(working_hours_start);
    d.WorkingHoursEnd = std::move(working_hours_end);
    d.LoadingHoursStart = std::move(loading_hours_start);
    d.LoadingHoursEnd = std::move(loading_hours_end);
    d.AccessRoad = access_road;
    d.Kpdc = kpdc;
    d.Shared = shared;
    d.FederationID = std::move(federation_id);
    d.FederationName = std::move(federation_name);
    d.CreatedAt = created_at;
    d.UpdatedAt = updated_at;
    d.DeletedAt = deleted_at;
    return d;
  }
};

// The fields of the row that a description's columns fill, matched by name.
constexpr mysql::Columns<DestinationRow> rowColumns(const mysql::Table<D>& table) {
  // Entry i holds the position, within DestinationRow, of the field that the table's column i
  // fills. The array has room for all fields of the row, and its unused tail is not passed on.
  std::array<std::size_t, json::fieldCount<DestinationRow>()> fields{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The field count serves as the mark for "not found", since valid positions end one below it.
    std::size_t at = 0, found = json::fieldCount<DestinationRow>();
    json::forEachField<DestinationRow>([&](const auto& f) {
      if (std::string_view(f.name) == table[i].name) found = at;
      ++at;
    });
    // Evaluated for the constexpr constants below, where reaching a throw is a compile error; a
    // new table column without a matching row field is therefore caught at build time.
    if (found == json::fieldCount<DestinationRow>()) throw "the row has no field for the column";
    fields[i] = found;
  }
  return mysql::Columns<DestinationRow>::ofFields(fields.data(), table.size());
}
constexpr auto kOwnColumns = rowColumns(kDestinations);
constexpr auto kCopyColumns = rowColumns(kSharedDestinations);

// The rows of a read, each decoded; the first column that does not decode
// fails the whole list.
store::Result<std::vector<domain::Destination>> decodedAll(store::Result<std::vector<DestinationRow>>&& rows) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::Destination> out;
  out.reserve(rows->size());
  // Stopping at the first bad row is deliberate for full lists: a silently shorter list would look
  // like places that no longer exist.
  for (auto& row : *rows) {
    auto d = std::move(row).toDestination();
    if (!d) return std::unexpected(d.error());
    out.push_back(std::move(*d));
  }
  return out;
}

// The failure of a row whose JSON column does not encode.
store::Error unencodable() { return store::Error{"json: unsupported value: NaN or Inf", 0}; }

// "(?, ?, ...)" with one placeholder per id, for an IN list.
std::string inList(std::size_t n) { return "(" + mysql::placeholders(n) + ")"; }

// Carries the store's fixed refusal texts, such as a place in use or a client already attached, as
// an error with code 0.
store::Error refusal(std::string_view text) { return store::Error{std::string(text), 0}; }

// The destination's row as locked: its shared flag, creation and deletion.
struct LockedDestination {
  bool shared = false;
  std::int64_t created_at = 0, deleted_at = 0;
};

// Locks the destination's row until `tx` ends; none when there is no row.
// The transaction's first statement, so that its reads see what the last
// holder committed.
store::Result<std::optional<LockedDestination>> lockDestination(mysql::Tx& tx, std::string_view id) {
  // Three outcomes are kept apart: a failed statement is an error, a missing row is an empty
  // optional, and a found row is returned even when deleted. Callers that must refuse deleted
  // places test deleted_at themselves.
  auto row = tx.optional<std::tuple<bool, std::int64_t, std::int64_t>>(kLockDestinationRow, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  const auto& [shared, created_at, deleted_at] = **row;
  return LockedDestination{shared, created_at, deleted_at};
}

// Publishes every client row of the destination under `home`: a row
// published before is rewritten with the local deleted_at; a new copy
// carries it too, so a detached client is never shown as attached. Every
// copy is stamped `now`: partners take the links as new.
store::Result<void> publishClients(mysql::Queries& q, std::string_view destination_id, const domain::Federation& home,
                                   std::int64_t now) {
  auto rows = q.query(kClientColumns, kSelectClientsOfDestination, destination_id);
  if (!rows) return std::unexpected(rows.error());
  // Changes the rows in memory only: the copies written below carry the new stamp, while the own
  // link rows keep their update time.
  for (DC& c : *rows) c.UpdatedAt = now;
  // For each link, the count of copies under the home federation chooses between rewriting and
  // inserting, so publishing a second time does not create duplicates.
  return upsertMirror(
      q, *rows, kCountClientCopy, [&](const DC&) { return home.ID; },
      [&](mysql::Queries& t, const DC& c) {
        DC copy = c;
        copy.FederationName = home.Name;
        return written(t.exec(kRepublishClientCopy, kClientCopyRepublish.values(copy), c.ID, home.ID));
      },
      [&](mysql::Queries& t, const DC& c) {
        // Writes the copy alone; the own row already exists, being what was just read.
        return kInsertClient.writeTwin(t, stampOf(home), kDestinationClients.values(c));
      },
      [](bool exists) { vdlog::plain::Println("destination client exists in shared destination clients:", exists); });
}

// Marks the copies as deleted instead of removing them, so that a partner's next pull can see that
// the links went away.
store::Result<void> withdrawClients(mysql::Queries& q, std::string_view destination_id, std::int64_t now) {
  return written(q.exec(kWithdrawClientCopies, now, destination_id));
}

// Stamps the copies of the place's clients (or of `client_id` alone) whose
// map-data copy follows the place's sharing (kStampRetypedClientCopies).
store::Result<void> stampRetypedClients(mysql::Queries& q, std::string_view destination_id, std::string_view client_id,
                                        std::int64_t now) {
  return written(
      q.exec(kStampRetypedClientCopies, now, destination_id, client_id, client_id, domain::kPartnerTransporters));
}

// The sharing of the place switched: its links published or withdrawn, and
// the copies that follow them stamped (on withdrawal, every copy that the
// transporters list hands out: kStampTransporterCopiesOfPlace).
store::Result<void> switchClients(mysql::Queries& q, std::string_view destination_id, bool shared,
                                  const domain::Federation& home, std::int64_t now) {
  // When sharing, the links are published first because the stamping statement finds clients by
  // joining those link copies; run before, it would miss links that have no copy yet. The
  // withdrawal's stamping also joins the link copies but ignores their deletion time, so it still
  // finds the clients after their links were withdrawn.
  if (shared) {
    if (auto r = publishClients(q, destination_id, home, now); !r) return r;
    return stampRetypedClients(q, destination_id, "", now);
  }
  if (auto r = withdrawClients(q, destination_id, now); !r) return r;
  return written(q.exec(kStampTransporterCopiesOfPlace, now, destination_id, domain::kPartnerTransporters));
}

// Keeps own places, their client links and certificates, and the mirror of what peers publish.
// Writes that partners must see run in a publishing transaction, whose one stamp goes to the rows
// and their copies. Writes of a place or its links lock the destination row first, so sharing,
// attaching, detaching and deleting one place happen one after another. Warehouse invoices, EUDR
// codes, federation names and peer exports are handed to free functions with the same pool.
class destinationRepository final : public store::DestinationStore {
 public:
  explicit destinationRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Reads of own destinations

  store::Result<std::vector<domain::Destination>> GetDestinationsByIDs(const std::vector<std::string>& ids) override {
    auto rows = readByIDs<DestinationRow>(ids, [&](const std::string& in_list, const mysql::Args& args) {
      return Db->query(kOwnColumns, std::string(kSelectLiveDestinationsIn) + in_list + ")", args);
    });
    if (!rows) return std::unexpected(rows.error());
    std::vector<domain::Destination> out;
    // A place whose JSON does not decode is logged and left out, so the answer may be shorter than
    // the list of ids. The full lists fail in that case instead.
    for (DestinationRow& r : *rows) {
      if (auto d = std::move(r).toDestination()) out.push_back(std::move(*d));
    }
    return out;
  }

  // Unlike the read of many, this one reports a column that does not decode as an error, since
  // there is no other row to answer with.
  store::Result<domain::Destination> GetDestinationByID(std::string_view id) override {
    auto row = Db->single(kOwnColumns, kSelectLiveDestinationByID, id);
    if (!row) {
      vdlog::plain::Println("Error querying destination by ID:", id, row.error().message);
      return std::unexpected(row.error());
    }
    return std::move(*row).toDestination();
  }

  // Places reached through a detached link are included; only the place itself has to be live.
  store::Result<std::vector<std::string>> GetDestinationsIDsByClientID(std::string_view client_id) override {
    return Db->query<std::string>(kSelectLiveDestinationIDsOfClient, client_id);
  }

  // ---- Destinations: own places, their shared copies and client links

  store::Result<domain::Destination> Create(const domain::Destination& in, const domain::Federation& home) override {
    // Works on a copy with a new id, so an id, a deletion time or a federation sent in by the
    // caller has no effect on the stored place.
    domain::Destination d = in;
    d.ID = utils::NewID();
    d.DeletedAt = 0;
    d.FederationID.clear();
    d.FederationName.clear();
    d.FederationShortName.clear();
    // Checked before a transaction is opened: a value that JSON cannot hold, such as NaN, is
    // refused without touching the database.
    if (!kDestinations.values(d).ok()) return std::unexpected(unencodable());
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<domain::Destination> {
      d.CreatedAt = d.UpdatedAt = now;
      // Taken after the stamp is set, so the place and its published copy carry the same creation
      // and update time.
      D copy = d;
      copy.FederationID = home.ID;
      copy.FederationName = home.Name;
      if (auto r = tx.exec(kInsertDestination, kDestinations.values(d)); !r) return std::unexpected(r.error());
      // A place that is not shared gets no copy at all; one is made later by Update when the flag
      // is switched on.
      if (d.Shared) {
        if (auto r = tx.exec(kInsertDestinationCopy, kSharedDestinations.values(copy)); !r)
          return std::unexpected(r.error());
      }
      return d;
    });
  }

  // Writes the place, its published copy and, when the shared flag changes, the copies of its
  // client links, in one transaction under the row lock. The error type tells a failure in the
  // place itself from one in the link step.
  std::expected<domain::Destination, SwitchedUpdateError> Update(const domain::Destination& d,
                                                                 const domain::Federation& home,
                                                                 std::string_view own_federation_id) override {
    // The second argument marks errors that arise while the links are switched; the other failures
    // use its default.
    auto failed = [](store::Error e, bool in_links = false) {
      return std::unexpected(SwitchedUpdateError{std::move(e), in_links});
    };
    auto pub = Publishing::Begin(*Db);
    if (!pub) return failed(pub.error());
    mysql::Tx& tx = pub->tx();
    const std::int64_t now = pub->stamp();
    auto stored = lockDestination(tx, d.ID);
    if (!stored) return failed(stored.error());
    // A place deleted meanwhile stays deleted, and so do its copies.
    if (!*stored || (*stored)->deleted_at != 0) return failed(mysql::noRowsError());
    D edited = d;
    edited.UpdatedAt = now;
    // A record that names no creation time keeps the stored one, in the row
    // and in the copy.
    if (edited.CreatedAt == 0) edited.CreatedAt = (*stored)->created_at;
    // A refreshed copy keeps its creation; a new one is made now.
    D refreshed = edited;
    // The federation id is not set here because the refresh leaves that column out and uses it in
    // its condition instead.
    refreshed.FederationName = home.Name;
    // Unsharing withdraws the copy with the update's own stamp: at stamp 500 an unshared place
    // gets deleted_at 500 in its copy, a shared one gets 0, which also revives a copy withdrawn
    // earlier.
    refreshed.DeletedAt = d.Shared ? 0 : now;
    D made = edited;
    made.FederationID = home.ID;
    made.FederationName = home.Name;
    made.CreatedAt = now;
    made.DeletedAt = 0;
    // Encoded once up front so that a value JSON cannot hold is refused before the first write.
    // Leaving at this point ends the transaction without a commit.
    const auto row = kDestinationEdit.values(edited);
    if (!row.ok()) return failed(unencodable());
    if (auto r = tx.exec(kUpdateDestination, row, d.ID); !r) return failed(r.error());
    // Without an own federation id there is no copy that could be this server's, so the copy table
    // is not touched.
    if (!own_federation_id.empty()) {
      auto copies = tx.scalar<std::int64_t>(kCountDestinationCopy, d.ID, own_federation_id);
      if (!copies) return failed(copies.error());
      // Starts out as a success. When no copy exists and the place is not shared, neither branch
      // runs and the check below passes with nothing written.
      store::Result<mysql::ExecResult> written;
      // An existing copy is rewritten whether or not the place is still shared, since that is how
      // a withdrawal reaches it. A missing copy is made just for a shared place.
      if (*copies > 0) {
        written = tx.exec(kUpdateDestinationCopy, kDestinationCopyRefresh.values(refreshed), d.ID, own_federation_id);
      } else if (d.Shared) {
        written = tx.exec(kInsertDestinationCopy, kSharedDestinations.values(made));
      }
      if (!written) return failed(written.error());
    }
    // The links follow the flag as it was stored under the lock.
    if ((*stored)->shared != d.Shared) {
      // Runs on a change of the flag only. An edit that leaves a shared place shared does not
      // republish its links, and so does not make partners take them as new.
      if (auto switched = switchClients(tx, d.ID, d.Shared, home, now); !switched)
        return failed(switched.error(), true);
    }
    if (auto done = pub->commit(); !done) return failed(done.error());
    // The caller's record is returned with the times that were actually stored and without
    // federation fields, as an own place is read back.
    domain::Destination out = d;
    out.CreatedAt = edited.CreatedAt;
    out.UpdatedAt = now;
    out.DeletedAt = 0;
    out.FederationID.clear();
    out.FederationName.clear();
    out.FederationShortName.clear();
    return out;
  }

  // Refuses as soon as the place was ever linked to a client, used in a contract or put on a
  // route, because even deleted rows of those kinds still refer to it. Otherwise the place and its
  // copies get the same stamp as deletion and update time.
  store::Result<void> Delete(std::string_view id) override {
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
      // Counted under the lock that attaches take too.
      if (auto locked = lockDestination(tx, id); !locked) return std::unexpected(locked.error());
      // The sum of three counts: one detached client link and nothing else gives 1, which is
      // enough to refuse.
      auto uses = tx.scalar<std::int64_t>(kCountDestinationUses, id, id, id);
      if (!uses) return std::unexpected(uses.error());
      if (*uses > 0) return std::unexpected(refusal(store::kDestinationInUse));
      // The empty stamp is passed because this statement binds no publisher: it addresses the twin
      // rows by id, whichever server published them.
      return kSoftDeleteDestination.write(tx, Stamp{}, now, now, id);
    });
  }

  store::Result<std::vector<domain::Destination>> GetDestinations() override {
    return decodedAll(Db->query(kOwnColumns, kSelectLiveDestinations));
  }

  store::Result<domain::Destination> GetSharedDestinationByID(std::string_view id) override {
    auto row = Db->single(kCopyColumns, kSelectLiveDestinationCopy, id);
    if (!row) return std::unexpected(row.error());
    return std::move(*row).toDestination();
  }

  store::Result<std::vector<domain::Destination>> GetSharedDestinationsByIDs(
      const std::vector<std::string>& ids) override {
    auto rows = readByIDs<DestinationRow>(ids, [&](const std::string& in_list, const mysql::Args& args) {
      return Db->query(kCopyColumns, id_lists::onIds(kSelectLiveDestinationCopiesByIDsHead, in_list, kByKeyTail), args);
    });
    if (!rows) return std::unexpected(rows.error());
    // The first row of each id, as the read of one takes it.
    std::vector<domain::Destination> out;
    std::set<std::string, std::less<>> seen;
    for (DestinationRow& r : *rows) {
      // The id is noted before its row is decoded, so when the first copy of a place does not
      // decode the place is left out, and a second server's copy is not taken in its stead.
      if (!seen.insert(r.id).second) continue;
      if (auto d = std::move(r).toDestination()) out.push_back(std::move(*d));
    }
    return out;
  }

  store::Result<std::vector<domain::Destination>> GetSharedDestinations(std::string_view own_federation_id) override {
    return decodedAll(Db->query(kCopyColumns, kSelectLivePeerDestinations, own_federation_id));
  }

  // Returns deleted copies too, and a starting time of zero asks for everything the federation has
  // published.
  store::Result<std::vector<domain::Destination>> GetFederationDestinations(std::string_view federation_id,
                                                                            std::int64_t since) override {
    return decodedAll(Db->query(kCopyColumns, kSelectFederationDestinations, federation_id, since, since, since));
  }

  store::Result<std::vector<domain::Destination>> GetDestinationsByClientID(std::string_view client_id) override {
    return decodedAll(Db->query(kOwnColumns, kSelectLiveDestinationsOfClient, client_id));
  }

  store::Result<bool> DestinationShared(std::string_view id) override {
    return Db->single<bool>(kSelectDestinationShared, id);
  }

  // Publishes the links of a place without changing its shared flag or its own copy; Update does
  // the same step itself when it switches the flag.
  store::Result<void> AddSharedDestinationClients(std::string_view destination_id,
                                                  const domain::Federation& home) override {
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
      if (auto locked = lockDestination(tx, destination_id); !locked) return std::unexpected(locked.error());
      return switchClients(tx, destination_id, true, home, now);
    });
  }

  store::Result<void> DeleteSharedDestinationClients(std::string_view destination_id) override {
    return Publish(*Db, [&](mysql::Tx& tx, std::int64_t now) -> store::Result<void> {
      if (auto locked = lockDestination(tx, destination_id); !locked) return std::unexpected(locked.error());
      // Withdrawing addresses the copies by place, so no home federation is needed and an empty
      // one is passed.
      return switchClients(tx, destination_id, false, {}, now);
    });
  }

  // Attaches a client and, for a shared place, publishes the link in the same transaction. The
  // home federation may be left out as long as the place is not shared.
  store::Result<domain::DestinationClient> AddClient(std::string_view destination_id, std::string_view client_id,
                                                     const std::optional<domain::Federation>& home) override {
    domain::DestinationClient c;
    c.ID = utils::NewID();
    c.DestinationID = destination_id;
    c.ClientID = client_id;
    auto pub = Publishing::Begin(*Db);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    c.CreatedAt = c.UpdatedAt = pub->stamp();
    // The lock on the destination row serialises attaches of one place, and
    // the update that shares the place publishes its links under it.
    auto locked = lockDestination(tx, destination_id);
    if (!locked) return std::unexpected(locked.error());
    if (!*locked) return std::unexpected(mysql::noRowsError());
    // Counted while the row is locked: two attaches of the same client arriving together are
    // handled one by one, and the second finds the first one's link.
    auto live = tx.scalar<std::int64_t>(kCountLiveClientsOfPair, destination_id, client_id);
    if (!live) return std::unexpected(live.error());
    if (*live > 0) return std::unexpected(refusal(store::kDestinationClientExists));
    const bool shared = (*locked)->shared;
    // A link of a shared place has to be published under some federation. Without one the attach
    // is refused before anything is written, so no partner misses a link that exists here.
    if (shared && !home) return std::unexpected(store::stampNeeded());
    // An absent stamp means that the own row alone is written; with one, the copy is inserted
    // beside it.
    const auto copy = shared ? std::optional(stampOf(*home)) : std::nullopt;
    if (auto r = kInsertClient.write(tx, copy, kDestinationClients.values(c)); !r) return std::unexpected(r.error());
    if (shared) {
      // Comes after the insert because the statement finds the client through the link copy that
      // was just published.
      if (auto r = stampRetypedClients(tx, destination_id, client_id, c.CreatedAt); !r)
        return std::unexpected(r.error());
    }
    if (auto done = pub->commit(); !done) return std::unexpected(done.error());
    return c;
  }

  // Detaches a client from a place in both tables at once. Partners learn of it through the
  // deletion time of the copy, which is the transaction's stamp.
  store::Result<void> DeleteClient(std::string_view destination_id, std::string_view client_id) override {
    auto pub = Publishing::Begin(*Db);
    if (!pub) {
      vdlog::plain::Println("Failed to start transaction:", pub.error().message);
      return std::unexpected(pub.error());
    }
    mysql::Tx& tx = pub->tx();
    const std::int64_t now = pub->stamp();
    if (auto locked = lockDestination(tx, destination_id); !locked) return std::unexpected(locked.error());
    // The own row and the copies are written by separate calls so that the error text says which
    // of the two failed.
    if (auto r = writtenOr(kDetachClient.writeOwn(tx, now, client_id, destination_id),
                           "failed to update destination clients: ");
        !r) {
      return r;
    }
    if (auto r = writtenOr(kDetachClient.writeTwin(tx, Stamp{}, now, client_id, destination_id),
                           "failed to update shared destination clients: ");
        !r) {
      return r;
    }
    // Follows the detachment, which does not hide the client from it: the join ignores whether the
    // link copy is deleted. For a place without link copies it matches nothing.
    if (auto r = stampRetypedClients(tx, destination_id, client_id, now); !r) return r;
    if (auto done = pub->commit(); !done) {
      return std::unexpected(store::Error{"failed to commit transaction: " + done.error().message, done.error().code});
    }
    return {};
  }

  // Uses a plain transaction and no publishing stamp: the settings are written to the link and its
  // copies without a new update time. The row lock still orders it with attaches and with a switch
  // of sharing.
  store::Result<void> UpdateWarehouse(const domain::DestinationClient& c) override {
    auto tx = Db->begin();
    if (!tx.ok()) return std::unexpected(*tx.error());
    if (auto locked = lockDestination(tx, c.DestinationID); !locked) return std::unexpected(locked.error());
    if (auto r = kConfigureWarehouse.write(tx, Stamp{}, kWarehouseConfiguration.values(c), c.DestinationID, c.ClientID);
        !r) {
      return r;
    }
    return tx.commit();
  }

  // The given list is the complete new set for this link. With A and B stored and B and C given, B
  // is revived, C is inserted and A is marked as removed, under one stamp.
  store::Result<void> UpdateDestinationCertificates(const std::vector<domain::Certificate>& certificates,
                                                    std::string_view destination_client_id) override {
    auto pub = Publishing::Begin(*Db);
    if (!pub) return std::unexpected(pub.error());
    mysql::Tx& tx = pub->tx();
    const std::int64_t now = pub->stamp();
    auto known = tx.query<std::string>(kSelectCertificateIDsOfClient, destination_client_id);
    if (!known) return std::unexpected(known.error());
    // Starts with the stored certificate ids; those given are taken out one by one, so what
    // remains after the loop is what the caller no longer lists.
    std::set<std::string, std::less<>> left(known->begin(), known->end());
    for (const domain::Certificate& cert : certificates) {
      store::Result<mysql::ExecResult> r;
      if (auto found = left.find(cert.ID); found != left.end()) {
        // Revival also runs for a certificate that was still live, which just renews its update
        // time. Its certificate type stays as stored.
        r = tx.exec(kReviveCertificate, now, destination_client_id, cert.ID);
        left.erase(found);
      } else {
        // The record's own id is generated, while the given certificate's id goes to the reference
        // column, so one certificate can be listed under many links.
        CE row;
        row.ID = utils::NewID();
        row.ClientID = destination_client_id;
        row.CertificateID = cert.ID;
        row.CertTypeID = cert.CertTypeID;
        row.CreatedAt = row.UpdatedAt = now;
        r = tx.exec(kInsertCertificate, kDestinationCertificates.values(row));
      }
      if (!r) return std::unexpected(r.error());
    }
    // Certificates removed in the past are still among these, since the read included them, and
    // they take the new deletion time.
    for (const std::string& cert_id : left) {
      if (auto r = tx.exec(kRemoveCertificate, now, destination_client_id, cert_id); !r) {
        return std::unexpected(r.error());
      }
    }
    return pub->commit();
  }

  // Joins two reads: the live link of the pair, then its live certificates. When the first fails
  // its error is returned as it is and the second is not run.
  store::Result<domain::DestinationClient> GetDestinationClientByDestiantioAndClientID(
      std::string_view destination_id, std::string_view client_id) override {
    return withCertificates(Db->single(kClientColumns, kSelectLiveClientOfPair, destination_id, client_id),
                            kSelectLiveCertificatesOfClient);
  }

  store::Result<domain::DestinationClient> GetFederationDestinationClientByDestiantioAndClientID(
      std::string_view destination_id, std::string_view client_id) override {
    return withCertificates(Db->single(kClientCopyColumns, kSelectLiveClientCopyOfPair, destination_id, client_id),
                            kSelectLiveCertificateCopiesOfClient);
  }

  store::Result<std::map<ClientPair, domain::DestinationClient>> GetDestinationClientsByPairs(
      const std::vector<ClientPair>& pairs) override {
    std::vector<domain::StockPair> stock_pairs;
    // The pair type of the stock reads is reused here, with the destination in the place of its
    // warehouse.
    for (const auto& [destination, client] : pairs) stock_pairs.push_back({destination, client});
    auto rows = GetDestinationClientsOfPairs(stock_pairs);
    if (!rows) return std::unexpected(rows.error());
    std::map<ClientPair, domain::DestinationClient> out;
    // Keeps the first row of a pair and leaves later ones unused. The rows come ordered by id, so
    // the lowest id wins.
    for (auto& row : *rows) out.try_emplace(ClientPair{row.DestinationID, row.ClientID}, std::move(row));
    if (auto r = withCertificatesOf(out, kSelectLiveCertificatesOfClientsHead, kSelectLiveCertificatesOfClientsTail);
        !r) {
      return std::unexpected(r.error());
    }
    return out;
  }

  store::Result<std::map<ClientPair, domain::DestinationClient>> GetFederationDestinationClientsByPairs(
      const std::vector<ClientPair>& pairs) override {
    std::map<ClientPair, domain::DestinationClient> out;
    // Bounds the size of one statement, as each pair takes two placeholders: 2,500 pairs are read
    // in three statements of 1,000, 1,000 and 500, the largest with 2,000 placeholders.
    constexpr std::size_t kPairs = 1000;
    for (std::size_t start = 0; start < pairs.size(); start += kPairs) {
      const std::size_t n = std::min(kPairs, pairs.size() - start);
      std::string sql(kSelectLiveClientCopiesOfPairsHead);
      mysql::Args args;
      // Text and arguments grow together in the same order, the destination before the client,
      // matching the column pair in the statement's head.
      for (std::size_t i = 0; i < n; ++i) {
        sql += i == 0 ? "(?, ?)" : ", (?, ?)";
        args.add(pairs[start + i].first).add(pairs[start + i].second);
      }
      sql += kSelectLiveClientCopiesOfPairsTail;
      auto rows = Db->query(kClientCopyColumns, sql, args);
      if (!rows) return std::unexpected(rows.error());
      // A pair that was given twice may be read in two different chunks; the first result stays,
      // so the answer does not depend on repeats.
      for (auto& row : *rows) out.try_emplace(ClientPair{row.DestinationID, row.ClientID}, std::move(row));
    }
    if (auto r = withCertificatesOf(out, kSelectLiveCertificateCopiesOfClientsHead,
                                    kSelectLiveCertificateCopiesOfClientsTail);
        !r) {
      return std::unexpected(r.error());
    }
    return out;
  }

  store::Result<std::vector<domain::DestinationClient>> GetWarehouseClients(std::string_view destination_id) override {
    return Db->query(kClientColumns, kSelectLiveWarehouseClients, destination_id);
  }

  store::Result<std::vector<domain::DestinationClient>> GetSharedWarehouseClients(
      std::string_view destination_id) override {
    return Db->query(kClientCopyColumns, kSelectLiveWarehouseClientCopies, destination_id);
  }

  store::Result<std::vector<domain::DestinationClient>> GetAllWarehouseClientsFull() override {
    return Db->query(kClientColumns, kSelectAllLiveWarehouseClients);
  }

  store::Result<std::vector<domain::DestinationClient>> GetDestinationClientsOfPairs(
      const std::vector<domain::StockPair>& pairs) override {
    std::vector<domain::DestinationClient> out;
    // An IN list without elements is not valid SQL, so the empty request is answered without a
    // query.
    if (pairs.empty()) return out;
    // Sets, so an id that occurs in many pairs is bound once: ten clients of one place need eleven
    // placeholders instead of twenty.
    std::set<std::string> destinations, clients;
    for (const auto& p : pairs) {
      destinations.insert(p.WarehouseID);
      clients.insert(p.ClientID);
    }
    const std::string sql = std::string(kSelectLiveClientsOfPairsHead) + inList(destinations.size()) +
                            std::string(kSelectLiveClientsOfPairsMiddle) + inList(clients.size()) +
                            std::string(kSelectLiveClientsOfPairsTail);
    auto rows = Db->query(kClientColumns, sql, mysql::Args::of(destinations), mysql::Args::of(clients));
    if (!rows) return std::unexpected(rows.error());
    // Filters the cross product back to the pairs asked for. The rows are taken in the order read,
    // so the result stays sorted by link id.
    const std::set<domain::StockPair> wanted(pairs.begin(), pairs.end());
    for (auto& c : *rows) {
      if (wanted.contains(domain::StockPair{c.DestinationID, c.ClientID})) out.push_back(std::move(c));
    }
    return out;
  }

  // ---- Clients of a destination and the destination-clients pull

  store::Result<std::vector<domain::Client>> GetDestinationClients(std::string_view destination_id,
                                                                   const domain::Client& company) override {
    // The ids are read on their own first because they are needed twice: to fetch the client rows
    // and to see whether the company itself is linked.
    auto ids = Db->query<std::string>(kSelectLiveClientIDsOfDestination, destination_id);
    if (!ids) return std::unexpected(ids.error());
    std::vector<domain::Client> out;
    if (ids->empty()) return out;
    auto rows =
        Db->query(kOwnClientColumns, std::string(kSelectLiveClientsIn) + inList(ids->size()), mysql::Args::of(*ids));
    if (!rows) return std::unexpected(rows.error());
    out = std::move(*rows);
    for (const std::string& id : *ids) {
      // The company's record comes from the argument, not from the clients table, and is appended
      // after the other clients when a live link names it.
      if (id == company.ID) out.push_back(company);
    }
    return out;
  }

  store::Result<std::vector<domain::Client>> GetFederationSharedDestinationClients(
      std::string_view destination_id, std::string_view own_federation_id) override {
    return Db->query(kSharedClientColumns, kSelectLivePartnerClientsOfDestination, own_federation_id, destination_id,
                     own_federation_id);
  }

  // Returns whole link copies, from which the caller takes both the client ids and the link ids.
  // Withdrawn links are included when they fall into the asked period.
  store::Result<std::vector<domain::DestinationClient>> GetSharedDestinationClientIDs(std::string_view destination_id,
                                                                                      std::int64_t since) override {
    return Db->query(kClientCopyColumns, kSelectClientCopiesOfDestinationSince, destination_id, since, since, since);
  }

  store::Result<std::vector<domain::Client>> GetFederationClientsByIDs(
      const std::vector<domain::DestinationClient>& clients, std::int64_t since) override {
    std::vector<std::string> ids;
    for (const auto& c : clients) {
      // Links without a client are skipped, and if none names one there is nothing to ask for,
      // which also avoids an empty IN list.
      if (!c.ClientID.empty()) ids.push_back(c.ClientID);
    }
    if (ids.empty()) return std::vector<domain::Client>{};
    return Db->query(kSharedClientColumns, std::string(kSelectSharedClientsSinceIn) + inList(ids.size()), since, since,
                     since, mysql::Args::of(ids));
  }

  // Takes link ids, not client ids. Removed certificates are returned as well when they changed
  // after the starting time, so a puller can drop them.
  store::Result<std::vector<domain::Certificate>> GetWarehouseClientCertificates(
      const std::vector<std::string>& destination_client_ids, std::int64_t since) override {
    std::vector<std::string> ids;
    for (const auto& id : destination_client_ids) {
      if (!id.empty()) ids.push_back(id);
    }
    if (ids.empty()) return std::vector<domain::Certificate>{};
    return Db->query(kCertificateColumns, std::string(kSelectCertificatesSinceIn) + inList(ids.size()), since, since,
                     since, mysql::Args::of(ids));
  }

  // Each link names its own federation, so no peer is passed here; the certificates below are
  // filed under the one the caller gives.
  store::Result<void> UpdateFederationDestinationClients(
      const std::vector<domain::DestinationClient>& clients) override {
    return ReceiveMirror(
        *Db, [&](mysql::Queries& q) { return mirror_upserts::UpdateFederationDestinationClients(q, clients); });
  }

  store::Result<void> UpdateFederationWarehouseClientsCertificates(const std::vector<domain::Certificate>& certificates,
                                                                   std::string_view federation_id,
                                                                   std::string_view federation_name) override {
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationWarehouseClientsCertificates(q, certificates, federation_id,
                                                                          federation_name);
    });
  }

  // ---- Warehouse destinations

  store::Result<std::vector<std::string>> GetWarehouseDestinationIDs() override {
    // The own ids keep their place at the front; mirrored ids follow when they are new. A
    // warehouse that is shared appears in both tables and is listed once.
    auto own = Db->query<std::string>(kSelectOwnWarehouseIDs);
    if (!own) return std::unexpected(own.error());
    auto mirrored = Db->query<std::string>(kSelectMirroredWarehouseIDs);
    if (!mirrored) return std::unexpected(mirrored.error());
    std::set<std::string, std::less<>> seen(own->begin(), own->end());
    for (auto& id : *mirrored) {
      // The set takes its own copy of the id before the string is moved into the list.
      if (seen.insert(id).second) own->push_back(std::move(id));
    }
    return std::move(*own);
  }

  // ---- Warehouse EUDR codes and balance (sqlstore/eudr.cpp)
  store::Result<void> CreateWarehouseEudr(std::string_view warehouse_id, std::string_view client_id,
                                          std::string_view invoice_id, std::string_view eudr_nr,
                                          double eudr_amount) override {
    return eudr::CreateWarehouseEudr(*Db, warehouse_id, client_id, invoice_id, eudr_nr, eudr_amount);
  }
  // The invoice alone selects the codes to switch; the two unnamed parameters belong to the
  // interface and are not used here.
  store::Result<bool> UpdateWarehouseEudrActiveByInvoice(std::string_view, std::string_view,
                                                         std::string_view invoice_id, bool set_active) override {
    return eudr::UpdateWarehouseEudrActiveByInvoice(*Db, invoice_id, set_active);
  }
  store::Result<std::vector<std::string>> GetActiveWarehouseEudr(std::string_view warehouse_id,
                                                                 std::string_view client_id, bool shared) override {
    return eudr::GetActiveWarehouseEudr(*Db, warehouse_id, client_id, shared);
  }
  store::Result<double> GetWarehouseEudrBalance(std::string_view warehouse_id, std::string_view client_id,
                                                bool shared) override {
    return eudr::GetWarehouseEudrBalance(*Db, warehouse_id, client_id, shared);
  }

  // ---- Warehouse invoices, their permits and licences (sqlstore/warehouses.cpp)
  store::Result<domain::IncomingInvoice> CreateInvoice(const domain::WarehouseInvoiceRequest& request) override {
    return warehouses::CreateInvoice(*Db, request);
  }
  store::Result<domain::Attribute> AddWarehouseAssortmentData(const domain::Attribute& line) override {
    return warehouses::AddWarehouseAssortmentData(*Db, line);
  }
  store::Result<std::vector<domain::Attribute>> GetWarehouseAssortment(std::string_view invoice_id) override {
    return warehouses::GetWarehouseAssortment(*Db, invoice_id);
  }
  store::Result<std::vector<domain::IncomingInvoice>> GetInvoices(std::string_view warehouse_id,
                                                                  std::string_view client_id) override {
    return warehouses::GetInvoices(*Db, warehouse_id, client_id);
  }
  store::Result<std::vector<domain::StockInvoiceLine>> GetStockInvoiceLines(
      const std::vector<domain::StockPair>& pairs) override {
    return warehouses::StockInvoiceLines(*Db, pairs);
  }
  store::Result<std::optional<std::vector<domain::Certificate>>> GetWarehouseInvoiceCertificates(
      std::string_view invoice_id) override {
    return warehouses::GetWarehouseInvoiceCertificates(*Db, invoice_id);
  }
  store::Result<domain::IncomingInvoice> UpsertInvoiceAndEudr(std::string_view invoice_id, std::string_view invoice_nr,
                                                              std::string_view eudr_nr) override {
    return warehouses::UpsertInvoiceAndEudr(*Db, invoice_id, invoice_nr, eudr_nr);
  }
  store::Result<void> DeleteWarehouseInvoice(std::string_view invoice_id) override {
    return warehouses::DeleteWarehouseInvoice(*Db, invoice_id);
  }
  store::Result<domain::WarehousePermit> CreateWarehouseFellingPermit(const domain::WarehousePermit& p) override {
    return warehouses::CreateWarehouseFellingPermit(*Db, p);
  }
  store::Result<domain::WarehousePermit> GetWarehouseFellingPermitByID(std::string_view id) override {
    return warehouses::GetWarehouseFellingPermitByID(*Db, id);
  }
  store::Result<domain::WarehousePermit> UpdateWarehouseFellingPermit(const domain::WarehousePermit& p) override {
    return warehouses::UpdateWarehouseFellingPermit(*Db, p);
  }
  store::Result<void> DeleteWarehouseFellingPermit(std::string_view id) override {
    return warehouses::DeleteWarehouseFellingPermit(*Db, id);
  }
  store::Result<std::vector<domain::WarehousePermit>> GetWarehousePermits(std::string_view invoice_id) override {
    return warehouses::GetWarehousePermits(*Db, invoice_id);
  }
  store::Result<domain::WarehouseLicense> CreateWarehouseLicense(const domain::WarehouseLicense& l) override {
    return warehouses::CreateWarehouseLicense(*Db, l);
  }
  store::Result<domain::WarehouseLicense> GetWarehouseLicenseByID(std::string_view id) override {
    return warehouses::GetWarehouseLicenseByID(*Db, id);
  }
  store::Result<domain::WarehouseLicense> UpdateWarehouseLicense(const domain::WarehouseLicense& l) override {
    return warehouses::UpdateWarehouseLicense(*Db, l);
  }
  store::Result<void> DeleteWarehouseLicense(std::string_view id) override {
    return warehouses::DeleteWarehouseLicense(*Db, id);
  }
  store::Result<std::vector<domain::WarehouseLicense>> GetWarehouseLicenses(std::string_view invoice_id) override {
    return warehouses::GetWarehouseLicenses(*Db, invoice_id);
  }
  store::Result<void> UpdateFederationWarehouseEudr(const std::vector<domain::Eudr>& codes,
                                                    std::string_view federation_id,
                                                    std::string_view federation_name) override {
    return warehouses::UpdateFederationWarehouseEudr(*Db, codes, federation_id, federation_name);
  }

  // ---- Shared federation name

  store::Result<void> TouchFederationDestinationsName(std::string_view federation_id,
                                                      std::string_view federation_name) override {
    return federation_servers::TouchFederationDestinationsName(*Db, federation_id, federation_name);
  }

  // ---- Peer clients' data

  store::Result<std::vector<domain::Eudr>> GetFederationWarehouseEudr(std::string_view warehouse_id,
                                                                      std::string_view client_id) override {
    return peer_client_exports::GetFederationWarehouseEudr(*Db, warehouse_id, client_id);
  }

 private:
  // The row with its live certificates.
  // Fills the live certificates of the clients, a few statements for all.
  store::Result<void> withCertificatesOf(std::map<ClientPair, domain::DestinationClient>& clients,
                                         std::string_view head, std::string_view tail) {
    // The ids collected are those of the link rows, since certificates hang on a link and not on
    // the client itself.
    std::vector<std::string> client_ids;
    for (const auto& [pair, client] : clients) client_ids.push_back(client.ID);
    std::map<std::string, std::vector<domain::DestinationClientCertificates>, std::less<>> certificates;
    // Repeated ids are removed before the list is cut into chunks. Each id then falls into exactly
    // one chunk, so its certificates are not appended twice.
    auto r = id_lists::forEachChunk(
        id_lists::distinct(client_ids), [&](const auto& in_list, const auto& args) -> store::Result<void> {
          auto rows =
              Db->query<std::tuple<std::string, std::string, std::string>>(id_lists::onIds(head, in_list, tail), args);
          if (!rows) return std::unexpected(rows.error());
          for (auto& [client, id, type] : *rows) {
            // Rows arrive in the order set by the statement's tail, and appending keeps that order
            // within each link.
            certificates[client].push_back({std::move(id), std::move(type)});
          }
          return {};
        });
    if (!r) return r;
    for (auto& [pair, client] : clients) {
      // Copied and not moved, because two entries may carry the same link id when different
      // servers published them. A link without certificates keeps its list as it was.
      if (auto c = certificates.find(client.ID); c != certificates.end()) client.Certificates = c->second;
    }
    return {};
  }

  // Takes the result of the link read directly, so callers pass a failure on without testing it.
  // The given statement decides whether own or mirrored certificates are added.
  store::Result<domain::DestinationClient> withCertificates(store::Result<domain::DestinationClient>&& row,
                                                            std::string_view certificates_of_client) {
    if (!row) return std::unexpected(row.error());
    auto certificates = Db->query<domain::DestinationClientCertificates>(certificates_of_client, row->ID);
    if (!certificates) return std::unexpected(certificates.error());
    row->Certificates = std::move(*certificates);
    return std::move(*row);
  }

  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  store::Result<void> UpdateFederationDestinations(const std::vector<domain::Destination>& destinations,
                                                   std::string_view, std::string_view federation_name) override {
    // The federation id is not passed on; the upsert receives the places and the federation's
    // current name.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationDestinations(q, destinations, federation_name);
    });
  }

  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_destinations

store::Result<void> mirror_upserts::UpdateFederationDestinationClients(
    mysql::Queries& q, const std::vector<domain::DestinationClient>& clients) {
  namespace d = detail_destinations;
  using DC = domain::DestinationClient;
  // The publishing federation is read from each link, so a single list may carry links of several
  // servers, and each is counted, refreshed or inserted under its own.
  return upsertMirror(
      q, clients, d::kCountClientCopy, [](const DC& c) { return c.FederationID; },
      [](mysql::Queries& t, const DC& c) {
        return written(t.exec(d::kUpdateClientCopy, d::kClientCopyRefresh.values(c), c.ID, c.FederationID));
      },
      [](mysql::Queries& t, const DC& c) {
        // A link first received already detached is stored detached: the
        // partner never lists its client as attached.
        return d::kInsertClient.writeTwin(t, Stamp{c.FederationID, c.FederationName}, d::kDestinationClients.values(c));
      },
      [](bool exists) { vdlog::plain::Println("destination client exists:", exists); });
}

store::Result<void> mirror_upserts::UpdateFederationWarehouseClientsCertificates(
    mysql::Queries& q, const std::vector<domain::Certificate>& certificates, std::string_view federation_id,
    std::string_view federation_name) {
  namespace d = detail_destinations;
  using CE = domain::Certificate;
  // Works on a copy so that the received list stays unchanged, and files each certificate under
  // the federation of the call, whatever the record itself says.
  const auto stamped = [&](const CE& c) {
    CE copy = c;
    copy.FederationID = federation_id;
    copy.FederationName = federation_name;
    return copy;
  };
  return upsertMirror(
      q, certificates, d::kCountCertificateCopy, [&](const CE&) { return federation_id; },
      [&](mysql::Queries& t, const CE& c) {
        // The refresh sets the values of the stamped certificate and finds the row by its id and
        // the same federation, so an equal id from another peer is left alone.
        return writtenOr(
            t.exec(d::kUpdateCertificateCopy, d::kCertificateCopyRefresh.values(stamped(c)), c.ID, federation_id),
            "failed to update shared destination certificate: ");
      },
      [&](mysql::Queries& t, const CE& c) {
        return written(t.exec(d::kInsertCertificateCopy, d::kSharedDestinationCertificates.values(stamped(c))));
      },
      [](bool exists) { vdlog::plain::Println("warehouse client certificate exists:", exists); });
}

namespace detail_destinations {

// ---- What a peer's withdrawn place carried
//
// A place unshared (or deleted) reaches a partner as its copy, deleted; the
// answer of its clients is then empty, so the partner forgets here what the
// place carried, as a partner pulling from scratch never gets it: the
// place's links, their certificates, and the clients they alone named with
// their certificates. A client stays while a live link of its
// federation names it, or while the answer's transporters hand it out live
// (`kept`): the owner hands those out again with the withdrawal. A place's
// deleted copy handed out again (edited, renamed) whose links are forgotten
// already is left alone, so that the transporters kept then stay.

// Of a JSON list of places of one federation: those whose copies are live
// here, and those of which a link copy is live here.
#define VD_PLACES_OF_LIST "FROM JSON_TABLE(?, '$[*]' COLUMNS (id VARCHAR(64) PATH '$')) k JOIN "
// The ids travel as one JSON text and are unpacked by the database, so the statement stays the
// same for one place or a thousand. The explicit collation settles how both ids are compared,
// whatever the unpacked column would have by default.
constexpr std::string_view kSelectLivePlaceCopies =
    "SELECT d.id " VD_PLACES_OF_LIST
    "shared_destinations d ON d.id = k.id COLLATE utf8mb4_unicode_ci AND d.federation_id = ? AND d.deleted_at = 0";
// A place may have many live links, and DISTINCT reduces them to one row for the place.
constexpr std::string_view kSelectPlacesWithLiveLinks =
    "SELECT DISTINCT l.destination_id " VD_PLACES_OF_LIST
    "shared_destination_clients l ON l.destination_id = k.id COLLATE utf8mb4_unicode_ci AND l.federation_id = ? "
    "AND l.deleted_at = 0";
#undef VD_PLACES_OF_LIST
// Each statement takes the withdrawal's time, the place and the federation.
#define VD_WITHDRAWN_LINKS "l.destination_id = ? AND l.federation_id = ?"
// Expects the SQL expression of a client id and relies on the alias l of the enclosing statement
// for the federation. It holds when no live link of that federation, to whatever place, names the
// client.
#define VD_NAMED_BY_NO_LIVE_LINK(client)                                                                               \
  "NOT EXISTS (SELECT 1 FROM shared_destination_clients o WHERE o.client_id = " client                                 \
  " AND o.federation_id = l.federation_id AND o.deleted_at = 0)"
// Has to run first of the four: while the withdrawn place's own links are live, the two statements
// that test for live links would find them and keep the clients.
constexpr std::string_view kForgetLinks =
    "UPDATE shared_destination_clients l SET l.deleted_at = ? WHERE " VD_WITHDRAWN_LINKS " AND l.deleted_at = 0";
// Reaches the certificates through the links without testing whether those are deleted, so it
// works after the links were forgotten.
constexpr std::string_view kForgetLinkCertificates =
    "UPDATE shared_destination_certificates c JOIN shared_destination_clients l ON l.id = c.destination_client_id "
    "AND l.federation_id = c.federation_id SET c.deleted_at = ? WHERE " VD_WITHDRAWN_LINKS " AND c.deleted_at = 0";
constexpr std::string_view kForgetClientCertificates =
    "UPDATE shared_client_certificates k JOIN shared_destination_clients l ON l.client_id = k.client_id "
    "AND l.federation_id = k.federation_id SET k.deleted_at = ? WHERE " VD_WITHDRAWN_LINKS
    " AND k.deleted_at = 0 AND " VD_NAMED_BY_NO_LIVE_LINK("k.client_id");
// Followed by the JSON list of the clients kept.
constexpr std::string_view kForgetClients =
    "UPDATE shared_clients c JOIN shared_destination_clients l ON l.client_id = c.id AND l.federation_id = "
    "c.federation_id SET c.deleted_at = ? WHERE " VD_WITHDRAWN_LINKS
    " AND c.deleted_at = 0 AND " VD_NAMED_BY_NO_LIVE_LINK("c.id") " AND NOT JSON_CONTAINS(?, JSON_QUOTE(c.id))";
#undef VD_WITHDRAWN_LINKS
#undef VD_NAMED_BY_NO_LIVE_LINK

// The ids of a federation's places of `withdrawn` that `statement` (a JSON
// list of ids, the federation) reads.
store::Result<std::set<std::string, std::less<>>> placesRead(
    mysql::Queries& q, std::string_view statement, const std::vector<mirror_upserts::WithdrawnPlace>& withdrawn,
    std::string_view federation) {
  // The list may hold places of several federations, while the statement binds one, so the ids are
  // narrowed to that federation first.
  std::vector<std::string> ids;
  for (const auto& p : withdrawn) {
    if (p.federation_id == federation) ids.push_back(p.id);
  }
  auto rows = q.query<std::string>(statement, id_lists::asJson(std::span<const std::string>(ids)), federation);
  if (!rows) return std::unexpected(rows.error());
  return std::set<std::string, std::less<>>(rows->begin(), rows->end());
}

}  // namespace detail_destinations

store::Result<std::vector<mirror_upserts::WithdrawnPlace>> mirror_upserts::ReadWithdrawnPlaces(
    mysql::Queries& q, const std::vector<domain::Destination>& places) {
  // Notes which places of a pull arrive deleted and whether their copies are still live here. It
  // has to run before the received copies are stored: afterwards the deleted places would no
  // longer be found live, and ForgetWithdrawnPlaces could not tell a new withdrawal from a
  // repeated one.
  std::vector<mirror_upserts::WithdrawnPlace> withdrawn;
  std::set<std::string, std::less<>> federations;
  for (const auto& p : places) {
    if (p.DeletedAt == 0) continue;
    // copy_live starts as false and is set below for the places that the database reports as live;
    // a place never seen here keeps false.
    withdrawn.push_back({p.ID, p.FederationID, p.DeletedAt, false});
    federations.insert(p.FederationID);
  }
  // One statement for each federation instead of one for each place, as a place is known by id and
  // federation together.
  for (const std::string& federation : federations) {
    auto live = detail_destinations::placesRead(q, detail_destinations::kSelectLivePlaceCopies, withdrawn, federation);
    if (!live) return std::unexpected(live.error());
    for (auto& p : withdrawn) {
      if (p.federation_id == federation && live->contains(p.id)) p.copy_live = true;
    }
  }
  return withdrawn;
}

store::Result<void> mirror_upserts::ForgetWithdrawnPlaces(mysql::Queries& q,
                                                          const std::vector<mirror_upserts::WithdrawnPlace>& withdrawn,
                                                          const std::vector<std::string>& kept) {
  namespace d = detail_destinations;
  // Built once and bound to each client statement below, where it protects the clients that the
  // same answer still hands out.
  const std::string kept_json = id_lists::asJson(std::span<const std::string>(kept));
  std::set<std::string, std::less<>> federations;
  for (const auto& p : withdrawn) federations.insert(p.federation_id);
  for (const std::string& federation : federations) {
    // Read before anything of this federation is forgotten, so the decision for each place rests
    // on the links as they stood at the start.
    auto linked = d::placesRead(q, d::kSelectPlacesWithLiveLinks, withdrawn, federation);
    if (!linked) return std::unexpected(linked.error());
    for (const auto& p : withdrawn) {
      // A place is handled when its copy was live before the pull or when live links of it remain.
      // One that fails both was forgotten earlier; repeating the work could delete clients that
      // have since been handed out again as transporters.
      if (p.federation_id != federation || (!p.copy_live && !linked->contains(p.id))) continue;
      // The peer's own deletion time is used, so the links, certificates and clients carry the
      // same time as the place that took them along.
      const std::int64_t t = p.deleted_at;
      // The order matters: links go first, so that the later tests for a remaining live link see
      // just the links of other places. A client named by this place and by another live one is
      // therefore kept.
      for (std::string_view statement : {d::kForgetLinks, d::kForgetLinkCertificates, d::kForgetClientCertificates}) {
        if (auto r = q.exec(statement, t, p.id, federation); !r) return std::unexpected(r.error());
      }
      // Kept apart from the loop because it binds a fourth value, the clients that must stay.
      if (auto r = q.exec(d::kForgetClients, t, p.id, federation, kept_json); !r) return std::unexpected(r.error());
    }
  }
  return {};
}

// Hands out the store interface, so callers do not depend on the class, and takes over the
// caller's share of the pool.
std::shared_ptr<store::DestinationStore> NewDestinationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_destinations::destinationRepository>(std::move(db));
}

}  // namespace vd::sqlstore
