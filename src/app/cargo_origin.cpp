// Where a cargo was loaded, as its delivery documents describe it: the
// values and blocks, and their reading from the records.

#include "app/cargo_origin.hpp"

#include <algorithm>
#include <string>

#include "app/delivery.hpp"
#include "app/papinet.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"
#include "store/destination_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_cargo_origin {

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which gives one per
// character: "Rīga" has 5 bytes and counts as 4.
std::size_t codePoints(std::string_view value) {
  return static_cast<std::size_t>(
      std::count_if(value.begin(), value.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Keeps the order of first appearance and skips empty values, so the list can serve as numbered
// sequences without gaps or repeats.
void addOnce(std::vector<std::string>& seen, const std::string& value) {
  if (!value.empty() && std::find(seen.begin(), seen.end(), value) == seen.end()) seen.push_back(value);
}

// A failure that gives no answer of its own.
std::unexpected<DocumentError> unanswered(std::string cause) {
  return std::unexpected(DocumentError{std::move(cause)});
}

}  // namespace detail_cargo_origin

namespace dco = detail_cargo_origin;

// The result is held to 60 code points, dots included: a name of 60 passes unchanged, one of 61 is
// cut to 57 and gets three dots.
std::string OriginLocationName(std::string_view value) {
  if (dco::codePoints(value) <= 60) return std::string(value);
  return papinet::CutCodePoints(value, 57) + "...";
}

// The same limit of 60 code points, but cut without dots.
std::string OriginCodeLine(std::string_view value) { return papinet::CutCodePoints(value, 60); }

// Appends to what `origin` already holds. Permits go before licenses, so a cadastre number found
// in both keeps the place the permit gave it.
void CollectOriginSequences(const std::vector<domain::SourcePermit>& permits,
                            const std::vector<domain::SourceLicense>& licenses, CargoOrigin& origin) {
  for (const domain::SourcePermit& permit : permits) {
    dco::addOnce(origin.sequences, permit.CadastreNr);
    // The document needs both dates, the cadastre number above does not: a permit with DateTo 0
    // adds its number to the sequences but no document.
    if (permit.DateFrom != 0 && permit.DateTo != 0)
      origin.documents.push_back({"permit", permit.PermitNr, permit.DateFrom, permit.DateTo, "Ciršanas atļauja"});
  }
  for (const domain::SourceLicense& license : licenses) {
    // The cadastre list may be absent, so it is tested before it is dereferenced.
    if (license.Cadastres)
      for (const domain::Cadastre& cadastre : *license.Cadastres) dco::addOnce(origin.sequences, cadastre.CadastreNr);
    if (license.DateFrom != 0 && license.DateTo != 0)
      origin.documents.push_back(
          {"license", license.LicenseNr, license.DateFrom, license.DateTo, "Cirsmas apliecinājums"});
  }
}

// Writes the certificates first, then one element for each EUDR number. `depth` is the indentation
// of `forest_wood` in tabs; it only shapes the white space around the numbers and must match the
// real nesting for the output to line up.
void AddOriginCertificates(const papinet::Element& forest_wood, const CargoOrigin& origin, int depth) {
  for (const OriginCertificate& cert : origin.certificates) {
    papinet::Element info = forest_wood.add("SafetyAndEnvironmentalInformation")
                                .attr("SafetyAndEnvironmentalType", cert.TypeCode)
                                .attr("Agency", "EndUser");
    // The number is cut to 30 code points. The expiry goes out as the bare stored number, marked
    // with the unit "Second".
    info.add("LicenceNumber", papinet::CutCodePoints(cert.Number, 30));
    info.add("SafetyAndEnvironmentalCertification").add("Value", std::to_string(cert.ValidTo)).attr("UOM", "Second");
  }
  // The reference id sits three levels below `forest_wood`; the number one
  // level deeper, its end tag back at the element's own indentation.
  const std::string inner = "\n" + std::string(static_cast<std::size_t>(depth + 4), '\t');
  // With depth 2 the number stands on a line of its own after six tabs, and the end tag follows on
  // the next line after five.
  const std::string outer = "\n" + std::string(static_cast<std::size_t>(depth + 3), '\t');
  for (const std::string& number : origin.eudr_numbers) {
    forest_wood.add("SafetyAndEnvironmentalInformation")
        .attr("SafetyAndEnvironmentalType", "Deforestation")
        .attr("Agency", "EU")
        .add("SafetyAndEnvironmentalReferenceInfo")
        .add("SafetyAndEnvironmentalReferenceID", inner + number + outer)
        .attr("SafetyAndEnvironmentalReferenceIDType", "EUDRDueDiligenceStatementReferenceNumber");
  }
}

// Takes one of two paths, logyard or warehouse, and the logyard wins when the cargo names both.
// `p.local` chooses between the own records and those shared by the federation. Failures leave in
// two ways: papinetBadRequest, or `unanswered`, which carries only a cause. The first failure ends
// the reading, and nothing collected so far is returned.
std::expected<CargoOrigin, DocumentError> Delivery::cargoOrigin(const domain::RouteCargo& cargo,
                                                                const domain::PapinetParties& p) {
  using vdlog::plain::Println;
  CargoOrigin origin;
  const auto certType = [&](std::string_view id) {
    return p.local ? administration_.GetCertTypeByID(id) : administration_.GetFederationCertTypeByID(id);
  };
  // A function rather than a value, so that the certificates are read only on a path that needs
  // them; a cargo with neither place reads none.
  const auto consumerCerts = [&] {
    return p.local ? clients_.GetClientCertificates(cargo.ConsumerID)
                   : clients_.GetSharedClientCertificates(cargo.ConsumerID);
  };

  // The logyard id can also hold the word "warehouse", which names no logyard and sends the cargo
  // on to the warehouse path.
  if (!cargo.LogyardID.empty() && cargo.LogyardID != "warehouse") {
    auto logyard = p.local ? sources_.GetLogyardByID(cargo.LogyardID)
                           : sources_.GetSharedLogyardByID(cargo.LogyardID, p.own_federation_id);
    if (!logyard)
      return papinetBadRequest(p.local ? "GetLogyardByID: " : "GetSharedLogyardByID: ", logyard.error().message);
    origin.latitude = logyard->Location.Lat;
    origin.longitude = logyard->Location.Lng;
    auto source = sources_.GetSourceByID(logyard->SourceID);
    if (!source) return papinetBadRequest("GetSourceByID: ", source.error().message);

    auto consumer = consumerCerts();
    if (!consumer) {
      Println("GetClientCertificates failed for consumer ID " + cargo.ConsumerID + ": " + consumer.error().message);
      return dco::unanswered("failed to fetch certificates for consumer ID " + cargo.ConsumerID + ": " +
                             consumer.error().message);
    }
    // A consumer without certificates ends the logyard path with an error. On the warehouse path
    // an empty list is accepted, and simply no certificate is taken over.
    if (consumer->empty()) return dco::unanswered("no certificates found for consumer ID " + cargo.ConsumerID);
    auto own = p.local ? sources_.GetSourceCertificates(source->ID) : sources_.GetSharedSourceCertificates(source->ID);
    if (!own) {
      Println("GetSourceCertificates failed for source ID " + source->ID + ": " + own.error().message);
      return dco::unanswered("failed to fetch source certificates for source ID " + source->ID + ": " +
                             own.error().message);
    }
    // GetCertificatesForInvoice chooses from the source's and the consumer's certificates. Each
    // one it returns needs its type for the code, so one unreadable type fails the whole origin.
    for (const domain::Certificate& cert : administration_.GetCertificatesForInvoice(*own, *consumer)) {
      auto type = certType(cert.CertTypeID);
      if (!type)
        return dco::unanswered("failed to fetch certificate type for CertTypeID " + cert.CertTypeID + ": " +
                               type.error().message);
      origin.certificates.push_back({type->Code, cert.CertNumber, cert.ValidTo});
    }
    // The last argument is `p.local` negated, while the permit and license reads below take
    // `p.local` itself; take care when copying between these calls.
    auto eudr = sources_.GetSourceInvoiceEudr(source->ID, !p.local);
    if (!eudr)
      return dco::unanswered("failed to fetch EUDRS type for source " + source->ID + ": " + eudr.error().message);
    origin.eudr_numbers = std::move(*eudr);

    origin.location_code = source->Code;
    // The long property name is shortened with dots, the logyard code on the next line without
    // them.
    origin.location_name = OriginLocationName(source->Property);
    origin.location_code_line = OriginCodeLine(logyard->Code);
    origin.county = source->County;
    origin.parish = source->Parish;
    // The source just read names the owner (the warehouse case below asks originParty).
    auto supplier = papinet_.originOwner(p, source->FederationID);
    if (!supplier) return std::unexpected(std::move(supplier.error()));
    origin.supplier_party = std::move(*supplier);

    auto permits = sources_.GetActiveSourceFellingPermits(logyard->SourceID, p.local);
    if (!permits) {
      Println("GetSourceFellingPermits: ", permits.error().message);
      return dco::unanswered(permits.error().message);
    }
    auto licenses = sources_.GetActiveSourceLicenses(logyard->SourceID, p.local);
    if (!licenses) return dco::unanswered(licenses.error().message);
    CollectOriginSequences(*permits, *licenses, origin);
    // Adds exactly one text per sequence, so both lists keep the same length and order. A failed
    // read or an empty text becomes "_" instead of being skipped: three sequences where the second
    // has no text give a text, "_", a text.
    for (const std::string& cadastre : origin.sequences) {
      auto info = sources_.GetCadastreInfoString(*licenses, *permits, cadastre);
      origin.cadastre_info.push_back(info && !info->empty() ? *info : "_");
    }
    return origin;
  }

  if (!cargo.WarehouseID.empty()) {
    origin.warehouse = true;
    auto consumer = consumerCerts();
    if (!consumer) {
      Println(consumer.error().message);
      return dco::unanswered(consumer.error().message);
    }
    auto warehouse = p.local ? destinations_.GetDestinationByID(cargo.WarehouseID)
                             : destinations_.GetSharedDestinationByID(cargo.WarehouseID);
    // A local cargo may be stored in a warehouse that is only among the shared ones, so a failed
    // own read is followed by the shared one. Its result replaces the first error, which is why
    // the message below names the shared read in both cases.
    if (!warehouse && p.local) warehouse = destinations_.GetSharedDestinationByID(cargo.WarehouseID);
    if (!warehouse) return papinetBadRequest("GetSharedDestinationByID: ", warehouse.error().message);
    auto client =
        p.local ? destinations_.GetDestinationClientByDestiantioAndClientID(warehouse->ID, cargo.WarehouseClientID)
                : destinations_.GetFederationDestinationClientByDestiantioAndClientID(warehouse->ID,
                                                                                      cargo.WarehouseClientID);
    if (!client) {
      // No row means the client has no entry at this warehouse, which is reported by cause alone.
      // Any other failure takes the bad request answer, with its cause replaced by a fuller text.
      if (client.error().isNoRows()) return dco::unanswered("no certificates found for source ID " + warehouse->ID);
      auto answered = papinetBadRequest("GetDestinationClientByDestiantioAndClientID: ", client.error().message);
      answered.error().cause =
          "failed to fetch source certificates for source ID " + warehouse->ID + ": " + client.error().message;
      return answered;
    }
    for (const domain::DestinationClientCertificates& link : client->Certificates) {
      auto cert =
          p.local ? administration_.GetCertificateByID(link.ID) : administration_.GetFederationCertificateByID(link.ID);
      if (!cert) return papinetBadRequest("GetCertificateByID: ", cert.error().message);
      // The type is read before the comparison with the consumer, so an unreadable type fails the
      // origin even for a certificate that would not be taken over.
      auto type = certType(link.TypeID);
      if (!type)
        return dco::unanswered("failed to fetch certificate type for CertTypeID " + link.TypeID + ": " +
                               type.error().message);
      // A certificate counts only if the consumer holds one of the same type. If the warehouse
      // client has types A and B and the consumer B and C, only the one of type B is added.
      const bool held = std::any_of(consumer->begin(), consumer->end(),
                                    [&](const domain::Certificate& c) { return c.CertTypeID == cert->CertTypeID; });
      if (held) origin.certificates.push_back({type->Code, cert->CertNumber, cert->ValidTo});
    }
    // For a self shipment the EUDR numbers are not read and the list stays empty.
    if (!p.self_shipment) {
      auto eudr = destinations_.GetActiveWarehouseEudr(warehouse->ID, cargo.WarehouseClientID, !p.local);
      if (!eudr)
        return dco::unanswered("failed to fetch EUDRS type for warehouse " + warehouse->ID + ": " +
                               eudr.error().message);
      origin.eudr_numbers = std::move(*eudr);
    }
    origin.location_code = warehouse->Name;
    origin.location_name = OriginLocationName(warehouse->Address);
    // A warehouse brings no county or parish here, so both get the same "_" that marks a missing
    // cadastre text.
    origin.county = "_";
    origin.parish = "_";
    origin.latitude = warehouse->Location.Lat;
    origin.longitude = warehouse->Location.Lng;
    auto supplier = papinet_.originParty(cargo, p);
    if (!supplier) return std::unexpected(std::move(supplier.error()));
    origin.supplier_party = std::move(*supplier);
    // The warehouse name stands as the only sequence, and the "_" added next keeps the cadastre
    // texts in step with it.
    origin.sequences.push_back(warehouse->Name);
    origin.cadastre_info.push_back("_");
  }
  // Also reached by a cargo with neither a logyard nor a warehouse, which gets the origin as it
  // was created, without an error.
  return origin;
}

}  // namespace vd::app
