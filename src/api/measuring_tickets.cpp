// The clerk's feedback list, which imports new KPDC measuring tickets first.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "api/measuring_tickets.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "app/auth.hpp"
#include "app/measuring_tickets.hpp"
#include "domain/feedback.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

void MeasuringTickets::getRoutesFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRouteCargoFeedback)) return;
  // The bounds count only as a pair.
  std::optional<std::int64_t> from = positiveInt(r.query("date_from")), to = positiveInt(r.query("date_to"));
  if (!from || !to) from = to = std::nullopt;
  // A long list whose user holds all its places is refused before the import.
  if (const auto& caller = auth_.resolveCurrentUser(r); caller && *caller) {
    if (refusedBeforeWork(w, userOwner(r, (*caller)->ID), [&] {
          return measuring_tickets_.ListRoutesFeedback(domain::Client{}, from, to, std::nullopt);
        })) {
      return;
    }
  }
  auto company = measuring_tickets_.ImportMeasuringTickets();
  if (!company) return writeError(w, company.error());
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto departments = measuring_tickets_.FeedbackDepartments(*user);
  if (!departments) return writeError(w, departments.error());
  // A list of every date is long: made piece by piece as it is taken.
  // Without a department filter an empty list is null, with one [].
  auto entries = measuring_tickets_.ListRoutesFeedback(*company, from, to, *departments);
  if (!entries) return writeError(w, entries.error());
  streamList(w, userOwner(r, user->ID), std::move(*entries), !departments->has_value());
}

void MeasuringTickets::bind(Bindings& b) { b.add("getRoutesFeedback", *this, &MeasuringTickets::getRoutesFeedback); }

}  // namespace vd::api
