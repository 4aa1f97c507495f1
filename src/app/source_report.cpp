// The source report: a source's delivered cargo, own and peers', as one row
// per assortment with the route's costs split onto it, and the list of
// sources it can be asked for.

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/reports_source.hpp"

#include "app/clients.hpp"
#include "app/reports_invoice_cost.hpp"
#include "app/settings.hpp"
#include "app/sources.hpp"
#include "domain/source_report.hpp"
#include "platform/json/record.hpp"
#include "platform/mysql/error.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/department_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

// Answers a source's delivered cargo as priced rows, read in batches as the caller takes them.
// GenerateSourceReport reads the source, the company details and the logyards up front and hands
// back a SourceReportBatches that has not yet split a row. Its next() drops repeats and hidden
// rows, then calls SplitSourceReportRows, which fills the shared ReportLookups for the whole batch
// before SourceReportCargoCosts builds the cost context of a cargo. A failed read ends the batch
// with a 500, while a cargo whose data is missing or cannot be summed is left out and the rest
// goes on.
ReportsSource::ReportsSource(store::SourceStore& sources, store::RouteStore& routes,
                             store::DepartmentStore& departments, Settings& settings, Sources& source_area,
                             ReportsInvoiceCost& reports_invoice_cost)
    : sources_(sources),
      routes_(routes),
      departments_(departments),
      settings_(settings),
      source_area_(source_area),
      reports_invoice_cost_(reports_invoice_cost) {}

namespace detail_source_report_app {

// Drops the later rows of a cargo already listed.
void removeDuplicateInvoices(std::vector<domain::ReportRoute>& rows) {
  // The set lives for one call, so repeats are found within the rows passed in and not across
  // batches. Cargo ids A, B, A come out as A, B, with one debug line for the second A.
  std::set<std::string, std::less<>> seen;
  std::erase_if(rows, [&](const domain::ReportRoute& r) {
    if (seen.insert(r.RouteCargoID).second) return false;
    vdlog::plain::Debugf("[DEBUG] Found duplicate invoice with RouteCargoID: %s", r.RouteCargoID);
    return true;
  });
}

AppError readFailed(std::string message) { return AppError{std::move(message), 500}; }

// A look-up that failed for another reason than a missing row.
bool unread(const store::Error& e) { return !e.isNoRows(); }
// The destination look-ups keep their errors as text: empty means no error, and the exact no-rows
// message means a missing row. The match is on the whole text, so a message with anything added to
// it would count as a failed read.
bool unread(const std::string& message) { return !message.empty() && message != mysql::noRowsError().message; }

}  // namespace detail_source_report_app

namespace dsra = detail_source_report_app;

