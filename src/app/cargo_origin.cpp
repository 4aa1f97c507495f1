#include "app/cargo_origin.hpp"

#include <algorithm>
#include <string>

namespace vd::app {

namespace detail_cargo_origin {

std::size_t codePoints(std::string_view value) {
  return static_cast<std::size_t>(
      std::count_if(value.begin(), value.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void addOnce(std::vector<std::string>& seen, const std::string& value) {
  if (!value.empty() && std::find(seen.begin(), seen.end(), value) == seen.end()) seen.push_back(value);
}

}  // namespace detail_cargo_origin

namespace dco = detail_cargo_origin;

std::string OriginLocationName(std::string_view value) {
  if (dco::codePoints(value) <= 60) return std::string(value);
  return papinet::CutCodePoints(value, 57) + "...";
}

std::string OriginCodeLine(std::string_view value) { return papinet::CutCodePoints(value, 60); }

void CollectOriginSequences(const std::vector<domain::SourcePermit>& permits,
                            const std::vector<domain::SourceLicense>& licenses, CargoOrigin& origin) {
  for (const domain::SourcePermit& permit : permits) {
    dco::addOnce(origin.sequences, permit.CadastreNr);
    if (permit.DateFrom != 0 && permit.DateTo != 0)
      origin.documents.push_back({"permit", permit.PermitNr, permit.DateFrom, permit.DateTo, "Ciršanas atļauja"});
  }
  for (const domain::SourceLicense& license : licenses) {
    if (license.Cadastres)
      for (const domain::Cadastre& cadastre : *license.Cadastres) dco::addOnce(origin.sequences, cadastre.CadastreNr);
    if (license.DateFrom != 0 && license.DateTo != 0)
      origin.documents.push_back(
          {"license", license.LicenseNr, license.DateFrom, license.DateTo, "Cirsmas apliecinājums"});
  }
}

void AddOriginCertificates(const papinet::Element& forest_wood, const CargoOrigin& origin, int depth) {
  for (const OriginCertificate& cert : origin.certificates) {
    papinet::Element info = forest_wood.add("SafetyAndEnvironmentalInformation")
                                .attr("SafetyAndEnvironmentalType", cert.TypeCode)
                                .attr("Agency", "EndUser");
    info.add("LicenceNumber", papinet::CutCodePoints(cert.Number, 30));
    info.add("SafetyAndEnvironmentalCertification")
        .add("Value", std::to_string(cert.ValidTo))
        .attr("UOM", "Second");
  }
  // The reference id sits three levels below `forest_wood`; the number one
  // level deeper, its end tag back at the element's own indentation.
  const std::string inner = "\n" + std::string(static_cast<std::size_t>(depth + 4), '\t');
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

}  // namespace vd::app
