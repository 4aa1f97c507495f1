#include "api/api.hpp"
#include "app/app.hpp"

namespace vd::api {

void addFilesBindings(BindingMap& m) { (void)m; }

}  // namespace vd::api
