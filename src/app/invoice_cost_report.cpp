// The invoice cost report: the delivered cargo of a date range, own and
// the peers' connected to this server, as one row per assortment with the
// route's costs split onto it, each row handed on as soon as it is made.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/reports_invoice_cost.hpp"

#include "app/map_pull.hpp"
#include "app/maps.hpp"
#include "app/settings.hpp"
#include "domain/reports.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/department_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"
#include "utils/freed_memory.hpp"

namespace vd::app {

ReportsInvoiceCost::ReportsInvoiceCost(store::FederationStore& federation, store::DepartmentStore& departments,
                                       store::SourceStore& sources, store::RouteStore& routes,
                                       store::DestinationStore& destinations,
                                       store::AdministrationStore& administration, store::ClientStore& clients,
                                       store::UserStore& users, Settings& settings, MapPull& map_pull)
    : federation_(federation),
      departments_(departments),
      sources_(sources),
      routes_(routes),
      destinations_(destinations),
      administration_(administration),
      clients_(clients),
      users_(users),
      settings_(settings),
      map_pull_(map_pull) {}

std::expected<void, AppError> ReportsInvoiceCost::PullReportMapData() {
  if (auto failed = map_pull_.PullFederationMapData(MapPullLog::Map)) {
    if (failed->kind != MapPullFailure::Kind::Store) vdlog::plain::Println(failed->error);
    return std::unexpected(MapPullAnswer(*failed));
  }
  return {};
}

void ReportsInvoiceCost::SplitReportCargo(const domain::ReportRoute& row, ReportLookups& lookups,
                                          const std::function<void(domain::ReportRoute&&)>& emit) {
  const domain::Route& route = row.RouteRecord;
  const std::string& id = row.RouteID;
  vdlog::plain::Debugf("[DEBUG] Processing invoice %s with %d assortments", id, row.RouteCargoAssortments.size());

  // 1. destination
  static const domain::Destination kManual = [] {
    domain::Destination d;
    d.ID = std::string(domain::kInvoiceOnlyDestinationID);
    d.Name = std::string(domain::kReportManualDestination);
    return d;
  }();
  const domain::Destination* destination = &kManual;
  if (row.DestinationID == domain::kInvoiceOnlyDestinationID) {
    vdlog::plain::Debugf("[DEBUG] Using manual destination for invoice %s", id);
  } else {
    destination = FindReportDestination(row.DestinationID, lookups, true);
    if (destination == nullptr) return;
    vdlog::plain::Debugf("[DEBUG] Destination found for %s: %s", id, destination->Name);
  }
  domain::CargoCostContext ctx;
  ctx.DestinationName =
      row.Snapshot && !row.Snapshot->DestinationName.empty() ? row.Snapshot->DestinationName : destination->Name;
  ctx.DestinationEInvoice = domain::DestinationSupportsEInvoice(*destination);

  // 2., 3. volumes
  if (!row.RouteAmount) {
    vdlog::plain::Printf("[ERROR] SumRouteAmounts failed for %s: %v", id, row.RouteAmount.error());
    return;
  }
  ctx.RouteVolume = *row.RouteAmount;
  vdlog::plain::Debugf("[DEBUG] Route amounts for %s: %f", id, ctx.RouteVolume);
  auto cargo_volume = domain::SumAssortmentsAmount(row.RouteCargoAssortments);
  if (!cargo_volume) {
    vdlog::plain::Printf("[ERROR] SumAssortmentsAmount failed for %s: %v", id, cargo_volume.error());
    return;
  }
  ctx.CargoVolume = *cargo_volume;
  vdlog::plain::Debugf("[DEBUG] Assortment amounts for %s: %f", id, ctx.CargoVolume);

  // 4. hourly rate
  double hourly = 0;
  if (route.RateID == domain::kInvoiceOnlyRateID) {
    vdlog::plain::Debugf("[DEBUG] Using manual rate for invoice %s", id);
  } else if (row.Snapshot && row.Snapshot->HourlyRate > 0) {
    hourly = row.Snapshot->HourlyRate;
  } else {
    auto known = FindReportHourlyRate(route.RateID, id, lookups);
    if (!known) return;
    hourly = *known;
    vdlog::plain::Debugf("[DEBUG] Rate found for %s: %f", id, hourly);
  }
  ctx.RatePerMinute = hourly / 60;

  // 5. warehouse client
  if (row.LogyardID == domain::kWarehouseCargo) {
    const auto& client = lookups.warehouse_clients.at({row.WarehouseID, row.WarehouseClientID});
    if (client.own) {
      ctx.WarehouseClient = *client.own;
    } else if (!client.own.error().isNoRows()) {
      vdlog::plain::Printf("[ERROR] GetDestinationClientByDestiantioAndClientID failed for %s: %v", id,
                           client.own.error().message);
      return;
    } else {
      vdlog::plain::Debugf("[DEBUG] No destination client found, trying federation for %s", id);
      if (!client.federation) {
        vdlog::plain::Printf("[ERROR] GetFederationDestinationClientByDestiantioAndClientID failed for %s: %v", id,
                             client.federation.error().message);
        return;
      }
      ctx.WarehouseClient = *client.federation;
    }
    vdlog::plain::Debugf("[DEBUG] Warehouse client found for %s", id);
  } else {
    vdlog::plain::Debugf("[DEBUG] Using source/logyard for %s", id);
  }

  // 6. transporter
  ctx.TransporterName = domain::ReportTransporterName(row);
  if (route.RateID == domain::kInvoiceOnlyRateID) {
    vdlog::plain::Debugf("[DEBUG] Using manual transporter for invoice %s", id);
  } else {
    vdlog::plain::Debugf("[DEBUG] Transporter found for %s: %s", id, ctx.TransporterName);
  }

  // 7. the assortments
  (void)domain::SplitCargoCosts(row, ctx, emit);
}

std::expected<void, AppError> ReportsInvoiceCost::GetInvoiceCostReport(const domain::User& user, std::int64_t from,
                                                                       std::int64_t to, const ReportRowSink& emit) {
  const utils::FreedMemoryReturned returned;  // a year's report holds a few hundred megabytes on the way
  // A few lines for every row: written in blocks.
  vdlog::plain::Batch lines;
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("no federation access token"));
  const std::string own_id = (*token)->ID;
  auto company_details = settings_.GetCompanyDetails();
  if (!company_details) return std::unexpected(company_details.error());
  domain::Client company;
  company.ID = company_details->ID;
  company.Name = company_details->Name;
  company.Vat = company_details->Vat;
  company.Einvoice = company_details->Einvoice;

