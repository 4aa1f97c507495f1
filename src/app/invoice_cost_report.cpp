// The invoice cost report: the delivered cargo of a date range, own and
// the peers' connected to this server, as one row per assortment with the
// route's costs split onto it, made a batch of cargo at a time.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/reports_invoice_cost.hpp"

#include "app/map_pull.hpp"
#include "app/maps.hpp"
#include "app/settings.hpp"
#include "domain/reports.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/department_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

// Builds the invoice cost report as a sequence of batches instead of one list. InvoiceCostRows
// settles what holds for the whole report (own server id, company, department filter, source
// types), opens a reader for the own cargo and one for the peers', and wraps both in an
// InvoiceCostBatches. Its next() reads a batch, drops the rows the user may not see, fills the
// look-ups, and passes the kept cargo to SplitReportCargo, completing the rows that come back. The
// look-ups must be filled for a batch before the split and the completion read them. A failed read
// of rows ends in an error, while a cargo that cannot be costed is left out and the report goes
// on.
ReportsInvoiceCost::ReportsInvoiceCost(store::FederationStore& federation, store::DepartmentStore& departments,
                                       store::SourceStore& sources, store::RouteStore& routes,
                                       store::DestinationStore& destinations,
                                       store::AdministrationStore& administration, store::ClientStore& clients,
                                       store::UserStore& users, Settings& settings, MapPull& map_pull)
    : federation_(federation),
      departments_(departments),
      sources_(sources),
      routes_(routes),
      destinations_(destinations),
      administration_(administration),
      clients_(clients),
      users_(users),
      settings_(settings),
      map_pull_(map_pull) {}

// A store failure is handed on without a line from here, any other kind is printed first; in both
// cases MapPullAnswer turns the failure into the caller's error.
std::expected<void, AppError> ReportsInvoiceCost::PullReportMapData() {
  if (auto failed = map_pull_.PullFederationMapData(MapPullLog::Map)) {
    if (failed->kind != MapPullFailure::Kind::Store) vdlog::plain::Println(failed->error);
    return std::unexpected(MapPullAnswer(*failed));
  }
  return {};
}

