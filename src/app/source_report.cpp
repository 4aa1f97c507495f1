// The source report: a source's delivered cargo, own and peers', as one row
// per assortment with the route's costs split onto it, and the list of
// sources it can be asked for.

#include <algorithm>
#include <future>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/reports_source.hpp"

#include "app/clients.hpp"
#include "app/reports_invoice_cost.hpp"
#include "app/settings.hpp"
#include "app/sources.hpp"
#include "domain/source_report.hpp"
#include "platform/mysql/error.hpp"
#include "platform/text/format.hpp"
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

bool newestFirst(const domain::SourceReportCargo& a, const domain::SourceReportCargo& b) {
  if (a.Date != b.Date) return a.Date > b.Date;
  return a.CargoID < b.CargoID;
}

// The report's cargo in the order of its rows: each read newest cargo date
// first (equal dates by cargo id), the mirror's before the own, each cargo
// kept where it comes first (a cargo of both reads is the mirror's, one the
// mirror holds twice its newer), then all of them in that order.
std::vector<domain::SourceReportCargo> reportOrder(std::vector<domain::SourceReportCargo> mirror,
                                                   std::vector<domain::SourceReportCargo> own) {
  std::ranges::stable_sort(mirror, newestFirst);
  std::ranges::stable_sort(own, newestFirst);
  std::vector<domain::SourceReportCargo> out;
  out.reserve(mirror.size() + own.size());
  std::unordered_set<std::string> seen;
  for (auto* side : {&mirror, &own}) {
    for (domain::SourceReportCargo& c : *side) {
      if (seen.insert(c.CargoID).second) out.push_back(std::move(c));
    }
    side->clear();
  }
  std::ranges::stable_sort(out, newestFirst);
  return out;
}

AppError readFailed(std::string message) { return AppError{std::move(message), 500}; }

using ChunkRows = std::expected<std::vector<domain::ReportRoute>, AppError>;

// The report's cargo in chunks, and their rows read chunk after chunk, the
// next chunk read while the rows of the last one are split and handed on.
class Chunks {
 public:
  using Read = std::function<ChunkRows(std::span<const domain::SourceReportCargo> cargo)>;
  Chunks(const std::vector<domain::SourceReportCargo>& cargo, std::size_t size, Read read)
      : cargo_(cargo), size_(size), read_(std::move(read)) {}

  std::size_t count() const { return (cargo_.size() + size_ - 1) / size_; }

  // Hands the rows of each chunk in turn to `visit`; stops at the first
  // failure or when `visit` answers false. `quiet`: the reads write no lines.
  std::expected<void, AppError> each(
      bool quiet,
      const std::function<std::expected<bool, AppError>(std::size_t k, const std::vector<domain::ReportRoute>& rows)>&
          visit) const {
    if (count() == 0) return {};
    ChunkRows rows = rowsOf(0, quiet);
    for (std::size_t k = 0; k < count(); ++k) {
      if (!rows) return std::unexpected(rows.error());
      std::future<ChunkRows> next;
      if (k + 1 < count()) next = std::async(std::launch::async, &Chunks::rowsOf, this, k + 1, quiet);
      auto going = visit(k, *rows);
      rows->clear();
      if (!going) return std::unexpected(going.error());
      if (!*going || !next.valid()) return {};
      rows = next.get();
    }
    return {};
  }

 private:
  ChunkRows rowsOf(std::size_t k, bool quiet) const {
    std::optional<vdlog::plain::Muted> muted;
    if (quiet) muted.emplace();
    const std::size_t first = k * size_;
    return read_(
        std::span<const domain::SourceReportCargo>(cargo_).subspan(first, std::min(size_, cargo_.size() - first)));
  }

  const std::vector<domain::SourceReportCargo>& cargo_;
  std::size_t size_;
  Read read_;
};

// A look-up that failed for another reason than a missing row.
bool unread(const store::Error& e) { return !e.isNoRows(); }
bool unread(const std::string& message) { return !message.empty() && message != mysql::noRowsError().message; }

}  // namespace detail_source_report_app

namespace dsra = detail_source_report_app;

