// The source report: a source's delivered cargo, own and peers', as one row
// per assortment with the route's costs split onto it, and the list of
// sources it can be asked for.

#include <algorithm>
#include <cstdint>
#include <future>
#include <iterator>
#include <memory>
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
#include "platform/json/record.hpp"
#include "platform/mysql/error.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/department_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"
#include "utils/freed_memory.hpp"
#include "utils/id_pack.hpp"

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
    vdlog::plain::Debugf("[DEBUG] Found duplicate invoice with RouteCargoID: %s", r.RouteCargoID);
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
// next chunk read while the rows of the last one are split.
class Chunks {
 public:
  using Read = std::function<ChunkRows(std::span<const domain::SourceReportCargo> cargo)>;
  Chunks(const std::vector<domain::SourceReportCargo>& cargo, std::size_t size, Read read)
      : cargo_(cargo), size_(size), read_(std::move(read)) {}

  std::size_t count() const { return (cargo_.size() + size_ - 1) / size_; }

  // Hands the rows of each chunk in turn to `visit`, with the chunk's cargo;
  // stops at the first failure.
  std::expected<void, AppError> each(
      const std::function<std::expected<void, AppError>(std::span<const domain::SourceReportCargo> cargo,
                                                        const std::vector<domain::ReportRoute>& rows)>& visit) const {
    if (count() == 0) return {};
    ChunkRows rows = rowsOf(0);
    for (std::size_t k = 0; k < count(); ++k) {
      if (!rows) return std::unexpected(rows.error());
      std::future<ChunkRows> next;
      if (k + 1 < count()) next = std::async(std::launch::async, &Chunks::rowsOf, this, k + 1);
      auto visited = visit(chunk(k), *rows);
      rows->clear();
      if (!visited) return std::unexpected(visited.error());
      if (!next.valid()) return {};
      rows = next.get();
    }
    return {};
  }

 private:
  std::span<const domain::SourceReportCargo> chunk(std::size_t k) const {
    const std::size_t first = k * size_;
    return std::span<const domain::SourceReportCargo>(cargo_).subspan(first, std::min(size_, cargo_.size() - first));
  }
  ChunkRows rowsOf(std::size_t k) const { return read_(chunk(k)); }

  const std::vector<domain::SourceReportCargo>& cargo_;
  std::size_t size_;
  Read read_;
};

// What the count kept of a cargo that made rows: its keys are in the pack,
// from `first` on: its id, its feedback row's id, then the ids of the lines
// its rows were made of.
struct CountedCargo {
  std::uint32_t first = 0;
  std::uint32_t lines = 0;
  bool mirror = false;
  double route_volume = 0;
};

struct Counted {
  utils::IdPack ids;
  std::vector<CountedCargo> cargo;
  std::int64_t rows = 0;
};

// A look-up that failed for another reason than a missing row.
bool unread(const store::Error& e) { return !e.isNoRows(); }
bool unread(const std::string& message) { return !message.empty() && message != mysql::noRowsError().message; }

}  // namespace detail_source_report_app

namespace dsra = detail_source_report_app;

std::expected<std::optional<domain::CargoCostContext>, AppError> ReportsSource::SourceReportCargoCosts(
    const domain::ReportRoute& row, ReportLookups& lookups, bool counted) {
  const domain::Route& route = row.RouteRecord;
  domain::CargoCostContext ctx;
  ctx.InvoiceReportLines = false;
  ctx.EveryLine = counted;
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
    if (destination == nullptr && !counted) return std::nullopt;
    ctx.DestinationName = destination != nullptr ? destination->Name : std::string(domain::kReportNotFound);
  }

  if (!row.RouteAmount) {
    vdlog::plain::Printf("[ERROR] SumRouteAmounts failed for route %s: %v", row.RouteID, row.RouteAmount.error());
    if (!counted) return std::nullopt;
  }
  ctx.RouteVolume = row.RouteAmount.value_or(0);
  auto cargo_volume = domain::SumAssortmentsAmount(row.RouteCargoAssortments);
  if (!cargo_volume) {
    vdlog::plain::Printf("[ERROR] SumAssortmentsAmount failed for %s: %v", row.RouteCargoID, cargo_volume.error());
    if (!counted) return std::nullopt;
  }
  ctx.CargoVolume = cargo_volume.value_or(0);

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
      if (!known && !counted) return std::nullopt;
      hourly = known.value_or(0);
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
      if (!counted) return std::nullopt;
    }
    ctx.TransporterName = transporter ? transporter->Name : std::string(domain::kReportNotFound);
  }
  return ctx;
}

