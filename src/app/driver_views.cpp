// Driver views and updates, invoice-only routes and waybill certificates.

#include <string>
#include <utility>
#include <vector>

#include "app/driver_views.hpp"
#include "app/papinet.hpp"
#include "app/route_patch.hpp"
#include "app/routes.hpp"
#include "domain/bounds.hpp"
#include "domain/waybill_certificates.hpp"
#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_driver_views_app {

constexpr std::string_view kRouteClosed = "Route is closed";
constexpr std::string_view kCollectFailed = "Failed to collect cert data";
// Latvian for "Failed to refresh the waybill certificates"; used when the store rejects the patch,
// whereas kCollectFailed covers failures before that.
constexpr std::string_view kStoreCertsFailed = "Neizdevās atjaunot pavadzīmes sertifikātus";

// A closed route answers 403, which lets a caller tell it from the 400 given for store failures
// and bad input.
AppError routeClosed() { return AppError{std::string(kRouteClosed), 403}; }

// Turns a store result into an app result, moving the value out of the by-value parameter. It
// needs a value to move, so methods that return nothing test their store result themselves.
template <class T>
std::expected<T, AppError> or400(store::Result<T> r) {
  if (!r) return std::unexpected(Logged400(r.error().message));
  return std::move(*r);
}

// Both ids must be the placeholders; a route with only one of them counts as an ordinary route.
// Creation and deletion share this test, so they agree on which routes belong here.
bool isInvoiceOnly(const domain::Route& r) {
  return r.CarID == domain::kInvoiceOnlyCarID && r.RateID == domain::kInvoiceOnlyRateID;
}

// The one member of a peer's company details that tells a self-shipment.
struct PeerCompanyVat {
  // Left empty, this makes collectCertData skip its VAT comparison.
  std::string VatNr;
  static constexpr auto fields() { return vd::json::FieldList{json::field("vat_nr", &PeerCompanyVat::VatNr)}; }
};

}  // namespace detail_driver_views_app

namespace ddva = detail_driver_views_app;

DriverViews::DriverViews(store::RouteStore& routes, store::FederationStore& federation, store::ClientStore& clients,
                         store::SettingsStore& settings, store::AdministrationStore& administration,
                         store::DestinationStore& destinations, store::SourceStore& sources, RoutePatch& route_patch,
                         Papinet& papinet, Routes& route_ops)
    : routes_(routes),
      federation_(federation),
      clients_(clients),
      settings_(settings),
      administration_(administration),
      destinations_(destinations),
      sources_(sources),
      route_patch_(route_patch),
      papinet_(papinet),
      route_ops_(route_ops) {}

// ---- views

std::expected<std::vector<std::string>, AppError> DriverViews::GetCarDrivers(std::string_view car_id) {
  // The views only read: a store failure becomes a 400 through or400, and an empty list is a valid
  // answer.
  return ddva::or400(routes_.GetCarDrivers(car_id));
}

std::expected<std::vector<domain::TransporterCar>, AppError> DriverViews::GetDriverCars(std::string_view user_id) {
  return ddva::or400(routes_.GetDriverCars(user_id));
}

std::expected<std::optional<domain::Route>, AppError> DriverViews::GetDriverRoutes(std::string_view car_id) {
  // An empty optional passes through as success, so "no route" stays distinct from a failed read.
  return ddva::or400(routes_.GetDriverRoutes(car_id));
}

std::expected<std::vector<domain::Route>, AppError> DriverViews::GetRoutesByUser(std::string_view user_id) {
  return ddva::or400(routes_.GetRoutesByUser(user_id));
}

// ---- updates

std::expected<domain::Route, AppError> DriverViews::openRouteForDriver(std::string_view route_id) {
  // Common gate for the completion and trailer updates: the route is loaded and handed back only
  // while open. A ClosedAt of 0 means open, any positive value closed.
  auto route = routes_.GetRouteByID(route_id);
  if (!route) return std::unexpected(Logged400(route.error().message));
  if (route->ClosedAt > 0) return std::unexpected(ddva::routeClosed());
  return std::move(*route);
}

