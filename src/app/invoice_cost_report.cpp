// The invoice cost report: the delivered cargo of a date range, own and
// the peers' connected to this server, as one row per assortment with the
// route's costs split onto it.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "domain/reports.hpp"
#include "platform/text/format.hpp"

namespace vd::app {

namespace detail_invoice_cost_report {

constexpr std::size_t kSplitWorkers = 5;
constexpr std::size_t kRowQueue = 10;

}  // namespace detail_invoice_cost_report

namespace dicr = detail_invoice_cost_report;

void App::SplitReportCargo(const domain::ReportRoute& row, ReportLookups& lookups,
                           const std::function<void(domain::ReportRoute&&)>& emit) {
  const domain::Route& route = row.RouteRecord;
  const std::string& id = row.RouteID;
  vdlog::plain::Printf("[DEBUG] Processing invoice %s with %d assortments", id, row.RouteCargoAssortments.size());

  // 1. destination
  domain::Destination destination;
  if (row.DestinationID == domain::kInvoiceOnlyDestinationID) {
    vdlog::plain::Printf("[DEBUG] Using manual destination for invoice %s", id);
    destination.ID = std::string(domain::kInvoiceOnlyDestinationID);
    destination.Name = std::string(domain::kReportManualDestination);
  } else {
    auto known = FindReportDestination(row.DestinationID, lookups, true);
    if (!known) return;
    destination = std::move(*known);
    vdlog::plain::Printf("[DEBUG] Destination found for %s: %s", id, destination.Name);
  }
  domain::CargoCostContext ctx;
  ctx.DestinationName = row.Snapshot && !row.Snapshot->DestinationName.empty() ? row.Snapshot->DestinationName
                                                                               : destination.Name;
  ctx.DestinationEInvoice = domain::DestinationSupportsEInvoice(destination);

  // 2., 3. volumes
  auto route_volume = domain::SumRouteAmounts(route);
  if (!route_volume) {
    vdlog::plain::Printf("[ERROR] SumRouteAmounts failed for %s: %v", id, route_volume.error());
    return;
  }
  ctx.RouteVolume = *route_volume;
  vdlog::plain::Printf("[DEBUG] Route amounts for %s: %f", id, ctx.RouteVolume);
  auto cargo_volume = domain::SumAssortmentsAmount(row.RouteCargoAssortments);
  if (!cargo_volume) {
    vdlog::plain::Printf("[ERROR] SumAssortmentsAmount failed for %s: %v", id, cargo_volume.error());
    return;
  }
  ctx.CargoVolume = *cargo_volume;
  vdlog::plain::Printf("[DEBUG] Assortment amounts for %s: %f", id, ctx.CargoVolume);

  // 4. hourly rate
  double hourly = 0;
  if (route.RateID == domain::kInvoiceOnlyRateID) {
    vdlog::plain::Printf("[DEBUG] Using manual rate for invoice %s", id);
  } else if (row.Snapshot && row.Snapshot->HourlyRate > 0) {
    hourly = row.Snapshot->HourlyRate;
  } else {
    auto known = FindReportHourlyRate(route.RateID, id, lookups);
    if (!known) return;
    hourly = *known;
    vdlog::plain::Printf("[DEBUG] Rate found for %s: %f", id, hourly);
  }
  ctx.RatePerMinute = hourly / 60;

  // 5. warehouse client
  if (row.LogyardID == domain::kWarehouseCargo) {
    auto own = Store.Destinations->GetDestinationClientByDestiantioAndClientID(row.WarehouseID, row.WarehouseClientID);
    if (own) {
      ctx.WarehouseClient = std::move(*own);
    } else if (!own.error().isNoRows()) {
      vdlog::plain::Printf("[ERROR] GetDestinationClientByDestiantioAndClientID failed for %s: %v", id,
                           own.error().message);
      return;
    } else {
      vdlog::plain::Printf("[DEBUG] No destination client found, trying federation for %s", id);
      auto shared = Store.Destinations->GetFederationDestinationClientByDestiantioAndClientID(row.WarehouseID,
                                                                                            row.WarehouseClientID);
      if (!shared) {
        vdlog::plain::Printf("[ERROR] GetFederationDestinationClientByDestiantioAndClientID failed for %s: %v", id,
                             shared.error().message);
        return;
      }
      ctx.WarehouseClient = std::move(*shared);
    }
    vdlog::plain::Printf("[DEBUG] Warehouse client found for %s", id);
  } else {
    vdlog::plain::Printf("[DEBUG] Using source/logyard for %s", id);
  }

  // 6. transporter
  ctx.TransporterName = domain::ReportTransporterName(row);
  if (route.RateID == domain::kInvoiceOnlyRateID) {
    vdlog::plain::Printf("[DEBUG] Using manual transporter for invoice %s", id);
  } else {
    vdlog::plain::Printf("[DEBUG] Transporter found for %s: %s", id, ctx.TransporterName);
  }

  // 7. the assortments
  (void)domain::SplitCargoCosts(row, ctx, emit);
}

std::optional<domain::Destination> App::FindReportDestination(const std::string& destination_id,
                                                             ReportLookups& lookups, bool debug) {
  {
    std::lock_guard lock(lookups.mu);
    if (auto it = lookups.destinations.find(destination_id); it != lookups.destinations.end()) return it->second;
  }
  std::optional<domain::Destination> known;
  auto own = Store.Destinations->GetDestinationByID(destination_id);
  if (own) {
    known = std::move(*own);
  } else {
    if (debug) vdlog::plain::Printf("[DEBUG] GetDestinationByID failed for %s: %v", destination_id, own.error().message);
    auto shared = Store.Destinations->GetSharedDestinationByID(destination_id);
    if (!shared) {
      vdlog::plain::Printf("[ERROR] Both destination lookups failed for %s: %v", destination_id,
                           shared.error().message);
      return std::nullopt;
    }
    known = std::move(*shared);
  }
  std::lock_guard lock(lookups.mu);
  lookups.destinations.emplace(destination_id, *known);
  return known;
}

std::optional<double> App::FindReportHourlyRate(const std::string& rate_id, const std::string& route_id,
                                                ReportLookups& lookups) {
  {
    std::lock_guard lock(lookups.mu);
    if (auto it = lookups.rates.find(rate_id); it != lookups.rates.end()) return it->second.HourlyRate;
  }
  auto rate = Store.Administration->GetRateByIDWithSharedFallback(rate_id);
  if (!rate) {
    vdlog::plain::Printf("[ERROR] GetRateByIDWithSharedFallback failed for %s: %v", route_id, rate.error().message);
    return std::nullopt;
  }
  const double hourly = rate->HourlyRate;
  std::lock_guard lock(lookups.mu);
  lookups.rates.emplace(rate_id, std::move(*rate));
  return hourly;
}

std::expected<std::vector<domain::ReportRoute>, AppError> App::GetInvoiceCostReport(const domain::User& user,
                                                                                    std::int64_t from,
                                                                                    std::int64_t to) {
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("no federation access token"));
  const std::string own_id = (*token)->ID;
  auto company_details = settings.GetCompanyDetails();
  if (!company_details) return std::unexpected(company_details.error());
  domain::Client company;
  company.ID = company_details->ID;
  company.Name = company_details->Name;
  company.Vat = company_details->Vat;
  company.Einvoice = company_details->Einvoice;

