// The look-ups of the cost reports: destinations, rates, warehouse clients,
// logyards with their sources, clients and drivers, read a batch of rows at a
// time for what the report has not read yet.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/reports_invoice_cost.hpp"

#include "domain/reports.hpp"
#include "platform/json/record.hpp"
#include "platform/mysql/error.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"
#include "store/destination_store.hpp"
#include "store/source_store.hpp"
#include "store/user_store.hpp"

namespace vd::app {

namespace detail_report_lookups {

// The ids of `ids` that `known` does not hold yet, each once.
template <class Map>
std::vector<std::string> unread(const std::vector<std::string>& ids, const Map& known) {
  std::vector<std::string> out;
  // The views point into the strings of `ids`, which stay untouched until the return. With ids A,
  // B, A, C and B already known, the result is A, C in their first-seen order.
  std::set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!known.contains(id) && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// A look-up that found nothing, as the read of one reports it.
store::Error missing() { return mysql::noRowsError(); }

// Keeps for each id what the read of many gave it: its record, the missing
// row, or the read's failure.
template <class T>
void keep(const std::vector<std::string>& ids, store::Result<store::ByID<T>>& read,
          std::map<std::string, store::Result<T>, std::less<>>& out) {
  // Every id gets an entry whichever branch is taken, so a later batch finds it known and does not
  // read it again. A failed read is copied to each id, because one statement stood for all of
  // them.
  for (const auto& id : ids) {
    if (!read) {
      out.emplace(id, std::unexpected(read.error()));
    } else if (auto found = read->find(id); found == read->end()) {
      out.emplace(id, std::unexpected(missing()));
    } else {
      // The record is moved out of the read's result, which the callers do not use afterwards;
      // their ids come from unread, so each is asked for once.
      out.emplace(id, std::move(found->second));
    }
  }
}

// About the bytes of a record held: its object and, as a measure of its
// texts and lists, its JSON text.
template <class T>
std::size_t recordBytes(const T& record) {
  // A record whose JSON text is 300 bytes long counts as sizeof(T) + 300; one that cannot be
  // encoded counts as its bare size.
  auto text = json::encode(record);
  return sizeof(T) + (text ? text->size() : 0);
}

template <class T>
std::size_t resultBytes(const store::Result<T>& r) {
  // A kept failure still takes room: the result object itself and the buffer of its message.
  return r ? recordBytes(*r) : sizeof(r) + r.error().message.capacity();
}

}  // namespace detail_report_lookups

namespace drl = detail_report_lookups;

std::size_t LookupBytes(const ReportLookups& lookups) {
  // A map node's own bytes beside its key and value.
  constexpr std::size_t kNode = 48;
  // The sum is made afresh by walking all six maps and encoding each record held, so its cost
  // grows with what has been looked up.
  std::size_t bytes = 0;
  for (const auto& [id, d] : lookups.destinations) {
    bytes += kNode + id.capacity() + sizeof(d) + (d.found ? drl::recordBytes(*d.found) : 0) + d.own_error.capacity() +
             d.shared_error.capacity();
  }
  for (const auto& [id, rate] : lookups.rates) bytes += kNode + id.capacity() + drl::resultBytes(rate);
  for (const auto& [pair, client] : lookups.warehouse_clients) {
    // Both sides are counted, as each holds either a record or an error message.
    bytes += kNode + pair.first.capacity() + pair.second.capacity() + drl::resultBytes(client.own) +
             drl::resultBytes(client.federation);
  }
  for (const auto& [id, place] : lookups.places) {
    bytes += kNode + id.capacity() + sizeof(place) + (place.logyard ? drl::recordBytes(*place.logyard) : 0) +
             drl::resultBytes(place.source);
  }
  for (const auto& [id, client] : lookups.clients) bytes += kNode + id.capacity() + drl::resultBytes(client);
  for (const auto& [id, name] : lookups.drivers)
    bytes += kNode + id.capacity() + sizeof(name) + (name ? name->capacity() : 0);
  return bytes;
}

void ReportsInvoiceCost::ReadReportDestinations(const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    // The invoice-only id is not looked up, so it never gets an entry, and FindReportDestination
    // answers null for it without writing a line.
    if (row.DestinationID != domain::kInvoiceOnlyDestinationID) ids.push_back(row.DestinationID);
  }
  ids = drl::unread(ids, lookups.destinations);
  if (ids.empty()) return;
  // A row that does not decode counts as missing.
  auto own = destinations_.GetDestinationsByIDs(ids);
  std::vector<std::string> rest;
  // Entries are made for all ids before any result is used. This records misses as well, and it is
  // why the at() calls below cannot throw.
  for (const auto& id : ids) lookups.destinations.emplace(id, ReportLookups::Destination{});
  if (own) {
    for (auto& d : *own) {
      // A returned record whose ID does not exactly match a requested key is left out.
      if (auto known = lookups.destinations.find(d.ID); known != lookups.destinations.end()) {
        known->second.found = std::move(d);
      }
    }
  }
  for (const auto& id : ids) {
    ReportLookups::Destination& d = lookups.destinations.at(id);
    if (d.found) continue;
    // When the read worked but lacked this id, the text is the missing-row error; when the read
    // itself failed, every id gets that failure. For ids A, B, C with only A in the own table, B
    // and C get an own_error and go on to the mirror.
    d.own_error = own ? drl::missing().message : own.error().message;
    rest.push_back(id);
  }
  if (rest.empty()) return;
  auto shared = destinations_.GetSharedDestinationsByIDs(rest);
  if (shared) {
    for (auto& d : *shared) {
      // The first mirror record for an id is kept; a further one does not replace it.
      if (auto known = lookups.destinations.find(d.ID); known != lookups.destinations.end() && !known->second.found) {
        known->second.found = std::move(d);
      }
    }
  }
  for (const auto& id : rest) {
    ReportLookups::Destination& d = lookups.destinations.at(id);
    // Only ids that neither read supplied get this second error. If the mirror held B but not C, B
    // has found and own_error set, while C has both errors and no record.
    if (!d.found) d.shared_error = shared ? drl::missing().message : shared.error().message;
  }
}

const domain::Destination* ReportsInvoiceCost::FindReportDestination(const std::string& destination_id,
                                                                     ReportLookups& lookups, bool debug) {
  auto known = lookups.destinations.find(destination_id);
  // The id was not read for this report, so there is no failure to write either.
  if (known == lookups.destinations.end()) return nullptr;
  ReportLookups::Destination& d = known->second;
  // An empty own_error marks a record from the own table. The pointer leads into the map's node,
  // which later inserts do not move, so it stays valid as long as `lookups` and this entry do.
  if (d.found && d.own_error.empty()) return &*d.found;
  // The own read failed: written for every row, or, once the mirror held the
  // destination, for the first.
  if (!d.own_error_written) {
    vdlog::plain::Println("Error querying destination by ID:", destination_id, d.own_error);
    if (debug) vdlog::plain::Debugf("[DEBUG] GetDestinationByID failed for %s: %v", destination_id, d.own_error);
    // The flag is set only when the mirror supplied the record. With neither table holding it the
    // flag stays false, and each further row writes its lines again.
    d.own_error_written = d.found.has_value();
  }
  if (d.found) return &*d.found;
  vdlog::plain::Printf("[ERROR] Both destination lookups failed for %s: %v", destination_id, d.shared_error);
  return nullptr;
}

void ReportsInvoiceCost::ReadReportRates(const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    // The invoice-only rate is not read and so has no entry; FindReportHourlyRate then gives
    // nullopt silently.
    if (row.RouteRecord.RateID != domain::kInvoiceOnlyRateID) ids.push_back(row.RouteRecord.RateID);
  }
  ids = drl::unread(ids, lookups.rates);
  if (ids.empty()) return;
  auto rates = administration_.GetRatesByIDsWithSharedFallback(ids);
  // Runs after a failed read too, which turns the failure into one kept error per id instead of
  // stopping the report.
  drl::keep(ids, rates, lookups.rates);
}

