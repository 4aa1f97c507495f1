#pragma once

// The KPDC delivery-documentation service. Every call goes through the one
// client of app/kpdc_client.hpp to the address of config/services.json (none
// configured: every call fails as a transport failure), reads the stored
// token afresh where it needs one, and never puts a token or a password into
// a log line or an error text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.hpp"
#include "app/kpdc_client.hpp"
#include "domain/clients.hpp"
#include "domain/kpdc.hpp"

namespace vd::config {
class ConfigStore;
}
namespace vd::domain {
struct ServicesConfig;
}
namespace vd::store {
class AdministrationStore;
}

namespace vd::app {

class Maps;

class Kpdc {
 public:
  Kpdc(store::AdministrationStore& administration, config::ConfigStore& config, const domain::ServicesConfig& services,
       const Maps& maps);
  Kpdc(const Kpdc&) = delete;
  Kpdc& operator=(const Kpdc&) = delete;

  // ---- The client (app/kpdc.cpp)

  // Time limits of the calls that have none of their own; tests may shorten them.
  httpclient::Limits KpdcLimits{std::chrono::seconds(5), std::chrono::seconds(30)};

  // The client with KpdcLimits, taking answers up to ServiceAnswerLimit.
  KpdcClient Client() const;

  // A bearer GET with the stored access token; the body of a 200 answer.
  // Errors: "error getting token: %v", "failed to create request: %v",
  // "request failed: %v", "failed to read response: %v", "API returned error
  // status: %d, response: %s" (status and body kept in the error).
  std::expected<std::string, KpdcCallError> kpdcGet(KpdcCall call, std::vector<std::string> segments = {});

  // ---- Organisations and transport units (app/kpdc.cpp)

  // The KPDC organisation with this registration number, as a Client whose
  // ID is the organisation id in decimal and whose Global_ID is its global
  // party id ("0" and "" when the answer names none). Writes "Reg no: <number>".
  // Errors: "registration number cannot be empty" (blank number), the errors
  // of kpdcGet, "GetKpdcGlobalIDByRegNo: failed to parse response JSON: %v".
  std::expected<domain::Client, std::string> GetKpdcGlobalIDByRegNo(std::string_view regNo);

  // The id of the first KPDC transport unit whose normalised plates match
  // (the trailer only when one is given) and that the organisation `companyID`
  // (decimal) owns or has on loan now (strictly inside a sharing window, read
  // as UTC); units not connected with the organisation are passed over. A
  // matching unit whose windows for the organisation are all closed ends the
  // search with -1 and "... ir atrasta, bet nav nodota ekspluatācijā šai
  // organizācijai"; no match, bad input or a failed call give 0 and a message.
  // Writes the [DEBUG]/[INFO]/[WARN]/[ERROR] lines of each step.
  std::expected<std::int64_t, domain::KpdcVehicleError> getKpdcVehicleIDByRegNo(std::string_view regNo,
                                                                                std::string_view trailerRegNo,
                                                                                std::string_view companyID);

  // ---- The token pair (app/kpdc_token.cpp)

  // Asks the service whether the access token is valid: its status and body,
  // except 401, which gives 400, and a request that fails or whose body cannot
  // be read, which gives 500 and an empty body.
  KpdcAnswer ValidateKpdcToken(std::string_view token);
  // A new pair (access, refresh) obtained with the refresh token; a reply
  // without a refresh token keeps the given one. Errors: "failed to create
  // request: %v", "failed to execute request: %v", "failed to parse response:
  // %v, body: %s", "empty access token in response", "token refresh failed
  // with status %d: %s".
  std::expected<std::pair<std::string, std::string>, std::string> RefreshKpdcToken(std::string_view refreshToken);
  // The nightly renewal: a pair with a day or more of its seven-day life left
  // is only validated (refreshed when the service refuses it), one with less
  // is refreshed and stored. Errors: "failed to get tokens from DB: %v", "no
  // refresh token available", and those of refreshAndSave.
  std::expected<void, std::string> AutoRefreshKpdcToken();
  // Refreshes with the refresh token and stores the new pair. Errors: "failed
  // to refresh token: %v", "failed to update tokens in DB: %v".
  std::expected<void, std::string> refreshAndSave(std::string_view refreshToken);

