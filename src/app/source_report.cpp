// The source report: a source's delivered cargo, own and peers', as one row
// per assortment with the route's costs split onto it, and the list of
// sources it can be asked for.

#include <algorithm>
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
#include "shared/vdlog/vdlog.hpp"
#include "store/department_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"
#include "utils/freed_memory.hpp"

namespace vd::app {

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
  std::set<std::string, std::less<>> seen;
  std::erase_if(rows, [&](const domain::ReportRoute& r) {
    if (seen.insert(r.RouteCargoID).second) return false;
    vdlog::plain::Printf("[DEBUG] Found duplicate invoice with RouteCargoID: %s", r.RouteCargoID);
    return true;
  });
}

}  // namespace detail_source_report_app

namespace dsra = detail_source_report_app;

std::optional<domain::CargoCostContext> ReportsSource::SourceReportCargoCosts(const domain::ReportRoute& row,
                                                                              ReportLookups& lookups) {
  const domain::Route& route = row.RouteRecord;
  domain::CargoCostContext ctx;
  ctx.InvoiceReportLines = false;
  if (row.Snapshot && !row.Snapshot->DestinationName.empty()) {
    ctx.DestinationName = row.Snapshot->DestinationName;
  } else if (row.DestinationID == domain::kInvoiceOnlyDestinationID) {
    ctx.DestinationName = std::string(domain::kReportManualDestination);
  } else {
    const domain::Destination* destination =
        reports_invoice_cost_.FindReportDestination(row.DestinationID, lookups, false);
    if (destination == nullptr) return std::nullopt;
    ctx.DestinationName = destination->Name;
  }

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

  double hourly = 0;
  if (route.RateID != domain::kInvoiceOnlyRateID) {
    if (row.Snapshot && row.Snapshot->HourlyRate > 0) {
      hourly = row.Snapshot->HourlyRate;
    } else {
      auto known = reports_invoice_cost_.FindReportHourlyRate(route.RateID, row.RouteID, lookups);
      if (!known) return std::nullopt;
      hourly = *known;
    }
  }
  ctx.RatePerMinute = hourly / 60;

  if (route.RateID == domain::kInvoiceOnlyRateID) {
    ctx.TransporterName = std::string(domain::kReportManualInvoice);
  } else {
    const auto& transporter = lookups.clients.at(route.TransporterID);
    if (!transporter) {
      vdlog::plain::Printf("[ERROR] Error getting shared client by ID for %s: %v", row.RouteID,
                           transporter.error().message);
      return std::nullopt;
    }
    ctx.TransporterName = transporter->Name;
  }
  return ctx;
}

std::expected<void, AppError> ReportsSource::GenerateSourceReport(std::string_view source_id, const domain::User* user,
                                                                  const SourceReportHead& head,
                                                                  const ReportRowSink& emit) {
  const utils::FreedMemoryReturned returned;  // the rows of a busy source take hundreds of megabytes
  auto source = sources_.GetSourceByID(source_id);
  if (!source) {
    vdlog::plain::Printf("[ERROR] Source %s not found: %v", source_id, source.error().message);
    return std::unexpected(AppError{"source not found: " + source.error().message, 500});
  }
  const bool shared = source->fromMirror();
  auto details = settings_.GetCompanyDetails();
  if (!details) {
    vdlog::plain::Printf("[ERROR] Failed to get company details: %v", details.error().message);
    return std::unexpected(AppError{"failed to get company details: " + details.error().message, 500});
  }
  const domain::Client company = Clients::CompanyAsClient(*details);

  auto logyards = shared ? sources_.GetSharedLogyardsBySourceID(source_id) : sources_.GetLogyardsBySourceID(source_id);
  if (!logyards) {
    vdlog::plain::Printf("[ERROR] Failed to get logyards for source %s (shared: %v): %v", source_id, shared,
                         logyards.error().message);
    return std::unexpected(AppError{"failed to get logyards: " + logyards.error().message, 500});
  }
  if (logyards->empty()) {
    head(*source, 0);
    return {};
  }

  std::vector<domain::ReportRoute> rows;
  if (auto peer = routes_.GetRoutesForSharedSourceReport(source_id, *logyards); peer) {
    rows = std::move(*peer);
  } else {
    vdlog::plain::Printf("[WARN] Failed to get invoices for shared source %s: %v", source_id, peer.error().message);
  }
  if (auto own = routes_.GetRoutesForSourceReport(source_id, *logyards); !own) {
    vdlog::plain::Printf("[WARN] Failed to get shared invoices for local source %s: %v", source_id,
                         own.error().message);
  } else if (rows.empty()) {
    rows = std::move(*own);  // a source has its rows on one side: no second copy of them
  } else {
    rows.reserve(rows.size() + own->size());
    std::move(own->begin(), own->end(), std::back_inserter(rows));
  }
  dsra::removeDuplicateInvoices(rows);

  if (!shared && user && user->Role != "system_admin") {
    auto links = departments_.GetUserDepartments(user->ID);
    if (!links) {
      vdlog::plain::Println("GetUserDepartments error:", links.error().message);
      return std::unexpected(AppError{"use department not found: " + links.error().message, 500});
    }
    if (!links->empty()) {
      std::set<std::string, std::less<>> departments;
      for (const auto& l : *links) departments.insert(l.DepartmentID);
      std::erase_if(rows, [&](const domain::ReportRoute& r) {
        return r.SourceLogyardRecord.FederationID.empty() && !departments.contains(r.SourceRecord.Department);
      });
    }
  }

  // Newest cargo date first; equal dates by cargo id. Split in this order,
  // one cargo after the other, the rows come out in it, each cargo's rows in
  // the order of its lines.
  domain::SortSourceReportRows(rows);

  // The answer names its number of rows first: the costs of every cargo are
  // found, and its rows counted, before the first row is made.
  vdlog::plain::Batch lines;
  ReportLookups lookups;
  reports_invoice_cost_.ReadReportDestinations(rows, lookups);
  reports_invoice_cost_.ReadReportRates(rows, lookups);
  std::vector<std::string> transporters;
  for (const auto& row : rows) {
    if (row.RouteRecord.RateID != domain::kInvoiceOnlyRateID) transporters.push_back(row.RouteRecord.TransporterID);
  }
  reports_invoice_cost_.ReadReportClients(std::move(transporters), lookups);
  std::vector<std::optional<domain::CargoCostContext>> costs;
  costs.reserve(rows.size());
  std::int64_t total = 0;
  for (const auto& row : rows) {
    costs.push_back(SourceReportCargoCosts(row, lookups));
    if (!costs.back()) continue;
    for (const auto& line : row.RouteCargoAssortments) {
      if (!domain::GetAssortmentAmount(line)) break;
      ++total;
    }
  }
  head(*source, total);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!costs[i]) continue;
    bool going = true;
    auto split = domain::SplitCargoCosts(rows[i], *costs[i], [&](domain::ReportRoute&& out) {
      if (!going) return;
      domain::ToSourceReportRow(out, rows[i], company);
      going = emit(out);
    });
    if (!split) vdlog::plain::Printf("[ERROR] GetAssortmentAmount failed: %v", split.error());
    if (!going) break;
  }
  return {};
}

std::expected<std::optional<std::vector<domain::Source>>, AppError> ReportsSource::GetSourcesForReport(
    const domain::User& user) {
  auto sources = sources_.GetLocalSourcesWithLogyards();
  if (!sources) return std::unexpected(Logged400(sources.error().message));
  return source_area_.SourcesOfUser(std::move(*sources), user);
}

}  // namespace vd::app
