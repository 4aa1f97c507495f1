// The DeliveryInstruction and DeliveryMessages of a cargo: building them from
// the cargo's parties, vehicle and origin, sending them to the KPDC service,
// recording the ids it gives, and the document endpoint's run.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/accounts.hpp"
#include "app/delivery.hpp"
#include "app/delivery_leg.hpp"
#include "app/driver_views.hpp"
#include "app/invoice_snapshots.hpp"
#include "app/kpdc.hpp"
#include "app/papinet_frame.hpp"
#include "app/route_patch.hpp"
#include "app/waybill_pdf.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_data_store.hpp"
#include "store/route_store.hpp"

namespace vd::app {

namespace detail_delivery_documents {

constexpr std::string_view kNoSequence = "nav atrasts neviens kadastra numurs";
// Answered when no document went through but the feedback row and the certificates were both
// stored.
constexpr std::string_view kNotCreated = ", neizdevās izveidot Transporta Darba Uzdevumu";
// The caller gets this fixed text; the check's own text, which names the line, goes only to the
// log.
constexpr std::string_view kNotLoaded = "Viens vai vairāki sortimenti nav ielādēti (amount_loaded = -1)";
constexpr std::string_view kCertsNotCollected = "Failed to collect cert data";
constexpr std::string_view kCertsNotStored = "Neizdevās atjaunot pavadzīmes sertifikātus";

// Writes the values in brackets with blanks between them, for the log: {"12", "34"} gives "[12
// 34]" and an empty list gives "[]".
std::string joined(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? " " : "") + values[i];
  return out + "]";
}

// The cargo lines with the first papiNet code of each line's group, and the
// delivery leg: now, the own organisation, the route and the destination.
void fillLinesAndLeg(InstructionValues& v, const domain::RouteCargo& cargo, const domain::Route& route,
                     const std::vector<std::vector<std::string>>& groups, const domain::PapinetParties& p) {
  // A cargo without assortments leaves `v.lines` empty.
  if (cargo.RouteCargoAssortments) {
    const auto& lines = *cargo.RouteCargoAssortments;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // Lines and groups are matched by position, and a missing or empty group gives an empty code
      // instead of an error. With three lines and the groups {{"A", "B"}, {}}, the codes are "A",
      // "" and "".
      const std::string code = k < groups.size() && !groups[k].empty() ? groups[k].front() : std::string();
      v.lines.push_back({lines[k].Amount, code, lines[k].AmountLoaded});
    }
  }
  // The clock is read once for the whole run, so the instruction and its messages are all rendered
  // from the same moment. The vehicle part of the leg is not touched here; vehicleBlock has
  // already filled it.
  v.leg.now = papinet::Local(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  v.leg.own_global_id = p.own_org.Global_ID;
  v.leg.route_name = route.Number;
  v.leg.route_comment = RouteComment(route.Waypoints);
  v.leg.distance_total = route.DistanceTotal;
  v.leg.destination_kpdc = p.destination.Kpdc;
  v.leg.destination_lat = p.destination.Location.Lat;
  v.leg.destination_lng = p.destination.Location.Lng;
}

// The instruction and one message per origin sequence, each message's values
// written out first.
void renderDocuments(const InstructionValues& v, const CargoOrigin& origin, const domain::PapinetParties& p,
                     std::string& instruction, std::vector<std::string>& messages) {
  using vdlog::plain::Println;
  Println(p.own_org.Global_ID);
  Println(joined(origin.sequences));
  instruction = DeliveryInstructionDocument(v, origin);
  std::vector<std::string> documents;
  // Gathered only for the log lines below, each as type and number with a colon between them.
  for (const ResourceDocument& d : origin.documents) documents.push_back(d.Type + ":" + d.Number);
  const std::size_t n = origin.sequences.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& value = origin.sequences[i];
    // `at` throws when the index is out of range, so the origin must bring one cadastre entry for
    // each sequence, in the same order.
    const std::string& info = origin.cadastre_info.at(i);
    Println("NPK: ", i + 1, "Numurs: ", value);
    Println(p.customer.Name, "Global ID: ", p.customer.Global_ID);
    Println("📦 StatusType:", v.status);
    Println("🧾 InvoiceNR:", v.waybill);
    Println("📐 Matrix:", v.matrix);
    Println("🌐 Federation Global_ID:", p.own_org.Global_ID);
    Println("🏢 SupplierParty:", p.supplier_party);
    Println("👤 Customer Global_ID:", p.customer.Global_ID);
    Println("🚚 DriverName:", v.driver_name);
    Println("🔑 allDocuments Array:", joined(documents));
    Println("📥 Value:", value);
    const papinet::LocalTime& t = v.leg.now;
    vdlog::plain::Printf(
        "📦 Year: %d | Month: %02d | Day: %02d | Time: %02d:%02d:%02d | Code: %s | Property: %s | Value: %s | "
        "County: %s | Parish: %s | Info: %s | Coord: %s | FederationID: %s | Vehicle: %s",
        t.year, t.month, t.day, t.hour, t.minute, t.second, origin.location_code, origin.location_name, value,
        origin.county, origin.parish, info, papinet::Coordinates(origin.latitude, origin.longitude),
        p.own_org.Global_ID, v.leg.vehicle.truck_plate);
    // Messages are appended in the order of the sequences. sendDocuments relies on that order when
    // it works out from the number of stored ids which message comes next.
    messages.push_back(DeliveryMessageDocument(v, origin, i));
  }
}

}  // namespace detail_delivery_documents

