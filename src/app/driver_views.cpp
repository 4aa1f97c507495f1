// Driver views and updates, invoice-only routes and waybill certificates.

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "domain/waybill_certificates.hpp"
#include "platform/json/record.hpp"

namespace vd::app {

namespace detail_driver_views_app {

constexpr std::string_view kRouteClosed = "Route is closed";
constexpr std::string_view kCollectFailed = "Failed to collect cert data";
constexpr std::string_view kStoreCertsFailed = "Neizdevās atjaunot pavadzīmes sertifikātus";

AppError routeClosed() { return AppError{std::string(kRouteClosed), 403}; }

template <class T>
std::expected<T, AppError> or400(store::Result<T> r) {
  if (!r) return std::unexpected(Logged400(r.error().message));
  return std::move(*r);
}

bool isInvoiceOnly(const domain::Route& r) {
  return r.CarID == domain::kInvoiceOnlyCarID && r.RateID == domain::kInvoiceOnlyRateID;
}

// The one member of a peer's company details that tells a self-shipment.
struct PeerCompanyVat {
  std::string VatNr;
  static constexpr auto fields() { return vd::json::FieldList{json::field("vat_nr", &PeerCompanyVat::VatNr)}; }
};

}  // namespace detail_driver_views_app

namespace ddva = detail_driver_views_app;

// ---- views

std::expected<std::vector<std::string>, AppError> App::GetCarDrivers(std::string_view car_id) {
  return ddva::or400(Store.Routes->GetCarDrivers(car_id));
}

std::expected<std::vector<domain::TransporterCar>, AppError> App::GetDriverCars(std::string_view user_id) {
  return ddva::or400(Store.Routes->GetDriverCars(user_id));
}

std::expected<std::optional<domain::Route>, AppError> App::GetDriverRoutes(std::string_view car_id) {
  return ddva::or400(Store.Routes->GetDriverRoutes(car_id));
}

std::expected<std::vector<domain::Route>, AppError> App::GetRoutesByUser(std::string_view user_id) {
  return ddva::or400(Store.Routes->GetRoutesByUser(user_id));
}

// ---- updates

std::expected<domain::Route, AppError> App::openRouteForDriver(std::string_view route_id) {
  auto route = Store.Routes->GetRouteByID(route_id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  if (route->ClosedAt > 0) return std::unexpected(ddva::routeClosed());
  return std::move(*route);
}

std::expected<std::vector<domain::RouteCargo>, AppError> App::PrepareDriverRouteUpdate(
    const domain::DriverRouteUpdate& update) {
  auto route = openRouteForDriver(update.ID);
  if (!route) return std::unexpected(route.error());
  auto own = route_patch.ownCompanyClient();
  if (!own) return std::unexpected(own.error());
  std::vector<domain::RouteCargo> announced;
  if (!update.Completed || !route->Cargo) return announced;
  for (domain::RouteCargo& c : *route->Cargo) {
    auto feedback = Store.Routes->GetRoutesFeedbackByID(*own, c.ID);
    if (!feedback) return std::unexpected(Logged400(feedback.error().message));
    // A status already accepted, or a cargo never announced, needs none.
    if (!c.ParentInvoice.empty() || !feedback->PfID.empty() || feedback->TduID.empty() || feedback->KvaIDs.empty()) {
      continue;
    }
    announced.push_back(std::move(c));
  }
  return announced;
}

std::expected<void, AppError> App::UpdateDriverRoute(const domain::DriverRouteUpdate& update) {
  if (auto r = Store.Routes->UpdateDriverRoute(update); !r) return std::unexpected(Logged400(r.error().message));
  return {};
}

std::expected<void, AppError> App::UpdateDriverRouteTrailer(const domain::DriverRouteTrailerUpdate& update) {
  if (auto route = openRouteForDriver(update.ID); !route) return std::unexpected(route.error());
  if (auto r = Store.Routes->UpdateDriverRouteTrailer(update); !r) {
    return std::unexpected(Logged400(r.error().message));
  }
  return {};
}

std::expected<domain::RouteCargoAssortment, AppError> App::UpdateLoaded(const domain::AmountLoadedUpdate& update) {
  if (update.Amount < 0) return std::unexpected(AppError{"Amount must be >= 0", 400});
  auto closed_at = Store.Routes->GetRouteClosedAtByAssortmentID(update.ID);
  if (!closed_at) return std::unexpected(Logged400(closed_at.error().message));
  if (*closed_at > 0) return std::unexpected(ddva::routeClosed());
  return ddva::or400(Store.Routes->PatchAmountLoaded(update.ID, update.Amount));
}

// ---- invoice-only routes

std::expected<domain::Route, AppError> App::CreateRouteFeedbackInvoice(domain::Route route, const domain::User& user) {
  if (auto lines = CheckDuplicateRouteLines(route, "createRouteFeedbackInvoice"); !lines) {
    return std::unexpected(lines.error());
  }
  // Only invoice-only routes come this way: anything else would bypass the
  // checks and the pricing of the ordinary route creation.
  if (!ddva::isInvoiceOnly(route)) {
    return std::unexpected(Logged400("createRouteFeedbackInvoice: not an invoice-only route, car_id=" +
                                     route.CarID + " rate_id=" + route.RateID));
  }
  auto home = RouteCreationHome();
  if (!home) return std::unexpected(home.error());
  route.UserID = user.ID;
  return ddva::or400(Store.Routes->Create(route, *home));
}

std::expected<void, AppError> App::DeleteRouteFromFeedback(std::string_view route_id) {
  auto route = Store.Routes->GetRouteByIDWithoutRouteCargo(route_id);
  if (!route) return std::unexpected(AppError{"failed to get route: " + route.error().message, 400});
  if (!ddva::isInvoiceOnly(*route)) {
    return std::unexpected(AppError{"only routes with placeholder car_id and rate_id can be deleted", 400});
  }
  if (route->ClosedAt > 0) return std::unexpected(ddva::routeClosed());
  vdlog::plain::Println("are we here?");
  if (auto deleted = Store.Routes->DeleteRoute(route_id); !deleted) {
    return std::unexpected(AppError{"failed to delete route: " + deleted.error().message, 400});
  }
  return {};
}

// ---- waybill certificates and EUDR ids

std::expected<App::WaybillCertData, std::string> App::collectCertData(std::string_view cargo_id) {
  auto failed = [](const std::string& message) {
    vdlog::plain::Println(message);
    return std::unexpected(message);
  };
  auto cargo = Store.Routes->GetRouteCargoByID(cargo_id);
  if (!cargo) return failed(cargo.error().message);
  auto token = Store.Federation->GetAccessToken();
  if (!token) return failed(token.error().message);
  // Without a federation identity every mirrored logyard counts as a peer's.
  const std::string own_federation_id = *token ? (*token)->ID : std::string();

  // The recipient and whether the wood stays with its sender's company.
  std::string recipient_reg_no, recipient_federation_id;
  auto consumer = Store.Clients->GetClientByID(cargo->ConsumerID);
  if (!consumer) consumer = Store.Clients->GetSharedClientByID(cargo->ConsumerID);
  if (consumer) {
    recipient_reg_no = consumer->RegistartionNr;
    recipient_federation_id = consumer->FederationID;
  }
  bool self_shipment = false;
  if (auto company = Store.Settings->GetCompanyDetails(); company) {
    self_shipment = company->ID == cargo->ConsumerID;
  } else {
    vdlog::plain::Println("GetCompanyDetails error:", company.error().message);
  }
  if (!recipient_federation_id.empty()) {
    std::string sender_vat;
    if (auto server = Store.Administration->GetFederationServerByID(recipient_federation_id); !server) {
      vdlog::plain::Println("GetFederationServerByID error:", server.error().message);
    } else {
      ddva::PeerCompanyVat info;
      if (auto parsed = json::decode(server->ServerFederationInfo, info); !parsed) {
        vdlog::plain::Println("Failed to parse federation info:", parsed.error());
      } else {
        sender_vat = info.VatNr;
      }
    }
    if (!sender_vat.empty() && !recipient_reg_no.empty() &&
        domain::NormalisedVatNumber(sender_vat) == domain::NormalisedVatNumber(recipient_reg_no)) {
      self_shipment = true;
    }
  }

  // The origin's certificates and EUDR ids.
  WaybillCertData out;
  std::vector<domain::Certificate> origin;
  bool local_certificates = true;
  if (cargo->LogyardID == domain::kWarehouseCargo) {
    auto client = Store.Destinations->GetDestinationClientByDestiantioAndClientID(cargo->WarehouseID,
                                                                                  cargo->WarehouseClientID);
    if (!client && client.error().isNoRows()) {
      vdlog::plain::Println("Falling back to federation for destination client");
      local_certificates = false;
      client = Store.Destinations->GetFederationDestinationClientByDestiantioAndClientID(cargo->WarehouseID,
                                                                                         cargo->WarehouseClientID);
    }
    if (!client) return failed(client.error().message);
    for (const domain::DestinationClientCertificates& link : client->Certificates) {
      auto cert = local_certificates ? Store.Administration->GetCertificateByID(link.ID)
                                     : Store.Administration->GetFederationCertificateByID(link.ID);
      if (!cert) return failed(cert.error().message);
      origin.push_back(std::move(*cert));
    }
    if (self_shipment) {
      vdlog::plain::Println("self-shipment: EUDR Skipped");
    } else {
      auto eudr =
          Store.Destinations->GetActiveWarehouseEudr(cargo->WarehouseID, cargo->WarehouseClientID, !local_certificates);
      if (!eudr) return failed(eudr.error().message);
      out.eudr_ids = std::move(*eudr);
    }
  } else {
    auto logyard = Store.Sources->GetLogyardByID(cargo->LogyardID);
    if (!logyard && logyard.error().isNoRows()) {
      local_certificates = false;
      logyard = Store.Sources->GetSharedLogyardByID(cargo->LogyardID, own_federation_id);
    }
    if (!logyard) return failed(logyard.error().message);
    auto certs = Store.Sources->GetSourceCertificates(logyard->SourceID);
    if (!certs) return failed(certs.error().message);
    if (certs->empty()) certs = Store.Sources->GetSharedSourceCertificates(logyard->SourceID);
    if (!certs) return failed(certs.error().message);
    origin = std::move(*certs);
    auto eudr = Store.Sources->GetSourceInvoiceEudr(logyard->SourceID, !local_certificates);
    if (!eudr) return failed(eudr.error().message);
    out.eudr_ids = std::move(*eudr);
  }

  // What the recipient holds decides what is printed.
  auto recipient = Store.Clients->GetClientCertificates(cargo->ConsumerID);
  if (!recipient) return failed(recipient.error().message);
  if (recipient->empty()) recipient = Store.Clients->GetSharedClientCertificates(cargo->ConsumerID);
  if (!recipient) return failed(recipient.error().message);
  for (const domain::Certificate& cert : Store.Administration->GetCertificatesForInvoice(origin, *recipient)) {
    auto type = local_certificates ? Store.Administration->GetCertTypeByID(cert.CertTypeID)
                                   : Store.Administration->GetFederationCertTypeByID(cert.CertTypeID);
    if (!type) {
      vdlog::plain::Println("failed to get cert type:", type.error().message);
      continue;
    }
    out.certificates.push_back(domain::WaybillCertificateText(type->Name, cert.CertNumber));
  }
  return out;
}

std::expected<void, AppError> App::RefreshCargoCertificates(std::string_view cargo_id) {
  auto data = collectCertData(cargo_id);
  if (!data) return std::unexpected(Logged400("failed to collect cert data: " + data.error(), ddva::kCollectFailed));
  auto stored = Store.Routes->PatchCertsInRoutesFeedback(cargo_id, "refresh", data->certificates, data->eudr_ids);
  if (!stored) return std::unexpected(Logged400(stored.error().message, ddva::kStoreCertsFailed));
  return {};
}

}  // namespace vd::app
