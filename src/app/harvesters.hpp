#pragma once

// Harvesters assigned to sources, forwarders assigned to logyards, and the
// machine operators' views.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "domain/fleet.hpp"
#include "domain/harvesters.hpp"
#include "domain/sources.hpp"

namespace vd::http {
class Request;
}
namespace vd::store {
class ClientDataStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class Auth;

class Harvesters {
 public:
  Harvesters(store::SourceStore& sources, store::ClientDataStore& client_data, Auth& auth);
  Harvesters(const Harvesters&) = delete;
  Harvesters& operator=(const Harvesters&) = delete;

  // Assigns the machines in list order, stopping at the first refusal or
  // failure, which is logged and answered 400 "Bad request"; the machines
  // assigned before it stay.
  std::expected<void, AppError> AddSourceHarvesters(std::string_view source_id, const std::vector<std::string>& ids);
  std::expected<void, AppError> AddSourceForwarders(std::string_view source_id, std::string_view logyard_id,
                                                    const std::vector<std::string>& ids);
  // Error: 400 with the store's text ("nepareiza pieprasījuma forma").
  std::expected<void, AppError> DeleteSourceHarvester(std::string_view source_id, std::string_view harvester_id);
  // Error: logged, 400 "Failed to retrieve source".
  std::expected<void, AppError> DeleteSourceForwarder(std::string_view source_id, std::string_view logyard_id,
                                                      std::string_view forwarder_id);
  // The assignment lists. Error: logged, 400 "Failed to retrieve source".
  std::expected<std::vector<domain::ForestryMachinery>, AppError> GetAssignedSourceHarvesters(
      std::string_view source_id);
  std::expected<std::vector<domain::ForestryMachinery>, AppError> GetAvailableSourceHarvesters(
      std::string_view source_id);
  std::expected<std::vector<domain::ForestryMachinery>, AppError> GetAssignedSourceForwarders(
      std::string_view source_id, std::string_view logyard_id);
  std::expected<std::vector<domain::ForestryMachinery>, AppError> GetAvailableSourceForwarders(
      std::string_view source_id, std::string_view logyard_id);

  // The operator views, for the user GetCurrentUser finds for the request: its
  // failure is passed on unchanged, no user answers 404 "Not found", and a store
  // failure is logged and answered 500 with the store's text.
  //
  // The live machines of the type linked to the user by a live link.
  std::expected<std::vector<domain::ForestryMachinery>, AppError> GetHarvesterMachines(const http::Request& r);
  std::expected<std::vector<domain::ForestryMachinery>, AppError> GetForwarderMachines(const http::Request& r);
  // The open sources of the machine when the user is linked to it, else [].
  std::expected<std::vector<domain::Source>, AppError> GetHarvesterMachineSources(const http::Request& r,
                                                                                  std::string_view machinery_id);
  std::expected<std::vector<domain::ForwarderSourceView>, AppError> GetForwarderMachineSources(
      const http::Request& r, std::string_view machinery_id);

 private:
  store::SourceStore& sources_;
  store::ClientDataStore& client_data_;
  Auth& auth_;
};

}  // namespace vd::app
