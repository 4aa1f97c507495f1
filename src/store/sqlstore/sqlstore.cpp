#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

void FillRepositories(store::Store& s) { s.Federation = NewFederationRepository(s.db); }

}  // namespace vd::sqlstore