// Gathers destination, volumes, rate, warehouse client and transporter into one context, then lets
// domain::SplitCargoCosts hand the finished rows to `emit`. An early return emits nothing, so a
// cargo lacking one of these parts disappears from the report without failing the batch.
void ReportsInvoiceCost::SplitReportCargo(const domain::ReportRoute& row, ReportLookups& lookups,
                                          const std::function<void(domain::ReportRoute&&)>& emit) {
  const domain::Route& route = row.RouteRecord;
  const std::string& id = row.RouteID;
  vdlog::plain::Debugf("[DEBUG] Processing invoice %s with %d assortments", id, row.RouteCargoAssortments.size());

  // 1. destination
  static const domain::Destination kManual = [] {
    domain::Destination d;
    d.ID = std::string(domain::kInvoiceOnlyDestinationID);
    d.Name = std::string(domain::kReportManualDestination);
    return d;
  }();
  // Either the static manual destination, which outlives the call, or what FindReportDestination
  // returns; past the null check below it can be dereferenced freely.
  const domain::Destination* destination = &kManual;
  if (row.DestinationID == domain::kInvoiceOnlyDestinationID) {
    vdlog::plain::Debugf("[DEBUG] Using manual destination for invoice %s", id);
  } else {
    destination = FindReportDestination(row.DestinationID, lookups, true);
    if (destination == nullptr) return;
    vdlog::plain::Debugf("[DEBUG] Destination found for %s: %s", id, destination->Name);
  }
  domain::CargoCostContext ctx;
  // A name kept in the snapshot wins over the destination's present one, so renaming a destination
  // leaves such cargo as they were. The e-invoice flag below has no such precedence and follows
  // the destination record.
  ctx.DestinationName =
      row.Snapshot && !row.Snapshot->DestinationName.empty() ? row.Snapshot->DestinationName : destination->Name;
  ctx.DestinationEInvoice = domain::DestinationSupportsEInvoice(*destination);

  // 2., 3. volumes
  if (!row.RouteAmount) {
    // RouteAmount arrives with the row as either a sum or an error. The error is looked at here,
    // where it costs this one cargo and not the whole batch.
    vdlog::plain::Printf("[ERROR] SumRouteAmounts failed for %s: %v", id, row.RouteAmount.error());
    return;
  }
  ctx.RouteVolume = *row.RouteAmount;
  vdlog::plain::Debugf("[DEBUG] Route amounts for %s: %f", id, ctx.RouteVolume);
  auto cargo_volume = domain::SumAssortmentsAmount(row.RouteCargoAssortments);
  if (!cargo_volume) {
    vdlog::plain::Printf("[ERROR] SumAssortmentsAmount failed for %s: %v", id, cargo_volume.error());
    return;
  }
  ctx.CargoVolume = *cargo_volume;
  vdlog::plain::Debugf("[DEBUG] Assortment amounts for %s: %f", id, ctx.CargoVolume);

  // 4. hourly rate
  double hourly = 0;
  // The order matters: a manual rate keeps `hourly` at 0 even if the snapshot holds a rate, then a
  // positive snapshot rate is taken, and the rate look-up comes last. A snapshot rate of 0 counts
  // as none.
  if (route.RateID == domain::kInvoiceOnlyRateID) {
    vdlog::plain::Debugf("[DEBUG] Using manual rate for invoice %s", id);
  } else if (row.Snapshot && row.Snapshot->HourlyRate > 0) {
    hourly = row.Snapshot->HourlyRate;
  } else {
    auto known = FindReportHourlyRate(route.RateID, id, lookups);
    if (!known) return;
    hourly = *known;
    vdlog::plain::Debugf("[DEBUG] Rate found for %s: %f", id, hourly);
  }
  // An hourly rate of 45 becomes 0.75 a minute; a manual rate gives 0.
  ctx.RatePerMinute = hourly / 60;

  // 5. warehouse client
  if (row.LogyardID == domain::kWarehouseCargo) {
    // at() throws on an unknown key, so this relies on prepare() having read the warehouse clients
    // of the batch first.
    const auto& client = lookups.warehouse_clients.at({row.WarehouseID, row.WarehouseClientID});
    if (client.own) {
      ctx.WarehouseClient = *client.own;
    } else if (!client.own.error().isNoRows()) {
      // "No rows" alone leads on to the peers' client. Another error drops the cargo, so a failed
      // read of the own client is not covered up by a peer's record.
      vdlog::plain::Printf("[ERROR] GetDestinationClientByDestiantioAndClientID failed for %s: %v", id,
                           client.own.error().message);
      return;
    } else {
      vdlog::plain::Debugf("[DEBUG] No destination client found, trying federation for %s", id);
      if (!client.federation) {
        vdlog::plain::Printf("[ERROR] GetFederationDestinationClientByDestiantioAndClientID failed for %s: %v", id,
                             client.federation.error().message);
        return;
      }
      ctx.WarehouseClient = *client.federation;
    }
    vdlog::plain::Debugf("[DEBUG] Warehouse client found for %s", id);
  } else {
    vdlog::plain::Debugf("[DEBUG] Using source/logyard for %s", id);
  }

  // 6. transporter
  ctx.TransporterName = domain::ReportTransporterName(row);
  if (route.RateID == domain::kInvoiceOnlyRateID) {
    vdlog::plain::Debugf("[DEBUG] Using manual transporter for invoice %s", id);
  } else {
    vdlog::plain::Debugf("[DEBUG] Transporter found for %s: %s", id, ctx.TransporterName);
  }

  // 7. the assortments
  (void)domain::SplitCargoCosts(row, ctx, emit);
}

namespace detail_invoice_cost_report {

using Departments = std::set<std::string, std::less<>>;

// The report's rows a batch of cargo at a time: the own cargo's, then the
// peers'. Each batch is prepared (the rows the user may see, with their
// source, logyard and supplier), split, and completed with the three names
// that come last; the look-ups are kept for the batches after.
class InvoiceCostBatches final : public Rows<domain::ReportRoute> {
 public:
  InvoiceCostBatches(ReportsInvoiceCost& report, std::unique_ptr<store::ReportRows> own,
                     std::unique_ptr<store::ReportRows> peers, std::string own_id,
                     std::optional<Departments> departments, std::vector<domain::SourceType> types)
      : report_(report),
        own_(std::move(own)),
        peers_(std::move(peers)),
        own_id_(std::move(own_id)),
        departments_(std::move(departments)),
        types_(std::move(types)) {}

