// The federation exchange: peer endpoints and calls to peers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "app/app.hpp"
#include "platform/httpclient/peer.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_federation {

// A signed 64-bit decimal: one optional sign, then digits only.
std::expected<std::int64_t, std::string> parseSince(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  const bool well_formed =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!well_formed) return std::unexpected(text::format("parsing %q: invalid syntax", text));
  // Accumulated negatively so that the smallest value fits.
  std::int64_t v = 0;
  for (char c : digits) {
    const int digit = c - '0';
    if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
      return std::unexpected(text::format("parsing %q: value out of range", text));
    v = v * 10 - digit;
  }
  if (!negative) {
    if (v == std::numeric_limits<std::int64_t>::min())
      return std::unexpected(text::format("parsing %q: value out of range", text));
    v = -v;
  }
  return v;
}

}  // namespace detail_federation

void API::createFederationDepartment(http::ResponseWriter& w, http::Request& r) {
  domain::Department department;
  if (auto decoded = json::decode(r.body(), department); !decoded) {
    vdlog::plain::Println(decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  auto created = app.Store.Departments->Create(department);
  if (!created) {
    vdlog::plain::Println(created.error().message);
    return writeError(w, kBadRequest, 400);
  }
  writeJSON(w, *created);
}

std::optional<std::int64_t> API::sinceQuery(http::ResponseWriter& w, const http::Request& r) {
  const std::string_view text = r.query("since");
  if (text.empty()) return 0;
  auto since = detail_federation::parseSince(text);
  if (!since) {
    vdlog::plain::Printf("Invalid 'since' parameter: %v", since.error());
    writeError(w, "Invalid 'since' parameter", 400);
    return std::nullopt;
  }
  return *since;
}

void API::testFederationRequest(http::ResponseWriter& w, http::Request&) {
  vdlog::plain::Println("testFederationRequest");
  writeEmpty(w);
}

void API::getFederationDetails(http::ResponseWriter& w, http::Request&) {
  auto company = app.settings.GetCompanyDetails();
  if (!company) return writeError(w, kBadRequest, 400);
  auto token = app.Store.Federation->GetAccessToken();
  if (!token) {
    vdlog::plain::Println(token.error().message);
    return writeError(w, kBadRequest, 400);
  }
  if (!*token) return writeError(w, kBadRequest, 400);
  company->FederationID = (*token)->ID;
  writeJSON(w, *company);
}

void API::getFederationMapData(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = app.BuildFederationMapData(*since);
  if (!data) return writeError(w, data.error());
  vdlog::plain::Printf("[federation] map/data request since=%d is_incremental=%t", *since, data->IsIncremental);
  writeJSON(w, *data);
}

void addFederationBindings(BindingMap& m) {
  m["createFederationDepartment"] = &API::createFederationDepartment;
  m["testFederationRequest"] = &API::testFederationRequest;
  m["getFederationDetails"] = &API::getFederationDetails;
  m["getFederationMapData"] = &API::getFederationMapData;
}

}  // namespace vd::api
