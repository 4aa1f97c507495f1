// Harvesters assigned to sources, forwarders assigned to logyards of
// sources, and the machine operators' own views of their machines.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/harvesters.hpp"

#include "app/auth.hpp"
#include "app/results.hpp"
#include "store/client_data_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_harvesters_app {

// Each method hands its request to a store and turns the store's result into an answer or an
// AppError. The assignment methods work on ids given by the caller, while the operator views first
// resolve the request to a user through Auth and pass that user's id to the store. The helper
// wrapped around the store call decides what an error says and which status it has. The class
// holds nothing but its references, so its methods can be called in any order.
constexpr std::string_view kFailedToRetrieveSource = "Failed to retrieve source";
constexpr std::string_view kUserNotFound = "Not found";

// Logs the store's message but answers the fixed text, so the caller does not see the store's
// wording. The result comes as an rvalue because a successful value is moved out of it.
template <class T>
std::expected<T, AppError> orRetrieveFailure(store::Result<T>&& r) {
  if (!r) return std::unexpected(Logged400(r.error().message, kFailedToRetrieveSource));
  // A void result has no value to move, and std::move(*r) would not compile for it;
  // DeleteSourceForwarder needs this branch.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Calls `add` with each id in order; the first failure ends the list.
template <class Add>
std::expected<void, AppError> addEach(const std::vector<std::string>& ids, Add add) {
  // An empty list succeeds without touching the store. With ids a, b, c and a failure at b, a
  // stays assigned and c is never tried.
  for (const std::string& id : ids) {
    if (auto added = add(id); !added) return std::unexpected(Logged400(added.error().message));
  }
  return {};
}

// The id of the requesting user: GetCurrentUser's failure as it is, 404
// "Not found" when it finds no user.
std::expected<std::string, AppError> operatorID(Auth& auth, const http::Request& r) {
  auto user = auth.GetCurrentUser(r);
  // Two levels are unwrapped: the expected says whether the lookup worked, the value inside it
  // whether a user was found. This test has to come first, as *user is valid only on success.
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(AppError{std::string(kUserNotFound), 404});
  return (*user)->ID;
}

// A failed operator view: the store's text, logged, with status 500.
template <class T>
std::expected<T, AppError> orLogged500(store::Result<T>&& r) {
  // The message is passed twice, for the log and for the answer. There is no void branch as in
  // orRetrieveFailure, so this serves only results that carry a value.
  if (!r) return std::unexpected(Logged500(r.error().message, r.error().message));
  return std::move(*r);
}

}  // namespace detail_harvesters_app

namespace dha = detail_harvesters_app;

Harvesters::Harvesters(store::SourceStore& sources, store::ClientDataStore& client_data, Auth& auth)
    : sources_(sources), client_data_(client_data), auth_(auth) {}

// ---- Assignments ---------------------------------------------------------------------------

std::expected<void, AppError> Harvesters::AddSourceHarvesters(std::string_view source_id,
                                                              const std::vector<std::string>& ids) {
  return dha::addEach(ids, [&](const std::string& id) { return sources_.AddSourceHarvester(source_id, id); });
}

std::expected<void, AppError> Harvesters::AddSourceForwarders(std::string_view source_id, std::string_view logyard_id,
                                                              const std::vector<std::string>& ids) {
  return dha::addEach(ids,
                      [&](const std::string& id) { return sources_.AddSourceForwarder(source_id, logyard_id, id); });
}

std::expected<void, AppError> Harvesters::DeleteSourceHarvester(std::string_view source_id,
                                                                std::string_view harvester_id) {
  // The harvester id goes before the source id, the reverse of this method's own parameters. Both
  // are string_view, so the compiler would accept a swap silently.
  return orOwn400(sources_.DeleteSourceHarvester(harvester_id, source_id));
}

std::expected<void, AppError> Harvesters::DeleteSourceForwarder(std::string_view source_id, std::string_view logyard_id,
                                                                std::string_view forwarder_id) {
  return dha::orRetrieveFailure(sources_.DeleteSourceForwarder(source_id, logyard_id, forwarder_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> Harvesters::GetAssignedSourceHarvesters(
    std::string_view source_id) {
  return dha::orRetrieveFailure(sources_.GetAssignedSourceHarvesters(source_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> Harvesters::GetAvailableSourceHarvesters(
    std::string_view source_id) {
  return dha::orRetrieveFailure(sources_.GetAvailableSourceHarvesters(source_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> Harvesters::GetAssignedSourceForwarders(
    std::string_view source_id, std::string_view logyard_id) {
  return dha::orRetrieveFailure(sources_.GetAssignedSourceForwarders(source_id, logyard_id));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> Harvesters::GetAvailableSourceForwarders(
    std::string_view source_id, std::string_view logyard_id) {
  return dha::orRetrieveFailure(sources_.GetAvailableSourceForwarders(source_id, logyard_id));
}

// ---- Operator views ------------------------------------------------------------------------

std::expected<std::vector<domain::ForestryMachinery>, AppError> Harvesters::GetHarvesterMachines(
    const http::Request& r) {
  auto user_id = dha::operatorID(auth_, r);
  if (!user_id) return std::unexpected(user_id.error());
  return dha::orLogged500(client_data_.GetMachineryByUserID(*user_id, domain::kMachineHarvester));
}

std::expected<std::vector<domain::ForestryMachinery>, AppError> Harvesters::GetForwarderMachines(
    const http::Request& r) {
  auto user_id = dha::operatorID(auth_, r);
  if (!user_id) return std::unexpected(user_id.error());
  return dha::orLogged500(client_data_.GetMachineryByUserID(*user_id, domain::kMachineForwarder));
}

std::expected<std::vector<domain::Source>, AppError> Harvesters::GetHarvesterMachineSources(
    const http::Request& r, std::string_view machinery_id) {
  auto user_id = dha::operatorID(auth_, r);
  if (!user_id) return std::unexpected(user_id.error());
  // The user id goes along because machinery_id comes from the caller: the store needs both to
  // tell whether the user is linked to that machine.
  return dha::orLogged500(sources_.GetSourcesByHarvesterMachineryID(machinery_id, *user_id));
}

std::expected<std::vector<domain::ForwarderSourceView>, AppError> Harvesters::GetForwarderMachineSources(
    const http::Request& r, std::string_view machinery_id) {
  auto user_id = dha::operatorID(auth_, r);
  if (!user_id) return std::unexpected(user_id.error());
  return dha::orLogged500(sources_.GetSourcesWithLogyardsByForwarderMachineryID(machinery_id, *user_id));
}

}  // namespace vd::app
