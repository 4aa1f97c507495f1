// The KPDC delivery-documentation service: the standard bearer GET and the
// look-ups of organisations and transport units.

#include <chrono>
#include <string>
#include <utility>

#include "app/kpdc.hpp"
#include "app/maps.hpp"
#include "domain/services.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "platform/text/time.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"

namespace vd::app {

namespace detail_kpdc {

// The result is a view into the caller's buffer, so it must not outlive the text behind `s`.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kSpace);
  // A blank text has to leave here, since the length below needs a real first position. For " 40 "
  // the first kept character is at 1 and the last at 2, which gives a length of 2 - 1 + 1 = 2.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Quotes the plates as the caller wrote them, not their normalised forms. An empty trailer plate
// selects the wording for a single vehicle.
std::string notInServiceMessage(std::string_view regNo, std::string_view trailerRegNo) {
  if (!trailerRegNo.empty()) {
    return text::format(
        "transporta vienība ar reģistrācijas numuriem %s un %s ir atrasta, bet nav nodota ekspluatācijā šai "
        "organizācijai",
        regNo, trailerRegNo);
  }
  return text::format(
      "transporta vienība ar reģistrācijas numuru %s ir atrasta, bet nav nodota ekspluatācijā šai organizācijai",
      regNo);
}

// The decision over the units answer, in the service's order.
std::expected<std::int64_t, domain::KpdcVehicleError> matchUnit(const std::vector<domain::KPDCUnit>& units,
                                                                std::string_view regNo, std::string_view trailerRegNo,
                                                                std::string_view companyID) {
  using vdlog::plain::Printf;
  // Both sides of the comparison go through the same normalisation, so plates are compared in one
  // common form; the raw texts are kept for log lines and messages.
  const std::string vehicle = domain::normalizeRegNo(regNo);
  const std::string trailer = domain::normalizeRegNo(trailerRegNo);
  // Read once before the loop, so that every sharing window is judged against the same instant.
  const auto now = std::chrono::system_clock::now();
  const std::string now_text = text::FormatDateTime(now);
  Printf("[DEBUG] Input vehicle regNo: %s, normalized: %s", regNo, vehicle);
  Printf("[DEBUG] Input trailer regNo: %s, normalized: %s", trailerRegNo, trailer);
  Printf("[DEBUG] Input companyID: %s", companyID);
  Printf("[DEBUG] Current time: %s", now_text);

  for (const domain::KPDCUnit& unit : units) {
    const std::string unit_vehicle = domain::normalizeRegNo(unit.Vehicle.RegNo);
    const std::string unit_trailer = domain::normalizeRegNo(unit.Trailer.RegNo);
    Printf(
        "[DEBUG] Checking unit ID: %d, OrganisationID: %d, Vehicle regNo: %s (normalized: %s), Trailer regNo: %s "
        "(normalized: %s)",
        unit.ID, unit.OrganisationID, unit.Vehicle.RegNo, unit_vehicle, unit.Trailer.RegNo, unit_trailer);
    // The trailer counts only when one was asked for: without it, a unit matches on the vehicle
    // plate alone, whatever trailer it carries.
    if (unit_vehicle != vehicle || (!trailer.empty() && unit_trailer != trailer)) continue;

    Printf("[INFO] Found matching vehicle/trailer: unit ID %d", unit.ID);
    // Ids are compared as decimal text, so `companyID` never has to be parsed: 57 matches "57" but
    // not "057". The owner needs no sharing window and gets the unit at once.
    if (std::to_string(unit.OrganisationID) == companyID) {
      Printf("[INFO] Unit ID %d belongs to companyID %s directly, skipping sharing check", unit.ID, companyID);
      return unit.ID;
    }
    // Remembers whether a sharing record names this company at all. After the records it separates
    // a unit whose windows are closed, which ends the search, from one not connected with the
    // company, which is passed over.
    bool shared_to_company = false;
    for (const domain::KpdcUnitSharing& share : unit.TransportUnitSharing) {
      Printf("[DEBUG] Sharing record: ShareToOrganizationID=%d, ShareFrom=%s, ShareUntil=%s",
             share.ShareToOrganizationID, share.ShareFrom, share.ShareUntil);
      if (std::to_string(share.ShareToOrganizationID) != companyID) {
        Printf("[DEBUG] Sharing org %d does not match input companyID %s, skipping...", share.ShareToOrganizationID,
               companyID);
        continue;
      }
      shared_to_company = true;
      const auto from = domain::ParseKpdcTime(share.ShareFrom);
      const auto until = domain::ParseKpdcTime(share.ShareUntil);
      // An unreadable bound on a record for this company fails the whole look-up at once; neither
      // its later sharing records nor later units are tried.
      if (!from || !until) {
        // Describes each bound on its own, so the log shows which one failed: "none" for a bound
        // that was read, the quoted text for one that was not.
        auto why = [](const auto& parsed, const std::string& text) {
          return parsed ? std::string("none") : text::format("cannot read %q as a date and time", text);
        };
        Printf("[ERROR] Cannot parse share_from (%s) or share_until (%s) for unit ID %d. errFrom: %v, errUntil: %v",
               share.ShareFrom, share.ShareUntil, unit.ID, why(from, share.ShareFrom), why(until, share.ShareUntil));
        return std::unexpected(domain::KpdcVehicleError{
            domain::kKpdcUnitNotFound, text::format("cannot parse share_from or share_until for unit ID %d", unit.ID)});
      }
      // Both ends are exclusive: with a window from 08:00 to 17:00, 08:00:01 is inside, while
      // 08:00:00 and 17:00:00 are not. One open window is enough, so a closed one only moves on to
      // the next record.
      if (now > *from && now < *until) {
        Printf("[INFO] Sharing window is active for org %d (companyID %s), unit ID %d", share.ShareToOrganizationID,
               companyID, unit.ID);
        return unit.ID;
      }
      Printf("[WARN] Sharing window is NOT active for org %d, unit ID %d; now: %s, shareFrom: %s, shareUntil: %s",
             share.ShareToOrganizationID, unit.ID, now_text, share.ShareFrom, share.ShareUntil);
    }
    // Reached only when no window was open. Later units with the same plates are not examined, so
    // the order of units in the answer can decide the result.
    if (shared_to_company) {
      return std::unexpected(
          domain::KpdcVehicleError{domain::kKpdcUnitNotInService, notInServiceMessage(regNo, trailerRegNo)});
    }
  }

  // Getting here means that no unit had the plates, or that those which had them neither belong to
  // the company nor are shared to it. Both cases give the same not-found answer.
  if (!trailerRegNo.empty()) {
    Printf("[ERROR] No matching unit found for vehicle regNo: %s and trailer regNo: %s", regNo, trailerRegNo);
    return std::unexpected(domain::KpdcVehicleError{
        domain::kKpdcUnitNotFound,
        text::format("mašīna vai piekabe ar reģistrācijas numuriem %s un %s nav atrasta", regNo, trailerRegNo)});
  }
  Printf("[ERROR] No matching unit found for vehicle regNo: %s", regNo);
  return std::unexpected(domain::KpdcVehicleError{
      domain::kKpdcUnitNotFound, text::format("transportlīdzeklis ar reģistrācijas numuru %s nav atrasts", regNo)});
}

}  // namespace detail_kpdc

// Only references are kept, so all four objects must outlive this one.
Kpdc::Kpdc(store::AdministrationStore& administration, config::ConfigStore& config,
           const domain::ServicesConfig& services, const Maps& maps)
    : administration_(administration), config_(config), services_(services), maps_(maps) {}

// Built anew for each call from a copy of `KpdcLimits`, so a changed limit applies from the next
// call and the member itself stays untouched.
KpdcClient Kpdc::Client() const {
  httpclient::Limits limits = KpdcLimits;
  limits.max_body = maps_.ServiceAnswerLimit();
  return KpdcClient(services_.KpdcSettings.BaseURL, limits);
}

std::expected<std::string, KpdcCallError> Kpdc::kpdcGet(KpdcCall call, std::vector<std::string> segments) {
  auto stored = administration_.GetKpdcToken();
  if (!stored) return std::unexpected(KpdcCallError{text::format("error getting token: %v", stored.error().message)});
  // Refers into `stored`, which must stay alive until the error body has been masked below.
  const std::string& token = stored->Token;
  auto answer = Client().send({.call = call, .segments = std::move(segments), .token = token});
  if (!answer) return std::unexpected(KpdcExchangeError(answer.error()));
  if (answer->status != 200) {
    // The body is masked before it enters either the message or the error, because callers log and
    // return both. The message is formatted first, as the body is moved away afterwards.
    std::string body = MaskedSecret(std::move(answer->body), token);
    std::string message = text::format("API returned error status: %d, response: %s", answer->status, body);
    return std::unexpected(KpdcCallError{std::move(message), answer->status, std::move(body)});
  }
  return std::move(answer->body);
}

std::expected<domain::Client, std::string> Kpdc::GetKpdcGlobalIDByRegNo(std::string_view regNo) {
  namespace d = detail_kpdc;
  vdlog::plain::Println("Reg no:", regNo);
  // Trimming serves only the blank test; the request carries the number as given.
  if (d::trimmed(regNo).empty()) return std::unexpected(std::string("registration number cannot be empty"));
  auto body = kpdcGet(KpdcCall::OrganizationByReg, {std::string(regNo)});
  if (!body) return std::unexpected(std::move(body.error().message));
  domain::KpdcOrganizationAnswer answer;
  if (auto decoded = json::decode(*body, answer); !decoded) {
    return std::unexpected(text::format("GetKpdcGlobalIDByRegNo: failed to parse response JSON: %v", decoded.error()));
  }
  domain::Client organization;
  // Decimal text is also the form in which `matchUnit` expects its company id.
  organization.ID = std::to_string(answer.Organizations.ID);
  organization.Global_ID = std::move(answer.Organizations.GlobalID);
  return organization;
}

std::expected<std::int64_t, domain::KpdcVehicleError> Kpdc::getKpdcVehicleIDByRegNo(std::string_view regNo,
                                                                                    std::string_view trailerRegNo,
                                                                                    std::string_view companyID) {
  namespace d = detail_kpdc;
  using Failure = domain::KpdcVehicleError;
  if (regNo.empty()) {
    return std::unexpected(Failure{domain::kKpdcUnitNotFound, "vehicle registration number cannot be empty"});
  }
  // This client only supplies the address for the log line; `kpdcGet` builds its own for the
  // request.
  vdlog::plain::Printf("[DEBUG] Requesting KPDC units from: %s", Client().address(KpdcCall::TransportUnits));
  auto body = kpdcGet(KpdcCall::TransportUnits);
  if (!body) {
    // A status other than 0 means the service did answer, so there is a body worth logging.
    if (body.error().status != 0) {
      vdlog::plain::Printf("[ERROR] KPDC API returned status %d: %s", body.error().status, body.error().body);
    }
    // Failed calls share the not-found code with a real miss, so only the message tells them
    // apart.
    return std::unexpected(Failure{domain::kKpdcUnitNotFound, std::move(body.error().message)});
  }
  domain::KpdcUnitsAnswer answer;
  if (auto decoded = json::decode(*body, answer); !decoded) {
    vdlog::plain::Printf("[ERROR] Failed to parse JSON response: %v", decoded.error());
    return std::unexpected(
        Failure{domain::kKpdcUnitNotFound,
                text::format("getKpdcVehicleIDByRegNo: failed to parse response JSON: %v", decoded.error())});
  }
  return d::matchUnit(answer.Units, regNo, trailerRegNo, companyID);
}

}  // namespace vd::app