// Three outcomes: an error ends the report, an empty optional leaves out this cargo alone, and a
// context lets it be split. The lookups must already hold the row's data, as SplitSourceReportRows
// arranges, because the transporter is fetched with at().
std::expected<std::optional<domain::CargoCostContext>, AppError> ReportsSource::SourceReportCargoCosts(
    const domain::ReportRoute& row, ReportLookups& lookups) {
  const domain::Route& route = row.RouteRecord;
  domain::CargoCostContext ctx;
  ctx.InvoiceReportLines = false;
  // A name in the row's snapshot wins over the destination's present name, and an empty one counts
  // as no snapshot. The look-up is reached last, so a row settled by the first two cases cannot
  // fail on it.
  if (row.Snapshot && !row.Snapshot->DestinationName.empty()) {
    ctx.DestinationName = row.Snapshot->DestinationName;
  } else if (row.DestinationID == domain::kInvoiceOnlyDestinationID) {
    ctx.DestinationName = std::string(domain::kReportManualDestination);
  } else {
    // Tested before FindReportDestination, whose null result does not tell a failed read from a
    // missing row. Only a destination that was not found can end the report here; if both reads
    // failed, the own error is the one named.
    if (auto known = lookups.destinations.find(row.DestinationID); known != lookups.destinations.end()) {
      const ReportLookups::Destination& d = known->second;
      if (!d.found && (dsra::unread(d.own_error) || dsra::unread(d.shared_error))) {
        return std::unexpected(dsra::readFailed("failed to get destination " + row.DestinationID + ": " +
                                                (dsra::unread(d.own_error) ? d.own_error : d.shared_error)));
      }
    }
    const domain::Destination* destination =
        reports_invoice_cost_.FindReportDestination(row.DestinationID, lookups, false);
    if (destination == nullptr) return std::nullopt;
    ctx.DestinationName = destination->Name;
  }

  // RouteAmount carries the result of a sum made earlier, or its error. A route whose sum failed
  // costs the report this cargo, not the other ones.
  if (!row.RouteAmount) {
    vdlog::plain::Printf("[ERROR] SumRouteAmounts failed for route %s: %v", row.RouteID, row.RouteAmount.error());
    return std::nullopt;
  }
  ctx.RouteVolume = *row.RouteAmount;
  auto cargo_volume = domain::SumAssortmentsAmount(row.RouteCargoAssortments);
  if (!cargo_volume) {
    vdlog::plain::Printf("[ERROR] SumAssortmentsAmount failed for %s: %v", row.RouteCargoID, cargo_volume.error());
    return std::nullopt;
  }
  ctx.CargoVolume = *cargo_volume;

  // Stays 0 for an invoice-only rate, which gives a rate per minute of 0. A snapshot rate of 0 or
  // less is taken as absent and the rate is looked up.
  double hourly = 0;
  if (route.RateID != domain::kInvoiceOnlyRateID) {
    if (row.Snapshot && row.Snapshot->HourlyRate > 0) {
      hourly = row.Snapshot->HourlyRate;
    } else {
      // As with destinations, a failed read is sorted out first and ends the report; a rate that
      // is merely missing goes on to FindReportHourlyRate, and no answer there skips the cargo.
      if (auto known = lookups.rates.find(route.RateID);
          known != lookups.rates.end() && !known->second && dsra::unread(known->second.error())) {
        return std::unexpected(
            dsra::readFailed("failed to get rate " + route.RateID + ": " + known->second.error().message));
      }
      auto known = reports_invoice_cost_.FindReportHourlyRate(route.RateID, row.RouteID, lookups);
      if (!known) return std::nullopt;
      hourly = *known;
    }
  }
  // An hourly rate of 90 becomes 1.5 per minute; hourly is a double, so the fraction is kept.
  ctx.RatePerMinute = hourly / 60;

  // This must stay the same condition as in SplitSourceReportRows, which requests no client for an
  // invoice-only route. If the two differed, at() below could meet an id that was never read.
  if (route.RateID == domain::kInvoiceOnlyRateID) {
    ctx.TransporterName = std::string(domain::kReportManualInvoice);
  } else {
    const auto& transporter = lookups.clients.at(route.TransporterID);
    if (!transporter) {
      if (dsra::unread(transporter.error())) {
        return std::unexpected(
            dsra::readFailed("failed to get transporter " + route.TransporterID + ": " + transporter.error().message));
      }
      vdlog::plain::Printf("[ERROR] Error getting shared client by ID for %s: %v", row.RouteID,
                           transporter.error().message);
      return std::nullopt;
    }
    ctx.TransporterName = transporter->Name;
  }
  return ctx;
}

