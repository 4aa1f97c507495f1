// The DeliveryInstruction and DeliveryMessages of a cargo: building them from
// the cargo's parties, vehicle and origin, sending them to the KPDC service,
// recording the ids it gives, and the document endpoint.

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "api/papinet_replies.hpp"
#include "app/app.hpp"
#include "app/cargo_origin.hpp"
#include "app/delivery_instruction.hpp"
#include "app/delivery_leg.hpp"
#include "app/papinet_frame.hpp"
#include "domain/papinet.hpp"
#include "domain/permissions.hpp"
#include "domain/routes.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_delivery_documents {

constexpr std::string_view kNoSequence = "nav atrasts neviens kadastra numurs";
constexpr std::string_view kNotCreated = ", neizdevās izveidot Transporta Darba Uzdevumu";
constexpr std::string_view kNotLoaded = "Viens vai vairāki sortimenti nav ielādēti (amount_loaded = -1)";
constexpr std::string_view kCertsNotCollected = "Failed to collect cert data";
constexpr std::string_view kCertsNotStored = "Neizdevās atjaunot pavadzīmes sertifikātus";

// The body of the document endpoint; keys match without regard to case.
struct Request {
  std::string Invoice_nr;
  std::string Route_Cargo_id;
  std::string Status;

  static constexpr auto fields() {
    return vd::json::FieldList{json::field("Invoice_nr", &Request::Invoice_nr),
                               json::field("Route_Cargo_id", &Request::Route_Cargo_id),
                               json::field("Status", &Request::Status)};
  }
};

std::string joined(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + values[i];
  return out + "]";
}

}  // namespace detail_delivery_documents

namespace ddd = detail_delivery_documents;