namespace ddd = detail_delivery_documents;

// The object holds references only, so everything passed in must outlive it.
Delivery::Delivery(store::RouteStore& routes, store::AdministrationStore& administration,
                   store::ClientDataStore& client_data, store::SourceStore& sources,
                   store::DestinationStore& destinations, store::ClientStore& clients, Kpdc& kpdc, Papinet& papinet,
                   RoutePatch& route_patch, DriverViews& driver_views, Accounts& accounts,
                   InvoiceSnapshots& invoice_snapshots, WaybillPdf& waybill_pdf)
    : routes_(routes),
      administration_(administration),
      client_data_(client_data),
      sources_(sources),
      destinations_(destinations),
      clients_(clients),
      kpdc_(kpdc),
      papinet_(papinet),
      route_patch_(route_patch),
      driver_views_(driver_views),
      accounts_(accounts),
      snapshots_(invoice_snapshots),
      waybill_pdf_(waybill_pdf) {}

std::expected<void, DocumentError> Delivery::generateDeliveryInstruction(std::string_view statusType,
                                                                         std::string_view invoiceNR,
                                                                         std::string_view cargoID) {
  // `held` is not used again but has to stay in scope until the return. It covers the look-ups,
  // the sending and the recording of ids, so that two runs for one cargo cannot both start from
  // the same stored ids.
  auto held = routes_.LockCargoDocuments(cargoID);
  if (!held) return papinetBadRequest("Error locking cargo documents:", held.error().message);

  auto token = administration_.GetKpdcToken();
  if (!token) return papinetBadRequest("Error getting token:", token.error().message);

  // The documents are built afresh for either status, and before the status is examined, so a
  // failed look-up is reported ahead of an unknown status.
  auto documents = deliveryDocuments(statusType, invoiceNR, cargoID);
  if (!documents) return std::unexpected(std::move(documents.error()));
  if (statusType == "Cancelled") return withdrawDocuments(token->Token, *documents, cargoID);
  if (statusType == "Original") return sendDocuments(token->Token, *documents, cargoID);

  vdlog::plain::Println("Unknown statusType:", statusType);
  // This error is built from a cause alone and sets no answer, which leaves
  // CreateDeliveryDocuments to answer with its own closing text.
  return std::unexpected(DocumentError{"invalid statusType: " + std::string(statusType)});
}

