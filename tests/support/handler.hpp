#pragma once

// Handlers named by their member functions, whatever area class holds them.

#include <functional>
#include <type_traits>

#include "api/api.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace vd::testing::handlers {

// A handler of any area, called on the API object's handler object of its area:
//   Handler h = &vd::api::Settings::getCompanyDetails;
class Handler {
 public:
  template <class Area>
  Handler(void (Area::*method)(vd::http::ResponseWriter&, vd::http::Request&))  // NOLINT: converts on purpose
      : run_([method](vd::api::API& api, vd::http::ResponseWriter& w, vd::http::Request& r) {
          if constexpr (std::is_same_v<Area, vd::api::API>) {
            (api.*method)(w, r);
          } else {
            (api.area<Area>().*method)(w, r);
          }
        }) {}

  void operator()(vd::api::API& api, vd::http::ResponseWriter& w, vd::http::Request& r) const { run_(api, w, r); }

 private:
  std::function<void(vd::api::API&, vd::http::ResponseWriter&, vd::http::Request&)> run_;
};

}  // namespace vd::testing::handlers