std::expected<void, AppError> ReportsSource::SplitSourceReportRows(
    const std::vector<domain::ReportRoute>& rows, ReportLookups& lookups, bool counted,
    const std::function<void(domain::ReportRoute&&, const domain::ReportRoute&)>& made) {
  reports_invoice_cost_.ReadReportDestinations(rows, lookups);
  reports_invoice_cost_.ReadReportRates(rows, lookups);
  std::vector<std::string> transporters;
  for (const auto& row : rows) {
    if (row.RouteRecord.RateID != domain::kInvoiceOnlyRateID) transporters.push_back(row.RouteRecord.TransporterID);
  }
  reports_invoice_cost_.ReadReportClients(std::move(transporters), lookups);
  for (const auto& row : rows) {
    auto costs = SourceReportCargoCosts(row, lookups, counted);
    if (!costs) return std::unexpected(costs.error());
    if (!*costs) continue;
    auto split = domain::SplitCargoCosts(row, **costs, [&](domain::ReportRoute&& out) { made(std::move(out), row); });
    if (!split) vdlog::plain::Printf("[ERROR] GetAssortmentAmount failed: %v", split.error());
  }
  return {};
}

namespace detail_source_report_app {

// The counted rows of the report a batch of cargo at a time: each batch reads
// its cargo's rows by their keys as they stand, then splits them as counted.
class SourceReportBatches final : public Rows<domain::ReportRoute> {
 public:
  SourceReportBatches(ReportsSource& report, store::RouteStore& routes, std::vector<domain::SourceLogyard> logyards,
                      domain::Client company, Counted counted, ReportLookups lookups, std::size_t at_least)
      : report_(report),
        routes_(routes),
        logyards_(std::move(logyards)),
        company_(std::move(company)),
        counted_(std::move(counted)),
        lookups_(std::move(lookups)),
        at_least_(std::max<std::size_t>(at_least, 1)) {
    // The count wrote the destination look-ups' lines without its rows; the
    // rows write them again.
    for (auto& [id, destination] : lookups_.destinations) destination.own_error_written = false;
  }

  std::expected<bool, AppError> endsWithin(std::size_t keys) override { return counted_.cargo.size() - at_ <= keys; }

  std::expected<std::vector<domain::ReportRoute>, AppError> next(std::size_t keys) override {
    vdlog::plain::Batch lines;
    const std::size_t n = std::min(std::max(keys, at_least_), counted_.cargo.size() - at_);
    const std::span<const CountedCargo> batch(counted_.cargo.data() + at_, n);
    at_ += n;
    std::vector<domain::SourceReportKey> own, mirror;
    for (const CountedCargo& c : batch) {
      domain::SourceReportKey& key = (c.mirror ? mirror : own).emplace_back();
      key.CargoID = counted_.ids[c.first];
      key.FeedbackID = counted_.ids[c.first + 1];
      for (std::uint32_t l = 0; l < c.lines; ++l) key.LineIDs.emplace_back(counted_.ids[c.first + 2 + l]);
    }
    // The reads' lines were written by the count.
    std::unordered_map<std::string, domain::ReportRoute> read;
    {
      const vdlog::plain::Muted muted;
      for (const bool from_mirror : {true, false}) {
        const auto& keys_of_side = from_mirror ? mirror : own;
        if (keys_of_side.empty()) continue;
        auto rows = routes_.GetSourceReportRowsByKeys(from_mirror, logyards_, keys_of_side);
        if (!rows) return std::unexpected(failed(readFailed(rows.error().message)));
        for (auto& row : *rows) {
          std::string id = row.RouteCargoID;
          read.try_emplace(std::move(id), std::move(row));
        }
      }
    }
    // Each counted cargo as it stands, with every counted line: one that
    // cannot be read any more (never, as lines are deleted softly) is made
    // from its key.
    std::vector<domain::ReportRoute> rows;
    rows.reserve(n);
    for (const CountedCargo& c : batch) {
      const std::string_view cargo_id = counted_.ids[c.first];
      domain::ReportRoute& row = rows.emplace_back();
      if (auto found = read.find(std::string(cargo_id)); found != read.end()) {
        row = std::move(found->second);
      } else {
        row.RouteCargoID = std::string(cargo_id);
      }
      std::vector<domain::FeedbackAssortment> made_of;
      made_of.reserve(c.lines);
      std::size_t next_read = 0;
      for (std::uint32_t l = 0; l < c.lines; ++l) {
        const std::string_view line_id = counted_.ids[c.first + 2 + l];
        if (next_read < row.RouteCargoAssortments.size() && row.RouteCargoAssortments[next_read].ID == line_id) {
          made_of.push_back(std::move(row.RouteCargoAssortments[next_read++]));
        } else {
          domain::FeedbackAssortment& key_only = made_of.emplace_back();
          key_only.ID = std::string(line_id);
          key_only.RouteCargoID = std::string(cargo_id);
        }
      }
      row.RouteCargoAssortments = std::move(made_of);
      row.RouteAmount = c.route_volume;
    }
    std::vector<domain::ReportRoute> out;
    auto split = report_.SplitSourceReportRows(rows, lookups_, true,
                                               [&](domain::ReportRoute&& made, const domain::ReportRoute& in) {
                                                 domain::ToSourceReportRow(made, in, company_);
                                                 out.push_back(std::move(made));
                                               });
    if (!split) return std::unexpected(failed(split.error()));
    return out;
  }

