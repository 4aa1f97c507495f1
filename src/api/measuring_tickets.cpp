// The clerk's feedback list, which imports new KPDC measuring tickets first.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

void API::getRoutesFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewRouteCargoFeedback)) return;
  auto company = app.ImportMeasuringTickets();
  if (!company) return writeError(w, company.error());
  // The bounds count only as a pair.
  std::optional<std::int64_t> from = positiveInt(r.query("date_from")), to = positiveInt(r.query("date_to"));
  if (!from || !to) from = to = std::nullopt;
  auto list = app.ListRoutesFeedback(*company, from, to);
  if (!list) return writeError(w, list.error());
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto kept = app.FilterFeedbackByDepartments(*user, std::move(*list));
  if (!kept) return writeError(w, kept.error());
  writeJSON(w, *kept);
}

void addMeasuringTicketsBindings(BindingMap& m) { m["getRoutesFeedback"] = &API::getRoutesFeedback; }

}  // namespace vd::api
