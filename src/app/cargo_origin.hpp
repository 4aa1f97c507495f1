#pragma once

// Where a cargo was loaded, as its delivery documents describe it: the
// location values, the certificate and EUDR block placed in every
// `ForestWood` element, and the sequences (one per cadastre number of the
// felling site, one for a warehouse) with their resource documents.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/papinet_frame.hpp"
#include "domain/permits.hpp"

namespace vd::app {

// A dated permit or licence of the source.
struct ResourceDocument {
  std::string Type;  // "permit" or "license"
  std::string Number;
  std::int64_t DateFrom = 0;
  std::int64_t DateTo = 0;
  std::string Description;
};

// One certificate element of the block.
struct OriginCertificate {
  std::string TypeCode;
  std::string Number;
  std::int64_t ValidTo = 0;
};

struct CargoOrigin {
  bool warehouse = false;
  std::string location_code;       // only logged
  std::string location_name;       // cut by OriginLocationName
  std::string location_code_line;  // empty: no Address1
  std::string county;
  std::string parish;
  double latitude = 0;
  double longitude = 0;
  std::vector<OriginCertificate> certificates;
  std::vector<std::string> eudr_numbers;
  std::vector<std::string> sequences;      // cadastre numbers, or the warehouse's name
  std::vector<std::string> cadastre_info;  // one per sequence; "_" when empty
  std::vector<ResourceDocument> documents;
  std::string supplier_party;
};

// Over 60 characters: the first 57 and "...". Characters, not bytes.
std::string OriginLocationName(std::string_view value);
// The first 60 characters.
std::string OriginCodeLine(std::string_view value);

// The distinct non-empty cadastre numbers of the permits, then of the
// licences' cadastres, in first-seen order; the resource documents are the
// permits with both dates in their order, then such licences in theirs.
void CollectOriginSequences(const std::vector<domain::SourcePermit>& permits,
                            const std::vector<domain::SourceLicense>& licenses, CargoOrigin& origin);

// Appends the certificate elements, then one EUDR element per number, to
// `forest_wood`; `depth` is the nesting depth of `forest_wood` in the
// document (the EUDR number stands on a line of its own, indented).
void AddOriginCertificates(const papinet::Element& forest_wood, const CargoOrigin& origin, int depth);

}  // namespace vd::app