  auto rows = Store.Routes->GetReportsRoutes(company, from, to);
  if (!rows) return std::unexpected(Logged400("error fetching routes: " + rows.error().message));
  auto peer_rows = Store.Routes->GetSharedConnectedReportsRoutes(own_id, from, to);
  if (!peer_rows) return std::unexpected(Logged400("error fetching shared routes: " + peer_rows.error().message));
  std::move(peer_rows->begin(), peer_rows->end(), std::back_inserter(*rows));
  vdlog::plain::Println("len.invoices: ", rows->size());

  // The department filter: none for the system administrator and for a user without departments.
  bool filter = user.Role != "system_admin";
  std::set<std::string, std::less<>> departments;
  if (filter) {
    auto links = Store.Departments->GetUserDepartments(user.ID);
    if (!links) return std::unexpected(Logged400("GetUserDepartments error: " + links.error().message));
    if (links->empty()) {
      vdlog::plain::Printf("User %s has no departments → skipping department filter", user.ID);
      filter = false;
    }
    for (const auto& l : *links) departments.insert(l.DepartmentID);
  }
  auto visible = [&](std::string_view department) { return !filter || departments.contains(department); };

  std::map<std::string, std::pair<std::string, std::string>, std::less<>> suppliers;  // id -> name, reg_no
  struct Place {
    std::optional<domain::SourceLogyard> logyard;  // none: found in neither table
    bool mirrored = false;                         // found only among the peers' logyards
    std::optional<domain::Source> source;
    std::string source_error;
  };
  std::map<std::string, Place, std::less<>> places;  // by logyard id
  std::vector<domain::ReportRoute> prepared;
  prepared.reserve(rows->size());
  for (domain::ReportRoute& row : *rows) {
    if (row.LogyardID == domain::kWarehouseCargo) {
      auto own = Store.Destinations->GetDestinationClientByDestiantioAndClientID(row.WarehouseID, row.WarehouseClientID);
      if (!own && !own.error().isNoRows()) {
        return std::unexpected(Logged400("GetDestinationClientByDestiantioAndClientID: " + own.error().message));
      }
      if (own) {
        if (!visible(own->DepartmentID)) continue;
      } else {
        auto shared = Store.Destinations->GetFederationDestinationClientByDestiantioAndClientID(row.WarehouseID,
                                                                                              row.WarehouseClientID);
        if (!shared && !shared.error().isNoRows()) {
          return std::unexpected(
              Logged400("GetFederationDestinationClientByDestiantioAndClientID: " + shared.error().message));
        }
        if (!shared) {
          vdlog::plain::Printf("Skip invoice %s: no destination client found (warehouse=%s, client=%s)", row.Number,
                               row.WarehouseID, row.WarehouseClientID);
          continue;
        }
      }
      prepared.push_back(std::move(row));
      continue;
    }
    // Many rows share a logyard: each logyard and its source are looked up once per request.
    auto place = places.find(row.LogyardID);
    if (place == places.end()) {
      Place found;
      auto logyard = Store.Sources->GetLogyardByID(row.LogyardID);
      if (!logyard && !logyard.error().isNoRows()) {
        return std::unexpected(Logged400("GetLogyardByID: " + logyard.error().message));
      }
      if (!logyard) {
        logyard = Store.Sources->GetSharedLogyardByID(row.LogyardID, own_id);
        if (!logyard && !logyard.error().isNoRows()) {
          return std::unexpected(Logged400("GetSharedLogyardByID: " + logyard.error().message));
        }
        found.mirrored = true;
      }
      if (logyard) {
        found.logyard = std::move(*logyard);
        auto read = Store.Sources->GetSourceByID(found.logyard->SourceID);
        if (read) {
          found.source = std::move(*read);
        } else {
          found.source_error = read.error().message;
        }
      }
      place = places.emplace(row.LogyardID, std::move(found)).first;
    }
    if (!place->second.logyard) {
      vdlog::plain::Printf("Skip invoice %s: logyard not found (id=%s)", row.Number, row.LogyardID);
      continue;
    }
    if (!place->second.source) {
      vdlog::plain::Println("GetSourceByID:", place->second.source_error);
      continue;
    }
    const bool mirrored = place->second.mirrored;
    const domain::Source* source = &*place->second.source;
    if (!source->Supplier.empty()) {
      if (row.Snapshot) {
        row.SupplierName = row.Snapshot->SupplierName;
        row.SupplierRegNr = row.Snapshot->SupplierRegNr;
      }
      if (row.SupplierName.empty() || row.SupplierRegNr.empty()) {
        auto cached = suppliers.find(source->Supplier);
        if (cached == suppliers.end()) {
          auto client = Store.Clients->GetClientByIDWithSharedFallback(source->Supplier);
          std::pair<std::string, std::string> entry;
          if (client) entry = {client->Name, client->RegistartionNr};
          cached = suppliers.emplace(source->Supplier, std::move(entry)).first;
        }
        if (row.SupplierName.empty()) row.SupplierName = cached->second.first;
        if (row.SupplierRegNr.empty()) row.SupplierRegNr = cached->second.second;
      }
    }
    if (!mirrored && !visible(source->Department)) continue;
    row.SourceRecord = *source;
    row.SourceLogyardRecord = *place->second.logyard;
    prepared.push_back(std::move(row));
  }