std::expected<std::vector<domain::RouteCargo>, AppError> DriverViews::PrepareDriverRouteUpdate(
    const domain::DriverRouteUpdate& update) {
  // Does every check and read of the update and writes nothing, so a refusal here leaves the route
  // and its statuses untouched. The result lists the cargoes whose shipment status must still be
  // sent.
  auto route = openRouteForDriver(update.ID);
  if (!route) return std::unexpected(route.error());
  // The stored route is passed along with the new prices for the bounds check. This comes before
  // any status is sent, because a sent status can't be taken back by refusing the prices later.
  if (!domain::RoutePricesInBounds(update.BasePrice, update.Price, &*route)) {
    return std::unexpected(Logged400(domain::kUnboundedRefusal));
  }
  // Read for each update, even one that doesn't complete the route, so a failure here refuses
  // those too.
  auto own = route_patch_.ownCompanyClient();
  if (!own) return std::unexpected(own.error());
  std::vector<domain::RouteCargo> announced;
  // An empty list is success: the caller then sends nothing and goes straight to the write.
  if (!update.Completed || !route->Cargo) return announced;
  for (domain::RouteCargo& c : *route->Cargo) {
    // One unreadable feedback row ends the whole preparation instead of skipping that cargo, so no
    // cargo is silently left unannounced.
    auto feedback = routes_.GetRoutesFeedbackByID(*own, c.ID);
    if (!feedback) return std::unexpected(Logged400(feedback.error().message));
    // A status already accepted, or a cargo never announced, needs none.
    if (!c.ParentInvoice.empty() || !feedback->PfID.empty() || feedback->TduID.empty() || feedback->KvaIDs.empty()) {
      continue;
    }
    // Moving out of the cargo is fine because the route is a local copy that isn't read again.
    announced.push_back(std::move(c));
  }
  return announced;
}

std::expected<void, AppError> DriverViews::UpdateDriverRouteWithStatuses(const domain::DriverRouteUpdate& update) {
  // Order matters: all checks first, then the statuses, then the route row. Writing the row
  // earlier could record a completed route whose statuses never went out.
  auto announced = PrepareDriverRouteUpdate(update);
  if (!announced) return std::unexpected(announced.error());
  // Statuses sent before a failure stay sent, with their PF ids kept; the
  // route row is then left as it was.
  for (const domain::RouteCargo& cargo : *announced) {
    auto sent = papinet_.generateShipmentStatus("Original", cargo.DestinationID, cargo.ID);
    if (sent) continue;
    // The cause goes to the log only; the caller gets the error's own answer if it has one, else
    // the general 400.
    vdlog::plain::Println(sent.error().cause);
    return std::unexpected(sent.error().answer.value_or(AppError{std::string(kBadRequestText), 400}));
  }
  return UpdateDriverRoute(update);
}

std::expected<void, AppError> DriverViews::UpdateDriverRoute(const domain::DriverRouteUpdate& update) {
  // Writes at once, with no closed or price check of its own; those live in
  // PrepareDriverRouteUpdate, which has to run first.
  if (auto r = routes_.UpdateDriverRoute(update); !r) return std::unexpected(Logged400(r.error().message));
  return {};
}

std::expected<void, AppError> DriverViews::UpdateDriverRouteTrailer(const domain::DriverRouteTrailerUpdate& update) {
  // Only the outcome of the gate matters here; the loaded route is dropped.
  if (auto route = openRouteForDriver(update.ID); !route) return std::unexpected(route.error());
  if (auto r = routes_.UpdateDriverRouteTrailer(update); !r) {
    return std::unexpected(Logged400(r.error().message));
  }
  return {};
}

std::expected<domain::RouteCargoAssortment, AppError> DriverViews::UpdateLoaded(
    const domain::AmountLoadedUpdate& update) {
  // Refused before any store read: -1 gives a 400, while 0 is valid and goes on to the write.
  if (update.Amount < 0) return std::unexpected(AppError{"Amount must be >= 0", 400});
  // The update names an assortment line, not a route, so the closing time is looked up through
  // that line instead of by openRouteForDriver.
  auto closed_at = routes_.GetRouteClosedAtByAssortmentID(update.ID);
  if (!closed_at) return std::unexpected(Logged400(closed_at.error().message));
  if (*closed_at > 0) return std::unexpected(ddva::routeClosed());
  return ddva::or400(routes_.PatchAmountLoaded(update.ID, update.Amount));
}

// ---- invoice-only routes

