#pragma once

// The delivery documents of a cargo: its DeliveryInstruction and its
// DeliveryMessages (app/delivery_documents.cpp), built from where the cargo
// was loaded (app/cargo_origin.cpp).

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/cargo_origin.hpp"
#include "app/delivery_instruction.hpp"
#include "app/papinet.hpp"
#include "domain/papinet.hpp"
#include "domain/routes.hpp"

namespace vd::store {
class AdministrationStore;
class ClientDataStore;
class ClientStore;
class DestinationStore;
class RouteStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Accounts;
class DriverViews;
class InvoiceSnapshots;
class Kpdc;
class RoutePatch;
class WaybillPdf;

class Delivery {
 public:
  Delivery(store::RouteStore& routes, store::AdministrationStore& administration, store::ClientDataStore& client_data,
           store::SourceStore& sources, store::DestinationStore& destinations, store::ClientStore& clients, Kpdc& kpdc,
           Papinet& papinet, RoutePatch& route_patch, DriverViews& driver_views, Accounts& accounts,
           InvoiceSnapshots& invoice_snapshots, WaybillPdf& waybill_pdf);
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Where the cargo was loaded (app/cargo_origin.cpp): a logyard cargo's
  // source, or a warehouse cargo's warehouse and client, with their
  // certificates, EUDR numbers and sequences. Reads the peers' copies when the
  // destination is a peer's (`p.local` false). A step that answers gives 400
  // "Bad request"; every failure is the error.
  std::expected<CargoOrigin, DocumentError> cargoOrigin(const domain::RouteCargo& cargo,
                                                        const domain::PapinetParties& p);

  // Builds the cargo's DeliveryInstruction and its DeliveryMessages (one per
  // origin sequence) and sends them with `statusType`, under the cargo's
  // document lock.
  // "Original": the instruction unless the feedback holds a TDU id, then the
  // messages past the stored KVA ids, stopping at the first refusal; each id
  // is recorded as soon as it is given. "Cancelled": every message, then (when
  // all were accepted) the instruction; then the feedback's TDU and KVA ids are
  // cleared. Any other status fails after every look-up. The failures that
  // answer give their answer; the error is always given.
  std::expected<void, DocumentError> generateDeliveryInstruction(std::string_view statusType,
                                                                 std::string_view invoiceNR, std::string_view cargoID);

  // The document endpoint: refuses a cargo whose route is closed or cannot be
  // read (CargoRouteOpen's answers), a cargo with a line not loaded (422
  // "Viens vai vairāki sortimenti nav ielādēti (amount_loaded = -1)") and one
  // whose waybill certificates cannot be worked out (400 "Failed to collect
  // cert data"); then runs generateDeliveryInstruction and stores the
  // certificates ("new"; 400 "Neizdevās atjaunot pavadzīmes sertifikātus"
  // when that fails). When no document went through, the cargo still gets an
  // empty feedback row and its certificates, and the answers are the failed
  // step's answer (if any) followed by the first of: the feedback row's
  // failure (400 with its text), the certificates' failure, or 400 ",
  // neizdevās izveidot Transporta Darba Uzdevumu".
  std::expected<void, DocumentAnswers> CreateDeliveryDocuments(std::string_view statusType, std::string_view invoiceNR,
                                                               std::string_view cargoID);

 private:
  // The documents of a cargo, built and ready to send.
  struct Documents {
    std::string instruction;
    std::vector<std::string> messages;  // one per origin sequence
  };

  // Every look-up of the cargo's documents (parties, route, contacts, vehicle,
  // customer, origin, codes and matrix) and the documents built from them.
  std::expected<Documents, DocumentError> deliveryDocuments(std::string_view statusType, std::string_view invoiceNR,
                                                            std::string_view cargoID);
  // The contacts: the route's driver and user, each as the name, a blank and
  // the last name; none for no id.
  std::expected<void, DocumentError> contactNames(const domain::Route& route, InstructionValues& v);
  // The vehicle block: the truck, the trailer when the route has one, and
  // the KPDC transport unit of the pair.
  std::expected<void, DocumentError> vehicleBlock(const domain::Route& route, const domain::PapinetParties& p,
                                                  VehicleValues& vehicle);
  // "Cancelled": every message, then the instruction, then the ids cleared.
  std::expected<void, DocumentError> withdrawDocuments(std::string_view token, const Documents& documents,
                                                       std::string_view cargoID);
  // "Original": the instruction unless sent before, then the messages not
  // yet sent, each id recorded as soon as it is given.
  std::expected<void, DocumentError> sendDocuments(std::string_view token, const Documents& documents,
                                                   std::string_view cargoID);

  store::RouteStore& routes_;
  store::AdministrationStore& administration_;
  store::ClientDataStore& client_data_;
  store::SourceStore& sources_;
  store::DestinationStore& destinations_;
  store::ClientStore& clients_;
  Kpdc& kpdc_;
  Papinet& papinet_;
  RoutePatch& route_patch_;
  DriverViews& driver_views_;
  Accounts& accounts_;
  InvoiceSnapshots& snapshots_;
  WaybillPdf& waybill_pdf_;
};

}  // namespace vd::app