std::expected<Delivery::Documents, DocumentError> Delivery::deliveryDocuments(std::string_view statusType,
                                                                              std::string_view invoiceNR,
                                                                              std::string_view cargoID) {
  using vdlog::plain::Println;
  // `p` is filled step by step: first the own parties, then the destination, the customer and the
  // supplier. Later steps read what earlier ones put there, so the order of the calls below
  // matters.
  domain::PapinetParties p;
  if (auto own = papinet_.resolveOwnParties(p); !own) return std::unexpected(std::move(own.error()));

  auto cargo = routes_.GetRouteCargoByID(cargoID);
  if (!cargo) return papinetBadRequest("", cargo.error().message);
  // Checked only after the cargo has been read, so an unreadable cargo is reported before a
  // missing global id.
  if (p.company.Global_ID.empty()) {
    Println(kNoGlobalID);
    return papinetRefused(std::string(kNoGlobalID));
  }

  auto route = routes_.GetRouteByID(cargo->RouteID);
  if (!route) return papinetBadRequest("", route.error().message);

  InstructionValues v;
  v.status = std::string(statusType);
  v.waybill = std::string(invoiceNR);
  // The year is that of the cargo's date, not of the day of sending: a cargo dated in December and
  // sent in January keeps the old year.
  v.year = papinet::Local(static_cast<std::time_t>(cargo->Date)).year;
  v.route4 = papinet::Route4(route->Number);
  if (auto names = contactNames(*route, v); !names) return std::unexpected(std::move(names.error()));

  // Has to come before the origin and the code groups, since both depend on `p.local` to choose
  // between the own data and a peer's copies.
  if (auto destination = papinet_.resolveDestination(*cargo, p); !destination)
    return std::unexpected(std::move(destination.error()));
  Println("!! IS ROUTE LOCAL????:::::!!!", p.local ? "true" : "false");

  // Writes straight into the leg of `v`; the rest of the leg is added by fillLinesAndLeg once
  // every look-up has succeeded.
  if (auto vehicle = vehicleBlock(*route, p, v.leg.vehicle); !vehicle)
    return std::unexpected(std::move(vehicle.error()));

  if (auto customer = papinet_.resolveCustomer(*cargo, p, true); !customer)
    return std::unexpected(std::move(customer.error()));
  v.customer_global_id = p.customer.Global_ID;

  auto origin = cargoOrigin(*cargo, p);
  if (!origin) return std::unexpected(std::move(origin.error()));
  // The supplier is known only once the origin is worked out. It is copied back into `p` before
  // contractMatrix and the rendering receive `p`.
  p.supplier_party = origin->supplier_party;

  // The groups serve twice: whole for the contract matrix, and by their first codes for the cargo
  // lines.
  auto groups = papinet_.assortmentCodeGroups(*cargo, p.local);
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto matrix = papinet_.contractMatrix(p, *groups);
  if (!matrix) return std::unexpected(std::move(matrix.error()));
  v.matrix = std::move(*matrix);

  // There is one message per sequence, so without any there would be an instruction with no
  // messages. The test stands after the matrix, so a failure of the codes or the matrix is
  // reported first.
  if (origin->sequences.empty()) {
    Println(ddd::kNoSequence);
    return papinetRefused(std::string(ddd::kNoSequence));
  }

  // `v` must be complete before rendering, because both kinds of document are written from it.
  ddd::fillLinesAndLeg(v, *cargo, *route, *groups, p);
  Documents out;
  ddd::renderDocuments(v, *origin, p, out.instruction, out.messages);
  return out;
}

// Both names are looked up before either is stored, so a failure leaves `v` as it was.
std::expected<void, DocumentError> Delivery::contactNames(const domain::Route& route, InstructionValues& v) {
  const auto fullName = [&](const std::string& id) -> std::expected<std::string, std::string> {
    // An empty id and "0" both mean that nobody is set, and give an empty name without a look-up.
    if (id.empty() || id == "0") return std::string();
    auto user = accounts_.GetUserByID(id);
    if (!user) return std::unexpected(user.error());
    // An id that is set but finds no user is an error, unlike an id that is not set.
    if (!*user) return std::unexpected("user " + id + " not found");
    return (*user)->Name + " " + (*user)->LastName;
  };
  auto driver = fullName(route.DriverID);
  if (!driver) return papinetBadRequest("", driver.error());
  auto user = fullName(route.UserID);
  if (!user) return papinetBadRequest("", user.error());
  v.driver_name = std::move(*driver);
  v.user_name = std::move(*user);
  return {};
}

