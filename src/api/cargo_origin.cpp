// Where a cargo was loaded, read for its delivery documents.

#include <algorithm>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/helpers.hpp"
#include "api/papinet_replies.hpp"
#include "app/app.hpp"
#include "app/cargo_origin.hpp"
#include "domain/papinet.hpp"
#include "domain/routes.hpp"

namespace vd::api {

// Collects what the delivery documents say about where a cargo came from: place, coordinates,
// certificates, EUDR numbers, supplier and cadastre sequences. A logyard cargo is filled in from
// the logyard and its source and returned at once; otherwise a warehouse cargo is filled in from
// the warehouse and its destination client. p.local picks between local and shared records. A
// failed read ends the work with an error text, except for cadastre info and a local warehouse
// lookup that then succeeds as shared; some failures also pass through papinetBadRequest, which is
// handed the response writer.
std::expected<app::CargoOrigin, std::string> API::cargoOrigin(http::ResponseWriter& w,
                                                              const domain::RouteCargo& cargo,
                                                              const domain::PapinetParties& p) {
  using vdlog::plain::Println;
  app::CargoOrigin origin;
  // Both branches look up certificate types through this, so the choice between local and
  // federation types is made in one place.
  const auto certType = [&](std::string_view id) {
    return p.local ? app.Store.Administration->GetCertTypeByID(id)
                   : app.Store.Administration->GetFederationCertTypeByID(id);
  };
  const auto consumerCerts = [&] {
    return p.local ? app.Store.Clients->GetClientCertificates(cargo.ConsumerID)
                   : app.Store.Clients->GetSharedClientCertificates(cargo.ConsumerID);
  };

  // A LogyardID of "warehouse" is a marker, not an id: such a cargo skips this branch and is read
  // by its WarehouseID below. With a real LogyardID this branch wins, even if a WarehouseID is set
  // too.
  if (!cargo.LogyardID.empty() && cargo.LogyardID != "warehouse") {
    auto logyard = p.local ? app.Store.Sources->GetLogyardByID(cargo.LogyardID)
                           : app.Store.Sources->GetSharedLogyardByID(cargo.LogyardID, p.own_federation_id);
    if (!logyard)
      return papinetBadRequest(w, p.local ? "GetLogyardByID: " : "GetSharedLogyardByID: ", logyard.error().message);
    origin.latitude = logyard->Location.Lat;
    origin.longitude = logyard->Location.Lng;
    auto source = app.Store.Sources->GetSourceByID(logyard->SourceID);
    if (!source) return papinetBadRequest(w, "GetSourceByID: ", source.error().message);

    auto consumer = consumerCerts();
    if (!consumer) {
      Println("GetClientCertificates failed for consumer ID " + cargo.ConsumerID + ": " + consumer.error().message);
      return std::unexpected("failed to fetch certificates for consumer ID " + cargo.ConsumerID + ": " +
                             consumer.error().message);
    }
    // A consumer without certificates is an error here; in the warehouse branch an empty list just
    // leaves the origin without certificates.
    if (consumer->empty()) return std::unexpected("no certificates found for consumer ID " + cargo.ConsumerID);
    auto own = p.local ? app.Store.Sources->GetSourceCertificates(source->ID)
                       : app.Store.Sources->GetSharedSourceCertificates(source->ID);
    if (!own) {
      Println("GetSourceCertificates failed for source ID " + source->ID + ": " + own.error().message);
      return std::unexpected("failed to fetch source certificates for source ID " + source->ID + ": " +
                             own.error().message);
    }
    // Only the source certificates that GetCertificatesForInvoice picks, given the consumer's,
    // reach the document. One whose type can't be read fails the whole origin.
    for (const domain::Certificate& cert : app.Store.Administration->GetCertificatesForInvoice(*own, *consumer)) {
      auto type = certType(cert.CertTypeID);
      if (!type)
        return std::unexpected("failed to fetch certificate type for CertTypeID " + cert.CertTypeID + ": " +
                               type.error().message);
      origin.certificates.push_back({type->Code, cert.CertNumber, cert.ValidTo});
    }
    // The flag is true for shared records here, while the permit and licence reads below take
    // p.local, which is true for local ones. Mind the sense when copying either call.
    auto eudr = app.Store.Sources->GetSourceInvoiceEudr(source->ID, !p.local);
    if (!eudr)
      return std::unexpected("failed to fetch EUDRS type for source " + source->ID + ": " + eudr.error().message);
    origin.eudr_numbers = std::move(*eudr);

    origin.location_code = source->Code;
    origin.location_name = app::OriginLocationName(source->Property);
    origin.location_code_line = app::OriginCodeLine(logyard->Code);
    origin.county = source->County;
    origin.parish = source->Parish;
    // The source just read names the owner (the warehouse case below asks originParty).
    auto supplier = originOwner(w, p, source->FederationID);
    if (!supplier) return std::unexpected(supplier.error());
    origin.supplier_party = std::move(*supplier);

    auto permits = app.Store.Sources->GetActiveSourceFellingPermits(logyard->SourceID, p.local);
    if (!permits) {
      Println("GetSourceFellingPermits: ", permits.error().message);
      return std::unexpected(permits.error().message);
    }
    auto licenses = app.Store.Sources->GetActiveSourceLicenses(logyard->SourceID, p.local);
    if (!licenses) return std::unexpected(licenses.error().message);
    // Has to run before the loop below, which walks the sequences it puts into origin.
    app::CollectOriginSequences(*permits, *licenses, origin);
    for (const std::string& cadastre : origin.sequences) {
      auto info = app.Store.Sources->GetCadastreInfoString(*licenses, *permits, cadastre);
      // Each sequence gets exactly one entry, with "_" for a failed or empty read, so the entries
      // stay in step with the sequences. If the second of two sequences has no info, the list ends
      // as the first one's info, then "_".
      origin.cadastre_info.push_back(info && !info->empty() ? *info : "_");
    }
    return origin;
  }

  if (!cargo.WarehouseID.empty()) {
    origin.warehouse = true;
    auto consumer = consumerCerts();
    if (!consumer) {
      Println(consumer.error().message);
      return std::unexpected(consumer.error().message);
    }
    auto warehouse = p.local ? app.Store.Destinations->GetDestinationByID(cargo.WarehouseID)
                             : app.Store.Destinations->GetSharedDestinationByID(cargo.WarehouseID);
    // A local warehouse id that isn't found among the local destinations is tried among the shared
    // ones. The second result replaces the first, so the error reported below is that of the
    // shared lookup.
    if (!warehouse && p.local) warehouse = app.Store.Destinations->GetSharedDestinationByID(cargo.WarehouseID);
    if (!warehouse) return papinetBadRequest(w, "GetSharedDestinationByID: ", warehouse.error().message);
    auto client = p.local ? app.Store.Destinations->GetDestinationClientByDestiantioAndClientID(
                                warehouse->ID, cargo.WarehouseClientID)
                          : app.Store.Destinations->GetFederationDestinationClientByDestiantioAndClientID(
                                warehouse->ID, cargo.WarehouseClientID);
    if (!client) {
      // No row means the client has no link to this warehouse; that gets its own text and skips
      // papinetBadRequest, unlike other read errors.
      if (client.error().isNoRows()) return std::unexpected("no certificates found for source ID " + warehouse->ID);
      // The value returned by this call is dropped on purpose of the next line: the caller gets
      // the longer text with the warehouse id instead.
      papinetBadRequest(w, "GetDestinationClientByDestiantioAndClientID: ", client.error().message);
      return std::unexpected("failed to fetch source certificates for source ID " + warehouse->ID + ": " +
                             client.error().message);
    }
    for (const domain::DestinationClientCertificates& link : client->Certificates) {
      auto cert = p.local ? app.Store.Administration->GetCertificateByID(link.ID)
                          : app.Store.Administration->GetFederationCertificateByID(link.ID);
      if (!cert) return papinetBadRequest(w, "GetCertificateByID: ", cert.error().message);
      // The type is read before the match below, so a failed type lookup ends the work even for a
      // certificate that would have been left out.
      auto type = certType(link.TypeID);
      if (!type)
        return std::unexpected("failed to fetch certificate type for CertTypeID " + link.TypeID + ": " +
                               type.error().message);
      // Keeps a warehouse certificate only if the consumer has one of the same type; numbers and
      // dates aren't compared. With warehouse types A and B and consumer types A and C, only A is
      // added.
      const bool held = std::any_of(consumer->begin(), consumer->end(), [&](const domain::Certificate& c) {
        return c.CertTypeID == cert->CertTypeID;
      });
      if (held) origin.certificates.push_back({type->Code, cert->CertNumber, cert->ValidTo});
    }
    // For a self shipment the EUDR numbers aren't read and stay as the new origin had them.
    if (!p.self_shipment) {
      auto eudr = app.Store.Destinations->GetActiveWarehouseEudr(warehouse->ID, cargo.WarehouseClientID, !p.local);
      if (!eudr)
        return std::unexpected("failed to fetch EUDRS type for warehouse " + warehouse->ID + ": " +
                               eudr.error().message);
      origin.eudr_numbers = std::move(*eudr);
    }
    origin.location_code = warehouse->Name;
    origin.location_name = app::OriginLocationName(warehouse->Address);
    // A warehouse has no source to give a county or parish, so "_" stands in their place.
    origin.county = "_";
    origin.parish = "_";
    origin.latitude = warehouse->Location.Lat;
    origin.longitude = warehouse->Location.Lng;
    auto supplier = originParty(w, cargo, p);
    if (!supplier) return std::unexpected(supplier.error());
    origin.supplier_party = std::move(*supplier);
    // The warehouse name serves as the single sequence, and the "_" added next is its cadastre
    // entry, which keeps both lists at one item.
    origin.sequences.push_back(warehouse->Name);
    origin.cadastre_info.push_back("_");
  }
  // Also reached when the cargo has neither a usable logyard nor a warehouse id: the origin then
  // goes back unfilled, and not as an error.
  return origin;
}

}  // namespace vd::api
