#include "api/api.hpp"
#include "app/app.hpp"

namespace vd::api {

void addSettingsBindings(BindingMap& m) { (void)m; }

}  // namespace vd::api
