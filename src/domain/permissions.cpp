/*
 * Matches permissions and built-in roles by exact id in a linear scan. DefaultRoles copies the
 * constant views into owning strings once, in a function-local static; findDefaultRole scans that
 * vector and returns a copy.
 */
#include "domain/permissions.hpp"

#include <utility>

namespace vd::domain {

const SystemPermission* findPermission(std::string_view id) {
  for (const SystemPermission* p : kAllPermissions) {
    // The pointer refers to a process-wide constant, so it never dangles.
    if (p->Id == id) return p;
  }
  return nullptr;
}

const std::vector<Role>& DefaultRoles() {
  static const std::vector<Role> roles = [] {
    std::vector<Role> out;
    out.reserve(kBuiltinRoles.size());
    for (const BuiltinRole& b : kBuiltinRoles) {
      Role r;
      r.ID = std::string(b.ID);
      r.Name = std::string(b.ID);
      r.DisplayName = std::string(b.DisplayName);
      r.Permissions.reserve(b.Permissions.size());
      for (std::string_view p : b.Permissions) r.Permissions.emplace_back(p);
      out.push_back(std::move(r));
    }
    return out;
  }();
  return roles;
}

std::optional<Role> findDefaultRole(std::string_view id) {
  for (const Role& r : DefaultRoles()) {
    if (r.ID == id) return r;
  }
  return std::nullopt;
}

}  // namespace vd::domain
