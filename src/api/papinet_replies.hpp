#pragma once

// The replies of the papiNet document steps that fail.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "api/reply.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

// The refusal of a cargo whose customer has no KPDC global id.
inline constexpr std::string_view kNoGlobalID = "klientam nav pievienots global id";

// Answers 400 "Bad request" and gives `cause` as the step's error.
inline std::unexpected<std::string> papinetBadRequest(http::ResponseWriter& w, std::string cause) {
  writeError(w, kBadRequest, 400);
  return std::unexpected(std::move(cause));
}

// The same, with `cause` logged first (after `label`, when one is given).
inline std::unexpected<std::string> papinetBadRequest(http::ResponseWriter& w, std::string_view label,
                                                      std::string cause) {
  if (label.empty()) {
    vdlog::plain::Println(cause);
  } else {
    vdlog::plain::Println(label, cause);
  }
  return papinetBadRequest(w, std::move(cause));
}

// Answers 400 with `text` itself and gives it as the step's error.
inline std::unexpected<std::string> papinetRefused(http::ResponseWriter& w, std::string text) {
  writeError(w, text, 400);
  return std::unexpected(std::move(text));
}

}  // namespace vd::api
