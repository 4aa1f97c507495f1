#pragma once

// The source report and the list of sources it can be asked for
// (app/source_report.cpp).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/report_lookups.hpp"
#include "domain/reports.hpp"
#include "domain/sources.hpp"
#include "domain/user.hpp"

namespace vd::store {
class DepartmentStore;
class RouteStore;
class SourceStore;
}  // namespace vd::store

namespace vd::app {

class ReportsInvoiceCost;
class Settings;
class Sources;

class ReportsSource {
 public:
  ReportsSource(store::SourceStore& sources, store::RouteStore& routes, store::DepartmentStore& departments,
                Settings& settings, Sources& source_area, ReportsInvoiceCost& reports_invoice_cost);
  ReportsSource(const ReportsSource&) = delete;
  ReportsSource& operator=(const ReportsSource&) = delete;

  // The source's delivered cargo, own rows and mirrored ones, one row per
  // assortment with the route's costs split onto it, newest cargo date first.
  // A user with departments (not a system administrator) sees the rows of his
  // departments' sources and of peers' logyards only; there is no filter for a
  // peer's source or without a user. `head` gets the source and the number of
  // rows first; then each row goes to `emit` as soon as it is made. Errors
  // (before `head`) carry their text: "source not found: ..." and "use
  // department not found: ..." with 404, the rest 500.
  using SourceReportHead = std::function<void(const domain::Source& source, std::int64_t rows)>;
  std::expected<void, AppError> GenerateSourceReport(std::string_view source_id, const domain::User* user,
                                                     const SourceReportHead& head, const ReportRowSink& emit);

  // The live own sources with a live logyard that the user may pick: all of
  // them for a system administrator and for a user without departments, else
  // those of his departments (none: nullopt, answered as null). Errors: 400.
  std::expected<std::optional<std::vector<domain::Source>>, AppError> GetSourcesForReport(const domain::User& user);

  // What the cost split of one source-report row needs beyond the row: its
  // destination name, volumes, hourly rate and transporter; none (and its
  // line) when a look-up or a volume fails and the cargo is dropped.
  std::optional<domain::CargoCostContext> SourceReportCargoCosts(const domain::ReportRoute& row,
                                                                 ReportLookups& lookups);

 private:
  store::SourceStore& sources_;
  store::RouteStore& routes_;
  store::DepartmentStore& departments_;
  Settings& settings_;
  Sources& source_area_;
  ReportsInvoiceCost& reports_invoice_cost_;
};

}  // namespace vd::app
