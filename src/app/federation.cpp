// This server's place in the federation.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/federation.hpp"

#include "app/clients.hpp"
#include "app/departments.hpp"
#include "app/settings.hpp"
#include "config/config.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_data_store.hpp"
#include "store/client_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/product_store.hpp"
#include "store/route_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_federation {

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The longest page of a route export read while an answer is written.
constexpr std::size_t kExportPage = 2000;

constexpr std::array kRouteExports = {store::RouteExport::Routes, store::RouteExport::Cargo,
                                      store::RouteExport::CargoLines, store::RouteExport::Feedback,
                                      store::RouteExport::KpdcAnswers};
constexpr std::size_t listIndex(store::RouteExport list) { return static_cast<std::size_t>(list); }

// MaxPeerExportRows, or its default when unset or below 1.
std::size_t exportRows(config::ConfigStore& config) {
  const std::optional<std::int64_t> setting = config.Get()->ServerSettings.MaxPeerExportRows;
  return static_cast<std::size_t>(setting && *setting >= 1 ? *setting : domain::kDefaultMaxPeerExportRows);
}

// A row's cursor time: the later of its two times (the change sets' test).
template <class Row>
std::int64_t cursorTime(const Row& r) {
  return std::max(r.UpdatedAt, r.DeletedAt);
}

template <class... Lists>
void addTimes(std::vector<std::int64_t>& times, const Lists&... lists) {
  (
      [&] {
        for (const auto& r : lists) times.push_back(cursorTime(r));
      }(),
      ...);
}

template <class... Lists>
void keepUpTo(std::int64_t upto, Lists&... lists) {
  (std::erase_if(lists, [&](const auto& r) { return cursorTime(r) > upto; }), ...);
}

// The last cursor time of an answer of at most `bound` of these rows: just
// before the first row that does not fit, or, when the rows of the earliest
// time alone pass the bound, that time. nullopt: every row fits.
std::optional<std::int64_t> cutTime(std::vector<std::int64_t> times, std::size_t bound) {
  if (times.size() <= bound) return std::nullopt;
  const auto first_out = times.begin() + static_cast<std::ptrdiff_t>(bound);
  std::nth_element(times.begin(), first_out, times.end());
  const std::int64_t earliest = *std::min_element(times.begin(), first_out + 1);
  return *first_out > earliest ? *first_out - 1 : earliest;
}

// Hands each row of one route export of the answer to `each`: one read, or
// pages by id while a page comes back full.
template <class Row, class Read>
std::expected<void, AppError> eachRow(const MapDataExport& e, store::RouteExport list,
                                      const std::function<bool(const Row&)>& each, Read read) {
  store::ExportWindow w = e.window;
  if (e.paged[listIndex(list)]) w.page = e.page_rows;
  for (;;) {
    auto rows = read(w);
    if (!rows) return std::unexpected(Logged400(rows.error().message));
    for (const Row& r : *rows)
      if (!each(r)) return {};
    if (w.page == 0 || rows->size() < w.page) return {};
    w.after = rows->back().ID;
  }
}

}  // namespace detail_federation

Federation::Federation(store::FederationStore& federation, store::SettingsStore& settings_store,
                       store::DepartmentStore& departments, store::DestinationStore& destinations,
                       store::SourceStore& sources, store::RouteStore& routes, store::ProductStore& products,
                       store::AdministrationStore& administration, store::ClientDataStore& client_data,
                       store::ClientStore& clients, Settings& settings, config::ConfigStore& config)
    : federation_(federation),
      settings_store_(settings_store),
      departments_(departments),
      destinations_(destinations),
      sources_(sources),
      routes_(routes),
      products_(products),
      administration_(administration),
      client_data_(client_data),
      clients_(clients),
      settings_(settings),
      config_(config) {}

std::expected<domain::Federation, AppError> Federation::HomeFederation(const domain::Company& company) {
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  return domain::Federation{(*token)->ID, company.Name};
}

domain::Department Federation::CompanyFederationDepartment(const domain::Company& company,
                                                           const domain::Federation& home) {
  domain::Department d = Departments::CompanyDepartment(company);
  d.AdminDepartment = false;
  d.FederationID = home.ID;
  d.FederationName = home.Name;
  return d;
}

domain::Client Federation::CompanyTransporterClient(const domain::Company& company) {
  domain::Client c = Clients::CompanyAsClient(company);
  c.PartnerType = std::vector<int>{domain::kPartnerTransporters};
  c.RegistartionNr = company.Vat;
  c.Einvoice = company.Einvoice;
  c.Global_ID = company.Global_ID;
  return c;
}

