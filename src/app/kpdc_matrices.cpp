// The KPDC contract matrix covering a cargo between two organisations.

#include <array>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "app/kpdc.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_kpdc_matrices {

constexpr std::string_view kAnyCompany = "0";

// The candidate groups, tried in this order; a matrix falls into the first
// whose companies it names.
enum Group { kExact, kAnySupplier, kAnyBuyer, kAnyCompanies, kGroupCount };

// Gives no group when the matrix names some other company, and the caller then drops it. For
// supplier 5 and buyer 7, a matrix from 5 to "0" falls into kAnyBuyer.
std::optional<Group> groupOf(const domain::Matrix& m, std::string_view supplier, std::string_view buyer) {
  if (m.FromCompanyID.is(supplier) && m.ToCompanyID.is(buyer)) return kExact;
  if (m.FromCompanyID.is(kAnyCompany) && m.ToCompanyID.is(buyer)) return kAnySupplier;
  if (m.FromCompanyID.is(supplier) && m.ToCompanyID.is(kAnyCompany)) return kAnyBuyer;
  if (m.FromCompanyID.is(kAnyCompany) && m.ToCompanyID.is(kAnyCompany)) return kAnyCompanies;
  return std::nullopt;
}

// Both ends are included. An empty ActiveTo means no end, but one that does not parse makes the
// matrix inactive, as does an ActiveFrom that is empty or does not parse.
bool activeAt(const domain::Matrix& m, std::chrono::sys_seconds now) {
  if (m.Status != "Active") return false;
  const auto from = domain::ParseKpdcTime(m.ActiveFrom);
  if (!from || now < *from) return false;
  if (m.ActiveTo.empty()) return true;
  const auto to = domain::ParseKpdcTime(m.ActiveTo);
  return to && now <= *to;
}

// An empty list fits any address; otherwise one of its objects must carry
// a numeric `id` that, with any fraction dropped, is the supply address.
bool servesAddress(const domain::Matrix& m, std::int64_t supplyAddress) {
  if (m.DeliveryAddress.empty()) return true;
  for (const json::Value& address : m.DeliveryAddress) {
    const json::Value* id = address.asObject() ? address.find("id") : nullptr;
    if (id == nullptr) continue;
    if (const std::int64_t* i = id->asInt(); i && *i == supplyAddress) return true;
    // The range test has to come before the cast, which is undefined for values that do not fit;
    // 9.2e18 lies just below the limit of about 9.223e18. An id of 12.9 matches address 12.
    if (const double* d = id->asDouble();
        d && std::isfinite(*d) && std::fabs(*d) < 9.2e18 && static_cast<std::int64_t>(*d) == supplyAddress) {
      return true;
    }
  }
  return false;
}

// The covered codes as the diagnostic line shows them: map[a:true b:true].
std::string coveredText(const std::vector<std::string>& covered) {
  const std::set<std::string> sorted(covered.begin(), covered.end());
  std::string out = "map[";
  // "map[" has 4 characters, so a longer text means that a code is already there and a space is
  // due.
  for (const std::string& code : sorted) out += (out.size() > 4 ? " " : "") + code + ":true";
  return out + "]";
}

}  // namespace detail_kpdc_matrices

// Each inner list needs at least one covered code: {A, B} and {C} pass with B and C covered, but
// fail with A and B. An empty inner list always fails, while an empty outer list would pass, which
// is why the caller rejects that first.
bool Kpdc::containsAny(const std::vector<std::vector<std::string>>& codeLists,
                       const std::vector<std::string>& covered) {
  using vdlog::plain::Printf;
  const std::set<std::string> lookup(covered.begin(), covered.end());
  Printf("Created map for slice2: %v", detail_kpdc_matrices::coveredText(covered));
  for (const std::vector<std::string>& codes : codeLists) {
    bool found = false;
    for (const std::string& code : codes) {
      if (lookup.contains(code)) {
        Printf("Element '%s' from subSlice found in slice2", code);
        found = true;
        break;
      }
    }
    if (!found) {
      Printf("No elements from subSlice found in slice2");
      return false;
    }
  }
  Printf("At least one element from each subSlice is found in slice2");
  return true;
}

// Finding no matrix is not an error: the result is then kNoMatchingMatrix as an ordinary value,
// which callers have to tell from an id.
std::expected<std::string, std::string> Kpdc::GetMatrixIDByCompanyAndAssortment(
    std::string_view supplierID, std::string_view buyerID, std::string_view matrixType, std::string_view,
    const std::vector<std::vector<std::string>>& assortmentIDs, std::int64_t supplyAddress) {
  namespace d = detail_kpdc_matrices;
  if (assortmentIDs.empty()) return std::unexpected(std::string("assortmentIDs cannot be empty"));
  auto body = kpdcGet(KpdcCall::Matrices, {std::string(matrixType)});
  if (!body) return std::unexpected(std::move(body.error().message));
  domain::MatrixList list;
  if (auto decoded = json::decode(*body, list); !decoded) {
    return std::unexpected(
        text::format("GetMatrixIDByCompanyAndAssortment: failed to parse response JSON: %v", decoded.error()));
  }

  // The pointers refer into list.Matrices, so that vector must not change while the groups are in
  // use.
  std::array<std::vector<const domain::Matrix*>, d::kGroupCount> groups;
  for (const domain::Matrix& m : list.Matrices)
    if (auto g = d::groupOf(m, supplierID, buyerID)) groups[*g].push_back(&m);
  vdlog::plain::Printf("[group] exact=%d wildcardTo=%d wildcardFrom=%d fullWildcard=%d", groups[d::kExact].size(),
                       groups[d::kAnyBuyer].size(), groups[d::kAnySupplier].size(), groups[d::kAnyCompanies].size());

  // Cut to whole seconds, so a matrix that ends at 12:00:00 is still active at 12:00:00.7.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Follows the order of Group, so a fitting exact matrix wins over a wildcard one wherever it
  // stands in the answer; within a group the answer's order decides.
  for (const auto& group : groups) {
    for (const domain::Matrix* m : group) {
      // The date test comes first, so inactive matrices cause no log lines from containsAny.
      if (d::activeAt(*m, now) && containsAny(assortmentIDs, m->AssortmentArr.values) &&
          d::servesAddress(*m, supplyAddress)) {
        return m->Identificator;
      }
    }
  }
  return std::string(domain::kNoMatchingMatrix);
}

}  // namespace vd::app