std::expected<std::optional<domain::CargoCostContext>, AppError> ReportsSource::SourceReportCargoCosts(
    const domain::ReportRoute& row, ReportLookups& lookups) {
  const domain::Route& route = row.RouteRecord;
  domain::CargoCostContext ctx;
  ctx.InvoiceReportLines = false;
  if (row.Snapshot && !row.Snapshot->DestinationName.empty()) {
    ctx.DestinationName = row.Snapshot->DestinationName;
  } else if (row.DestinationID == domain::kInvoiceOnlyDestinationID) {
    ctx.DestinationName = std::string(domain::kReportManualDestination);
  } else {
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
  ctx.RatePerMinute = hourly / 60;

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

std::expected<std::vector<domain::ReportRoute>, AppError> ReportsSource::chunkRows(
    std::string_view source_id, const std::vector<domain::SourceLogyard>& logyards,
    std::span<const domain::SourceReportCargo> cargo,
    const std::optional<std::set<std::string, std::less<>>>& departments) {
  std::vector<std::string> mirror_ids, own_ids;
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t i = 0; i < cargo.size(); ++i) {
    (cargo[i].Mirror ? mirror_ids : own_ids).push_back(cargo[i].CargoID);
    place.emplace(cargo[i].CargoID, i);
  }
  std::vector<domain::ReportRoute> rows;
  if (!mirror_ids.empty()) {
    auto peer = routes_.GetRoutesForSharedSourceReport(source_id, logyards, mirror_ids);
    if (!peer) {
      vdlog::plain::Printf("[WARN] Failed to get invoices for shared source %s: %v", source_id, peer.error().message);
      return std::unexpected(dsra::readFailed(peer.error().message));
    }
    rows = std::move(*peer);
  }
  if (!own_ids.empty()) {
    auto own = routes_.GetRoutesForSourceReport(source_id, logyards, own_ids);
    if (!own) {
      vdlog::plain::Printf("[WARN] Failed to get shared invoices for local source %s: %v", source_id,
                           own.error().message);
      return std::unexpected(dsra::readFailed(own.error().message));
    }
    if (rows.empty()) {
      rows = std::move(*own);
    } else {
      rows.reserve(rows.size() + own->size());
      std::move(own->begin(), own->end(), std::back_inserter(rows));
    }
  }
  dsra::removeDuplicateInvoices(rows);
  if (departments) {
    std::erase_if(rows, [&](const domain::ReportRoute& r) {
      return r.SourceLogyardRecord.FederationID.empty() && !departments->contains(r.SourceRecord.Department);
    });
  }
  // In the report's order; each cargo is in the rows once now.
  auto at = [&](const domain::ReportRoute& r) {
    auto p = place.find(r.RouteCargoID);
    return p == place.end() ? cargo.size() : p->second;
  };
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return at(rows[a]) < at(rows[b]); });
  std::vector<domain::ReportRoute> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::expected<bool, AppError> ReportsSource::splitRows(
    const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups,
    const std::function<bool(domain::ReportRoute&&, const domain::ReportRoute&)>& made) {
  reports_invoice_cost_.ReadReportDestinations(rows, lookups);
  reports_invoice_cost_.ReadReportRates(rows, lookups);
  std::vector<std::string> transporters;
  for (const auto& row : rows) {
    if (row.RouteRecord.RateID != domain::kInvoiceOnlyRateID) transporters.push_back(row.RouteRecord.TransporterID);
  }
  reports_invoice_cost_.ReadReportClients(std::move(transporters), lookups);
  for (const auto& row : rows) {
    auto costs = SourceReportCargoCosts(row, lookups);
    if (!costs) return std::unexpected(costs.error());
    if (!*costs) continue;
    bool going = true;
    auto split = domain::SplitCargoCosts(row, **costs, [&](domain::ReportRoute&& out) {
      if (going) going = made(std::move(out), row);
    });
    if (!split) vdlog::plain::Printf("[ERROR] GetAssortmentAmount failed: %v", split.error());
    if (!going) return false;
  }
  return true;
}