std::expected<void, DocumentError> Delivery::vehicleBlock(const domain::Route& route, const domain::PapinetParties& p,
                                                          VehicleValues& vehicle) {
  using vdlog::plain::Println;
  auto car = client_data_.GetClientTransporterCarByID(route.CarID);
  if (!car) return papinetBadRequest("", car.error().message);
  vehicle.truck_plate = car->LicensePlate;
  // The route's flag decides, not the trailer id. Without a trailer the plate stays unset, which
  // differs from an empty plate.
  if (route.Trailer) {
    auto trailer = client_data_.GetTransporterTrailerByID(route.TrailerID);
    if (!trailer) {
      Println(trailer.error().message);
      // Gives only a cause and no answer, unlike the truck's failure above.
      return std::unexpected(DocumentError{trailer.error().message});
    }
    vehicle.trailer_plate = trailer->LicensePlate;
  }
  // The unit is looked up by the pair of plates, with an empty string standing for no trailer. The
  // own organisation is named here by its ID, not by the Global_ID that the documents carry.
  auto unit = kpdc_.getKpdcVehicleIDByRegNo(car->LicensePlate, vehicle.trailer_plate.value_or(""), p.own_org.ID);
  if (!unit) {
    Println("Kļūda, iegūstot transportlīdzekļa ID:", unit.error().message);
    return papinetRefused(unit.error().message);
  }
  vehicle.unit_id = std::to_string(*unit);
  return {};
}

std::expected<void, DocumentError> Delivery::withdrawDocuments(std::string_view token, const Documents& documents,
                                                               std::string_view cargoID) {
  using vdlog::plain::Println;
  // Every message first, whatever was refused before it; the instruction
  // only when the service took back all of them.
  std::optional<std::string> first_refusal;
  // A refusal does not end the loop. With three messages of which the second is refused, the third
  // is still sent, and the second's text is kept as the error.
  for (const std::string& message : documents.messages) {
    auto sent = kpdc_.CreateDeliveryMessage(token, message);
    if (sent) continue;
    Println("Error creating KVA:", sent.error());
    if (!first_refusal) first_refusal = sent.error();
  }
  // Returning here leaves the instruction in force and the stored ids untouched, so a further
  // "Cancelled" run goes through every message again.
  if (first_refusal) return papinetRefused(std::move(*first_refusal));
  auto sent = kpdc_.CreateDeliveryInstruction(token, documents.instruction);
  if (!sent) {
    Println("Error creating TDU:", sent.error());
    return papinetRefused(sent.error());
  }
  // The ids of withdrawn documents must not be mistaken later for those of
  // sent ones: a new Original run sends every message again.
  if (auto cleared = routes_.ClearDeliveryDocumentsFromRoutesFeedback(cargoID); !cleared) {
    Println("ClearTduFromRoutesFeedback: ", cleared.error().message);
    // By now the service has accepted the withdrawal of all the documents; what failed is the
    // clearing of the stored ids.
    return papinetRefused(cleared.error().message);
  }
  return {};
}

std::expected<void, DocumentError> Delivery::sendDocuments(std::string_view token, const Documents& documents,
                                                           std::string_view cargoID) {
  using vdlog::plain::Println;
  std::string tdu_id;
  std::vector<std::string> kva_ids;
  if (auto stored = routes_.GetTduAndKvaByCargoID(cargoID); !stored) {
    Println("GetTduAndKvaByCargoID:", stored.error().message);
  } else {
    // The stored pair holds the instruction's id first and the message ids second, and together
    // they show how far an earlier run got.
    tdu_id = std::move(stored->first);
    kva_ids = std::move(stored->second);
  }
  // A stored id means the instruction was accepted before, so the run goes straight on to the
  // messages.
  if (tdu_id.empty()) {
    auto sent = kpdc_.CreateDeliveryInstruction(token, documents.instruction);
    if (!sent) {
      Println("Error creating TDU:", sent.error());
      return std::unexpected(DocumentError{sent.error()});
    }
    tdu_id = std::move(*sent);
    // Recorded before any message is sent, so that a refusal further down does not lose the id,
    // and the next run does not create a second instruction.
    if (auto recorded = snapshots_.CreateRouteCargoFeedbackWithSnapshot(cargoID, tdu_id, kva_ids, 0, 0); !recorded)
      Println("CreateRouteCargoFeedback (TDU persist):", recorded.error().message);
    vdlog::plain::Printf("[KPDC] DI/TDU created and persisted: cargo_id=%s tdu_id=%s", cargoID, tdu_id);
  }
  // Stops at the first refusal, so that the stored ids stay those of the
  // first messages in order.
  const std::size_t n = documents.messages.size();
  // The number of stored ids is also the index of the first unsent message. With five messages and
  // two ids the loop sends indexes 2, 3 and 4; with five ids it does not run at all.
  for (std::size_t i = kva_ids.size(); i < n; ++i) {
    auto sent = kpdc_.CreateDeliveryMessage(token, documents.messages[i]);
    if (!sent) {
      Println("Error creating KVA:", sent.error());
      return std::unexpected(DocumentError{sent.error()});
    }
    kva_ids.push_back(*sent);
    // The whole list is written each time, not just the new id, so the row shows the full progress
    // after each accepted message.
    if (auto recorded = snapshots_.CreateRouteCargoFeedbackWithSnapshot(cargoID, tdu_id, kva_ids, 0, 0); !recorded)
      Println("CreateRouteCargoFeedback (KVA persist):", recorded.error().message);
    vdlog::plain::Printf("[KPDC] DM/KVA %d/%d created and persisted: cargo_id=%s kva_id=%s", i + 1, n, cargoID, *sent);
  }
  return {};
}

