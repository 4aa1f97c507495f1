// The logyard and warehouse balance tables (one row task per logyard or
// warehouse client, at most 10 at work) and the EUDR balance report.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/balance_tables.hpp"

#include "app/map_pull.hpp"
#include "app/maps.hpp"
#include "app/settings.hpp"
#include "app/warehouses.hpp"
#include "domain/logyards.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/client_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_balance_tables {

// The cap holds per table: each buildTable call starts workers of its own, so two tables built at
// the same time may run up to 20.
constexpr std::size_t kRowTasks = 10;

// Runs make_row for every item on at most kRowTasks workers, each taking the
// next item under the lock; the rows come back in the order finished, and
// the column maxima are raised from them once the workers are done.
template <class Item, class MakeRow>
domain::TableData buildTable(const std::vector<Item>& items, MakeRow make_row) {
  // Guards both `next` and `rows`. It does not cover make_row, so whatever a make_row shares
  // between rows needs a lock or an atomic of its own, or must only be read.
  std::mutex mu;
  std::size_t next = 0;
  std::vector<domain::TableRow> rows;
  rows.reserve(items.size());
  const auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mu);
        // Test and increment happen under one lock, so no index is handed out twice. With 3 items
        // `next` goes from 0 to 3, and each worker that then finds 3 >= 3 ends.
        if (next >= items.size()) return;
        i = next++;
      }
      // Runs outside the lock, or the rows would be made one at a time. An exception leaving
      // make_row would end the process, because it runs on a thread of its own; failures have to
      // be carried out another way, as the logyard table does with a flag.
      domain::TableRow row = make_row(items[i]);
      std::lock_guard lock(mu);
      rows.push_back(std::move(row));
    }
  };
  {
    // The block around the workers matters: a jthread joins in its destructor, so at the closing
    // brace every row is in `rows`, and the code below reads them without the lock.
    std::vector<std::jthread> workers;
    // 3 items get 3 workers and 25 items get 10; an empty list starts no thread and the table is
    // assembled from no rows.
    const std::size_t n = std::min(kRowTasks, items.size());
    workers.reserve(n);
    for (std::size_t t = 0; t < n; ++t) workers.emplace_back(work);
  }
  std::map<std::string, double> maxima;
  for (const auto& r : rows) domain::RaiseColumnMaxima(maxima, r);
  return domain::AssembleTable(std::move(rows), maxima);
}

// Turns the date text into Unix seconds. An empty text gives the present moment, any other goes
// through TableDateCutoff, and one that it does not accept is answered with 400.
std::expected<std::int64_t, AppError> cutoff(std::string_view date) {
  if (date.empty()) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  auto t = domain::TableDateCutoff(date);
  if (!t) return std::unexpected(AppError{std::string(domain::kInvalidTableDate), 400});
  return *t;
}

}  // namespace detail_balance_tables

namespace dbt = detail_balance_tables;

BalanceTables::BalanceTables(store::SourceStore& sources, store::DepartmentStore& departments,
                             store::DestinationStore& destinations, store::ClientStore& clients,
                             store::FederationStore& federation, store::RouteStore& routes, Settings& settings,
                             Warehouses& warehouses, MapPull& map_pull)
    : sources_(sources),
      departments_(departments),
      destinations_(destinations),
      clients_(clients),
      federation_(federation),
      routes_(routes),
      settings_(settings),
      warehouses_(warehouses),
      map_pull_(map_pull) {}