std::expected<MapDataExport, AppError> Federation::BuildFederationMapData(std::int64_t since) {
  namespace d = detail_federation;
  MapDataExport e;
  domain::FederationMapData& m = e.head;
  m.SyncTimestamp = d::unixSeconds() - 1;
  m.IsIncremental = since > 0;
  e.window.since = since;

  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  const std::string& own = (*token)->ID;
  auto company = settings_store_.GetCompanyDetails();
  if (!company) {
    vdlog::plain::Printf("[ERROR] Failed to get company details: %v", company.error().message);
    return std::unexpected(Logged400(text::format("failed to get company details: %v", company.error().message)));
  }
  const domain::Federation home{own, company->Name};
  m.FederationID = home.ID;
  m.FederationName = home.Name;
  const std::size_t bound = d::exportRows(config_);
  e.page_rows = std::min(bound, d::kExportPage);

  // Each read in turn; the first failure ends the build. The route exports
  // give only the cursor times of their first rows here.
  std::optional<std::string> failure;
  auto read = [&failure](auto& into, auto&& result) {
    if (failure) return;
    if (!result) {
      failure = result.error().message;
      return;
    }
    into = std::move(*result);
  };
  std::array<std::vector<std::int64_t>, d::kRouteExports.size()> route_times;
  auto readTimes = [&](store::RouteExport list) {
    read(route_times[d::listIndex(list)], routes_.GetExportCursorTimes(list, own, since, bound + 1));
  };
  read(m.Destinations, destinations_.GetFederationDestinations(own, since));
  read(m.Logyards, sources_.GetAllFederationLogyards(own, since, std::nullopt));
  read(m.Sources, sources_.GetSharedSources(own, since));
  read(m.Specifications, sources_.GetFederationSourceSpecificationsForSync("", own, since));
  read(m.Forwards, sources_.GetFederationSourceForwardsForSync("", own, since));
  read(m.Departments, departments_.Get(true));
  readTimes(store::RouteExport::Cargo);
  readTimes(store::RouteExport::CargoLines);
  read(m.Timbers, products_.GetFederationProducts(since));
  read(m.TimbersAttributes, products_.GetTimbersAttributes(since));
  readTimes(store::RouteExport::Feedback);
  readTimes(store::RouteExport::Routes);
  read(m.Rates, administration_.GetFederationRates(since));
  read(m.Machines, client_data_.GetAllFederationTransporterCars(since));
  read(m.Transporters, clients_.GetFederationClients(own, domain::kPartnerTransporters, since));
  readTimes(store::RouteExport::KpdcAnswers);
  bool transporter = false;
  bool consumer = false;
  read(transporter, administration_.GetCompanyClient("transporters"));
  read(consumer, administration_.GetCompanyClient("consumers"));
  read(m.SourceTypes, sources_.GetFederationTypes(since));
  if (failure) return std::unexpected(Logged400(*failure));

  // Where the answer stops, when its rows pass the bound.
  std::vector<std::int64_t> times;
  for (const auto& t : route_times) times.insert(times.end(), t.begin(), t.end());
  d::addTimes(times, m.Destinations, m.Logyards, m.Sources, m.Specifications, m.Forwards, m.Timbers,
              m.TimbersAttributes, m.Rates, m.Machines, m.Transporters, m.SourceTypes);
  if (auto cut = d::cutTime(std::move(times), bound)) {
    // Never a cursor a puller would not keep, nor one past the build's start.
    const std::int64_t upto = std::max<std::int64_t>(1, std::min(*cut, m.SyncTimestamp));
    m.HasMore = upto < m.SyncTimestamp;
    m.SyncTimestamp = upto;
    e.window.upto = upto;
    // A logyard's cursor time depends on its source's sharing: the store cuts them.
    auto logyards = sources_.GetAllFederationLogyards(own, since, upto);
    if (!logyards) return std::unexpected(Logged400(logyards.error().message));
    m.Logyards = std::move(*logyards);
    d::keepUpTo(upto, m.Destinations, m.Sources, m.Specifications, m.Forwards, m.Timbers, m.TimbersAttributes, m.Rates,
                m.Machines, m.Transporters, m.SourceTypes);
    // A list whose first rows all lie within the cut may hold many more.
    for (store::RouteExport list : d::kRouteExports) {
      const auto& t = route_times[d::listIndex(list)];
      e.paged[d::listIndex(list)] = t.size() > bound && t.back() <= upto;
    }
  }

  m.Departments.push_back(CompanyFederationDepartment(*company, home));
  if (transporter || consumer) m.Transporters.push_back(CompanyTransporterClient(*company));
  return e;
}

std::expected<void, AppError> Federation::EachRoute(const MapDataExport& e,
                                                    const std::function<bool(const domain::Route&)>& each) {
  return detail_federation::eachRow(e, store::RouteExport::Routes, each,
                                    [&](const store::ExportWindow& w) { return routes_.GetRoutes(w); });
}

std::expected<void, AppError> Federation::EachRouteCargo(const MapDataExport& e,
                                                         const std::function<bool(const domain::RouteCargo&)>& each) {
  return detail_federation::eachRow(e, store::RouteExport::Cargo, each, [&](const store::ExportWindow& w) {
    return routes_.GetRouteCargo(e.head.FederationID, w);
  });
}

std::expected<void, AppError> Federation::EachRouteCargoAssortment(
    const MapDataExport& e, const std::function<bool(const domain::RouteCargoAssortment&)>& each) {
  return detail_federation::eachRow(e, store::RouteExport::CargoLines, each, [&](const store::ExportWindow& w) {
    return routes_.GetRouteCargoAssortments(e.head.FederationID, w);
  });
}

std::expected<void, AppError> Federation::EachRouteFeedback(
    const MapDataExport& e, const std::function<bool(const domain::FeedbackRoute&)>& each) {
  return detail_federation::eachRow(e, store::RouteExport::Feedback, each, [&](const store::ExportWindow& w) {
    return routes_.GetRoutesFeedbackForSharedTable(e.head.FederationID, w);
  });
}

std::expected<void, AppError> Federation::EachKpdcAnswer(const MapDataExport& e,
                                                         const std::function<bool(const domain::TpAnswer&)>& each) {
  return detail_federation::eachRow(e, store::RouteExport::KpdcAnswers, each,
                                    [&](const store::ExportWindow& w) { return routes_.GetKpdcAnswers(w); });
}

std::expected<domain::Company, AppError> Federation::GetFederationDetails() {
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  company->FederationID = (*token)->ID;
  return std::move(*company);
}

std::expected<domain::Department, AppError> Federation::CreateFederationDepartment(
    const domain::Department& department) {
  auto created = departments_.Create(department);
  if (!created) return std::unexpected(Logged400(created.error().message));
  return std::move(*created);
}

}  // namespace vd::app