  // The password grant of the token endpoints: logs in with the credentials
  // and stores the pair (the first pair, or replacing the stored one when
  // `replace`). Answers the service's status and its reply object without the
  // two tokens, keys sorted, as JSON text. Errors (500): "Failed to create
  // request: %v", "Failed to execute request: %v", "Failed to parse response:
  // %v", and "Internal Server Error" when the pair is not stored (a refusing
  // service gives no access token).
  std::expected<KpdcAnswer, AppError> ObtainKpdcToken(const domain::KpdcCredentials& credentials, bool replace);
  // The stored token masked, with the validation's status ("Valid" when the
  // service calls it valid). No stored pair: 400 "Bad request".
  std::expected<std::pair<int, domain::GetTokenResponse>, AppError> KpdcTokenStatus();

  // ---- Contract matrices (app/kpdc_matrices.cpp)

  // The identificator of the first matrix of `matrixType` that fits: exact
  // companies first, then any supplier, then any buyer, then both any; each
  // active now, covering every code list and the supply address. None fits:
  // the text kNoMatchingMatrix, not an error. `syncedAt` is not used.
  // Errors: "assortmentIDs cannot be empty", the errors of kpdcGet,
  // "GetMatrixIDByCompanyAndAssortment: failed to parse response JSON: %v".
  std::expected<std::string, std::string> GetMatrixIDByCompanyAndAssortment(
      std::string_view supplierID, std::string_view buyerID, std::string_view matrixType, std::string_view syncedAt,
      const std::vector<std::vector<std::string>>& assortmentIDs, std::int64_t supplyAddress);
  // True when every code list has a code among `covered`; no lists: true; an
  // empty list: false. Writes its diagnostic lines.
  static bool containsAny(const std::vector<std::vector<std::string>>& codeLists,
                          const std::vector<std::string>& covered);

  // ---- papiNet documents over SOAP (app/kpdc_soap.cpp)

  // Post a finished SOAP document with the access token and return the id
  // the service gave it. Errors: the transport's, "server error: %d",
  // "non-success response: %d", the SOAP fault's text ("fault: %s" for the
  // ShipmentStatus), the XML reader's, "unexpected response format".
  std::expected<std::string, std::string> CreateDeliveryInstruction(std::string_view token, std::string_view payload);
  std::expected<std::string, std::string> CreateDeliveryMessage(std::string_view token, std::string_view payload);
  // Posted with the DeliveryInstruction's SOAP action.
  std::expected<std::string, std::string> CreateShipmentStatus(std::string_view token, std::string_view payload);

  // One DeliveryMessage line item (the `ns1` prefix declared by the enclosing
  // document); every text escaped but `certificates`, a ready fragment.
  static std::string GenerateDeliveryMessageLineItem(std::int64_t number, double amount, std::string_view papinetCode,
                                                     std::string_view certificates);
  // A DeliveryMessage document from the XML declaration to the end of the
  // receiver party, dated with the local time `at`; the header, message, body
  // and envelope are left open.
  static std::string GenerateDeliveryMessageHeader(
      std::string_view status, std::string_view invoiceNR, std::string_view routeNumber, std::string_view matrix,
      std::string_view federationGlobalID, std::string_view supplierGlobalID, std::string_view customerGlobalID,
      std::string_view userNamestring, std::string_view driverNamestring, std::int64_t sequenceNr,
      std::int64_t invoiceYear, std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

  // ---- The look-up relay for the front end (app/kpdc_relay.cpp)

  // The limits of one relayed look-up: the server setting
  // KpdcRelayTimeoutSeconds in all, connecting at most 5 s of it, answers up
  // to ServiceAnswerLimit.
  httpclient::Limits KpdcRelayLimits() const;
  // Asks the service for the look-up `call` with `value` escaped as its one
  // path segment and the stored access token as the only header of its own,
  // and gives the answer's body whatever its status. Errors: 400 "Bad request"
  // without a stored token ("Error getting token:" logged); 500 "Internal
  // Server Error" when the request cannot be built or sent, no answer comes in
  // time or its body cannot be read (the cause on standard output).
  std::expected<std::string, AppError> RelayKpdcLookup(KpdcCall call, std::string_view value);

 private:
  store::AdministrationStore& administration_;
  config::ConfigStore& config_;
  const domain::ServicesConfig& services_;
  const Maps& maps_;
};

}  // namespace vd::app
