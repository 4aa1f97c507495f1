// This server's place in the federation.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/federation.hpp"

#include "app/clients.hpp"
#include "app/departments.hpp"
#include "app/settings.hpp"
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

}  // namespace detail_federation

Federation::Federation(store::FederationStore& federation, store::SettingsStore& settings_store,
                       store::DepartmentStore& departments, store::DestinationStore& destinations,
                       store::SourceStore& sources, store::RouteStore& routes, store::ProductStore& products,
                       store::AdministrationStore& administration, store::ClientDataStore& client_data,
                       store::ClientStore& clients, Settings& settings)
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
      settings_(settings) {}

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

std::expected<domain::FederationMapData, AppError> Federation::BuildFederationMapData(std::int64_t since) {
  domain::FederationMapData m;
  m.SyncTimestamp = detail_federation::unixSeconds() - 1;
  m.IsIncremental = since > 0;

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

  // Each read in turn; the first failure ends the build.
  std::optional<std::string> failure;
  auto read = [&failure](auto& into, auto&& result) {
    if (failure) return;
    if (!result) {
      failure = result.error().message;
      return;
    }
    into = std::move(*result);
  };
  read(m.Destinations, destinations_.GetFederationDestinations(own, since));
  read(m.Logyards, sources_.GetAllFederationLogyards(own, since));
  read(m.Sources, sources_.GetSharedSources(own, since));
  read(m.Specifications, sources_.GetFederationSourceSpecificationsForSync("", own, since));
  read(m.Forwards, sources_.GetFederationSourceForwardsForSync("", own, since));
  read(m.Departments, departments_.Get(true));
  read(m.Cargo, routes_.GetRouteCargo(own, since));
  read(m.RouteCargoAssortments, routes_.GetRouteCargoAssortments(own, since));
  read(m.Timbers, products_.GetFederationProducts(since));
  read(m.TimbersAttributes, products_.GetTimbersAttributes(since));
  read(m.RouteFeedbacks, routes_.GetRoutesFeedbackForSharedTable(own, since));
  read(m.Routes, routes_.GetRoutes(since));
  read(m.Rates, administration_.GetFederationRates(since));
  read(m.Machines, client_data_.GetAllFederationTransporterCars(since));
  read(m.Transporters, clients_.GetFederationClients(own, domain::kPartnerTransporters, since));
  read(m.KpdcAnswers, routes_.GetKpdcAnswers(since));
  bool transporter = false;
  bool consumer = false;
  read(transporter, administration_.GetCompanyClient("transporters"));
  read(consumer, administration_.GetCompanyClient("consumers"));
  read(m.SourceTypes, sources_.GetFederationTypes(since));
  if (failure) return std::unexpected(Logged400(*failure));

  m.Departments.push_back(CompanyFederationDepartment(*company, home));
  if (transporter || consumer) m.Transporters.push_back(CompanyTransporterClient(*company));
  return m;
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
