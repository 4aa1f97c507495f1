#pragma once

// The specification and forward statements of the source repository
// (sourceRepository calls them; store/source_store.hpp says what each does).

#include <string_view>
#include <vector>

#include "domain/federation.hpp"
#include "domain/logyards.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::specifications {

store::Result<domain::SourceSpecification> AddSourceSpecification(mysql::Pool& db, std::string_view source_id,
                                                                  std::string_view attribute_id,
                                                                  std::string_view description,
                                                                  const domain::Federation& home, bool shared);
store::Result<std::vector<domain::SourceSpecification>> GetSourceSpecifications(mysql::Pool& db,
                                                                                 std::string_view source_id);
store::Result<std::vector<domain::SourceSpecification>> GetFederationSourceSpecifications(mysql::Pool& db,
                                                                                           std::string_view source_id);
store::Result<domain::SourceSpecification> GetSourceSpecificationByID(mysql::Pool& db, std::string_view id,
                                                                      bool mirror);
store::Result<std::vector<domain::SourceSpecification>> GetSpecifications(mysql::Pool& db, std::string_view id);
store::Result<std::vector<domain::SourceSpecification>> GetSharedSpecifications(mysql::Pool& db,
                                                                                std::string_view id);
store::Result<domain::SourceSpecification> UpdateSourceSpecification(mysql::Pool& db,
                                                                     const domain::SourceSpecification& spec,
                                                                     bool shared, std::string_view own_federation_id);
store::Result<void> DeleteSourceSpecification(mysql::Pool& db, std::string_view id, std::string_view source_id,
                                              bool shared, std::string_view own_federation_id);

store::Result<domain::SourceForwards> AddSourceForwards(mysql::Pool& db, std::string_view logyard_id,
                                                        std::string_view specification_id, std::string_view user_id,
                                                        double amount, const domain::Federation& home, bool shared);
store::Result<std::vector<domain::SourceForwards>> GetSourceForwards(mysql::Pool& db, std::string_view logyard_id);
store::Result<std::vector<domain::SourceForwards>> GetFederationSourceForwards(mysql::Pool& db,
                                                                               std::string_view logyard_id);

}  // namespace vd::sqlstore::specifications