std::expected<void, std::string> API::generateDeliveryInstruction(http::ResponseWriter& w,
                                                                  std::string_view statusType,
                                                                  std::string_view invoiceNR,
                                                                  std::string_view cargoID) {
  using vdlog::plain::Println;
  auto held = app.Store.Routes->LockCargoDocuments(cargoID);
  if (!held) return papinetBadRequest(w, "Error locking cargo documents:", held.error().message);

  auto token = app.Store.Administration->GetKpdcToken();
  if (!token) return papinetBadRequest(w, "Error getting token:", token.error().message);

  domain::PapinetParties p;
  if (auto own = resolveOwnParties(w, p); !own) return own;

  auto cargo = app.Store.Routes->GetRouteCargoByID(cargoID);
  if (!cargo) return papinetBadRequest(w, "", cargo.error().message);
  if (p.company.Global_ID.empty()) {
    Println(kNoGlobalID);
    return papinetRefused(w, std::string(kNoGlobalID));
  }

  auto route = app.Store.Routes->GetRouteByID(cargo->RouteID);
  if (!route) return papinetBadRequest(w, "", route.error().message);

  app::InstructionValues v;
  v.status = std::string(statusType);
  v.waybill = std::string(invoiceNR);
  v.year = app::papinet::Local(static_cast<std::time_t>(cargo->Date)).year;
  v.route4 = app::papinet::Route4(route->Number);

  // Contacts: the user's name, a blank and the last name; none for no id.
  const auto fullName = [&](const std::string& id) -> std::expected<std::string, std::string> {
    if (id.empty() || id == "0") return std::string();
    auto user = app.GetUserByID(id);
    if (!user) return std::unexpected(user.error());
    if (!*user) return std::unexpected("user " + id + " not found");
    return (*user)->Name + " " + (*user)->LastName;
  };
  auto driver = fullName(route->DriverID);
  if (!driver) return papinetBadRequest(w, "", driver.error());
  auto user = fullName(route->UserID);
  if (!user) return papinetBadRequest(w, "", user.error());
  v.driver_name = std::move(*driver);
  v.user_name = std::move(*user);

  if (auto destination = resolveDestination(w, *cargo, p); !destination) return destination;
  Println("!! IS ROUTE LOCAL????:::::!!!", p.local ? "true" : "false");

  // The vehicle block: the truck, the trailer when the route has one, and
  // the KPDC transport unit of the pair.
  auto car = app.Store.ClientData->GetClientTransporterCarByID(route->CarID);
  if (!car) return papinetBadRequest(w, "", car.error().message);
  v.leg.vehicle.truck_plate = car->LicensePlate;
  if (route->Trailer) {
    auto trailer = app.Store.ClientData->GetTransporterTrailerByID(route->TrailerID);
    if (!trailer) {
      Println(trailer.error().message);
      return std::unexpected(trailer.error().message);
    }
    v.leg.vehicle.trailer_plate = trailer->LicensePlate;
  }
  auto unit = app.kpdc.getKpdcVehicleIDByRegNo(car->LicensePlate, v.leg.vehicle.trailer_plate.value_or(""), p.own_org.ID);
  if (!unit) {
    Println("Kļūda, iegūstot transportlīdzekļa ID:", unit.error().message);
    return papinetRefused(w, unit.error().message);
  }
  v.leg.vehicle.unit_id = std::to_string(*unit);

  if (auto customer = resolveCustomer(w, *cargo, p, true); !customer) return customer;
  v.customer_global_id = p.customer.Global_ID;

  auto origin = cargoOrigin(w, *cargo, p);
  if (!origin) return std::unexpected(origin.error());
  p.supplier_party = origin->supplier_party;

  auto groups = assortmentCodeGroups(w, *cargo, p.local);
  if (!groups) return std::unexpected(groups.error());
  auto matrix = contractMatrix(w, p, *groups);
  if (!matrix) return std::unexpected(matrix.error());
  v.matrix = std::move(*matrix);

  if (origin->sequences.empty()) {
    Println(ddd::kNoSequence);
    return papinetRefused(w, std::string(ddd::kNoSequence));
  }

  if (cargo->RouteCargoAssortments) {
    const auto& lines = *cargo->RouteCargoAssortments;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string code = k < groups->size() && !(*groups)[k].empty() ? (*groups)[k].front() : std::string();
      v.lines.push_back({lines[k].Amount, code, lines[k].AmountLoaded});
    }
  }
  v.leg.now = app::papinet::Local(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  v.leg.own_global_id = p.own_org.Global_ID;
  v.leg.route_name = route->Number;
  v.leg.route_comment = app::RouteComment(route->Waypoints);
  v.leg.distance_total = route->DistanceTotal;
  v.leg.destination_kpdc = p.destination.Kpdc;
  v.leg.destination_lat = p.destination.Location.Lat;
  v.leg.destination_lng = p.destination.Location.Lng;

  Println(p.own_org.Global_ID);
  Println(ddd::joined(origin->sequences));
  const std::string instruction = app::DeliveryInstructionDocument(v, *origin);
  std::vector<std::string> messages;
  std::vector<std::string> documents;
  for (const app::ResourceDocument& d : origin->documents) documents.push_back(d.Type + ":" + d.Number);
  const std::size_t n = origin->sequences.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& value = origin->sequences[i];
    const std::string& info = origin->cadastre_info.at(i);
    Println("NPK: ", i + 1, "Numurs: ", value);
    Println(p.customer.Name, "Global ID: ", p.customer.Global_ID);
    Println("📦 StatusType:", v.status);
    Println("🧾 InvoiceNR:", v.waybill);
    Println("📐 Matrix:", v.matrix);
    Println("🌐 Federation Global_ID:", p.own_org.Global_ID);
    Println("🏢 SupplierParty:", p.supplier_party);
    Println("👤 Customer Global_ID:", p.customer.Global_ID);
    Println("🚚 DriverName:", v.driver_name);
    Println("🔑 allDocuments Array:", ddd::joined(documents));
    Println("📥 Value:", value);
    const app::papinet::LocalTime& t = v.leg.now;
    vdlog::plain::Printf(
        "📦 Year: %d | Month: %02d | Day: %02d | Time: %02d:%02d:%02d | Code: %s | Property: %s | Value: %s | "
        "County: %s | Parish: %s | Info: %s | Coord: %s | FederationID: %s | Vehicle: %s",
        t.year, t.month, t.day, t.hour, t.minute, t.second, origin->location_code, origin->location_name, value,
        origin->county, origin->parish, info, app::papinet::Coordinates(origin->latitude, origin->longitude),
        p.own_org.Global_ID, v.leg.vehicle.truck_plate);
    messages.push_back(app::DeliveryMessageDocument(v, *origin, i));
  }

  if (statusType == "Cancelled") {
    // Every message first, whatever was refused before it; the instruction
    // only when the service took back all of them.
    std::optional<std::string> first_refusal;
    for (const std::string& message : messages) {
      auto sent = app.kpdc.CreateDeliveryMessage(token->Token, message);
      if (sent) continue;
      Println("Error creating KVA:", sent.error());
      if (!first_refusal) first_refusal = sent.error();
    }
    if (first_refusal) return papinetRefused(w, std::move(*first_refusal));
    auto sent = app.kpdc.CreateDeliveryInstruction(token->Token, instruction);
    if (!sent) {
      Println("Error creating TDU:", sent.error());
      return papinetRefused(w, sent.error());
    }
    // The ids of withdrawn documents must not be mistaken later for those of
    // sent ones: a new Original run sends every message again.
    if (auto cleared = app.Store.Routes->ClearDeliveryDocumentsFromRoutesFeedback(cargoID); !cleared) {
      Println("ClearTduFromRoutesFeedback: ", cleared.error().message);
      return papinetRefused(w, cleared.error().message);
    }
    return {};
  }

  if (statusType == "Original") {
    std::string tdu_id;
    std::vector<std::string> kva_ids;
    if (auto stored = app.Store.Routes->GetTduAndKvaByCargoID(cargoID); !stored) {
      Println("GetTduAndKvaByCargoID:", stored.error().message);
    } else {
      tdu_id = std::move(stored->first);
      kva_ids = std::move(stored->second);
    }
    if (tdu_id.empty()) {
      auto sent = app.kpdc.CreateDeliveryInstruction(token->Token, instruction);
      if (!sent) {
        Println("Error creating TDU:", sent.error());
        return std::unexpected(sent.error());
      }
      tdu_id = std::move(*sent);
      if (auto recorded = app.CreateRouteCargoFeedbackWithSnapshot(cargoID, tdu_id, kva_ids, 0, 0); !recorded)
        Println("CreateRouteCargoFeedback (TDU persist):", recorded.error().message);
      vdlog::plain::Printf("[KPDC] DI/TDU created and persisted: cargo_id=%s tdu_id=%s", cargoID, tdu_id);
    }
    // Stops at the first refusal, so that the stored ids stay those of the
    // first messages in order.
    for (std::size_t i = kva_ids.size(); i < n; ++i) {
      auto sent = app.kpdc.CreateDeliveryMessage(token->Token, messages[i]);
      if (!sent) {
        Println("Error creating KVA:", sent.error());
        return std::unexpected(sent.error());
      }
      kva_ids.push_back(*sent);
      if (auto recorded = app.CreateRouteCargoFeedbackWithSnapshot(cargoID, tdu_id, kva_ids, 0, 0); !recorded)
        Println("CreateRouteCargoFeedback (KVA persist):", recorded.error().message);
      vdlog::plain::Printf("[KPDC] DM/KVA %d/%d created and persisted: cargo_id=%s kva_id=%s", i + 1, n, cargoID,
                           *sent);
    }
    return {};
  }

  Println("Unknown statusType:", statusType);
  return std::unexpected("invalid statusType: " + std::string(statusType));
}