  // The peers' reader is asked only once the own one says it ends within `keys`; while own cargo
  // remain beyond that, the answer is false without touching the peers.
  std::expected<bool, AppError> endsWithin(std::size_t keys) override {
    auto own = own_->endsWithin(keys);
    if (!own) return std::unexpected(Logged400("error fetching routes: " + own.error().message));
    if (!*own) return false;
    auto peers = peers_->endsWithin(keys);
    if (!peers) return std::unexpected(Logged400("error fetching shared routes: " + peers.error().message));
    // A report without cargo can be at its end before next() is ever called, so the closing lines
    // are written from here too.
    if (done()) ended();
    return *peers;
  }

  std::expected<std::vector<domain::ReportRoute>, AppError> next(std::size_t keys) override {
    // A few lines for every row: written in blocks.
    vdlog::plain::Batch lines;
    // Decided before reading, since the read itself may finish the own rows. A batch therefore
    // comes wholly from one side, and the error text below names the side that was read.
    const bool peers = own_->done();
    auto batch = (peers ? *peers_ : *own_).next(keys);
    if (!batch) {
      return std::unexpected(
          Logged400((peers ? "error fetching shared routes: " : "error fetching routes: ") + batch.error().message));
    }
    // Counted before prepare() drops rows, so the closing line gives the cargo read, not the cargo
    // shown.
    read_rows_ += batch->size();
    if (auto prepared = prepare(*batch); !prepared) return std::unexpected(prepared.error());
    // Another name for the same vector, which prepare() has shortened in place; destinations,
    // rates and drivers are then read for the kept rows alone.
    const std::vector<domain::ReportRoute>& prepared = *batch;
    vdlog::plain::Debugf("[DEBUG] Starting processing of %d invoices", prepared.size());
    report_.ReadReportDestinations(prepared, lookups_);
    report_.ReadReportRates(prepared, lookups_);
    report_.ReadReportDrivers(prepared, lookups_);
    // A row per line at most: the rows are large, so they are not moved again as the list grows.
    std::size_t row_lines = 0;
    // Three cargo with 2, 1 and 3 assortments reserve 6 rows; a cargo the split leaves out just
    // leaves its room unused.
    for (const domain::ReportRoute& in : prepared) row_lines += in.RouteCargoAssortments.size();
    std::vector<domain::ReportRoute> out;
    out.reserve(row_lines);
    for (const domain::ReportRoute& in : prepared) {
      vdlog::plain::Debugf("[DEBUG] Cost split started for RouteID: %s, running: %d", in.RouteID, 1);
      // `row` is completed before it is moved into `out`, and `in` stays untouched because
      // complete() still reads its snapshot. The callback holds references to locals of this call,
      // so it must not be kept beyond it.
      report_.SplitReportCargo(in, lookups_, [&](domain::ReportRoute&& row) {
        ++made_;
        vdlog::plain::Debugf("[DEBUG] Received result %d from channel - RouteID: %s", made_, row.RouteID);
        complete(in, row);
        out.push_back(std::move(row));
      });
      vdlog::plain::Debugf("[DEBUG] Cost split finished for RouteID: %s, running: %d", in.RouteID, 0);
    }
    // The peers' cargo are read when first needed: whether there are any is
    // known as soon as the own end, so that the last batch says it is.
    if (own_->done() && !peers_->done()) (void)peers_->endsWithin(0);
    if (done()) ended();
    return out;
  }

  // The one sign that the report is over: a batch whose rows were all dropped comes back empty
  // although more may follow.
  bool done() const override { return own_->done() && peers_->done(); }

  // An estimate of the memory held between batches. Strings count with their capacity, and a
  // department with a flat 96 bytes whatever the length of its id, so ten departments add 960.
  std::size_t heldBytes() const override {
    std::size_t bytes = sizeof(*this) + own_->heldBytes() + peers_->heldBytes() + LookupBytes(lookups_);
    for (const auto& t : types_) bytes += sizeof(t) + t.ID.capacity() + t.Name.capacity();
    if (departments_) bytes += departments_->size() * 96;
    return bytes;
  }

  // The lines of a report read to its end.
  void ended() const {
    // Both figures of the second line are `made_`, since a row is counted at the moment it is
    // received and then kept.
    vdlog::plain::Println("len.invoices: ", read_rows_);
    vdlog::plain::Printf("Final results - len.reportAssortments: %d, received from channel: %d", made_, made_);
  }

 private:
  // No set means no filter, whereas an empty set would hide everything that is tested here;
  // InvoiceCostRows therefore creates the set only for a user with departments. The set's
  // std::less<> allows the look-up without building a string.
  bool visible(std::string_view department) const { return !departments_ || departments_->contains(department); }