  // The department filter: none for the system administrator and for a user without departments.
  bool filter = user.Role != "system_admin";
  std::set<std::string, std::less<>> departments;
  if (filter) {
    auto links = departments_.GetUserDepartments(user.ID);
    if (!links) return std::unexpected(Logged400("GetUserDepartments error: " + links.error().message));
    if (links->empty()) {
      vdlog::plain::Printf("User %s has no departments → skipping department filter", user.ID);
      filter = false;
    }
    for (const auto& l : *links) departments.insert(l.DepartmentID);
  }
  auto visible = [&](std::string_view department) { return !filter || departments.contains(department); };

  std::vector<domain::SourceType> types;
  if (auto read = sources_.GetSharedTypes(); read) types = std::move(*read);

  ReportLookups lookups;
  std::size_t read_rows = 0, received = 0;
  bool going = true;
  std::optional<AppError> failed;
  vdlog::plain::Println("[DEBUG] Starting to collect results from channel");

  // Keeps the rows the user may see, completed with their source, logyard and supplier.
  auto prepare =
      [&](std::vector<domain::ReportRoute>& rows) -> std::expected<std::vector<domain::ReportRoute>, AppError> {
    if (auto r = ReadReportWarehouseClients(rows, lookups); !r) return std::unexpected(r.error());
    if (auto r = ReadReportPlaces(rows, own_id, lookups); !r) return std::unexpected(r.error());
    std::vector<std::string> suppliers;
    for (const auto& [logyard_id, place] : lookups.places) {
      if (place.source && !place.source->Supplier.empty()) suppliers.push_back(place.source->Supplier);
    }
    ReadReportClients(std::move(suppliers), lookups);
    std::vector<domain::ReportRoute> prepared;
    prepared.reserve(rows.size());
    for (domain::ReportRoute& row : rows) {
      if (row.LogyardID == domain::kWarehouseCargo) {
        const auto& client = lookups.warehouse_clients.at({row.WarehouseID, row.WarehouseClientID});
        if (client.own) {
          if (!visible(client.own->DepartmentID)) continue;
        } else if (!client.federation) {
          vdlog::plain::Printf("Skip invoice %s: no destination client found (warehouse=%s, client=%s)", row.Number,
                               row.WarehouseID, row.WarehouseClientID);
          continue;
        }
        prepared.push_back(std::move(row));
        continue;
      }
      const ReportLookups::Place& place = lookups.places.at(row.LogyardID);
      if (!place.logyard) {
        vdlog::plain::Printf("Skip invoice %s: logyard not found (id=%s)", row.Number, row.LogyardID);
        continue;
      }
      if (!place.source) {
        vdlog::plain::Println("GetSourceByID:", place.source.error().message);
        continue;
      }
      const domain::Source& source = *place.source;
      if (!source.Supplier.empty()) {
        if (row.Snapshot) {
          row.SupplierName = row.Snapshot->SupplierName;
          row.SupplierRegNr = row.Snapshot->SupplierRegNr;
        }
        if (row.SupplierName.empty() || row.SupplierRegNr.empty()) {
          // A supplier that cannot be read fills nothing.
          if (const auto& supplier = lookups.clients.at(source.Supplier); supplier) {
            if (row.SupplierName.empty()) row.SupplierName = supplier->Name;
            if (row.SupplierRegNr.empty()) row.SupplierRegNr = supplier->RegistartionNr;
          }
        }
      }
      if (!place.mirrored && !visible(source.Department)) continue;
      row.SourceRecord = source;
      row.SourceLogyardRecord = *place.logyard;
      prepared.push_back(std::move(row));
    }
    return prepared;
  };

