// Source EUDR codes with their licence and permit links, warehouse EUDR
// codes, and the two EUDR balances.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/eudr.hpp"

#include "app/results.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/destination_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_eudr_app {

// A list answered `null` when it holds no id.
std::optional<std::vector<std::string>> orNull(std::vector<std::string>&& ids) {
  if (ids.empty()) return std::nullopt;
  return std::move(ids);
}

// The code with the links that were written.
std::expected<domain::Eudr, AppError> linked(store::SourceStore& sources, domain::Eudr code, const domain::Eudr& body) {
  // A list the body leaves null goes to the store as an empty one, so an absent LicenseID and an
  // explicit `[]` are handled alike here.
  auto links = sources.UpdateEudrCodeRelations(code.ID, body.LicenseID.value_or(std::vector<std::string>{}),
                                               body.PermitID.value_or(std::vector<std::string>{}));
  // Both callers have already written the code when this runs, and nothing here undoes that: a 400
  // from this point can leave the new number and amount stored.
  if (!links) return std::unexpected(Logged400(links.error().message));
  // Taken from the store's answer, not from the body, so the caller sees what was written.
  code.LicenseID = orNull(std::move(links->LicenseIDs));
  code.PermitID = orNull(std::move(links->PermitIDs));
  return code;
}

}  // namespace detail_eudr_app

Eudr::Eudr(store::SourceStore& sources, store::DestinationStore& destinations)
    : sources_(sources), destinations_(destinations) {}

// Reads the codes, then the links of them all in one call keyed by code id, and joins the two in
// memory.
std::expected<std::vector<domain::Eudr>, AppError> Eudr::GetSourceEudrCodes(std::string_view source_id) {
  auto codes = orLogged400(sources_.GetSourceEudr(source_id, true));
  if (!codes) return codes;
  std::vector<std::string> ids;
  ids.reserve(codes->size());
  for (const auto& c : *codes) ids.push_back(c.ID);
  auto links = sources_.GetAllEudrCodeRelations(ids);
  if (!links) {
    vdlog::plain::Println("Failed to fetch EUDR code relations:", links.error().message);
    // A 500 with its own text, unlike the 400 for a failed read of the codes; the codes already
    // read are dropped, not answered without links.
    return std::unexpected(AppError{"Could not fetch relations", 500});
  }
  // With codes A and B and a map entry for A alone, B gets two empty lists. They are not passed
  // through orNull, so this list answers `[]` where create and update answer null.
  for (auto& c : *codes) {
    auto found = links->find(c.ID);
    c.LicenseID = found != links->end() ? found->second.LicenseIDs : std::vector<std::string>{};
    c.PermitID = found != links->end() ? found->second.PermitIDs : std::vector<std::string>{};
  }
  return codes;
}

// Only the number and amount are taken from the body for the row; the links are attached to the id
// the store answers, so `body.ID` plays no part.
std::expected<domain::Eudr, AppError> Eudr::CreateSourceEudrCode(std::string_view source_id, const domain::Eudr& body) {
  auto code = orLogged400(sources_.CreateSourceEudr(source_id, body.EudrNumber, body.EudrAmount));
  if (!code) return code;
  return detail_eudr_app::linked(sources_, std::move(*code), body);
}

std::expected<domain::Eudr, AppError> Eudr::UpdateSourceEudrCode(const domain::Eudr& body) {
  auto code = orLogged400(sources_.UpdateSourceEudr(body));
  if (!code) return code;
  return detail_eudr_app::linked(sources_, std::move(*code), body);
}

std::expected<void, AppError> Eudr::DeleteSourceEudrCode(std::string_view id) {
  return orLogged400(sources_.DeleteSourceEudr(id));
}

std::expected<double, AppError> Eudr::GetSourceEudrBalance(std::string_view source_id, std::string_view logyard_id,
                                                           std::string_view client_type) {
  return orLogged400(sources_.GetSourceEudrBalance(source_id, logyard_id, client_type));
}

std::expected<domain::WarehouseEudrSwitch, AppError> Eudr::UpdateWarehouseInvoiceEudr(
    const domain::WarehouseEudrSwitch& change) {
  auto stored = destinations_.UpdateWarehouseEudrActiveByInvoice(change.WarehouseID, change.ClientID,
                                                                 change.WarehouseInvoiceID, change.SetActive);
  if (!stored) {
    // The cause goes to the log alone; the caller gets the fixed text.
    vdlog::plain::Println("Error creating warehouse eudr number:", stored.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  domain::WarehouseEudrSwitch out = change;
  // The other fields echo the request; the flag is the store's answer and may differ from the one
  // asked for.
  out.SetActive = *stored;
  return out;
}

std::expected<double, AppError> Eudr::GetWarehouseEudrBalance(std::string_view warehouse_id, std::string_view client_id,
                                                              bool shared) {
  return orLogged400(destinations_.GetWarehouseEudrBalance(warehouse_id, client_id, shared));
}

}  // namespace vd::app
