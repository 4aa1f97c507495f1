// This server's place in the federation.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "platform/text/format.hpp"

namespace vd::app {

namespace detail_federation {

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace detail_federation

std::expected<domain::Federation, AppError> App::HomeFederation(const domain::Company& company) {
  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  return domain::Federation{(*token)->ID, company.Name};
}

domain::Department App::CompanyFederationDepartment(const domain::Company& company, const domain::Federation& home) {
  domain::Department d = Departments::CompanyDepartment(company);
  d.AdminDepartment = false;
  d.FederationID = home.ID;
  d.FederationName = home.Name;
  return d;
}

domain::Client App::CompanyTransporterClient(const domain::Company& company) {
  domain::Client c = CompanyAsClient(company);
  c.PartnerType = std::vector<int>{domain::kPartnerTransporters};
  c.RegistartionNr = company.Vat;
  c.Einvoice = company.Einvoice;
  c.Global_ID = company.Global_ID;
  return c;
}

std::expected<domain::FederationMapData, AppError> App::BuildFederationMapData(std::int64_t since) {
  domain::FederationMapData m;
  m.SyncTimestamp = detail_federation::unixSeconds() - 1;
  m.IsIncremental = since > 0;

  auto token = Store.Federation->GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  const std::string& own = (*token)->ID;
  auto company = Store.Settings->GetCompanyDetails();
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
  read(m.Destinations, Store.Destinations->GetFederationDestinations(own, since));
  read(m.Logyards, Store.Sources->GetAllFederationLogyards(own, since));
  read(m.Sources, Store.Sources->GetSharedSources(own, since));
  read(m.Specifications, Store.Sources->GetFederationSourceSpecificationsForSync("", own, since));
  read(m.Forwards, Store.Sources->GetFederationSourceForwardsForSync("", own, since));
  read(m.Departments, Store.Departments->Get(true));
  read(m.Cargo, Store.Routes->GetRouteCargo(own, since));
  read(m.RouteCargoAssortments, Store.Routes->GetRouteCargoAssortments(own, since));
  read(m.Timbers, Store.Products->GetFederationProducts(since));
  read(m.TimbersAttributes, Store.Products->GetTimbersAttributes(since));
  read(m.RouteFeedbacks, Store.Routes->GetRoutesFeedbackForSharedTable(own, since));
  read(m.Routes, Store.Routes->GetRoutes(since));
  read(m.Rates, Store.Administration->GetFederationRates(since));
  read(m.Machines, Store.ClientData->GetAllFederationTransporterCars(since));
  read(m.Transporters, Store.Clients->GetFederationClients(own, domain::kPartnerTransporters, since));
  read(m.KpdcAnswers, Store.Routes->GetKpdcAnswers(since));
  bool transporter = false;
  bool consumer = false;
  read(transporter, Store.Administration->GetCompanyClient("transporters"));
  read(consumer, Store.Administration->GetCompanyClient("consumers"));
  read(m.SourceTypes, Store.Sources->GetFederationTypes(since));
  if (failure) return std::unexpected(Logged400(*failure));

  m.Departments.push_back(CompanyFederationDepartment(*company, home));
  if (transporter || consumer) m.Transporters.push_back(CompanyTransporterClient(*company));
  return m;
}

}  // namespace vd::app
