/*
 * Builds and sends the HTTP requests to the KPDC service from a fixed table in which a call's enum
 * value is its row index. KpdcClient::send looks up the row, lets `address` fill the path with
 * escaped segments, adds the query, headers, body and time limits, and hands the request to
 * httpclient::Send. Transport errors come back with the token masked, and KpdcExchangeError can
 * turn them into message texts. Sending changes nothing in the client itself.
 */
#include "app/kpdc_client.hpp"

#include <cstdio>
#include <iterator>

#include "platform/text/format.hpp"

namespace vd::app {

namespace detail_kpdc_client {

using namespace std::chrono_literals;

// An empty name marks an unused place: rows with fewer than two headers leave the rest of their
// array empty, and `send` skips those.
struct FixedHeader {
  std::string_view name;
  std::string_view value;
};

constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// One call of the service. "{}" in the path marks a place for a segment.
// `total` 0: the client's own limits (the service's answer time is not
// bounded by the call itself).
struct CallRow {
  KpdcCall call;
  std::string_view method;
  std::string_view path;
  // When false, `send` adds no Authorization header, even if the request holds a token.
  bool bearer;
  std::array<FixedHeader, 2> headers;
  std::chrono::seconds total;
};

// The rows have to stand in the order of KpdcCall, because rowOf uses the enum value as index. A
// new call needs its row at the same position.
constexpr CallRow kCalls[] = {
    {KpdcCall::PasswordGrant, "POST", "/oauth/token", false, {{{"Content-Type", kFormType}}}, 0s},
    {KpdcCall::RefreshGrant,
     "POST",
     "/oauth/token",
     false,
     {{{"Content-Type", kFormType}, {"User-Agent", "YourApp/1.0"}}},
     30s},
    {KpdcCall::ValidateToken, "GET", "/api/openapi/validate-token", true, {}, 0s},
    {KpdcCall::NewDocuments, "GET", "/api/v2/documents", true, {}, 0s},
    {KpdcCall::Matrices, "GET", "/api/openapi/token/matrices/{}", true, {}, 0s},
    {KpdcCall::WaybillPdf, "GET", "/api/mobile/delivery_message/{}/pdf/true", true, {}, 0s},
    {KpdcCall::SupplyAddresses, "GET", "/api/openapi/token/organization_supply_addresses/{}", true, {}, 10s},
    {KpdcCall::OrganizationByReg, "GET", "/api/openapi/token/organization_by_reg/{}", true, {}, 0s},
    {KpdcCall::TransportUnitsSync,
     "GET",
     "/api/openapi/token/transports/units",
     true,
     {{{"Content-Type", "application/json"}}},
     60s},
    {KpdcCall::TransportUnits, "GET", "/api/openapi/token/transports/units", true, {}, 0s},
    {KpdcCall::Soap, "POST", "/api/soap", true, {{{"Content-Type", "text/xml"}}}, 0s},
    {KpdcCall::RelayOrganizations, "GET", "/api/openapi/token/organizations/", true, {}, 0s},
    {KpdcCall::RelayOrganizationByGlobal, "GET", "/api/openapi/token/organization_by_global/{}", true, {}, 0s},
    {KpdcCall::RelaySupplyAddresses, "GET", "/api/openapi/token/organization_supply_addresses/{}", true, {}, 0s},
    {KpdcCall::RelayTransportUnits, "GET", "/api/openapi/token/transports/units/{}", true, {}, 0s},
    {KpdcCall::RelaySortiments, "GET", "/api/openapi/classifiers/sortiments/2099-01-01/{}", true, {}, 0s},
    {KpdcCall::MeasuringTicket, "POST", "/api/soap", true, {{{"Content-Type", "text/xml; charset=utf-8"}}}, 20s},
};

// Compares each row's position with its call while compiling: with the rows for 2 and 3 swapped, i
// = 2 meets a call of value 3 and the build stops.
constexpr bool rowsIndexedByCall() {
  for (std::size_t i = 0; i < std::size(kCalls); ++i)
    if (static_cast<std::size_t>(kCalls[i].call) != i) return false;
  return true;
}
static_assert(rowsIndexedByCall());

// The index is not checked at run time; `call` has to be a declared enumerator that has a row.
const CallRow& rowOf(KpdcCall call) { return kCalls[static_cast<std::size_t>(call)]; }

constexpr std::string_view kNoServiceAddress = "no KPDC service address is configured";
constexpr std::string_view kSecretMask = "[token]";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Takes an unsigned byte so that both halves index within the digits: 0xE4 gives 14 and 4, written
// "%E4".
void appendEscaped(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace detail_kpdc_client

// "a/b c" becomes "a%2Fb%20c", so a value cannot add a step to the path. ".." becomes "%2E%2E",
// while "v1.2" keeps its dot.
std::string KpdcPathSegment(std::string_view value) {
  namespace d = detail_kpdc_client;
  // "." and ".." would be taken as steps of the path.
  const bool dots_only = !value.empty() && value.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (d::unreserved(c) && !(dots_only && c == '.')) {
      out += ch;
    } else {
      d::appendEscaped(out, c);
    }
  }
  return out;
}

// Keys are escaped like values: the pairs a = "x y" and b = "1&2" give "a=x+y&b=1%262".
std::string KpdcForm(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  namespace d = detail_kpdc_client;
  auto append = [](std::string& out, std::string_view text) {
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (d::unreserved(c)) {
        out += ch;
      } else if (c == ' ') {
        // Stays unambiguous because a real plus sign is escaped as %2B.
        out += '+';
      } else {
        d::appendEscaped(out, c);
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    // After the first pair the text holds at least its "=", so this test works even for an empty
    // key.
    if (!out.empty()) out += '&';
    append(out, key);
    out += '=';
    append(out, value);
  }
  return out;
}

// Only the message is filled; status and body keep their defaults, even when the error has a
// status.
KpdcCallError KpdcExchangeError(const httpclient::Error& e) {
  if (e.kind == httpclient::Error::Kind::InvalidRequest) {
    return {text::format("failed to create request: %v", e.message)};
  }
  // An answer that arrived but whose body was cut short.
  if (e.status != 0) return {text::format("failed to read response: %v", e.message)};
  return {text::format("request failed: %v", e.message)};
}

std::string MaskedSecret(std::string text, std::string_view secret) {
  namespace d = detail_kpdc_client;
  // An empty search text matches at every position, so the loop below would insert masks without
  // end.
  if (secret.empty()) return text;
  // The search goes on behind the inserted mask; otherwise a secret such as "token", which the
  // mask itself contains, would be replaced again and again.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + d::kSecretMask.size())) {
    text.replace(at, secret.size(), d::kSecretMask);
  }
  return text;
}

void StdoutLine(std::string_view line) {
  // Written by length because a string_view need not end in a zero byte.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string KpdcClient::address(KpdcCall call, const std::vector<std::string>& segments) const {
  std::string url = base_;
  std::string_view path = detail_kpdc_client::rowOf(call).path;
  std::size_t next = 0;
  for (std::size_t at = path.find("{}"); at != std::string_view::npos; at = path.find("{}")) {
    url += path.substr(0, at);
    // A place without a segment stays empty, and surplus segments are ignored.
    if (next < segments.size()) url += KpdcPathSegment(segments[next++]);
    path.remove_prefix(at + 2);
  }
  return url + std::string(path);
}

std::expected<httpclient::Response, httpclient::Error> KpdcClient::send(const KpdcRequest& request) const {
  namespace d = detail_kpdc_client;
  const d::CallRow& row = d::rowOf(request.call);
  if (base_.empty()) {
    return std::unexpected(httpclient::Error{httpclient::Error::Kind::Transport, std::string(d::kNoServiceAddress)});
  }
  httpclient::Request out;
  out.method = std::string(row.method);
  out.url = address(request.call, request.segments);
  if (!request.query.empty()) out.url += "?" + request.query;
  if (row.bearer) out.headers.push_back({"Authorization", "Bearer " + request.token});
  for (const d::FixedHeader& h : row.headers)
    if (!h.name.empty()) out.headers.push_back({std::string(h.name), std::string(h.value)});
  // Appended, not substituted: a name that the row has already set then stands in the list twice.
  for (const httpclient::Header& h : request.headers) out.headers.push_back(h);
  out.body = request.body;
  out.limits = limits_;
  // Has to follow the copy of limits_, which would overwrite it.
  if (row.total.count() > 0) out.limits.total = row.total;
  auto answer = httpclient::Send(out);
  // Covers the error message only. The body of an answer is returned as received, so callers mask
  // it themselves before logging.
  if (!answer) answer.error().message = MaskedSecret(std::move(answer.error().message), request.token);
  return answer;
}

}  // namespace vd::app
