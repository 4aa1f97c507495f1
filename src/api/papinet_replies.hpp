#pragma once

// The replies of the papiNet document endpoints that fail.

#include <vector>

#include "api/reply.hpp"

namespace vd::api {

// Writes the answers of a failed document endpoint one after the other: the
// first sets the status, and each adds its text as one more line of the body.
inline void writeAnswers(http::ResponseWriter& w, const std::vector<app::AppError>& answers) {
  for (const app::AppError& answer : answers) writeError(w, answer);
}

}  // namespace vd::api
