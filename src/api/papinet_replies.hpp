#pragma once

// The reply of the papiNet document steps that fail with "Bad request".

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "api/reply.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

// Logs `cause` (after `label`, when one is given), answers 400 "Bad request"
// and gives the cause as the step's error.
inline std::unexpected<std::string> papinetBadRequest(http::ResponseWriter& w, std::string_view label,
                                                      std::string cause) {
  if (label.empty()) {
    vdlog::plain::Println(cause);
  } else {
    vdlog::plain::Println(label, cause);
  }
  writeError(w, kBadRequest, 400);
  return std::unexpected(std::move(cause));
}

}  // namespace vd::api