std::optional<double> ReportsInvoiceCost::FindReportHourlyRate(const std::string& rate_id, const std::string& route_id,
                                                               ReportLookups& lookups) {
  auto known = lookups.rates.find(rate_id);
  if (known == lookups.rates.end()) return std::nullopt;
  if (!known->second) {
    // The line names the route, not the rate, and is written for each row that asks, since nothing
    // records that it was written.
    vdlog::plain::Printf("[ERROR] GetRateByIDWithSharedFallback failed for %s: %v", route_id,
                         known->second.error().message);
    return std::nullopt;
  }
  return known->second->HourlyRate;
}

std::expected<void, AppError> ReportsInvoiceCost::ReadReportWarehouseClients(
    const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups) {
  using Pair = std::pair<std::string, std::string>;
  std::vector<Pair> pairs;
  std::set<Pair> seen;
  for (const auto& row : rows) {
    // Only warehouse cargo has a warehouse client; ReadReportPlaces takes exactly the other rows,
    // so the two split the batch between them.
    if (row.LogyardID != domain::kWarehouseCargo) continue;
    Pair p{row.WarehouseID, row.WarehouseClientID};
    // The insert copies the pair into `seen` before the move hands it to `pairs`; moving first
    // would leave an emptied pair to compare.
    if (!lookups.warehouse_clients.contains(p) && seen.insert(p).second) pairs.push_back(std::move(p));
  }
  if (pairs.empty()) return {};
  auto own = destinations_.GetDestinationClientsByPairs(pairs);
  // Returning here or at the mirror read leaves `lookups` unchanged, so a failed read is not kept
  // as a miss for these pairs.
  if (!own) return std::unexpected(Logged400("GetDestinationClientByDestiantioAndClientID: " + own.error().message));
  std::vector<Pair> rest;
  for (const auto& p : pairs) {
    if (!own->contains(p)) rest.push_back(p);
  }
  std::map<Pair, domain::DestinationClient> shared;
  // The mirror is asked only for pairs the own table lacks, and not at all when it held every one.
  if (!rest.empty()) {
    auto read = destinations_.GetFederationDestinationClientsByPairs(rest);
    if (!read) {
      return std::unexpected(
          Logged400("GetFederationDestinationClientByDestiantioAndClientID: " + read.error().message));
    }
    shared = std::move(*read);
  }
  for (const auto& p : pairs) {
    // Both sides start as missing and at most one is replaced. A pair found in the own table keeps
    // a missing federation side, because the mirror was not asked for it; a pair in neither keeps
    // both errors.
    ReportLookups::WarehouseClient c{std::unexpected(drl::missing()), std::unexpected(drl::missing())};
    if (auto found = own->find(p); found != own->end()) {
      c.own = std::move(found->second);
    } else if (auto copy = shared.find(p); copy != shared.end()) {
      c.federation = std::move(copy->second);
    }
    lookups.warehouse_clients.emplace(p, std::move(c));
  }
  return {};
}

