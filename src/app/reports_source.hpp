#pragma once

// The source report and the list of sources it can be asked for
// (app/source_report.cpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "app/report_lookups.hpp"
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
  // peer's source or without a user. `head` gets the source and the number of
  // rows first; then each row goes to `emit` as soon as it is made.
  //
  // The cargo and their dates are read and ordered first; then the rows of
  // `chunk` cargo at a time, twice when there is more than one chunk: once to
  // count the rows, once to make them, so that the memory a report holds does
  // not grow with the source.
  //
  // Errors carry their text: "source not found: ..." and "use department not
  // found: ..." (404 in the answer), the rest 500; a read that fails fails the
  // report, as does a chunk whose rows changed between the count and the
  // making (after `head`: the rows end there).
  using SourceReportHead = std::function<void(const domain::Source& source, std::int64_t rows)>;
  static constexpr std::size_t kSourceReportChunk = 2048;
  std::expected<void, AppError> GenerateSourceReport(std::string_view source_id, const domain::User* user,
                                                     const SourceReportHead& head, const ReportRowSink& emit,
                                                     std::size_t chunk = kSourceReportChunk);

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

 private:
  // The rows of a chunk of the report's cargo, each cargo read from the side
  // it is kept from, without repeats and the rows the departments hide, in
  // the report's order.
  std::expected<std::vector<domain::ReportRoute>, AppError> chunkRows(
      std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards,
      std::span<const domain::SourceReportCargo> cargo,
      const std::optional<std::set<std::string, std::less<>>>& departments);
  // Splits the costs of the rows onto their lines, reading the look-ups they
  // need first; each row made goes to `made` (false: make no more). False
  // when `made` stopped.
  std::expected<bool, AppError> splitRows(
      const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups,
      const std::function<bool(domain::ReportRoute&&, const domain::ReportRoute&)>& made);

  store::SourceStore& sources_;
  store::RouteStore& routes_;
  store::DepartmentStore& departments_;
  Settings& settings_;
  Sources& source_area_;
  ReportsInvoiceCost& reports_invoice_cost_;
};

}  // namespace vd::app