void API::createDeliveryInstruction(http::ResponseWriter& w, http::Request& r) {
  using vdlog::plain::Println;
  if (!permitted(app.access, w, r, domain::PermissionUpdateRoutes)) return;
  auto body = decodeBody<ddd::Request>(w, r);
  if (!body) return;
  const std::string& cargo_id = body->Route_Cargo_id;
  if (auto open = app.CargoRouteOpen(cargo_id); !open) return writeError(w, open.error());
  if (auto loaded = app.ValidateCargoAssortmentsForDelivery(cargo_id); !loaded) {
    Println("ValidateCargoAssortmentsForDelivery:", loaded.error());
    return writeError(w, ddd::kNotLoaded, 422);
  }
  auto certs = app.collectCertData(cargo_id);
  if (!certs) {
    Println("failed to collect cert data:", certs.error());
    return writeError(w, ddd::kCertsNotCollected, 400);
  }
  const auto storeCerts = [&] {
    auto stored = app.Store.Routes->PatchCertsInRoutesFeedback(cargo_id, "new", certs->certificates, certs->eudr_ids);
    if (!stored) Println(stored.error().message);
    return stored.has_value();
  };

  if (auto sent = generateDeliveryInstruction(w, body->Status, body->Invoice_nr, cargo_id); sent) {
    if (!storeCerts()) return writeError(w, ddd::kCertsNotStored, 400);
    if (!w.wroteHeader()) writeEmpty(w);
    return;
  } else {
    Println(sent.error());
  }
  // The cargo keeps a feedback row and its waybill's certificates even when
  // no document went through.
  if (auto created = app.CreateRouteCargoFeedbackWithSnapshot(cargo_id, "", std::vector<std::string>{}, 0, 0);
      !created) {
    Println(created.error().message);
    return writeError(w, created.error().message, 400);
  }
  if (!storeCerts()) return writeError(w, ddd::kCertsNotStored, 400);
  writeError(w, ddd::kNotCreated, 400);
}

void addDeliveryBindings(BindingMap& m) { m["createDeliveryInstruction"] = &API::createDeliveryInstruction; }

}  // namespace vd::api