  // Keeps the rows the user may see, completed with their source, logyard
  // and supplier (in place: a row is moved only once one before it is gone).
  std::expected<void, AppError> prepare(std::vector<domain::ReportRoute>& rows) {
    // Both reads must come before the loops below, which use at() on their results. A failure of
    // either ends the whole batch.
    if (auto r = report_.ReadReportWarehouseClients(rows, lookups_); !r) return std::unexpected(r.error());
    if (auto r = report_.ReadReportPlaces(rows, own_id_, lookups_); !r) return std::unexpected(r.error());
    // Collected ahead so that the supplier records are requested in one call, not row by row. This
    // happens before the department filter, so suppliers of rows dropped later are among them.
    std::vector<std::string> suppliers;
    for (const auto& row : rows) {
      if (row.LogyardID == domain::kWarehouseCargo) continue;
      const ReportLookups::Place& place = lookups_.places.at(row.LogyardID);
      if (place.source && !place.source->Supplier.empty()) suppliers.push_back(place.source->Supplier);
    }
    report_.ReadReportClients(std::move(suppliers), lookups_);
    // Rows before `kept` are the ones that stay. With four rows of which the second is dropped,
    // the third moves to index 1 and the fourth to index 2, `kept` ends at 3, and the erase cuts
    // off the last one.
    std::size_t kept = 0;
    auto keep = [&](domain::ReportRoute& row) {
      // The check avoids moving a row onto itself, which could empty it. After keep() the loop's
      // `row` may be moved from, so nothing may read it any more.
      if (&row != &rows[kept]) rows[kept] = std::move(row);
      ++kept;
    };
    for (domain::ReportRoute& row : rows) {
      if (row.LogyardID == domain::kWarehouseCargo) {
        const auto& client = lookups_.warehouse_clients.at({row.WarehouseID, row.WarehouseClientID});
        if (client.own) {
          // The department filter applies to an own warehouse client; a client known through a
          // peer is kept without that test.
          if (!visible(client.own->DepartmentID)) continue;
        } else if (!client.federation) {
          vdlog::plain::Printf("Skip invoice %s: no destination client found (warehouse=%s, client=%s)", row.Number,
                               row.WarehouseID, row.WarehouseClientID);
          continue;
        }
        keep(row);
        continue;
      }
      const ReportLookups::Place& place = lookups_.places.at(row.LogyardID);
      if (!place.logyard) {
        vdlog::plain::Printf("Skip invoice %s: logyard not found (id=%s)", row.Number, row.LogyardID);
        continue;
      }
      if (!place.source) {
        vdlog::plain::Println("GetSourceByID:", place.source.error().message);
        continue;
      }
      const domain::Source& source = *place.source;
      if (!source.Supplier.empty()) {
        // The snapshot's supplier comes first and the client record fills just the gaps: with a
        // name but no registration number in the snapshot, the name stays and the number comes
        // from the client.
        if (row.Snapshot) {
          row.SupplierName = row.Snapshot->SupplierName;
          row.SupplierRegNr = row.Snapshot->SupplierRegNr;
        }
        if (row.SupplierName.empty() || row.SupplierRegNr.empty()) {
          // A supplier that cannot be read fills nothing.
          if (const auto& supplier = lookups_.clients.at(source.Supplier); supplier) {
            if (row.SupplierName.empty()) row.SupplierName = supplier->Name;
            if (row.SupplierRegNr.empty()) row.SupplierRegNr = supplier->RegistartionNr;
          }
        }
      }
      // Cargo from a mirrored place pass whatever the user's departments are; for the others the
      // source's department decides.
      if (!place.mirrored && !visible(source.Department)) continue;
      // Copied, not moved: the place stays in the look-ups for other rows of the same logyard, in
      // this batch and later ones.
      row.SourceRecord = source;
      row.SourceLogyardRecord = *place.logyard;
      keep(row);
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
    return {};
  }

  // The three names that come after the split.
  void complete(const domain::ReportRoute& in, domain::ReportRoute& row) const {
    if (row.LogyardID == domain::kWarehouseCargo) {
      row.SourceTypeName = std::string(domain::kReportWarehouseSourceType);
    } else {
      const std::string& type_id = row.SourceRecord.SourceTypeID;
      if (!type_id.empty()) {
        for (const auto& t : types_) {
          if (t.ID == type_id) {
            row.SourceTypeName = t.Name;
            break;
          }
        }
      }
      // Reached with an empty name when the source has no type, when its type is not in the list,
      // or when the types could not be read at all.
      if (row.SourceTypeName.empty()) row.SourceTypeName = std::string(domain::kReportNotFound);
    }
    // A cargo counts as a peer's if its source carries a federation id or, for warehouse cargo, if
    // the warehouse client does.
    const bool peer_sender = !row.SourceRecord.FederationID.empty() ||
                             (row.LogyardID == domain::kWarehouseCargo && !row.WarehouseClient.FederationID.empty());
    std::string sender;
    // For a peer's cargo the sender is the company named in the snapshot, for an own cargo the
    // department. Without a snapshot, or with that name empty, the fixed "no waybill data" text is
    // used.
    if (in.Snapshot) sender = peer_sender ? in.Snapshot->Sender.Name : in.Snapshot->Department.Name;
    row.SenderName = sender.empty() ? std::string(domain::kReportNoWaybillData) : std::move(sender);
    if (!row.DriverID.empty()) {
      // Needs ReadReportDrivers to have run for this batch, as at() throws otherwise; a driver
      // without a known name leaves DriverName as it was.
      if (const auto& name = lookups_.drivers.at(row.DriverID)) row.DriverName = *name;
    }
  }

  // Not owned: the ReportsInvoiceCost must outlive the rows it handed out.
  ReportsInvoiceCost& report_;
  std::unique_ptr<store::ReportRows> own_;
  std::unique_ptr<store::ReportRows> peers_;
  std::string own_id_;
  std::optional<Departments> departments_;  // none: no department filter
  std::vector<domain::SourceType> types_;
  // Grows from batch to batch and is never cleared here, which saves repeated reads and is why
  // heldBytes() counts it.
  ReportLookups lookups_;
  std::size_t read_rows_ = 0;
  std::size_t made_ = 0;
};

}  // namespace detail_invoice_cost_report

namespace dicr = detail_invoice_cost_report;

// Opens the report without costing anything yet: the splitting happens in the returned object's
// next(). What fails here fails before the first row is delivered.
std::expected<std::unique_ptr<Rows<domain::ReportRoute>>, AppError> ReportsInvoiceCost::InvoiceCostRows(
    const domain::User& user, std::int64_t from, std::int64_t to, std::size_t batch) {
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("no federation access token"));
  std::string own_id = (*token)->ID;
  auto company_details = settings_.GetCompanyDetails();
  if (!company_details) return std::unexpected(company_details.error());
  domain::Client company;
  company.ID = company_details->ID;
  company.Name = company_details->Name;
  company.Vat = company_details->Vat;
  company.Einvoice = company_details->Einvoice;