// The company and the date are checked before the logyards are read, so a bad date costs no row
// work. Each row task then reads its own source, department and balances. A missing source or
// department only leaves gaps in the row, but one unreadable balance fails the whole table.
std::expected<domain::TableData, AppError> BalanceTables::GetLogyardsTableData(std::string_view date) {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto t = dbt::cutoff(date);
  if (!t) return std::unexpected(t.error());
  auto logyards = sources_.GetAllLogyards();
  if (!logyards) {
    vdlog::plain::Printf("[ERROR] Failed to load logyards: %v", logyards.error().message);
    return std::unexpected(AppError{"failed to load logyards", 500});
  }

  std::mutex departments_mu;
  std::map<std::string, std::string> departments;
  const auto departmentName = [&](const std::string& id) -> std::string {
    // A source without a department shows "-" and neither touches the cache nor reads the store.
    if (id.empty()) return "-";
    {
      std::lock_guard lock(departments_mu);
      if (auto it = departments.find(id); it != departments.end()) return it->second;
    }
    // Read without the lock, so that a slow read does not hold up rows whose department is already
    // known. Two rows may miss the same id together and both read it; the later one just stores
    // the name again.
    auto department = departments_.GetDepartmentByID(id);
    if (!department) {
      vdlog::plain::Printf("[WARN] Failed to get department %s: %v", id, department.error().message);
      // The id stands in for the name and is not cached, so the next row with this department
      // tries the read again.
      return id;
    }
    std::lock_guard lock(departments_mu);
    departments[id] = department->Name;
    return department->Name;
  };

  const std::int64_t until = *t;
  // Atomic because several workers may set it. It is tested only after buildTable has returned,
  // when they have all been joined.
  std::atomic<bool> unreadable = false;
  auto table = dbt::buildTable(*logyards, [&](const domain::SourceLogyard& logyard) {
    domain::TableRow row;
    row.ID = logyard.ID;
    row.Name = logyard.Name;
    row.Status = std::string(domain::GetSourceLogyardStatus(logyard));
    // Without its source the row keeps its id, name and status and still gets its balances; the
    // source columns and the federation name stay unset.
    if (auto source = sources_.GetSourceByID(logyard.SourceID); !source) {
      vdlog::plain::Printf("[WARN] Failed to get source for logyard %s: %v", logyard.ID, source.error().message);
    } else {
      row.Department = departmentName(source->Department);
      row.SourceCode = source->Code;
      row.Property = source->Property;
      row.Parish = source->Parish;
      row.County = source->County;
      row.FederationName = company->Name;
    }
    auto balances = sources_.GetLogyardBalanceBeforeDate(logyard.ID, until);
    if (!balances) {
      vdlog::plain::Printf("[WARN] Failed to get balances for logyard %s: %v", logyard.ID, balances.error().message);
      // The row returned here is incomplete, but the flag makes the caller drop the whole table,
      // so it is not shown.
      unreadable = true;
      return row;
    }
    double total = 0;
    // A negative balance enters the table as zero: lines of 12.5 and -3 are passed on as 12.5 and
    // 0.
    for (const auto& line : *balances) domain::AddTableValue(row, total, line.FullName, std::max(line.Balance, 0.0));
    domain::CloseTableRow(row, total);
    return row;
  });
  vdlog::plain::Printf("[INFO] Department cache used: %d unique departments cached", departments.size());
  // A balance that could not be read is not a logyard without wood.
  if (unreadable) return std::unexpected(AppError{"failed to load logyards", 500});
  return table;
}

