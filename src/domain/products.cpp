/*
 * Builds the display names of product attributes and reads stored papiNet codes, with no state
 * between calls.
 */
#include "domain/products.hpp"

#include "platform/json/record.hpp"
#include "platform/text/format.hpp"

namespace vd::domain {

std::string AttributeDisplayName(std::string_view product_code, std::string_view product_description,
                                 std::string_view timber_properties, std::int64_t length, std::int64_t min_diameter,
                                 std::int64_t max_diameter, std::int64_t disabled_at, bool mark_disabled) {
  // The match is exact; any other text is printed as it is and the length is left out, so empty
  // properties give "A (B), , (14 - 40)".
  std::string name = timber_properties == kTimberPropertiesByLength
                         ? text::format("%s (%s), %d cm (%d - %d)", product_code, product_description, length,
                                        min_diameter, max_diameter)
                         : text::format("%s (%s), %s, (%d - %d)", product_code, product_description, timber_properties,
                                        min_diameter, max_diameter);
  if (mark_disabled && disabled_at > 0) return "(deaktivizēts) " + name;
  return name;
}

std::vector<std::string> ReadPapinetAltCodes(const std::string& stored) {
  std::vector<std::string> codes;
  if (stored.empty()) return codes;
  // Clearing on failure makes the result all or nothing, so a partly read list cannot be returned.
  if (!json::decode(stored, codes)) codes.clear();
  return codes;
}

}  // namespace vd::domain
