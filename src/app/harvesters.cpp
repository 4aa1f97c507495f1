// Harvesters assigned to sources, forwarders assigned to logyards of
// sources, and the machine operators' own views of their machines.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/results.hpp"

namespace vd::app {

namespace detail_harvesters_app {

constexpr std::string_view kFailedToRetrieveSource = "Failed to retrieve source";
constexpr std::string_view kUserNotFound = "Not found";

template <class T>
std::expected<T, AppError> orRetrieveFailure(store::Result<T>&& r) {
  if (!r) return std::unexpected(Logged400(r.error().message, kFailedToRetrieveSource));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Calls `add` with each id in order; the first failure ends the list.
template <class Add>
std::expected<void, AppError> addEach(const std::vector<std::string>& ids, Add add) {
  for (const std::string& id : ids) {
    if (auto added = add(id); !added) return std::unexpected(Logged400(added.error().message));
  }
  return {};
}

// The id of the requesting user: GetCurrentUser's failure as it is, 404
// "Not found" when it finds no user.
std::expected<std::string, AppError> operatorID(App& a, const http::Request& r) {
  auto user = a.auth.GetCurrentUser(r);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(AppError{std::string(kUserNotFound), 404});
  return (*user)->ID;
}

// A failed operator view: the store's text, logged, with status 500.
template <class T>
std::expected<T, AppError> orLogged500(store::Result<T>&& r) {
  if (!r) return std::unexpected(Logged500(r.error().message, r.error().message));
  return std::move(*r);
}

}  // namespace detail_harvesters_app

namespace dha = detail_harvesters_app;

// ---- Assignments ---------------------------------------------------------------------------

std::expected<void, AppError> App::AddSourceHarvesters(std::string_view source_id,
                                                       const std::vector<std::string>& ids) {
  return dha::addEach(ids, [&](const std::string& id) { return Store.Sources->AddSourceHarvester(source_id, id); });
}

std::expected<void, AppError> App::AddSourceForwarders(std::string_view source_id, std::string_view logyard_id,
                                                       const std::vector<std::string>& ids) {
  return dha::addEach(
      ids, [&](const std::string& id) { return Store.Sources->AddSourceForwarder(source_id, logyard_id, id); });
}

std::expected<void, AppError> App::DeleteSourceHarvester(std::string_view source_id, std::string_view harvester_id) {
  return orOwn400(Store.Sources->DeleteSourceHarvester(harvester_id, source_id));
}

std::expected<void, AppError> App::DeleteSourceForwarder(std::string_view source_id, std::string_view logyard_id,
                                                         std::string_view forwarder_id) {
  return dha::orRetrieveFailure(Store.Sources->DeleteSourceForwarder(source_id, logyard_id, forwarder_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> App::GetAssignedSourceHarvesters(
    std::string_view source_id) {
  return dha::orRetrieveFailure(Store.Sources->GetAssignedSourceHarvesters(source_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> App::GetAvailableSourceHarvesters(
    std::string_view source_id) {
  return dha::orRetrieveFailure(Store.Sources->GetAvailableSourceHarvesters(source_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> App::GetAssignedSourceForwarders(
    std::string_view source_id, std::string_view logyard_id) {
  return dha::orRetrieveFailure(Store.Sources->GetAssignedSourceForwarders(source_id, logyard_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> App::GetAvailableSourceForwarders(
    std::string_view source_id, std::string_view logyard_id) {
  return dha::orRetrieveFailure(Store.Sources->GetAvailableSourceForwarders(source_id, logyard_id));
}

// ---- Operator views ------------------------------------------------------------------------

std::expected<std::vector<domain::ForestryMachinery>, AppError> App::GetHarvesterMachines(const http::Request& r) {
  auto user_id = dha::operatorID(*this, r);
  if (!user_id) return std::unexpected(user_id.error());
  return dha::orLogged500(Store.ClientData->GetMachineryByUserID(*user_id, domain::kMachineHarvester));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> App::GetForwarderMachines(const http::Request& r) {
  auto user_id = dha::operatorID(*this, r);
  if (!user_id) return std::unexpected(user_id.error());
  return dha::orLogged500(Store.ClientData->GetMachineryByUserID(*user_id, domain::kMachineForwarder));
}

std::expected<std::vector<domain::Source>, AppError> App::GetHarvesterMachineSources(const http::Request& r,
                                                                                    std::string_view machinery_id) {
  auto user_id = dha::operatorID(*this, r);
  if (!user_id) return std::unexpected(user_id.error());
  return dha::orLogged500(Store.Sources->GetSourcesByHarvesterMachineryID(machinery_id, *user_id));
}

std::expected<std::vector<domain::ForwarderSourceView>, AppError> App::GetForwarderMachineSources(
    const http::Request& r, std::string_view machinery_id) {
  auto user_id = dha::operatorID(*this, r);
  if (!user_id) return std::unexpected(user_id.error());
  return dha::orLogged500(Store.Sources->GetSourcesWithLogyardsByForwarderMachineryID(machinery_id, *user_id));
}

}  // namespace vd::app
