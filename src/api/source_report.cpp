// The source report and its list of sources.

#include <string>
#include <utility>
#include <vector>

#include "api/reports_source.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "app/reports_source.hpp"
#include "domain/permissions.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_source_report_api {

// The answer before its rows; "total_routes", the number of rows, follows
// them.
struct SourceReportAnswer {
  domain::Source Source;
  std::vector<domain::ReportRoute> RouteCargos;

  static constexpr auto fields() {
    using R = SourceReportAnswer;
    return vd::json::FieldList{
        json::field("source", &R::Source),
        json::field("route_cargos", &R::RouteCargos),
    };
  }
};

}  // namespace detail_source_report_api

void ReportsSource::getSourcesForReport(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewReportInvoicesSource)) return;
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  auto sources = reports_source_.GetSourcesForReport(*user);
  if (!sources) return writeError(w, sources.error());
  writeJSON(w, *sources);
}

void ReportsSource::getSourceReportData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewReportInvoicesSource)) return;
  const std::string id(r.pathValue("id"));
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // The rows of a busy source are many: made piece by piece as they are
  // taken, after the source; their number once they are made.
  auto report = reports_source_.GenerateSourceReport(id, &*user);
  if (!report) {
    const std::string& text = report.error().message;
    const int status = text.find("not found") != std::string::npos ? 404 : 500;
    return writeError(w, text, status);
  }
  streamRecordThenCount(w, userOwner(r, user->ID),
                        detail_source_report_api::SourceReportAnswer{std::move(report->source), {}}, "total_routes",
                        std::move(report->rows));
}

void ReportsSource::bind(Bindings& b) {
  b.add("getSourcesForReport", *this, &ReportsSource::getSourcesForReport);
  b.add("getSourceReportData", *this, &ReportsSource::getSourceReportData);
}

}  // namespace vd::api
