#include "api/api.hpp"

namespace vd::api {

// Handler name (as the route table spells it) -> the method that serves it.
// Building a handler means adding its line here.
const std::map<std::string_view, HandlerMethod>& handlerBindings() {
  static const std::map<std::string_view, HandlerMethod> bindings = {
  };
  return bindings;
}

}  // namespace vd::api
