#pragma once

// The source report and the list of sources it can be asked for
// (app/source_report.cpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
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
  // The answer names its number of rows before them, and is made in two
  // passes. The count, here: the cargo of both reads and their dates are read
  // and ordered, then the rows of `chunk` cargo at a time are read and split
  // (the next chunk read while the last is split), and only the keys of what
  // they made are kept: per cargo its id, the feedback row it was read from,
  // the lines its rows were made of, and its route's volume. That fixes the
  // answer: its rows are the rows counted, in the order counted. The rows,
  // then, at least `batch` counted cargo at a time as the answer is taken:
  // each batch reads its keys' rows as they stand
  // (store::RouteStore::GetSourceReportRowsByKeys: by key, so a row deleted
  // since is read all the same) and splits them with the look-ups the count
  // read, which the rows keep, and the route volume counted. Nothing the count
  // decided is decided again: a look-up that finds nothing now (an id changed
  // since) shows "Nav atrasts" (a rate counts 0), a line whose volume is no
  // longer valid counts 0, a feedback row removed outright leaves its columns
  // empty, a line, cargo or route removed outright leaves its row its ids. So
  // every counted row is made, whatever other users delete or edit meanwhile,
  // and the answer never disagrees with its number of rows. Between batches
  // the rows hold no thread, connection or transaction: the keys (under 100
  // bytes a row), the logyards and the look-ups (master data).
  //
  // Errors carry their text: "source not found: ..." and "use department not
  // found: ..." (404 in the answer), the rest 500; a read that fails fails the
  // report (a batch's: the answer is cut short).
  struct SourceReport {
    domain::Source source;
    std::int64_t total = 0;  // rows
    std::unique_ptr<Rows<domain::ReportRoute>> rows;
  };
  static constexpr std::size_t kSourceReportChunk = 512;
  static constexpr std::size_t kSourceReportBatch = 64;
  std::expected<SourceReport, AppError> GenerateSourceReport(std::string_view source_id, const domain::User* user,
                                                             std::size_t chunk = kSourceReportChunk,
                                                             std::size_t batch = kSourceReportBatch);

  // The live own sources with a live logyard that the user may pick: all of
  // them for a system administrator and for a user without departments, else
  // those of his departments (none: nullopt, answered as null). Errors: 400.
  std::expected<std::optional<std::vector<domain::Source>>, AppError> GetSourcesForReport(const domain::User& user);

  // What the cost split of one source-report row needs beyond the row: its
  // destination name, volumes, hourly rate and transporter; none (and its
  // line) when one is missing or a volume fails and the cargo is dropped; an
  // error (500) when a look-up it needs could not be read. `counted`: the row
  // was counted, so nothing drops it: a missing destination or transporter is
  // "Nav atrasts", a missing rate 0, an invalid cargo volume 0 (each after
  // its line), the route's volume the row's RouteAmount as counted, and every
  // line makes its row.
  std::expected<std::optional<domain::CargoCostContext>, AppError> SourceReportCargoCosts(
      const domain::ReportRoute& row, ReportLookups& lookups, bool counted = false);

  // Splits the costs of the rows onto their lines, reading the look-ups they
  // need first; each row made goes to `made` with the row it was made from.
  std::expected<void, AppError> SplitSourceReportRows(
      const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups, bool counted,
      const std::function<void(domain::ReportRoute&&, const domain::ReportRoute&)>& made);

 private:
  // The rows of a chunk of the report's cargo, each cargo read from the side
  // it is kept from, without repeats and the rows the departments hide, in
  // the report's order.
  std::expected<std::vector<domain::ReportRoute>, AppError> chunkRows(
      std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards,
      std::span<const domain::SourceReportCargo> cargo,
      const std::optional<std::set<std::string, std::less<>>>& departments);

  store::SourceStore& sources_;
  store::RouteStore& routes_;
  store::DepartmentStore& departments_;
  Settings& settings_;
  Sources& source_area_;
  ReportsInvoiceCost& reports_invoice_cost_;
};

}  // namespace vd::app