std::expected<void, AppError> ReportsInvoiceCost::ReadReportPlaces(const std::vector<domain::ReportRoute>& rows,
                                                                   std::string_view own_federation_id,
                                                                   ReportLookups& lookups) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    if (row.LogyardID != domain::kWarehouseCargo) ids.push_back(row.LogyardID);
  }
  ids = drl::unread(ids, lookups.places);
  if (ids.empty()) return {};
  auto own = sources_.GetLogyardsByIDs(ids);
  // A failed logyard read ends the preparation before any place is stored, unlike a failed source
  // read below, which is kept in each place.
  if (!own) return std::unexpected(Logged400("GetLogyardByID: " + own.error().message));
  std::vector<std::string> rest;
  for (const auto& id : ids) {
    if (!own->contains(id)) rest.push_back(id);
  }
  store::ByID<domain::SourceLogyard> shared;
  if (!rest.empty()) {
    auto read = sources_.GetSharedLogyardsByIDs(rest, own_federation_id);
    if (!read) return std::unexpected(Logged400("GetSharedLogyardByID: " + read.error().message));
    shared = std::move(*read);
  }
  std::vector<std::string> source_ids;
  for (const auto& id : ids) {
    ReportLookups::Place place;
    if (auto found = own->find(id); found != own->end()) {
      place.logyard = std::move(found->second);
    } else {
      // Set whenever the own table lacks the id, so a place found in neither table is also
      // mirrored; test `logyard` to know whether there is a record.
      place.mirrored = true;
      if (auto copy = shared.find(id); copy != shared.end()) place.logyard = std::move(copy->second);
    }
    // Several logyards may name the same source, so this list can hold an id more than once.
    if (place.logyard) source_ids.push_back(place.logyard->SourceID);
    lookups.places.emplace(id, std::move(place));
  }
  // No logyard was found, so the new places keep their default source, an empty error.
  if (source_ids.empty()) return {};
  auto sources = sources_.GetSourcesByIDs(source_ids);
  for (const auto& id : ids) {
    ReportLookups::Place& place = lookups.places.at(id);
    if (!place.logyard) continue;
    if (!sources) {
      place.source = std::unexpected(sources.error());
    } else if (auto found = sources->find(place.logyard->SourceID); found == sources->end()) {
      place.source = std::unexpected(drl::missing());
    } else {
      // Copied, not moved: if two logyards share a source, a move would leave the second with an
      // emptied record.
      place.source = found->second;
    }
  }
  return {};
}

void ReportsInvoiceCost::ReadReportClients(std::vector<std::string> ids, ReportLookups& lookups) {
  // The caller supplies the ids directly, repeats allowed; the parameter is taken by value and
  // reused for the reduced list.
  ids = drl::unread(ids, lookups.clients);
  if (ids.empty()) return;
  auto clients = clients_.GetClientsByIDsWithSharedFallback(ids);
  drl::keep(ids, clients, lookups.clients);
}

void ReportsInvoiceCost::ReadReportDrivers(const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    // A row without a driver has nothing to look up, and an empty id would only add a useless
    // entry.
    if (!row.RouteRecord.DriverID.empty()) ids.push_back(row.RouteRecord.DriverID);
  }
  ids = drl::unread(ids, lookups.drivers);
  if (ids.empty()) return;
  auto users = users_.FindUsers(ids);
  // Every id starts as none, before the read is checked. After a failed read the drivers therefore
  // stay none and are not asked for again.
  for (const auto& id : ids) lookups.drivers.emplace(id, std::nullopt);
  if (!users) return;
  for (const auto& u : *users) {
    // Only an entry still empty is filled, so the first user returned for an id wins. Name "Ann"
    // and LastName "Lee" give "Ann Lee".
    if (auto d = lookups.drivers.find(u.ID); d != lookups.drivers.end() && !d->second)
      d->second = u.Name + " " + u.LastName;
  }
}

}  // namespace vd::app
