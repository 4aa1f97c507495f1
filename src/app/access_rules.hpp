#pragma once

// The refusal texts of the permission check and the rule for the role a new
// user API token may carry.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "domain/permissions.hpp"

namespace vd::app {

// The caller is known and lacks the permission.
inline constexpr std::string_view kPermissionDenied = "jums nav piešķirta pieeja šim resursam";
// The token, its role or the user cannot be loaded.
inline constexpr std::string_view kNoPermissionAccess = "no permission to access this resource";
inline constexpr std::string_view kTokenRoleViewOnly = "token role may only contain view permissions";

// What a caller holds: everything, or these permission ids.
struct CallerGrants {
  bool all = false;
  std::set<std::string, std::less<>> ids;

  bool holds(std::string_view id) const { return all || ids.contains(id); }
};

// Whether a token may be made for `role` by a caller holding `creator`: every
// id of the role must begin with "view_" and be held by the creator. A role
// stored without permissions holds one empty id and is refused.
// Refusals: 403 kTokenRoleViewOnly, then 403 kPermissionDenied.
std::optional<AppError> checkTokenRole(const domain::Role& role, const CallerGrants& creator);

}  // namespace vd::app