  bool done() const override { return at_ >= counted_.cargo.size(); }

  std::size_t heldBytes() const override {
    std::size_t bytes = sizeof(*this) + counted_.ids.heldBytes() + counted_.cargo.capacity() * sizeof(CountedCargo) +
                        LookupBytes(lookups_);
    for (const auto& l : logyards_) bytes += sizeof(l) + json::encode(l).value_or("").size();
    return bytes;
  }

 private:
  AppError failed(AppError e) const {
    vdlog::plain::Printf("[ERROR] Source report failed: %v", e.message);
    return e;
  }

  ReportsSource& report_;
  store::RouteStore& routes_;
  std::vector<domain::SourceLogyard> logyards_;
  domain::Client company_;
  Counted counted_;
  ReportLookups lookups_;
  std::size_t at_least_;
  std::size_t at_ = 0;
};

}  // namespace detail_source_report_app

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

std::expected<ReportsSource::SourceReport, AppError> ReportsSource::GenerateSourceReport(std::string_view source_id,
                                                                                         const domain::User* user,
                                                                                         std::size_t chunk,
                                                                                         std::size_t batch) {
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
  domain::Client company = Clients::CompanyAsClient(*details);

  auto logyards = shared ? sources_.GetSharedLogyardsBySourceID(source_id) : sources_.GetLogyardsBySourceID(source_id);
  if (!logyards) {
    vdlog::plain::Printf("[ERROR] Failed to get logyards for source %s (shared: %v): %v", source_id, shared,
                         logyards.error().message);
    return std::unexpected(AppError{"failed to get logyards: " + logyards.error().message, 500});
  }

  // The cargo of both reads and their dates, in the order of the rows.
  std::vector<domain::SourceReportCargo> cargo;
  if (!logyards->empty()) {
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
    cargo = dsra::reportOrder(std::move(*peer), std::move(*own));
  }

  std::optional<std::set<std::string, std::less<>>> departments;
  if (!logyards->empty() && !shared && user && user->Role != "system_admin") {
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

  // The count: the rows of each chunk read and split, keeping the keys of
  // what they made (the split's lines are the rows' to write).
  const dsra::Chunks chunks(cargo, std::max<std::size_t>(chunk, 1), [&](std::span<const domain::SourceReportCargo> c) {
    return chunkRows(source_id, *logyards, c, departments);
  });
  dsra::Counted counted;
  ReportLookups lookups;
  {
    vdlog::plain::Batch lines;
    auto done = chunks.each([&](std::span<const domain::SourceReportCargo> of,
                                const std::vector<domain::ReportRoute>& rows) -> std::expected<void, AppError> {
      std::unordered_map<std::string_view, bool> mirror;
      for (const auto& c : of) mirror.try_emplace(c.CargoID, c.Mirror);
      const vdlog::plain::Muted muted;
      const domain::ReportRoute* last = nullptr;
      return SplitSourceReportRows(rows, lookups, false, [&](domain::ReportRoute&& out, const domain::ReportRoute& in) {
        if (last != &in) {
          last = &in;
          auto& c = counted.cargo.emplace_back();
          c.first = static_cast<std::uint32_t>(counted.ids.size());
          const auto side = mirror.find(in.RouteCargoID);
          c.mirror = side != mirror.end() && side->second;
          c.route_volume = out.AmountRoute;
          counted.ids.push_back(in.RouteCargoID);
          counted.ids.push_back(in.FeedbackID);
        }
        ++counted.cargo.back().lines;
        counted.ids.push_back(out.RouteCargoAssortments.front().ID);
        ++counted.rows;
      });
    });
    if (!done) {
      vdlog::plain::Printf("[ERROR] Source report of %s failed: %v", source_id, done.error().message);
      return std::unexpected(done.error());
    }
  }
  counted.ids.shrink_to_fit();
  counted.cargo.shrink_to_fit();
  SourceReport report;
  report.total = counted.rows;
  report.rows = std::make_unique<dsra::SourceReportBatches>(*this, routes_, std::move(*logyards), std::move(company),
                                                            std::move(counted), std::move(lookups), batch);
  report.source = std::move(*source);
  return report;
}

std::expected<std::optional<std::vector<domain::Source>>, AppError> ReportsSource::GetSourcesForReport(
    const domain::User& user) {
  auto sources = sources_.GetLocalSourcesWithLogyards();
  if (!sources) return std::unexpected(Logged400(sources.error().message));
  return source_area_.SourcesOfUser(std::move(*sources), user);
}

}  // namespace vd::app