// The checks up to the certificates come before anything is sent, so a failure in one of them
// leaves the service and the feedback untouched. After that the run ends in one of two ways, and
// both try to leave the certificates stored.
std::expected<void, DocumentAnswers> Delivery::CreateDeliveryDocuments(std::string_view statusType,
                                                                       std::string_view invoiceNR,
                                                                       std::string_view cargoID) {
  using vdlog::plain::Println;
  if (auto open = route_patch_.CargoRouteOpen(cargoID); !open) return std::unexpected(DocumentAnswers{open.error()});
  if (auto loaded = waybill_pdf_.ValidateCargoAssortmentsForDelivery(cargoID); !loaded) {
    Println("ValidateCargoAssortmentsForDelivery:", loaded.error());
    return std::unexpected(DocumentAnswers{AppError{std::string(ddd::kNotLoaded), 422}});
  }
  // Collected before sending but stored after it, so that certificates which cannot be worked out
  // stop the run while nothing has gone out.
  auto certs = driver_views_.collectCertData(cargoID);
  if (!certs) {
    Println("failed to collect cert data:", certs.error());
    return std::unexpected(DocumentAnswers{AppError{std::string(ddd::kCertsNotCollected), 400}});
  }
  // Shared by the success and the failure path. It logs the store's text itself and returns only
  // whether the write worked, as the caller's answer is a fixed text.
  const auto storeCerts = [&] {
    auto stored = routes_.PatchCertsInRoutesFeedback(cargoID, "new", certs->certificates, certs->eudr_ids);
    if (!stored) Println(stored.error().message);
    return stored.has_value();
  };
  const AppError certs_not_stored{std::string(ddd::kCertsNotStored), 400};

  auto sent = generateDeliveryInstruction(statusType, invoiceNR, cargoID);
  if (sent) {
    // The documents have already gone through when this is answered; the error concerns the
    // certificates alone.
    if (!storeCerts()) return std::unexpected(DocumentAnswers{certs_not_stored});
    return {};
  }
  Println(sent.error().cause);
  DocumentAnswers answers;
  // Not every failed step brings an answer, so the list may still be empty here; one of the
  // branches below then supplies its only entry.
  if (sent.error().answer) answers.push_back(std::move(*sent.error().answer));
  // The cargo keeps a feedback row and its waybill's certificates even when
  // no document went through.
  if (auto created = snapshots_.CreateRouteCargoFeedbackWithSnapshot(cargoID, "", std::vector<std::string>{}, 0, 0);
      !created) {
    Println(created.error().message);
    answers.push_back(AppError{created.error().message, 400});
  } else if (!storeCerts()) {
    // The certificates are tried only once the feedback row exists. Each branch adds exactly one
    // answer, so the caller gets two when the failed step had its own and one otherwise.
    answers.push_back(certs_not_stored);
  } else {
    answers.push_back(AppError{std::string(ddd::kNotCreated), 400});
  }
  return std::unexpected(std::move(answers));
}

}  // namespace vd::app
