// Sender departments of a cargo, the invoice snapshot of a cargo, feedback
// creation with its snapshot, and the snapshot refresh and back-fill.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "platform/json/record.hpp"

namespace vd::app {

namespace detail_invoice_snapshots {

using domain::InvoiceSnapshotParty;

constexpr std::string_view kNoDestination = "destination_id";
constexpr std::string_view kNoRate = "rate_id";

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

std::string trimmed(std::string s) {
  const auto blank = [](unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && blank(s[start])) ++start;
  return s.substr(start);
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace detail_invoice_snapshots

namespace dis = detail_invoice_snapshots;

std::expected<domain::Department, AppError> App::GetRouteSenderInfo(std::string_view logyard_id, bool federation) {
  auto department = federation ? Store.Routes->GetFederationRouteSenderInfo(logyard_id)
                               : Store.Routes->GetRouteSenderInfo(logyard_id);
  if (!department) return std::unexpected(Logged400(department.error().message));
  return std::move(*department);
}

std::expected<domain::Department, AppError> App::GetRouteWarehouseSenderInfo(std::string_view warehouse_id,
                                                                             std::string_view client_id,
                                                                             bool federation) {
  auto department = federation ? Store.Routes->GetFederationRouteWarehouseSenderInfo(warehouse_id, client_id)
                               : Store.Routes->GetRouteWarehouseSenderInfo(warehouse_id, client_id);
  if (!department) {
    const char* name = federation ? "GetFederationRouteWarehouseSenderInfo " : "GetRouteWarehouseSenderInfo ";
    return std::unexpected(Logged400(name + department.error().message));
  }
  return std::move(*department);
}

std::expected<domain::InvoiceSnapshot, AppError> App::BuildInvoiceSnapshot(const domain::RouteCargo& cargo) {
  domain::InvoiceSnapshot s;

  // Destination: own, else a peer's mirrored one (fatal).
  std::optional<domain::Destination> destination;
  if (cargo.DestinationID != dis::kNoDestination) {
    auto own = Store.Destinations->GetDestinationByID(cargo.DestinationID);
    if (own) {
      destination = std::move(*own);
    } else {
      auto mirrored = Store.Destinations->GetSharedDestinationByID(cargo.DestinationID);
      if (!mirrored) return std::unexpected(dis::readFailure(mirrored.error()));
      destination = std::move(*mirrored);
    }
  }
  const bool peer = destination && !destination->FederationID.empty();

  auto route = Store.Routes->GetRouteByIDWithoutRouteCargo(cargo.RouteID);
  if (!route) return std::unexpected(dis::readFailure(route.error()));

  auto forms = Store.Administration->GetCompanyForms(false);
  if (!forms) return std::unexpected(dis::readFailure(forms.error()));
  auto peer_forms = Store.Administration->GetFederationCompanyForms();
  if (!peer_forms) return std::unexpected(dis::readFailure(peer_forms.error()));
  forms->insert(forms->end(), peer_forms->begin(), peer_forms->end());
  auto banks = Store.Administration->GetBanks(false);
  if (!banks) return std::unexpected(dis::readFailure(banks.error()));
  auto peer_banks = Store.Administration->GetFederationBanks();
  if (!peer_banks) return std::unexpected(dis::readFailure(peer_banks.error()));
  banks->insert(banks->end(), peer_banks->begin(), peer_banks->end());
  auto resolved = [&](domain::InvoiceSnapshotParty party) {
    domain::resolveInvoiceSnapshotPartyNames(*forms, *banks, party);
    return party;
  };

  auto company = Store.Settings->GetCompanyDetails();
  if (!company) return std::unexpected(dis::readFailure(company.error()));
  s.Carrier = resolved(dis::companyParty(*company));

  if (peer) {
    auto server = Store.Administration->GetFederationServerByID(destination->FederationID);
    if (!server) return std::unexpected(dis::readFailure(server.error()));
    domain::Company sender;
    if (auto parsed = json::decode(server->ServerFederationInfo, sender); !parsed) {
      return std::unexpected(AppError{parsed.error(), 400});
    }
    s.Sender = resolved(dis::companyParty(sender));
    s.IsSelfShipment = sender.ID == cargo.ConsumerID;
  } else {
    s.Sender = s.Carrier;
  }

  auto consumer = Store.Clients->GetClientByIDWithSharedFallback(cargo.ConsumerID);
  if (!consumer) return std::unexpected(dis::readFailure(consumer.error()));
  s.Recipient = resolved(dis::clientParty(*consumer));

  if (!route->TransporterID.empty()) {
    auto transporter = Store.Clients->GetClientByIDWithSharedFallback(route->TransporterID);
    if (transporter && transporter->ID != company->ID) s.Subcontractor = resolved(dis::clientParty(*transporter));
    if (!route->CarID.empty()) {
      if (auto cars = Store.ClientData->GetClientTransporterCars(route->TransporterID)) {
        for (const auto& car : *cars) {
          if (car.ID == route->CarID) {
            s.CarLicensePlate = car.LicensePlate;
            break;
          }
        }
      }
    }
    if (route->Trailer && !route->TrailerID.empty()) {
      if (auto trailers = Store.ClientData->GetTransporterTrailers(route->TransporterID)) {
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
    auto driver = Store.User->FindUserByID(route->DriverID);
    if (driver && *driver) s.DriverName = dis::trimmed((*driver)->Name + " " + (*driver)->LastName);
  }

  const bool warehouse_cargo = !cargo.WarehouseID.empty();
  store::Result<domain::Department> department =
      warehouse_cargo ? (peer ? Store.Routes->GetFederationRouteWarehouseSenderInfo(cargo.WarehouseID,
                                                                                    cargo.WarehouseClientID)
                              : Store.Routes->GetRouteWarehouseSenderInfo(cargo.WarehouseID, cargo.WarehouseClientID))
                      : (peer ? Store.Routes->GetFederationRouteSenderInfo(cargo.LogyardID)
                              : Store.Routes->GetRouteSenderInfo(cargo.LogyardID));
  if (department) {
    s.Department = {department->Name, department->PaymentOrder, department->InvoiceFooter};
  }

  const std::int64_t reference = cargo.Date != 0 ? cargo.Date : dis::unixNow();

  if (warehouse_cargo) {
    auto warehouse = peer ? Store.Destinations->GetSharedDestinationByID(cargo.WarehouseID)
                          : Store.Destinations->GetDestinationByID(cargo.WarehouseID);
    if (warehouse) {
      s.LoadingAddress = warehouse->Address;
      s.WarehouseName = warehouse->Name;
    }
  } else if (!cargo.LogyardID.empty()) {
    std::string source_id;
    if (auto logyard = Store.Sources->GetLogyardByID(cargo.LogyardID)) {
      s.LogyardName = logyard->Name;
      source_id = logyard->SourceID;
    } else if (auto token = Store.Federation->GetAccessToken(); token && *token) {
      if (auto mirrored = Store.Sources->GetSharedLogyardByID(cargo.LogyardID, (*token)->ID)) {
        s.LogyardName = mirrored->Name;
        source_id = mirrored->SourceID;
      }
    }
    if (!source_id.empty()) {
      if (auto source = Store.Sources->GetSourceByID(source_id)) {
        s.LoadingPlaceCode = source->Code;
        s.CadastreNr = source->CadastreNr;
        if (!source->County.empty()) {
          s.LoadingAddress = source->County + ", " + source->Parish + ", \"" + source->Property + "\"";
        }
        if (!source->Supplier.empty()) {
          if (auto supplier = Store.Clients->GetClientByIDWithSharedFallback(source->Supplier)) {
            s.SupplierName = supplier->Name;
            s.SupplierRegNr = supplier->RegistartionNr;
          }
        }
      }
      auto licenses = peer ? Store.Sources->GetFederationSourceLicenses(source_id)
                           : Store.Sources->GetSourceLicenses(source_id, false);
      if (licenses) {
        for (const auto& l : *licenses) {
          if (!domain::isInvoiceLicenseOrPermitActive(l.DateTo, reference)) continue;
          s.SourceLicenses.push_back(
              {l.LicenseNr, l.Forestry, l.ForestryDepartment, l.Cadastres, l.DateFrom, l.DateTo});
        }
        auto permits = peer ? Store.Sources->GetFederationSourceFellingPermits(source_id)
                            : Store.Sources->GetSourceFellingPermits(source_id, false);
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
    if (auto rate = Store.Administration->GetRateByIDWithSharedFallback(route->RateID)) s.HourlyRate = rate->HourlyRate;
  }
  return s;
}

std::expected<void, AppError> App::CreateRouteCargoFeedbackWithSnapshot(
    std::string_view cargo_id, std::string_view tdu_id, const std::optional<std::vector<std::string>>& kva_ids,
    int status, std::int64_t measuring_ticket_date) {
  std::optional<domain::InvoiceSnapshot> snapshot;
  auto cargo = Store.Routes->GetRouteCargoByID(cargo_id);
  if (!cargo) {
    vdlog::plain::Println("CreateRouteCargoFeedbackWithSnapshot: failed to load route cargo for snapshot:",
                          cargo.error().message);
  } else if (auto built = BuildInvoiceSnapshot(*cargo); !built) {
    vdlog::plain::Println("CreateRouteCargoFeedbackWithSnapshot: failed to build invoice snapshot:",
                          built.error().message);
  } else {
    snapshot = std::move(*built);
  }
  auto created =
      Store.Routes->CreateRouteCargoFeedback(cargo_id, tdu_id, kva_ids, status, measuring_ticket_date, snapshot);
  if (!created) return std::unexpected(AppError{created.error().message, 400});
  return {};
}

std::expected<void, AppError> App::RefreshInvoiceSnapshot(std::string_view cargo_id) {
  auto cargo = Store.Routes->GetRouteCargoByID(cargo_id);
  if (!cargo) {
    return std::unexpected(AppError{"failed to load route cargo for snapshot refresh: " + cargo.error().message, 400});
  }
  auto snapshot = BuildInvoiceSnapshot(*cargo);
  if (!snapshot) return std::unexpected(AppError{"failed to build invoice snapshot: " + snapshot.error().message, 400});
  auto stored = Store.Routes->RefreshInvoiceSnapshotForRouteCargoFeedback(cargo_id, *snapshot);
  if (!stored) return std::unexpected(AppError{stored.error().message, 400});
  return {};
}

std::expected<domain::InvoiceSnapshotBackfillResult, AppError> App::BackfillInvoiceSnapshots(bool dry_run) {
  auto ids = Store.Routes->GetRouteCargoIDsMissingInvoiceSnapshot();
  if (!ids) return std::unexpected(AppError{ids.error().message, 500});
  domain::InvoiceSnapshotBackfillResult result;
  result.Total = static_cast<int>(ids->size());
  for (const std::string& id : *ids) {
    auto cargo = Store.Routes->GetRouteCargoByID(id);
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
    if (dry_run) {
      ++result.Processed;
      continue;
    }
    if (auto stored = Store.Routes->SetInvoiceSnapshotForRouteCargoFeedback(id, *snapshot); !stored) {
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
