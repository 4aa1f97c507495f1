#include "api/helpers.hpp"

#include <string>

#include "app/app.hpp"

namespace vd::api {

bool permitted(app::App& a, http::ResponseWriter& w, const http::Request& r,
               const domain::SystemPermission& permission) {
  if (auto ok = a.SessionHasPermission(r, permission); !ok) {
    writeError(w, ok.error());
    return false;
  }
  return true;
}

const domain::SystemPermission& permissionBySource(std::string_view source, std::span<const SourcePermission> table,
                                                   const domain::SystemPermission& fallback) {
  for (const SourcePermission& row : table)
    if (row.source == source) return *row.permission;
  return fallback;
}

bool permittedBySource(app::App& a, http::ResponseWriter& w, const http::Request& r, std::string_view handler,
                       std::span<const SourcePermission> table, const domain::SystemPermission& fallback) {
  const std::string_view source = r.query("source");
  if (!permitted(a, w, r, permissionBySource(source, table, fallback))) return false;
  vdlog::plain::Println("FROM WHERE FUNC " + std::string(handler) + " WAS TRIGGERED?:", source);
  return true;
}

}  // namespace vd::api