  vdlog::plain::Printf("[DEBUG] Starting processing of %d invoices", prepared.size());
  ReportLookups lookups;
  std::vector<domain::ReportRoute> out;
  std::size_t received = 0;
  vdlog::plain::Println("[DEBUG] Starting to collect results from channel");
  RunReportPool(
      prepared, dicr::kSplitWorkers, dicr::kRowQueue,
      [&](const domain::ReportRoute& row, const std::function<void(domain::ReportRoute&&)>& emit) {
        SplitReportCargo(row, lookups, emit);
      },
      [&](domain::ReportRoute&& row) {
        vdlog::plain::Printf("[DEBUG] Received result %d from channel - RouteID: %s", ++received, row.RouteID);
        out.push_back(std::move(row));
      });
  vdlog::plain::Printf("Final results - len.reportAssortments: %d, received from channel: %d", out.size(), received);

  std::vector<domain::SourceType> types;
  if (auto read = Store.Sources->GetSharedTypes(); read) types = std::move(*read);
  std::map<std::string, std::string, std::less<>> drivers;  // id -> shown name, read once per request
  for (domain::ReportRoute& row : out) {
    if (row.LogyardID == domain::kWarehouseCargo) {
      row.SourceTypeName = std::string(domain::kReportWarehouseSourceType);
    } else {
      const std::string& type_id = row.SourceRecord.SourceTypeID;
      if (!type_id.empty()) {
        for (const auto& t : types) {
          if (t.ID == type_id) {
            row.SourceTypeName = t.Name;
            break;
          }
        }
      }
      if (row.SourceTypeName.empty()) row.SourceTypeName = std::string(domain::kReportNotFound);
    }
    const bool peer_sender = !row.SourceRecord.FederationID.empty() ||
                             (row.LogyardID == domain::kWarehouseCargo && !row.WarehouseClient.FederationID.empty());
    std::string sender;
    if (row.Snapshot) sender = peer_sender ? row.Snapshot->Sender.Name : row.Snapshot->Department.Name;
    row.SenderName = sender.empty() ? std::string(domain::kReportNoWaybillData) : std::move(sender);
    if (!row.DriverID.empty()) {
      auto known = drivers.find(row.DriverID);
      if (known == drivers.end()) {
        std::string name;
        if (auto u = Store.User->FindUserByID(row.DriverID); u && *u) name = (*u)->Name + " " + (*u)->LastName;
        known = drivers.emplace(row.DriverID, std::move(name)).first;
      }
      row.DriverName = known->second;
    }
  }
  return out;
}

}  // namespace vd::app
