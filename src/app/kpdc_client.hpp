#pragma once

// The one client of the KPDC delivery-documentation service: every call this
// server makes to it is a row of one table (method, path, bearer header,
// further headers, time limit), and every request is built from its row.
//
//   KpdcClient client(base_url, limits);
//   auto answer = client.send({KpdcCall::Matrices, {"public_matrix"}, token});

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/httpclient/client.hpp"

namespace vd::app {

enum class KpdcCall {
  PasswordGrant,       // POST /oauth/token, user name and password
  RefreshGrant,        // POST /oauth/token, refresh token
  ValidateToken,       // GET  /api/openapi/validate-token
  NewDocuments,        // GET  /api/v2/documents?...
  Matrices,            // GET  /api/openapi/token/matrices/{type}
  WaybillPdf,          // GET  /api/mobile/delivery_message/{id}/pdf/true
  SupplyAddresses,     // GET  /api/openapi/token/organization_supply_addresses/{organisation}
  OrganizationByReg,   // GET  /api/openapi/token/organization_by_reg/{registration number}
  TransportUnitsSync,  // GET  /api/openapi/token/transports/units, nightly car sync
  TransportUnits,      // GET  /api/openapi/token/transports/units, vehicle look-up
  Soap,                // POST /api/soap
  // The look-ups that the front end has relayed (app/kpdc_relay.cpp); they
  // run under the relay's own time limits.
  RelayOrganizations,         // GET /api/openapi/token/organizations/
  RelayOrganizationByGlobal,  // GET /api/openapi/token/organization_by_global/{global id}
  RelaySupplyAddresses,       // GET /api/openapi/token/organization_supply_addresses/{organisation}
  RelayTransportUnits,        // GET /api/openapi/token/transports/units/{organisation}
  RelaySortiments,            // GET /api/openapi/classifiers/sortiments/2099-01-01/{classifier}
  // The measuring-ticket fetch (app/measuring_tickets.cpp), under its own time limit.
  MeasuringTicket,  // POST /api/soap
};

// One request to the service.
struct KpdcRequest {
  KpdcCall call = KpdcCall::ValidateToken;
  // The values of the path's places, in order; each is escaped as one path
  // segment, whoever made it.
  std::vector<std::string> segments;
  // The access token sent as the bearer token (calls with a bearer header only).
  std::string token;
  // The query after "?", already encoded; empty: none.
  std::string query;
  std::optional<std::string> body;
  // Headers of this request after those of its row.
  std::vector<httpclient::Header> headers;
};

// The namespaces that papiNet documents in SOAP 1.1 envelopes declare.
inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kPapiNetNamespace = "http://www.papinet.org/v2r40";

// An answer of the service: its status and body.
struct KpdcAnswer {
  long status = 0;
  std::string body;
};

// A failed call: the message, and the answer's status and body when one came.
struct KpdcCallError {
  std::string message;
  long status = 0;
  std::string body;
};

// The call error for an exchange that failed: "failed to create request: %v"
// when nothing was sent, "failed to read response: %v" when an answer's body
// was cut short, else "request failed: %v".
KpdcCallError KpdcExchangeError(const httpclient::Error& e);

class KpdcClient {
 public:
  // `base_url`: scheme, host and port of the service. `limits`: the time
  // limits of the calls whose row names none of their own; a row's own limit
  // replaces only the overall limit.
  KpdcClient(std::string base_url, httpclient::Limits limits) : base_(std::move(base_url)), limits_(limits) {}

  // The base address followed by the call's path, its places filled.
  std::string address(KpdcCall call, const std::vector<std::string>& segments = {}) const;

  // Sends the request. No base address gives a Transport error; an error's
  // text never holds the request's token.
  std::expected<httpclient::Response, httpclient::Error> send(const KpdcRequest& request) const;

 private:
  std::string base_;
  httpclient::Limits limits_;
};

// A value escaped as one path segment: everything but A-Z a-z 0-9 - . _ ~ as
// %XX, and a segment of dots only with its dots escaped too.
std::string KpdcPathSegment(std::string_view value);

// application/x-www-form-urlencoded pairs in the given order.
std::string KpdcForm(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

// The text with every occurrence of `secret` replaced by "[token]".
std::string MaskedSecret(std::string text, std::string_view secret);

// One line on standard output, flushed at once: where some KPDC calls report
// their failures.
void StdoutLine(std::string_view line);

}  // namespace vd::app
