// The waybill PDF of a cargo as the KPDC service renders it, and the KPDC
// supply addresses of the organisations that receive wood at a destination.

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "app/waybill_pdf.hpp"

#include "app/clients.hpp"
#include "app/kpdc.hpp"
#include "app/settings.hpp"
#include "domain/waybill_pdf.hpp"
#include "platform/http/response.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/destination_store.hpp"

namespace vd::app {

namespace detail_waybill_pdf {

constexpr std::string_view kPdfType = "application/pdf";
constexpr std::string_view kInternalError = "Internal Server Error";
constexpr std::size_t kRegNoDigits = 11;

// A registration number the service knows organisations by: eleven digits.
bool lookupRegNo(std::string_view reg_no) {
  // The length is tested first, then each character against the plain range '0' to '9', which does
  // not depend on the locale. "12345678901" passes; "1234567890" (ten digits) and "LV12345678901"
  // (thirteen characters) do not.
  return reg_no.size() == kRegNoDigits && std::ranges::all_of(reg_no, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace detail_waybill_pdf

// Keeps references only, so the stores, the settings and the KPDC object must outlive this one.
WaybillPdf::WaybillPdf(store::AdministrationStore& administration, store::DestinationStore& destinations,
                       store::RouteStore& routes, Settings& settings, Kpdc& kpdc)
    : administration_(administration), destinations_(destinations), routes_(routes), settings_(settings), kpdc_(kpdc) {}

std::expected<std::string, std::string> WaybillPdf::GetWaybillByRouteCargoID(std::string_view accessToken,
                                                                             std::string_view cargoID) {
  namespace d = detail_waybill_pdf;
  if (cargoID.empty()) return std::unexpected(std::string("cargoID cannot be empty"));
  vdlog::plain::Println("cargoID:", cargoID);
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // the cargo has feedback at all. They are tested in that order and give different texts.
  auto stored = administration_.GetWaybillKvaIDs(cargoID);
  if (!stored) return std::unexpected(text::format("failed to fetch route_cargo_feedback: %v", stored.error().message));
  if (!*stored) return std::unexpected(text::format("no feedback found for cargoID: %s", cargoID));
  std::vector<std::string> kva_ids;
  // The ids are stored as a JSON array of texts. A stored ["a1","b2"] yields two ids, of which
  // only "a1" is fetched; a stored [] decodes well and is refused just below.
  if (auto parsed = json::decode(**stored, kva_ids); !parsed) {
    return std::unexpected(text::format("failed to unmarshal kva_ids: %v", parsed.error()));
  }
  if (kva_ids.empty()) return std::unexpected(text::format("kva_ids is empty for cargoID: %s", cargoID));
  const std::string& first = kva_ids.front();
  vdlog::plain::Println("id:", first);

  auto answer =
      kpdc_.Client().send({.call = KpdcCall::WaybillPdf, .segments = {first}, .token = std::string(accessToken)});
  if (!answer) {
    const httpclient::Error& e = answer.error();
    // The error's kind is examined before its status: an invalid request was never sent. Of the
    // rest, a status of 200 means the service had answered and the failure came while reading the
    // body.
    if (e.kind == httpclient::Error::Kind::InvalidRequest) {
      return std::unexpected(text::format("failed to create request: %v", e.message));
    }
    if (e.status == 200) return std::unexpected(text::format("failed to read response: %v", e.message));
    return std::unexpected(text::format("request failed: %v", e.message));
  }
  // The service's body is quoted in the error, and FetchWaybillPdf logs that error. MaskedSecret
  // is applied first in case the body repeats the access token.
  if (answer->status != 200) {
    return std::unexpected(text::format("API returned error status: %d, response: %s", answer->status,
                                        MaskedSecret(std::move(answer->body), accessToken)));
  }
  // A missing header counts as an empty type and is refused. The comparison is exact, so
  // "application/pdf; charset=binary" is refused as well.
  const std::string_view type = answer->header("Content-Type").value_or("");
  if (type != d::kPdfType) return std::unexpected(text::format("unexpected content type: %s", type));
  return std::move(answer->body);
}

std::expected<std::string, AppError> WaybillPdf::FetchWaybillPdf(std::string_view cargoID) {
  auto stored = administration_.GetKpdcToken();
  if (!stored) {
    vdlog::plain::Println("Error getting KPDC token:", stored.error().message);
    return std::unexpected(AppError{"Failed to retrieve token", 500});
  }
  // The detailed text from this call stays in the log; the caller gets only the fixed text with
  // 500.
  auto pdf = GetWaybillByRouteCargoID(stored->Token, cargoID);
  if (!pdf) {
    vdlog::plain::Println("Error fetching waybill:", pdf.error());
    return std::unexpected(AppError{"Failed to fetch waybill", 500});
  }
  return std::move(*pdf);
}

std::string WaybillPdf::SpoolFolder() const { return settings_.FilesFolder(); }

std::uint64_t WaybillPdf::SpoolDisk() const { return settings_.SpoolDisk(); }

std::expected<std::optional<std::vector<json::Value>>, AppError> WaybillPdf::GetAllKpdcSupplyAddresses(
    std::string_view destinationID) {
  namespace d = detail_waybill_pdf;
  using vdlog::plain::Println;
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  // The company as its key/value map has no registration number, so it is
  // always passed over below.
  domain::Client own = Clients::CompanyAsClient(*company);
  // These two fields are taken from the company record itself, after the conversion to a client.
  own.Einvoice = company->Einvoice;
  own.Global_ID = company->Global_ID;
  auto clients = destinations_.GetDestinationClients(destinationID, own);
  if (!clients) return std::unexpected(Logged400(clients.error().message));

  std::vector<json::Value> gathered;
  for (const domain::Client& client : *clients) {
    // Tested before any call to the service, so clients that cannot be looked up cost no request.
    if (client.Global_ID.empty() || !d::lookupRegNo(client.RegistartionNr)) continue;
    // A failed lookup, whatever its cause, is logged and skips just this client. The failures
    // further down return at once and drop the addresses gathered so far.
    auto organisation = kpdc_.GetKpdcGlobalIDByRegNo(client.RegistartionNr);
    if (!organisation) {
      Println(organisation.error());
      continue;
    }
    // Read again for each organisation found, so a token replaced during the loop is used from the
    // next client on.
    auto stored = administration_.GetKpdcToken();
    if (!stored) return std::unexpected(Logged400("Error getting token: " + stored.error().message));
    auto answer = kpdc_.Client().send(
        {.call = KpdcCall::SupplyAddresses, .segments = {organisation->ID}, .token = stored->Token});
    if (!answer) {
      const bool not_built = answer.error().kind == httpclient::Error::Kind::InvalidRequest;
      Println(not_built ? "Error creating request:" : "Error making request:", answer.error().message);
      return std::unexpected(AppError{std::string(d::kInternalError), 500});
    }
    if (answer->status != 200) {
      vdlog::plain::Printf("Error response from API: %d %s", answer->status,
                           http::statusText(static_cast<int>(answer->status)));
      // The service's own status is passed on with the fixed text: a 403 from the service becomes
      // "Bad request" with status 403.
      return std::unexpected(AppError{std::string(kBadRequestText), static_cast<int>(answer->status)});
    }
    domain::KpdcSupplyAddressAnswer addresses;
    if (auto decoded = json::decode(answer->body, addresses); !decoded) {
      Println("Error decoding response body:", decoded.error());
      return std::unexpected(AppError{std::string(d::kInternalError), 500});
    }
    // Addresses are appended without comparison, so two clients that lead to the same organisation
    // contribute its addresses twice.
    std::ranges::move(addresses.Addresses, std::back_inserter(gathered));
  }
  // The caller never gets an empty list: nothing gathered is reported as nullopt.
  if (gathered.empty()) return std::nullopt;
  return gathered;
}

}  // namespace vd::app
