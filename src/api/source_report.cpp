#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "platform/json/fields.hpp"

namespace vd::api {

namespace detail_source_report_api {

struct SourceReportAnswer {
  domain::Source Source;
  std::int64_t TotalRoutes = 0;
  std::vector<domain::ReportRoute> RouteCargos;

  static constexpr auto fields() {
    using R = SourceReportAnswer;
    return vd::json::FieldList{
        json::field("source", &R::Source),
        json::field("total_routes", &R::TotalRoutes),
        json::field("route_cargos", &R::RouteCargos),
    };
  }
};

}  // namespace detail_source_report_api

void API::getSourcesForReport(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewReportInvoicesSource)) return;
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  auto sources = app.GetSourcesForReport(*user);
  if (!sources) return writeError(w, sources.error());
  writeJSON(w, *sources);
}

void API::getSourceReportData(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(app.access, w, r, domain::PermissionViewReportInvoicesSource)) return;
  const std::string id(r.pathValue("id"));
  auto user = currentUserOr400(app.auth, w, r);
  if (!user) return;
  // The rows of a busy source are many: each goes out as it is made, after
  // the source and their number.
  std::optional<JsonStream> rows;
  auto done = app.GenerateSourceReport(
      id, &*user,
      [&](const domain::Source& source, std::int64_t total) {
        rows.emplace(w, detail_source_report_api::SourceReportAnswer{source, total, {}});
      },
      [&](const domain::ReportRoute& row) { return rows->add(row); });
  if (!done) {
    const std::string& text = done.error().message;
    const int status = text.find("not found") != std::string::npos ? 404 : 500;
    if (rows) return rows->fail(text, status);
    return writeError(w, text, status);
  }
  rows->finish();
}

void addReportsSourceBindings(BindingMap& m) {
  m["getSourcesForReport"] = &API::getSourcesForReport;
  m["getSourceReportData"] = &API::getSourceReportData;
}

}  // namespace vd::api
