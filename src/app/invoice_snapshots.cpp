// Sender departments of a cargo, the invoice snapshot of a cargo, feedback
// creation with its snapshot, and the snapshot refresh and back-fill.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/invoice_snapshots.hpp"

#include "app/route_patch.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_data_store.hpp"
#include "store/client_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"
#include "store/user_store.hpp"

namespace vd::app {

namespace detail_invoice_snapshots {

using domain::InvoiceSnapshotParty;

// Gathers what an invoice needs to know about a cargo (parties, addresses, licences, vehicle,
// driver, rate) from many stores into one snapshot record, and stores it with the cargo's
// feedback. BuildInvoiceSnapshot does the gathering and writes nothing; creation, refresh and
// back-fill each load the cargo, call it and store the result. They differ in what a failed build
// means: creation goes on without a snapshot, a refresh returns the error, and the back-fill
// counts it and takes the next cargo. Inside the build the destination is read first, because it
// decides whether the cargo is a peer's and so which queries follow.
constexpr std::string_view kNoDestination = "destination_id";
// A route whose RateID is this text is treated like one with an empty RateID: no rate is looked
// up.
constexpr std::string_view kNoRate = "rate_id";

// Writes no log line. Feedback creation, the refresh of an open cargo and the back-fill print the
// message themselves, so a failed build is not reported twice.
AppError readFailure(const store::Error& e) { return AppError{e.message, 400}; }

// The party of a company or a client: both records name these fields alike.
template <class Record>
InvoiceSnapshotParty party(const Record& r) {
  InvoiceSnapshotParty p;
  p.ID = r.ID;
  p.Name = r.Name;
  p.VatNr = r.Vat;
  p.Line1 = r.Line1;
  p.Line2 = r.Line2;
  p.City = r.City;
  p.ZipCode = r.ZipCode;
  p.State = r.State;
  p.Country = r.Country;
  // Just the bank's id is copied here; BuildInvoiceSnapshot passes the party through `resolved`
  // afterwards, which has the lists of forms and banks.
  p.BankID = r.Bank_ID;
  p.Account = r.Account;
  p.GlobalID = r.Global_ID;
  return p;
}

// A company's party leaves the company form and registration number empty.
InvoiceSnapshotParty companyParty(const domain::Company& c) { return party(c); }

InvoiceSnapshotParty clientParty(const domain::Client& c) {
  InvoiceSnapshotParty p = party(c);
  p.CompanyType = c.CompanyType;
  p.RegNo = c.RegistartionNr;
  return p;
}

// Removes spaces and the characters from tab to carriage return at both ends, so "Anna " becomes
// "Anna". A string of blanks alone is emptied by the first loop and comes back as "".
std::string trimmed(std::string s) {
  const auto blank = [](unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

// Whole seconds, the unit in which the result takes the place of a cargo's date when that is 0.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace detail_invoice_snapshots

namespace dis = detail_invoice_snapshots;

InvoiceSnapshots::InvoiceSnapshots(store::RouteStore& routes, store::DestinationStore& destinations,
                                   store::AdministrationStore& administration, store::SettingsStore& settings,
                                   store::ClientStore& clients, store::ClientDataStore& client_data,
                                   store::UserStore& users, store::SourceStore& sources,
                                   store::FederationStore& federation, RoutePatch& route_patch)
    : routes_(routes),
      destinations_(destinations),
      administration_(administration),
      settings_store_(settings),
      clients_(clients),
      client_data_(client_data),
      users_(users),
      sources_(sources),
      federation_(federation),
      route_patch_(route_patch) {}

// `federation` chooses between the own and the peers' query. There is no falling back from one to
// the other, so the caller must know whose logyard it is.
std::expected<domain::Department, AppError> InvoiceSnapshots::GetRouteSenderInfo(std::string_view logyard_id,
                                                                                 bool federation) {
  auto department =
      federation ? routes_.GetFederationRouteSenderInfo(logyard_id) : routes_.GetRouteSenderInfo(logyard_id);
  if (!department) return std::unexpected(Logged400(department.error().message));
  return std::move(*department);
}

std::expected<domain::Department, AppError> InvoiceSnapshots::GetRouteWarehouseSenderInfo(std::string_view warehouse_id,
                                                                                          std::string_view client_id,
                                                                                          bool federation) {
  auto department = federation ? routes_.GetFederationRouteWarehouseSenderInfo(warehouse_id, client_id)
                               : routes_.GetRouteWarehouseSenderInfo(warehouse_id, client_id);
  if (!department) {
    // The message starts with the name of the query that ran, which tells an own failure from a
    // peer's in the log and in the answer.
    const char* name = federation ? "GetFederationRouteWarehouseSenderInfo " : "GetRouteWarehouseSenderInfo ";
    return std::unexpected(Logged400(name + department.error().message));
  }
  return std::move(*department);
}

// Two kinds of reads: destination, route, company forms, banks, own company, a peer's server
// record and the recipient are required, and a failure there ends the build. The others
// (transporter, vehicles, driver, department, loading place, licences, rate) leave their fields
// empty when they fail.
std::expected<domain::InvoiceSnapshot, AppError> InvoiceSnapshots::BuildInvoiceSnapshot(
    const domain::RouteCargo& cargo) {
  domain::InvoiceSnapshot s;

  // Destination: own, else a peer's mirrored one (fatal).
  std::optional<domain::Destination> destination;
  // Any failure of the own read, not just "not found", leads to the mirrored one, and if both fail
  // the caller gets the mirrored read's error.
  if (cargo.DestinationID != dis::kNoDestination) {
    auto own = destinations_.GetDestinationByID(cargo.DestinationID);
    if (own) {
      destination = std::move(*own);
    } else {
      auto mirrored = destinations_.GetSharedDestinationByID(cargo.DestinationID);
      if (!mirrored) return std::unexpected(dis::readFailure(mirrored.error()));
      destination = std::move(*mirrored);
    }
  }
  // A cargo without a destination counts as an own one.
  const bool peer = destination && !destination->FederationID.empty();

  auto route = routes_.GetRouteByIDWithoutRouteCargo(cargo.RouteID);
  if (!route) return std::unexpected(dis::readFailure(route.error()));

  auto forms = administration_.GetCompanyForms(false);
  if (!forms) return std::unexpected(dis::readFailure(forms.error()));
  auto peer_forms = administration_.GetFederationCompanyForms();
  if (!peer_forms) return std::unexpected(dis::readFailure(peer_forms.error()));
  // Own and peers' entries go into one list so that a party from either side can be resolved with
  // the same call. Both lists must be complete before `resolved` is first used, as it reads them
  // by reference.
  forms->insert(forms->end(), peer_forms->begin(), peer_forms->end());
  auto banks = administration_.GetBanks(false);
  if (!banks) return std::unexpected(dis::readFailure(banks.error()));
  auto peer_banks = administration_.GetFederationBanks();
  if (!peer_banks) return std::unexpected(dis::readFailure(peer_banks.error()));
  banks->insert(banks->end(), peer_banks->begin(), peer_banks->end());
  auto resolved = [&](domain::InvoiceSnapshotParty party) {
    domain::resolveInvoiceSnapshotPartyNames(*forms, *banks, party);
    return party;
  };

  auto company = settings_store_.GetCompanyDetails();
  if (!company) return std::unexpected(dis::readFailure(company.error()));
  // The carrier is this server's own company, whoever sends the cargo.
  s.Carrier = resolved(dis::companyParty(*company));

  if (peer) {
    // The sender of a peer's cargo is the peer's company, stored as JSON in its server record.
    // Text that cannot be decoded ends the build, as there would be no sender to name.
    auto server = administration_.GetFederationServerByID(destination->FederationID);
    if (!server) return std::unexpected(dis::readFailure(server.error()));
    domain::Company sender;
    if (auto parsed = json::decode(server->ServerFederationInfo, sender); !parsed) {
      return std::unexpected(AppError{parsed.error(), 400});
    }
    s.Sender = resolved(dis::companyParty(sender));
    // True when the peer's company is also the consumer, that is, when it ships to itself. The
    // branch for own cargo does not set it.
    s.IsSelfShipment = sender.ID == cargo.ConsumerID;
  } else {
    // The carrier already has its names resolved, so a plain copy is enough.
    s.Sender = s.Carrier;
  }

  auto consumer = clients_.GetClientByIDWithSharedFallback(cargo.ConsumerID);
  if (!consumer) return std::unexpected(dis::readFailure(consumer.error()));
  s.Recipient = resolved(dis::clientParty(*consumer));

  if (!route->TransporterID.empty()) {
    auto transporter = clients_.GetClientByIDWithSharedFallback(route->TransporterID);
    // The own company driving its own cargo is no subcontractor: if route and company both carry
    // the id "7", the field stays empty. It also stays empty when the transporter cannot be read.
    if (transporter && transporter->ID != company->ID) s.Subcontractor = resolved(dis::clientParty(*transporter));
    if (!route->CarID.empty()) {
      // Searched by the route's transporter id and not through the record read above, so the plate
      // is found for the own company's cars as well.
      if (auto cars = client_data_.GetClientTransporterCars(route->TransporterID)) {
        for (const auto& car : *cars) {
          if (car.ID == route->CarID) {
            s.CarLicensePlate = car.LicensePlate;
            break;
          }
        }
      }
    }
    // The flag and the id must both be set; an id left on a route whose trailer flag is off puts
    // no plate on the invoice.
    if (route->Trailer && !route->TrailerID.empty()) {
      if (auto trailers = client_data_.GetTransporterTrailers(route->TransporterID)) {
        for (const auto& trailer : *trailers) {
          if (trailer.ID == route->TrailerID) {
            s.TrailerLicensePlate = trailer.LicensePlate;
            break;
          }
        }
      }
    }
  }

  if (!route->DriverID.empty()) {
    auto driver = users_.FindUserByID(route->DriverID);
    // Two checks, since the read may succeed without finding a user. Trimming removes the joining
    // space when one of the two names is empty.
    if (driver && *driver) s.DriverName = dis::trimmed((*driver)->Name + " " + (*driver)->LastName);
  }

  // From here on the warehouse id decides the kind of cargo: with one, the goods are loaded at a
  // warehouse, otherwise at a logyard.
  const bool warehouse_cargo = !cargo.WarehouseID.empty();
  // One of four queries, by kind of cargo and by side. The result is kept whole because its
  // failure is not passed on: the snapshot then has no department.
  store::Result<domain::Department> department =
      warehouse_cargo
          ? (peer ? routes_.GetFederationRouteWarehouseSenderInfo(cargo.WarehouseID, cargo.WarehouseClientID)
                  : routes_.GetRouteWarehouseSenderInfo(cargo.WarehouseID, cargo.WarehouseClientID))
          : (peer ? routes_.GetFederationRouteSenderInfo(cargo.LogyardID)
                  : routes_.GetRouteSenderInfo(cargo.LogyardID));
  if (department) {
    s.Department = {department->Name, department->PaymentOrder, department->InvoiceFooter};
  }

  // Licences and permits are judged at the cargo's own date, so refreshing an old cargo later
  // still measures them against that day. A date of 0 means none is set, and the present time is
  // used.
  const std::int64_t reference = cargo.Date != 0 ? cargo.Date : dis::unixNow();

  if (warehouse_cargo) {
    // Warehouses are stored as destinations, hence the destination queries; the delivery address
    // further down comes from the cargo's destination instead.
    auto warehouse = peer ? destinations_.GetSharedDestinationByID(cargo.WarehouseID)
                          : destinations_.GetDestinationByID(cargo.WarehouseID);
    if (warehouse) {
      s.LoadingAddress = warehouse->Address;
      s.WarehouseName = warehouse->Name;
    }
  } else if (!cargo.LogyardID.empty()) {
    std::string source_id;
    // The own logyard is tried first; the mirrored one needs this server's federation id from the
    // access token. If neither is found, `source_id` stays empty and the source, supplier,
    // licences and permits are all passed over.
    if (auto logyard = sources_.GetLogyardByID(cargo.LogyardID)) {
      s.LogyardName = logyard->Name;
      source_id = logyard->SourceID;
    } else if (auto token = federation_.GetAccessToken(); token && *token) {
      if (auto mirrored = sources_.GetSharedLogyardByID(cargo.LogyardID, (*token)->ID)) {
        s.LogyardName = mirrored->Name;
        source_id = mirrored->SourceID;
      }
    }
    if (!source_id.empty()) {
      if (auto source = sources_.GetSourceByID(source_id)) {
        s.LoadingPlaceCode = source->Code;
        s.CadastreNr = source->CadastreNr;
        if (!source->County.empty()) {
          // County A, parish B and property C give A, B, "C" with the quotes around the property.
          // Without a county the address stays empty, even if the other parts are known.
          s.LoadingAddress = source->County + ", " + source->Parish + ", \"" + source->Property + "\"";
        }
        if (!source->Supplier.empty()) {
          if (auto supplier = clients_.GetClientByIDWithSharedFallback(source->Supplier)) {
            s.SupplierName = supplier->Name;
            s.SupplierRegNr = supplier->RegistartionNr;
          }
        }
      }
      // Needs only the source's id, so licences are read even when the source record above could
      // not be.
      auto licenses =
          peer ? sources_.GetFederationSourceLicenses(source_id) : sources_.GetSourceLicenses(source_id, false);
      if (licenses) {
        for (const auto& l : *licenses) {
          if (!domain::isInvoiceLicenseOrPermitActive(l.DateTo, reference)) continue;
          // Filled by position: the values must stay in the order in which the snapshot's licence
          // type declares its members, and the same goes for the permits below.
          s.SourceLicenses.push_back(
              {l.LicenseNr, l.Forestry, l.ForestryDepartment, l.Cadastres, l.DateFrom, l.DateTo});
        }
        auto permits = peer ? sources_.GetFederationSourceFellingPermits(source_id)
                            : sources_.GetSourceFellingPermits(source_id, false);
        if (permits) {
          for (const auto& p : *permits) {
            if (!domain::isInvoiceLicenseOrPermitActive(p.DateTo, reference)) continue;
            s.SourcePermits.push_back({p.PermitNr, p.County, p.Parish, p.CadastreNr, p.Property, p.DateFrom, p.DateTo});
          }
        }
      }
    }
  }

  if (destination) {
    s.DeliveryAddress = destination->Address;
    s.DestinationName = destination->Name;
  }

  if (!route->RateID.empty() && route->RateID != dis::kNoRate) {
    if (auto rate = administration_.GetRateByIDWithSharedFallback(route->RateID)) s.HourlyRate = rate->HourlyRate;
  }
  return s;
}

// The feedback matters more than its snapshot: failing to load the cargo or to build the snapshot
// is logged, and the feedback is then created with an empty optional. The caller sees an error
// only if the creation itself fails.
std::expected<void, AppError> InvoiceSnapshots::CreateRouteCargoFeedbackWithSnapshot(
    std::string_view cargo_id, std::string_view tdu_id, const std::optional<std::vector<std::string>>& kva_ids,
    int status, std::int64_t measuring_ticket_date) {
  std::optional<domain::InvoiceSnapshot> snapshot;
  auto cargo = routes_.GetRouteCargoByID(cargo_id);
  if (!cargo) {
    vdlog::plain::Println("CreateRouteCargoFeedbackWithSnapshot: failed to load route cargo for snapshot:",
                          cargo.error().message);
  } else if (auto built = BuildInvoiceSnapshot(*cargo); !built) {
    vdlog::plain::Println("CreateRouteCargoFeedbackWithSnapshot: failed to build invoice snapshot:",
                          built.error().message);
  } else {
    snapshot = std::move(*built);
  }
  auto created = routes_.CreateRouteCargoFeedback(cargo_id, tdu_id, kva_ids, status, measuring_ticket_date, snapshot);
  if (!created) return std::unexpected(AppError{created.error().message, 400});
  return {};
}

// Stores nothing until the new snapshot is completely built, so a failed load or build leaves the
// previous one in place. The first two messages name the step that failed.
std::expected<void, AppError> InvoiceSnapshots::RefreshInvoiceSnapshot(std::string_view cargo_id) {
  auto cargo = routes_.GetRouteCargoByID(cargo_id);
  if (!cargo) {
    return std::unexpected(AppError{"failed to load route cargo for snapshot refresh: " + cargo.error().message, 400});
  }
  auto snapshot = BuildInvoiceSnapshot(*cargo);
  if (!snapshot) return std::unexpected(AppError{"failed to build invoice snapshot: " + snapshot.error().message, 400});
  auto stored = routes_.RefreshInvoiceSnapshotForRouteCargoFeedback(cargo_id, *snapshot);
  if (!stored) return std::unexpected(AppError{stored.error().message, 400});
  return {};
}

// The route is checked before anything is built, and a refusal is returned unchanged and without a
// log line; only a failed refresh is printed.
std::expected<void, AppError> InvoiceSnapshots::RefreshOpenCargoInvoiceSnapshot(std::string_view cargo_id) {
  if (auto open = route_patch_.CargoRouteOpen(cargo_id); !open) return open;
  auto refreshed = RefreshInvoiceSnapshot(cargo_id);
  if (!refreshed) vdlog::plain::Println(refreshed.error().message);
  return refreshed;
}

// Works through the listed cargo one at a time, and a failure on one does not stop the rest. Each
// id adds to either Processed or Failed, so the two sum to Total: five ids with two failures give
// 5, 3 and 2. An error is returned only when the list itself cannot be read.
std::expected<domain::InvoiceSnapshotBackfillResult, AppError> InvoiceSnapshots::BackfillInvoiceSnapshots(
    bool dry_run) {
  auto ids = routes_.GetRouteCargoIDsMissingInvoiceSnapshot();
  if (!ids) return std::unexpected(AppError{ids.error().message, 500});
  domain::InvoiceSnapshotBackfillResult result;
  result.Total = static_cast<int>(ids->size());
  for (const std::string& id : *ids) {
    auto cargo = routes_.GetRouteCargoByID(id);
    if (!cargo) {
      vdlog::plain::Println("BackfillInvoiceSnapshots: failed to load route cargo", id, cargo.error().message);
      ++result.Failed;
      continue;
    }
    auto snapshot = BuildInvoiceSnapshot(*cargo);
    if (!snapshot) {
      vdlog::plain::Println("BackfillInvoiceSnapshots: failed to build invoice snapshot for cargo", id,
                            snapshot.error().message);
      ++result.Failed;
      continue;
    }
    // A dry run still loads and builds, so its Failed count shows the cargo that cannot be built;
    // failures to save cannot show up, as nothing is written.
    if (dry_run) {
      ++result.Processed;
      continue;
    }
    if (auto stored = routes_.SetInvoiceSnapshotForRouteCargoFeedback(id, *snapshot); !stored) {
      vdlog::plain::Println("BackfillInvoiceSnapshots: failed to save invoice snapshot for cargo", id,
                            stored.error().message);
      ++result.Failed;
      continue;
    }
    ++result.Processed;
  }
  return result;
}

}  // namespace vd::app