// Unlike the logyard table, all store reads are done before the row tasks start. The tasks only
// look things up in maps that no longer change, so they need no lock.
std::expected<domain::TableData, AppError> BalanceTables::GetWarehousesTableData(std::string_view date) {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto t = dbt::cutoff(date);
  if (!t) return std::unexpected(t.error());
  auto clients = destinations_.GetAllWarehouseClientsFull();
  if (!clients) {
    vdlog::plain::Println("[ERROR] GetAllWarehouseClients:", clients.error().message);
    return std::unexpected(AppError{"Failed to fetch warehouse clients", 500});
  }
  vdlog::plain::Println("clients", clients->size());

  // Every name is looked up once, before the row tasks, in one read per
  // kind; they only read. A client not found has no name, a department or
  // warehouse not found is named by its id.
  std::vector<std::string> client_ids, department_ids, warehouse_ids;
  for (const auto& c : *clients) {
    // The company's own id is left out of the lookup, since its name is already at hand and the
    // row takes it from `company`.
    if (c.ClientID != company->ID) client_ids.push_back(c.ClientID);
    if (!c.DepartmentID.empty()) department_ids.push_back(c.DepartmentID);
    if (!c.DestinationID.empty()) warehouse_ids.push_back(c.DestinationID);
  }
  std::map<std::string, std::string> client_names, departments, warehouses;
  const auto named = [](std::map<std::string, std::string>& names, const std::vector<std::string>& ids, auto&& read,
                        bool by_id, std::string_view what) {
    // Every id first gets its fallback, itself or an empty name, and the names read below replace
    // it. With ids d1 and d2 and a row for d1 only, d2 stays "d2" when by_id is set. A failed read
    // thus leaves all the fallbacks standing. Repeated ids share one entry.
    for (const auto& id : ids) names.try_emplace(id, by_id ? id : std::string());
    if (ids.empty()) return;
    auto rows = read(ids);
    if (!rows) {
      vdlog::plain::Printf("[WARN] Failed to get %s: %v", what, rows.error().message);
      return;
    }
    for (const auto& row : *rows) {
      if (auto it = names.find(row.ID); it != names.end()) it->second = row.Name;
    }
  };
  named(
      client_names, client_ids, [&](const auto& ids) { return clients_.GetClientsByIDs(ids); }, false, "clients");
  named(
      departments, department_ids, [&](const auto& ids) { return departments_.GetDepartmentsByIDs(ids); }, true,
      "departments");
  named(
      warehouses, warehouse_ids, [&](const auto& ids) { return destinations_.GetDestinationsByIDs(ids); }, true,
      "destinations");
  const auto cached = [](const std::map<std::string, std::string>& cache, const std::string& id,
                         std::string_view none) {
    // Uses find, not operator[], which would insert a missing id and change the map under the
    // other workers.
    auto it = cache.find(id);
    return it == cache.end() ? std::string(none) : it->second;
  };

  std::vector<domain::StockPair> pairs;
  for (const auto& c : *clients) pairs.push_back({c.DestinationID, c.ClientID});
  const auto balances = warehouses_.GetWarehouseClientsBalances(pairs, *t);

  // A stock that could not be read is not an empty one.
  for (const auto& c : *clients) {
    // `at` throws for an absent key, so the balances must hold an entry for every pair asked.
    // Checking them all here, before any row task, is what lets the tasks dereference the stock
    // untested.
    if (const auto& stock = balances.at({c.DestinationID, c.ClientID}); !stock) {
      vdlog::plain::Printf("[WARN] Failed to get balances for warehouse %s client %s: %v", c.DestinationID, c.ClientID,
                           stock.error());
      return std::unexpected(AppError{"Failed to fetch warehouse clients", 500});
    }
  }
  // Serves only the debug lines. The tasks hold it by reference, which works because buildTable
  // joins its workers before this function returns.
  std::atomic<int> running = 0;
  return dbt::buildTable(*clients, [&](const domain::DestinationClient& c) {
    vdlog::plain::Debugf("[DEBUG] warehouse table rows running: %d", ++running);
    domain::TableRow row;
    row.ID = c.ClientID;
    row.Name = c.DestinationID.empty() ? "-" : cached(warehouses, c.DestinationID, "-");
    row.ClientName = c.ClientID == company->ID ? company->Name : cached(client_names, c.ClientID, "");
    row.FederationName = company->Name;
    row.Department = c.DepartmentID.empty() ? "-" : cached(departments, c.DepartmentID, "-");
    const auto& stock = *balances.at({c.DestinationID, c.ClientID});
    double total = 0;
    // The balance is passed on as it stands, negative values included, where the logyard table
    // raises them to zero.
    for (const auto& line : stock) domain::AddTableValue(row, total, line.FullName, line.Balance);
    domain::CloseTableRow(row, total);
    vdlog::plain::Debugf("[DEBUG] warehouse table rows running: %d", --running);
    return row;
  });
}

// The pull comes first, so the balances are read after the peers' data has been fetched; if it
// fails, nothing further is read and MapPullAnswer chooses the answer.
std::expected<std::vector<domain::ReportEudrBalance>, AppError> BalanceTables::GetEudrTableData() {
  if (auto failed = map_pull_.PullFederationMapData(MapPullLog::Map)) {
    // A failure of kind Store is not logged here, though it is answered like the others.
    if (failed->kind != MapPullFailure::Kind::Store) vdlog::plain::Println(failed->error);
    return std::unexpected(MapPullAnswer(*failed));
  }
  auto token = federation_.GetAccessToken();
  if (!token) vdlog::plain::Println("GetFederationAccessToken error: " + token.error().message);
  // A failed read and a read that found no token get the same 400; only the first is logged.
  if (!token || !*token) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto list = routes_.GetAllUpdatedEudrBalances((*token)->ID);
  if (!list) {
    vdlog::plain::Println("GetAllUpdatedEudrBalances error: " + list.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  return std::move(*list);
}

}  // namespace vd::app