std::expected<domain::Route, AppError> DriverViews::CreateRouteFeedbackInvoice(domain::Route route,
                                                                               const domain::User& user) {
  if (auto lines = route_ops_.CheckDuplicateRouteLines(route, "createRouteFeedbackInvoice"); !lines) {
    return std::unexpected(lines.error());
  }
  // Only invoice-only routes come this way: anything else would bypass the
  // checks and the pricing of the ordinary route creation.
  if (!ddva::isInvoiceOnly(route)) {
    return std::unexpected(Logged400("createRouteFeedbackInvoice: not an invoice-only route, car_id=" + route.CarID +
                                     " rate_id=" + route.RateID));
  }
  auto home = route_ops_.RouteCreationHome();
  if (!home) return std::unexpected(home.error());
  // Overwrites whatever user id came with the route, so the new route belongs to the user making
  // the request.
  route.UserID = user.ID;
  return ddva::or400(routes_.Create(route, *home, {}));
}

std::expected<void, AppError> DriverViews::DeleteRouteFromFeedback(std::string_view route_id) {
  // The cargo isn't needed: the car id, rate id and closing time decide whether the route may be
  // deleted.
  auto route = routes_.GetRouteByIDWithoutRouteCargo(route_id);
  if (!route) return std::unexpected(AppError{"failed to get route: " + route.error().message, 400});
  // The kind is tested before the closing time, so a closed ordinary route answers 400, not 403.
  if (!ddva::isInvoiceOnly(*route)) {
    return std::unexpected(AppError{"only routes with placeholder car_id and rate_id can be deleted", 400});
  }
  if (route->ClosedAt > 0) return std::unexpected(ddva::routeClosed());
  vdlog::plain::Println("are we here?");
  if (auto deleted = routes_.DeleteRoute(route_id); !deleted) {
    return std::unexpected(AppError{"failed to delete route: " + deleted.error().message, 400});
  }
  return {};
}

// ---- waybill certificates and EUDR ids