  // The department filter: none for the system administrator and for a user without departments.
  std::optional<dicr::Departments> departments;
  if (user.Role != "system_admin") {
    auto links = departments_.GetUserDepartments(user.ID);
    if (!links) return std::unexpected(Logged400("GetUserDepartments error: " + links.error().message));
    // A user without departments sees everything, not nothing: the optional stays unset, which
    // visible() takes as no filter.
    if (links->empty()) {
      vdlog::plain::Printf("User %s has no departments → skipping department filter", user.ID);
    } else {
      departments.emplace();
      for (const auto& l : *links) departments->insert(l.DepartmentID);
    }
  }

  std::vector<domain::SourceType> types;
  // A failed read is tolerated. The list stays empty, and rows from a source then show the "not
  // found" text as their type.
  if (auto read = sources_.GetSharedTypes(); read) types = std::move(*read);

  auto own = routes_.GetReportsRoutes(company, from, to, batch);
  if (!own) return std::unexpected(Logged400("error fetching routes: " + own.error().message));
  auto peers = routes_.GetSharedConnectedReportsRoutes(own_id, from, to, batch);
  if (!peers) return std::unexpected(Logged400("error fetching shared routes: " + peers.error().message));
  vdlog::plain::Debugf("[DEBUG] Starting to collect results from channel");
  // `own_id` is moved only here, after the peers' query above has used it.
  auto rows = std::make_unique<dicr::InvoiceCostBatches>(*this, std::move(*own), std::move(*peers), std::move(own_id),
                                                         std::move(departments), std::move(types));
  return rows;
}

}  // namespace vd::app