// Reads the destinations, rates and clients of all rows first, so the loop works from the lookups.
// Rows go to `made` as they are split, together with the row they came from; on an error, those
// already handed over stay with the caller, who must discard them if a partial batch is no use.
std::expected<void, AppError> ReportsSource::SplitSourceReportRows(
    const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups,
    const std::function<void(domain::ReportRoute&&, const domain::ReportRoute&)>& made) {
  reports_invoice_cost_.ReadReportDestinations(rows, lookups);
  reports_invoice_cost_.ReadReportRates(rows, lookups);
  std::vector<std::string> transporters;
  for (const auto& row : rows) {
    if (row.RouteRecord.RateID != domain::kInvoiceOnlyRateID) transporters.push_back(row.RouteRecord.TransporterID);
  }
  reports_invoice_cost_.ReadReportClients(std::move(transporters), lookups);
  for (const auto& row : rows) {
    auto costs = SourceReportCargoCosts(row, lookups);
    // An error stops the loop, whereas an empty context moves on to the next cargo. A failed split
    // is only logged, so the cargo after it is still handled.
    if (!costs) return std::unexpected(costs.error());
    if (!*costs) continue;
    auto split = domain::SplitCargoCosts(row, **costs, [&](domain::ReportRoute&& out) { made(std::move(out), row); });
    if (!split) vdlog::plain::Printf("[ERROR] GetAssortmentAmount failed: %v", split.error());
  }
  return {};
}

namespace detail_source_report_app {

// The report's rows a batch of cargo at a time: each batch's rows as the
// store read them (one state of the data), without repeats and the rows the
// departments hide, split at once.
class SourceReportBatches final : public Rows<domain::ReportRoute> {
 public:
  SourceReportBatches(ReportsSource& report, std::string source_id, std::unique_ptr<store::ReportRows> rows,
                      domain::Client company, std::optional<std::set<std::string, std::less<>>> departments)
      : report_(report),
        source_id_(std::move(source_id)),
        rows_(std::move(rows)),
        company_(std::move(company)),
        departments_(std::move(departments)) {}

  // Asked of the store's rows, thus before repeats and hidden rows are dropped and before cargo is
  // split into assortments.
  std::expected<bool, AppError> endsWithin(std::size_t keys) override {
    auto ends = rows_->endsWithin(keys);
    if (!ends) return std::unexpected(failed(readFailed(ends.error().message)));
    return *ends;
  }

  // An empty vector does not mean the end, since a whole batch may be hidden or skipped; done()
  // tells that.
  std::expected<std::vector<domain::ReportRoute>, AppError> next(std::size_t keys) override {
    vdlog::plain::Batch lines;
    auto rows = rows_->next(keys);
    if (!rows) return std::unexpected(failed(readFailed(rows.error().message)));
    removeDuplicateInvoices(*rows);
    // Only rows whose logyard has no federation id are held to the user's departments. With
    // departments {A}, an own row of department B goes, while a row of B with a federation id
    // stays.
    if (departments_) {
      std::erase_if(*rows, [&](const domain::ReportRoute& r) {
        return r.SourceLogyardRecord.FederationID.empty() && !departments_->contains(r.SourceRecord.Department);
      });
    }
    // The reserved size is a first guess: one cargo can give several rows, so the vector may still
    // grow.
    std::vector<domain::ReportRoute> out;
    out.reserve(rows->size());
    auto split =
        report_.SplitSourceReportRows(*rows, lookups_, [&](domain::ReportRoute&& made, const domain::ReportRoute& in) {
          domain::ToSourceReportRow(made, in, company_);
          out.push_back(std::move(made));
        });
    // Rows already collected in `out` are lost with the error, so a batch is answered whole or not
    // at all.
    if (!split) return std::unexpected(failed(split.error()));
    return out;
  }

  bool done() const override { return rows_->done(); }

  // An estimate that can rise between batches, because lookups_ is filled by next().
  std::size_t heldBytes() const override {
    std::size_t bytes = sizeof(*this) + source_id_.capacity() + rows_->heldBytes() + LookupBytes(lookups_);
    if (departments_) {
      for (const auto& d : *departments_) bytes += sizeof(d) + d.capacity() + 32;  // a node of the set
    }
    return bytes;
  }

