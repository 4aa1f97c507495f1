#pragma once

// The handlers of the route table by the names the table gives them. Each
// area's handler class adds its own in its `bind`, beside its methods:
//
//   void Departments::bind(Bindings& b) {
//     b.add("createDepartment", *this, &Departments::createDepartment);
//   }

#include <functional>
#include <map>
#include <string_view>

#include "platform/failure/failure.hpp"
#include "platform/http/handler.hpp"

namespace vd::api {

class Bindings {
 public:
  template <class Area>
  using Method = void (Area::*)(http::ResponseWriter&, http::Request&);

  // Binds `name` to the method of `area`, which must outlive the bindings.
  // Each call runs in a failure scope of its own: the failures of the
  // database and the session store that its reads meet decide the answer of
  // a refusal it writes (writeError, api/reply.hpp).
  template <class Area>
  void add(std::string_view name, Area& area, Method<Area> method) {
    handlers_[name] = [&area, method](http::ResponseWriter& w, http::Request& r) {
      failure::Scope scope;
      (area.*method)(w, r);
    };
  }

  // The handler bound to `name`, or null.
  const http::Handler* find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
  }
  // Whether a handler is bound to `name`.
  bool contains(std::string_view name) const { return find(name) != nullptr; }

 private:
  std::map<std::string_view, http::Handler, std::less<>> handlers_;
};

}  // namespace vd::api
