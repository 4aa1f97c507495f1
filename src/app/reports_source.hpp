#pragma once

// The source report and the list of sources it can be asked for
// (app/source_report.cpp).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/report_lookups.hpp"
#include "app/results.hpp"
#include "domain/reports.hpp"
#include "domain/source_report.hpp"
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
  // peer's source or without a user.
  //
  // The rows are made as the answer is taken, at least `batch` cargo at a
  // time (store::RouteStore::GetSourceReportRows): the report's cargo are its
  // keys, read when first needed, and each batch reads its cargo's rows in
  // one state of the data and splits them at once, so that every row is one
  // that this state gives (a cargo gone meanwhile is left out). Nothing is
  // counted before: the number of rows is known once they are made. Between
  // batches the rows hold no thread, connection or transaction: the keys (an
  // id and a bit a cargo), the logyards and the look-ups (master data).
  //
  // Errors carry their text: "source not found: ..." and "use department not
  // found: ..." (404 in the answer), the rest 500; a read that fails fails the
  // report (a batch's: the answer is cut short).
  struct SourceReport {
    domain::Source source;
    std::unique_ptr<Rows<domain::ReportRoute>> rows;
  };
  static constexpr std::size_t kSourceReportBatch = 64;
  std::expected<SourceReport, AppError> GenerateSourceReport(std::string_view source_id, const domain::User* user,
                                                             std::size_t batch = kSourceReportBatch);

  // The live own sources with a live logyard that the user may pick: all of
  // them for a system administrator and for a user without departments, else
  // those of his departments (none: nullopt, answered as null). Errors: 400.
  std::expected<std::optional<std::vector<domain::Source>>, AppError> GetSourcesForReport(const domain::User& user);

  // What the cost split of one source-report row needs beyond the row: its
  // destination name, volumes, hourly rate and transporter; none (and its
  // line) when one is missing or a volume fails and the cargo is dropped; an
  // error (500) when a look-up it needs could not be read.
  std::expected<std::optional<domain::CargoCostContext>, AppError> SourceReportCargoCosts(
      const domain::ReportRoute& row, ReportLookups& lookups);

  // Splits the costs of the rows onto their lines, reading the look-ups they
  // need first; each row made goes to `made` with the row it was made from.
  std::expected<void, AppError> SplitSourceReportRows(
      const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups,
      const std::function<void(domain::ReportRoute&&, const domain::ReportRoute&)>& made);

 private:
  store::SourceStore& sources_;
  store::RouteStore& routes_;
  store::DepartmentStore& departments_;
  Settings& settings_;
  Sources& source_area_;
  ReportsInvoiceCost& reports_invoice_cost_;
};

}  // namespace vd::app