std::expected<DriverViews::WaybillCertData, std::string> DriverViews::collectCertData(std::string_view cargo_id) {
  // Logs the message and returns it as plain text; RefreshCargoCertificates turns it into an app
  // error.
  auto failed = [](const std::string& message) {
    vdlog::plain::Println(message);
    return std::unexpected(message);
  };
  auto cargo = routes_.GetRouteCargoByID(cargo_id);
  if (!cargo) return failed(cargo.error().message);
  auto token = federation_.GetAccessToken();
  if (!token) return failed(token.error().message);
  // Without a federation identity every mirrored logyard counts as a peer's.
  const std::string own_federation_id = *token ? (*token)->ID : std::string();

  // The recipient and whether the wood stays with its sender's company.
  std::string recipient_reg_no, recipient_federation_id;
  // Own clients come first, then the shared ones. If neither read succeeds, both recipient fields
  // stay empty and collection goes on without the VAT comparison.
  auto consumer = clients_.GetClientByID(cargo->ConsumerID);
  if (!consumer) consumer = clients_.GetSharedClientByID(cargo->ConsumerID);
  if (consumer) {
    recipient_reg_no = consumer->RegistartionNr;
    recipient_federation_id = consumer->FederationID;
  }
  // Set by either of two tests, the company's own id or a matching VAT number. It affects only the
  // EUDR ids of warehouse cargo; certificates are collected either way.
  bool self_shipment = false;
  if (auto company = settings_.GetCompanyDetails(); company) {
    self_shipment = company->ID == cargo->ConsumerID;
  } else {
    // A failure here or in the federation lookups below is only logged, leaving the shipment
    // treated as an ordinary one unless another test matches.
    vdlog::plain::Println("GetCompanyDetails error:", company.error().message);
  }
  if (!recipient_federation_id.empty()) {
    std::string sender_vat;
    if (auto server = administration_.GetFederationServerByID(recipient_federation_id); !server) {
      vdlog::plain::Println("GetFederationServerByID error:", server.error().message);
    } else {
      ddva::PeerCompanyVat info;
      if (auto parsed = json::decode(server->ServerFederationInfo, info); !parsed) {
        vdlog::plain::Println("Failed to parse federation info:", parsed.error());
      } else {
        sender_vat = info.VatNr;
      }
    }
    // Both sides must be non-empty, since two missing numbers would otherwise compare as equal and
    // mark the shipment as the company's own.
    if (!sender_vat.empty() && !recipient_reg_no.empty() &&
        domain::NormalisedVatNumber(sender_vat) == domain::NormalisedVatNumber(recipient_reg_no)) {
      self_shipment = true;
    }
  }

  // The origin's certificates and EUDR ids.
  WaybillCertData out;
  std::vector<domain::Certificate> origin;
  // Turns false once the origin is found only in the mirror. From then on it selects the
  // federation variants of the EUDR and certificate type reads, and of the warehouse certificate
  // reads.
  bool local_certificates = true;
  if (cargo->LogyardID == domain::kWarehouseCargo) {
    auto client =
        destinations_.GetDestinationClientByDestiantioAndClientID(cargo->WarehouseID, cargo->WarehouseClientID);
    // Only "no rows" leads to the mirror; any other failure keeps its error and ends the
    // collection below.
    if (!client && client.error().isNoRows()) {
      vdlog::plain::Println("Falling back to federation for destination client");
      local_certificates = false;
      client = destinations_.GetFederationDestinationClientByDestiantioAndClientID(cargo->WarehouseID,
                                                                                   cargo->WarehouseClientID);
    }
    if (!client) return failed(client.error().message);
    for (const domain::DestinationClientCertificates& link : client->Certificates) {
      auto cert = local_certificates ? administration_.GetCertificateByID(link.ID)
                                     : administration_.GetFederationCertificateByID(link.ID);
      // One unreadable certificate fails the whole collection, so a partial origin list never
      // reaches the matching step.
      if (!cert) return failed(cert.error().message);
      origin.push_back(std::move(*cert));
    }
    if (self_shipment) {
      vdlog::plain::Println("self-shipment: EUDR Skipped");
    } else {
      auto eudr =
          destinations_.GetActiveWarehouseEudr(cargo->WarehouseID, cargo->WarehouseClientID, !local_certificates);
      if (!eudr) return failed(eudr.error().message);
      out.eudr_ids = std::move(*eudr);
    }
  } else {
    auto logyard = sources_.GetLogyardByID(cargo->LogyardID);
    if (!logyard && logyard.error().isNoRows()) {
      local_certificates = false;
      // The own federation id is passed so the lookup can tell this server's logyards from a
      // peer's.
      logyard = sources_.GetSharedLogyardByID(cargo->LogyardID, own_federation_id);
    }
    if (!logyard) return failed(logyard.error().message);
    auto certs = sources_.GetSourceCertificates(logyard->SourceID);
    if (!certs) return failed(certs.error().message);
    // Here the fallback depends on an empty list, not on a missing row. The result may now come
    // from the second read, hence the repeated error check.
    if (certs->empty()) certs = sources_.GetSharedSourceCertificates(logyard->SourceID);
    if (!certs) return failed(certs.error().message);
    origin = std::move(*certs);
    auto eudr = sources_.GetSourceInvoiceEudr(logyard->SourceID, !local_certificates);
    if (!eudr) return failed(eudr.error().message);
    out.eudr_ids = std::move(*eudr);
  }

  // What the recipient holds decides what is printed.
  auto recipient = clients_.GetClientCertificates(cargo->ConsumerID);
  if (!recipient) return failed(recipient.error().message);
  if (recipient->empty()) recipient = clients_.GetSharedClientCertificates(cargo->ConsumerID);
  if (!recipient) return failed(recipient.error().message);
  // Matches the origin's certificates with the recipient's. A type that can't be read drops just
  // that one certificate, unlike the failures above, which end the collection.
  for (const domain::Certificate& cert : administration_.GetCertificatesForInvoice(origin, *recipient)) {
    auto type = local_certificates ? administration_.GetCertTypeByID(cert.CertTypeID)
                                   : administration_.GetFederationCertTypeByID(cert.CertTypeID);
    if (!type) {
      vdlog::plain::Println("failed to get cert type:", type.error().message);
      continue;
    }
    out.certificates.push_back(domain::WaybillCertificateText(type->Name, cert.CertNumber));
  }
  return out;
}

std::expected<void, AppError> DriverViews::RefreshCargoCertificates(std::string_view cargo_id) {
  // Everything is collected before the patch, so a failed collection leaves the stored
  // certificates and EUDR ids as they were. The detailed cause and the fixed answer text are
  // passed separately.
  auto data = collectCertData(cargo_id);
  if (!data) return std::unexpected(Logged400("failed to collect cert data: " + data.error(), ddva::kCollectFailed));
  auto stored = routes_.PatchCertsInRoutesFeedback(cargo_id, "refresh", data->certificates, data->eudr_ids);
  if (!stored) return std::unexpected(Logged400(stored.error().message, ddva::kStoreCertsFailed));
  return {};
}

}  // namespace vd::app