  // Splits each row of a chunk and hands its rows on, completed with the
  // three names that come last.
  auto each = [&](std::vector<domain::ReportRoute>&& rows) {
    read_rows += rows.size();
    auto prepared = prepare(rows);
    if (!prepared) {
      failed = prepared.error();
      return false;
    }
    rows.clear();
    vdlog::plain::Printf("[DEBUG] Starting processing of %d invoices", prepared->size());
    ReadReportDestinations(*prepared, lookups);
    ReadReportRates(*prepared, lookups);
    ReadReportDrivers(*prepared, lookups);
    for (const domain::ReportRoute& in : *prepared) {
      vdlog::plain::Debugf("[DEBUG] Cost split started for RouteID: %s, running: %d", in.RouteID, 1);
      SplitReportCargo(in, lookups, [&](domain::ReportRoute&& row) {
        if (!going) return;
        ++received;
        vdlog::plain::Debugf("[DEBUG] Received result %d from channel - RouteID: %s", received, row.RouteID);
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
        const bool peer_sender = !row.SourceRecord.FederationID.empty() || (row.LogyardID == domain::kWarehouseCargo &&
                                                                            !row.WarehouseClient.FederationID.empty());
        std::string sender;
        if (in.Snapshot) sender = peer_sender ? in.Snapshot->Sender.Name : in.Snapshot->Department.Name;
        row.SenderName = sender.empty() ? std::string(domain::kReportNoWaybillData) : std::move(sender);
        if (!row.DriverID.empty()) {
          if (const auto& name = lookups.drivers.at(row.DriverID)) row.DriverName = *name;
        }
        going = emit(row);
      });
      vdlog::plain::Debugf("[DEBUG] Cost split finished for RouteID: %s, running: %d", in.RouteID, 0);
      if (!going) break;
    }
    return going;
  };

  if (auto r = routes_.GetReportsRoutes(company, from, to, each); !r) {
    return std::unexpected(Logged400("error fetching routes: " + r.error().message));
  }
  if (failed) return std::unexpected(*failed);
  if (going) {
    if (auto r = routes_.GetSharedConnectedReportsRoutes(own_id, from, to, each); !r) {
      return std::unexpected(Logged400("error fetching shared routes: " + r.error().message));
    }
    // cppcheck-suppress identicalConditionAfterEarlyExit ; set by the read of the peers' rows
    if (failed) return std::unexpected(*failed);
  }
  vdlog::plain::Println("len.invoices: ", read_rows);
  if (!going) {
    vdlog::plain::Printf("Report cut short, its answer no longer taken - len.reportAssortments: %d", received);
  } else {
    vdlog::plain::Printf("Final results - len.reportAssortments: %d, received from channel: %d", received, received);
  }
  return {};
}

}  // namespace vd::app
