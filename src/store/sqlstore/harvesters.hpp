/*
 * Declares the calls that link harvesters to a source and forwarders to a logyard of a source,
 * list the machines that could be or are linked, and show an operator the sources a machine works
 * at. A harvester link is named by source and machine, a forwarder link by source, logyard and
 * machine, so the forwarder calls take one id more. The lists read what the add and delete calls
 * have left in the database.
 */
#pragma once

// The machine assignment statements of the source repository
// (sourceRepository calls them; store/source_store.hpp says what each does).

#include <string_view>
#include <vector>

#include "domain/harvesters.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::harvesters {

store::Result<void> AddSourceHarvester(mysql::Pool& db, std::string_view source_id, std::string_view harvester_id);
// Mind the order: the machine comes first here, but last in AddSourceHarvester and in the
// forwarder calls.
store::Result<void> DeleteSourceHarvester(mysql::Pool& db, std::string_view harvester_id, std::string_view source_id);
store::Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceHarvesters(mysql::Pool& db,
                                                                                   std::string_view source_id);
store::Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceHarvesters(mysql::Pool& db,
                                                                                  std::string_view source_id);
store::Result<void> AddSourceForwarder(mysql::Pool& db, std::string_view source_id, std::string_view logyard_id,
                                       std::string_view forwarder_id);
store::Result<void> DeleteSourceForwarder(mysql::Pool& db, std::string_view source_id, std::string_view logyard_id,
                                          std::string_view forwarder_id);
store::Result<std::vector<domain::ForestryMachinery>> GetAvailableSourceForwarders(mysql::Pool& db,
                                                                                   std::string_view source_id,
                                                                                   std::string_view logyard_id);
store::Result<std::vector<domain::ForestryMachinery>> GetAssignedSourceForwarders(mysql::Pool& db,
                                                                                  std::string_view source_id,
                                                                                  std::string_view logyard_id);
// Both the machine and the user must match, so a machine the user is not linked to gives an empty
// list, not an error.
store::Result<std::vector<domain::Source>> GetSourcesByHarvesterMachineryID(mysql::Pool& db,
                                                                            std::string_view machinery_id,
                                                                            std::string_view user_id);
store::Result<std::vector<domain::ForwarderSourceView>> GetSourcesWithLogyardsByForwarderMachineryID(
    mysql::Pool& db, std::string_view machinery_id, std::string_view user_id);

}  // namespace vd::sqlstore::harvesters