std::expected<void, AppError> ReportsSource::GenerateSourceReport(std::string_view source_id, const domain::User* user,
                                                                  const SourceReportHead& head,
                                                                  const ReportRowSink& emit, std::size_t chunk) {
  const utils::FreedMemoryReturned returned;  // a chunk of rows takes tens of megabytes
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

  // The cargo of both reads and their dates, in the order of the rows.
  auto peer = routes_.GetSharedSourceReportCargo(source_id, *logyards);
  if (!peer) {
    vdlog::plain::Printf("[WARN] Failed to get invoices for shared source %s: %v", source_id, peer.error().message);
    return std::unexpected(dsra::readFailed(peer.error().message));
  }
  auto own = routes_.GetSourceReportCargo(source_id, *logyards);
  if (!own) {
    vdlog::plain::Printf("[WARN] Failed to get shared invoices for local source %s: %v", source_id,
                         own.error().message);
    return std::unexpected(dsra::readFailed(own.error().message));
  }
  const std::vector<domain::SourceReportCargo> cargo = dsra::reportOrder(std::move(*peer), std::move(*own));

  std::optional<std::set<std::string, std::less<>>> departments;
  if (!shared && user && user->Role != "system_admin") {
    auto links = departments_.GetUserDepartments(user->ID);
    if (!links) {
      vdlog::plain::Println("GetUserDepartments error:", links.error().message);
      return std::unexpected(AppError{"use department not found: " + links.error().message, 500});
    }
    if (!links->empty()) {
      departments.emplace();
      for (const auto& l : *links) departments->insert(l.DepartmentID);
    }
  }

  // The answer names its number of rows first. One chunk is made once and
  // held; more are counted first (without their lines in the log), then made
  // again as they are handed on.
  const dsra::Chunks chunks(cargo, std::max<std::size_t>(chunk, 1), [&](std::span<const domain::SourceReportCargo> c) {
    return chunkRows(source_id, *logyards, c, departments);
  });
  auto failed = [&](const AppError& e) {
    vdlog::plain::Printf("[ERROR] Source report of %s failed: %v", source_id, e.message);
    return std::unexpected(e);
  };
  vdlog::plain::Batch lines;
  ReportLookups lookups;
  const bool once = chunks.count() <= 1;
  std::vector<std::int64_t> counts(chunks.count(), 0);
  std::vector<domain::ReportRoute> held;
  {
    std::optional<vdlog::plain::Muted> muted;
    if (!once) muted.emplace();
    auto counted = chunks.each(!once, [&](std::size_t k, const std::vector<domain::ReportRoute>& rows) {
      return splitRows(rows, lookups, [&](domain::ReportRoute&& out, const domain::ReportRoute& in) {
        ++counts[k];
        if (once) {
          domain::ToSourceReportRow(out, in, company);
          held.push_back(std::move(out));
        }
        return true;
      });
    });
    if (!counted) return failed(counted.error());
  }
  std::int64_t total = 0;
  for (std::int64_t n : counts) total += n;
  head(*source, total);
  if (once) {
    for (const domain::ReportRoute& row : held) {
      if (!emit(row)) break;
    }
    return {};
  }

  for (auto& [id, destination] : lookups.destinations) destination.own_error_written = false;
  auto sent = chunks.each(
      false, [&](std::size_t k, const std::vector<domain::ReportRoute>& rows) -> std::expected<bool, AppError> {
        // A chunk whose rows are not those counted (its cargo changed in
        // between) would make the answer disagree with its number of rows.
        std::int64_t made = 0;
        auto going = splitRows(rows, lookups, [&](domain::ReportRoute&& out, const domain::ReportRoute& in) {
          if (++made > counts[k]) return false;
          domain::ToSourceReportRow(out, in, company);
          return emit(out);
        });
        if (going && (made > counts[k] || (*going && made != counts[k]))) {
          return std::unexpected(dsra::readFailed(
              text::format("the source's rows changed while the report was made: %d rows counted in chunk %d, then %d",
                           counts[k], k + 1, made)));
        }
        return going;
      });
  if (!sent) return failed(sent.error());
  return {};
}

std::expected<std::optional<std::vector<domain::Source>>, AppError> ReportsSource::GetSourcesForReport(
    const domain::User& user) {
  auto sources = sources_.GetLocalSourcesWithLogyards();
  if (!sources) return std::unexpected(Logged400(sources.error().message));
  return source_area_.SourcesOfUser(std::move(*sources), user);
}

}  // namespace vd::app
