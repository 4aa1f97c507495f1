// The source report: a source's delivered cargo, own and peers', as one row
// per assortment with the route's costs split onto it, and the list of
// sources it can be asked for.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "domain/source_report.hpp"

namespace vd::app {

namespace detail_source_report_app {

constexpr std::size_t kSplitWorkers = 5;
constexpr std::size_t kRowQueue = 10;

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

void App::SplitSourceReportCargo(const domain::ReportRoute& row, const domain::Client& company,
                                 ReportLookups& lookups, const std::function<void(domain::ReportRoute&&)>& emit) {
  const domain::Route& route = row.RouteRecord;
  domain::CargoCostContext ctx;
  ctx.InvoiceReportLines = false;
  if (row.Snapshot && !row.Snapshot->DestinationName.empty()) {
    ctx.DestinationName = row.Snapshot->DestinationName;
  } else if (row.DestinationID == domain::kInvoiceOnlyDestinationID) {
    ctx.DestinationName = std::string(domain::kReportManualDestination);
  } else {
    auto destination = FindReportDestination(row.DestinationID, lookups, false);
    if (!destination) return;
    ctx.DestinationName = destination->Name;
  }

  auto route_volume = domain::SumRouteAmounts(route);
  if (!route_volume) {
    vdlog::plain::Printf("[ERROR] SumRouteAmounts failed for route %s: %v", row.RouteID, route_volume.error());
    return;
  }
  ctx.RouteVolume = *route_volume;
  auto cargo_volume = domain::SumAssortmentsAmount(row.RouteCargoAssortments);
  if (!cargo_volume) {
    vdlog::plain::Printf("[ERROR] SumAssortmentsAmount failed for %s: %v", row.RouteCargoID, cargo_volume.error());
    return;
  }
  ctx.CargoVolume = *cargo_volume;

  double hourly = 0;
  if (route.RateID != domain::kInvoiceOnlyRateID) {
    if (row.Snapshot && row.Snapshot->HourlyRate > 0) {
      hourly = row.Snapshot->HourlyRate;
    } else {
      auto known = FindReportHourlyRate(route.RateID, row.RouteID, lookups);
      if (!known) return;
      hourly = *known;
    }
  }
  ctx.RatePerMinute = hourly / 60;

  if (route.RateID == domain::kInvoiceOnlyRateID) {
    ctx.TransporterName = std::string(domain::kReportManualInvoice);
  } else {
    std::optional<std::string> known;
    {
      std::lock_guard lock(lookups.mu);
      if (auto it = lookups.transporter_names.find(route.TransporterID); it != lookups.transporter_names.end()) {
        known = it->second;
      }
    }
    if (!known) {
      auto transporter = Store.Clients->GetClientByIDWithSharedFallback(route.TransporterID);
      if (!transporter) {
        vdlog::plain::Printf("[ERROR] Error getting shared client by ID for %s: %v", row.RouteID,
                             transporter.error().message);
        return;
      }
      known = transporter->Name;
      std::lock_guard lock(lookups.mu);
      lookups.transporter_names.emplace(route.TransporterID, *known);
    }
    ctx.TransporterName = std::move(*known);
  }

  auto split = domain::SplitCargoCosts(row, ctx, [&](domain::ReportRoute&& out) {
    domain::ToSourceReportRow(out, row, company);
    emit(std::move(out));
  });
  if (!split) vdlog::plain::Printf("[ERROR] GetAssortmentAmount failed: %v", split.error());
}

std::expected<std::pair<domain::Source, std::vector<domain::ReportRoute>>, AppError> App::GenerateSourceReport(
    std::string_view source_id, const domain::User* user) {
  auto source = Store.Sources->GetSourceByID(source_id);
  if (!source) {
    vdlog::plain::Printf("[ERROR] Source %s not found: %v", source_id, source.error().message);
    return std::unexpected(AppError{"source not found: " + source.error().message, 500});
  }
  const bool shared = source->fromMirror();
  auto details = settings.GetCompanyDetails();
  if (!details) {
    vdlog::plain::Printf("[ERROR] Failed to get company details: %v", details.error().message);
    return std::unexpected(AppError{"failed to get company details: " + details.error().message, 500});
  }
  const domain::Client company = CompanyAsClient(*details);

  auto logyards = shared ? Store.Sources->GetSharedLogyardsBySourceID(source_id)
                         : Store.Sources->GetLogyardsBySourceID(source_id);
  if (!logyards) {
    vdlog::plain::Printf("[ERROR] Failed to get logyards for source %s (shared: %v): %v", source_id, shared,
                         logyards.error().message);
    return std::unexpected(AppError{"failed to get logyards: " + logyards.error().message, 500});
  }
  std::pair<domain::Source, std::vector<domain::ReportRoute>> out{std::move(*source), {}};
  if (logyards->empty()) return out;

  std::vector<domain::ReportRoute> rows;
  if (auto peer = Store.Routes->GetRoutesForSharedSourceReport(source_id, *logyards); peer) {
    rows = std::move(*peer);
  } else {
    vdlog::plain::Printf("[WARN] Failed to get invoices for shared source %s: %v", source_id, peer.error().message);
  }
  if (auto own = Store.Routes->GetRoutesForSourceReport(source_id, *logyards); own) {
    std::move(own->begin(), own->end(), std::back_inserter(rows));
  } else {
    vdlog::plain::Printf("[WARN] Failed to get shared invoices for local source %s: %v", source_id,
                         own.error().message);
  }
  dsra::removeDuplicateInvoices(rows);

  if (!shared && user && user->Role != "system_admin") {
    auto links = Store.Departments->GetUserDepartments(user->ID);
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

  ReportLookups lookups;
  RunReportPool(
      rows, dsra::kSplitWorkers, dsra::kRowQueue,
      [&](const domain::ReportRoute& row, const std::function<void(domain::ReportRoute&&)>& emit) {
        SplitSourceReportCargo(row, company, lookups, emit);
      },
      [&](domain::ReportRoute&& row) { out.second.push_back(std::move(row)); }, false);
  // Newest cargo date first; equal dates by cargo id. The lines of one cargo
  // arrive in order from one task, and the stable sort keeps that order.
  std::ranges::stable_sort(out.second, [](const domain::ReportRoute& a, const domain::ReportRoute& b) {
    if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
    return a.RouteCargoID < b.RouteCargoID;
  });
  return out;
}

std::expected<std::optional<std::vector<domain::Source>>, AppError> App::GetSourcesForReport(
    const domain::User& user) {
  auto sources = Store.Sources->GetLocalSourcesWithLogyards();
  if (!sources) return std::unexpected(Logged400(sources.error().message));
  return SourcesOfUser(std::move(*sources), user);
}

}  // namespace vd::app