 private:
  // Passes the error through unchanged after logging it with the source id, which the message
  // itself need not contain.
  AppError failed(AppError e) const {
    vdlog::plain::Printf("[ERROR] Source report of %s failed: %v", source_id_, e.message);
    return e;
  }

  // Held by reference: the ReportsSource must outlive the reader it hands out.
  ReportsSource& report_;
  std::string source_id_;
  std::unique_ptr<store::ReportRows> rows_;
  domain::Client company_;
  // No value means no filter. A set that is present but empty would hide every row without a
  // federation id, so the two must not be mixed up.
  std::optional<std::set<std::string, std::less<>>> departments_;
  // One object serves all batches of the report.
  ReportLookups lookups_;
};

}  // namespace detail_source_report_app

// Errors found here come before any row is taken; failures while reading later rows surface from
// the reader's next(). A source that does not exist is answered 500 like a failed read.
std::expected<ReportsSource::SourceReport, AppError> ReportsSource::GenerateSourceReport(std::string_view source_id,
                                                                                         const domain::User* user,
                                                                                         std::size_t batch) {
  auto source = sources_.GetSourceByID(source_id);
  if (!source) {
    vdlog::plain::Printf("[ERROR] Source %s not found: %v", source_id, source.error().message);
    return std::unexpected(AppError{"source not found: " + source.error().message, 500});
  }
  // A mirrored source takes its logyards from the shared ones and is exempt from the department
  // filter below.
  const bool shared = source->fromMirror();
  auto details = settings_.GetCompanyDetails();
  if (!details) {
    vdlog::plain::Printf("[ERROR] Failed to get company details: %v", details.error().message);
    return std::unexpected(AppError{"failed to get company details: " + details.error().message, 500});
  }
  domain::Client company = Clients::CompanyAsClient(*details);

  auto logyards = shared ? sources_.GetSharedLogyardsBySourceID(source_id) : sources_.GetLogyardsBySourceID(source_id);
  if (!logyards) {
    vdlog::plain::Printf("[ERROR] Failed to get logyards for source %s (shared: %v): %v", source_id, shared,
                         logyards.error().message);
    return std::unexpected(AppError{"failed to get logyards: " + logyards.error().message, 500});
  }

  std::optional<std::set<std::string, std::less<>>> departments;
  // The filter applies to an own source asked for by a user other than a system_admin. A null user
  // is not filtered.
  if (!logyards->empty() && !shared && user && user->Role != "system_admin") {
    auto links = departments_.GetUserDepartments(user->ID);
    if (!links) {
      vdlog::plain::Println("GetUserDepartments error:", links.error().message);
      return std::unexpected(AppError{"use department not found: " + links.error().message, 500});
    }
    // The set is created only when there are links, so a user without departments sees all rows
    // instead of none.
    if (!links->empty()) {
      departments.emplace();
      for (const auto& l : *links) departments->insert(l.DepartmentID);
    }
  }

  // The rows, read as they are taken (none without logyards).
  auto rows = routes_.GetSourceReportRows(source_id, std::move(*logyards), batch);
  if (!rows) return std::unexpected(dsra::readFailed(rows.error().message));
  SourceReport report;
  // The id is copied into a string because the reader lives on after this call, when the view's
  // text may be gone.
  report.rows = std::make_unique<dsra::SourceReportBatches>(*this, std::string(source_id), std::move(*rows),
                                                            std::move(company), std::move(departments));
  report.source = std::move(*source);
  return report;
}

// Offers local sources that have logyards, narrowed to the user's departments; no value comes back
// when a restricted user matches none. Failures are 400 here, unlike the 500 of the report itself.
std::expected<std::optional<std::vector<domain::Source>>, AppError> ReportsSource::GetSourcesForReport(
    const domain::User& user) {
  auto sources = sources_.GetLocalSourcesWithLogyards();
  if (!sources) return std::unexpected(Logged400(sources.error().message));
  return source_area_.SourcesOfUser(std::move(*sources), user);
}

}  // namespace vd::app
