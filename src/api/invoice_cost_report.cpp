// The invoice cost report.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "api/reports_invoice_cost.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "app/auth.hpp"
#include "app/reports_invoice_cost.hpp"
#include "domain/permissions.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_invoice_cost_report_api {

// Each name is the exact value of the `source` query parameter that getReportsData looks up, next
// to the permission that view needs.
constexpr SourcePermission kReportViews[] = {
    {"invoices-short", &domain::PermissionViewReportInvoicesShort},
    {"invoices-detailed", &domain::PermissionViewReportInvoicesDetailed},
    {"invoices-transporter", &domain::PermissionViewReportInvoicesTransporter},
};

}  // namespace detail_invoice_cost_report_api

namespace dicra = detail_invoice_cost_report_api;

// Permission is checked before anything else, so a caller without it cannot set off the pull. The
// dates are parsed early but reported late: a failed pull is answered with its own error even when
// a date is invalid too.
void ReportsInvoiceCost::getReportsData(http::ResponseWriter& w, http::Request& r) {
  const std::string_view source = r.query("source");
  if (!permitted(access_, w, r,
                 permissionBySource(source, dicra::kReportViews, domain::PermissionViewReportInvoices))) {
    return;
  }
  const auto from = decimalInt(r.query("date_from")), to = decimalInt(r.query("date_to"));
  // A long report whose user holds all its places is refused before the pull.
  if (const auto& caller = auth_.resolveCurrentUser(r); caller && *caller && from && to) {
    // Runs only with a known user and two valid dates; otherwise the checks further down give the
    // answer. The rows made here show the data before the pull and serve only to judge the length,
    // so they are made anew afterwards.
    if (refusedBeforeWork(w, userOwner(r, (*caller)->ID),
                          [&] { return reports_invoice_cost_.InvoiceCostRows(**caller, *from, *to); })) {
      return;
    }
  }
  if (auto pulled = reports_invoice_cost_.PullReportMapData(); !pulled) return writeError(w, pulled.error());
  vdlog::plain::Println("FROM WHERE FUNC getReportsData WAS TRIGGERED?:", source);
  if (!from) {
    vdlog::plain::Println("invalid date_from:", r.query("date_from"));
    return writeError(w, "Bad request: invalid date_from", 400);
  }
  if (!to) {
    vdlog::plain::Println("invalid date_to:", r.query("date_to"));
    return writeError(w, "Bad request: invalid date_to", 400);
  }
  vdlog::plain::Println("DateFrom: ", *from, "DateTo: ", *to);
  // The user is resolved again because the early look passes silently over a caller it cannot
  // resolve, while this call answers the request itself.
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // A year of rows is far more than an answer should hold: made piece by
  // piece as they are taken.
  auto rows = reports_invoice_cost_.InvoiceCostRows(*user, *from, *to);
  if (!rows) return writeError(w, rows.error());
  // The final `true` makes an empty report `null` instead of `[]`.
  streamList(w, userOwner(r, user->ID), std::move(*rows), true);
}

void ReportsInvoiceCost::bind(Bindings& b) { b.add("getReportsData", *this, &ReportsInvoiceCost::getReportsData); }

}  // namespace vd::api
