// What peers pull about a logyard's and a warehouse's clients, and the
// storing of the permits and licences that peers send back.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "platform/text/format.hpp"

namespace vd::app {

namespace detail_peer_client_exports {

constexpr std::string_view kLogyardNotFound = "Logyard not found";

std::int64_t systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// This server's federation id; a failed read or no identity fails.
std::expected<std::string, AppError> ownFederationID(store::FederationStore& fed) {
  auto token = fed.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  if (!*token) return std::unexpected(Logged400("this server has no federation access token"));
  return (*token)->ID;
}

// The company's details; a failed read answers 400. `errorLine`: the failure
// is also written as an "[ERROR]" line first.
std::expected<domain::Company, AppError> companyDetails(store::SettingsStore& settings, bool errorLine = false) {
  auto company = settings.GetCompanyDetails();
  if (!company) {
    if (errorLine) vdlog::plain::Printf("[ERROR] Failed to get company details: %v", company.error().message);
    return std::unexpected(Logged400(text::format("failed to get company details: %v", company.error().message)));
  }
  return std::move(*company);
}

// Runs the reads in turn; after the first failure the rest are skipped and
// its text is kept.
struct Reads {
  std::optional<std::string> failure;

  template <class T, class R>
  void operator()(T& into, R&& result) {
    if (failure) return;
    if (!result) {
      failure = result.error().message;
      return;
    }
    into = std::move(*result);
  }
};

}  // namespace detail_peer_client_exports

namespace dpce = detail_peer_client_exports;

std::expected<domain::FederationAssortmentData, AppError> App::BuildFederationAssortmentData(
    std::string_view logyard_source_id, std::string_view logyard_id, std::string_view client_id, std::int64_t since,
    const SecondsClock& clock) {
  const SecondsClock& now = clock ? clock : SecondsClock(dpce::systemSeconds);
  domain::FederationAssortmentData a;
  a.SyncTimestamp = now() - 1;
  const std::int64_t contract_time = now();
  a.IsIncremental = since > 0;

  auto own = dpce::ownFederationID(*Store.Federation);
  if (!own) return std::unexpected(own.error());
  a.FederationID = *own;

  dpce::Reads read;
  read(a.Specifications, Store.Sources->GetFederationSourceSpecificationsForSync(logyard_source_id, *own, since));
  read(a.Forwards, Store.Sources->GetFederationSourceForwardsForSync(logyard_id, *own, since));
  read(a.Harvests, Store.Sources->GetFederationSourceHarvestsForSync(logyard_source_id, *own, since));
  read(a.Contracts, Store.Contracts->GetFedeartionConsumerContractsForSync(client_id, *own, 0));
  if (read.failure) return std::unexpected(Logged400(*read.failure));

  std::vector<std::string> in_force;
  for (const auto& c : a.Contracts) {
    if (domain::InForce(c, contract_time)) in_force.push_back(c.ID);
  }
  if (!in_force.empty()) {
    read(a.SharedConsumerContractDetails,
         Store.Contracts->GetFederationConsumerContractDetailsForSyncBulk(in_force, *own, 0));
    if (read.failure) return std::unexpected(Logged400(*read.failure));
  }

  auto company = dpce::companyDetails(*Store.Settings, true);
  if (!company) return std::unexpected(company.error());
  a.FederationName = company->Name;

  read(a.Departments, Store.Departments->GetFederationDepartmentsForSync(since));
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  a.Departments.push_back(CompanyFederationDepartment(*company, domain::Federation{*own, company->Name}));

  // The source's own documents; an empty source id names none.
  std::vector<std::string> source_ids;
  if (!logyard_source_id.empty()) source_ids.emplace_back(logyard_source_id);
  read(a.Banks, Store.Administration->GetFederationBanksForSync(since));
  read(a.AllPermits, Store.Sources->GetFederationSourceFellingPermitsForSyncBulk(source_ids, since));
  read(a.AllLicenses, Store.Sources->GetFederationSourceLicensesForSyncBulk(source_ids, since));
  read(a.AllSourceCertificates, Store.Sources->GetFederationSourceCertificatesForSyncBulk(source_ids, since));
  read(a.Forms, Store.Administration->GetFederationCompanyFormsForSync(since));
  read(a.Certificates, Store.Administration->GetFederationCompanyCertificatesForSync(since));
  read(a.CertificateTypes, Store.Administration->GetFederationCertTypesForSync(since));
  if (!logyard_source_id.empty()) {
    read(a.EudrCodes, Store.Sources->GetFederationSourceEudrForSync(logyard_source_id, since));
  }
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  return a;
}

std::expected<std::optional<domain::FederationDestinationClientsData>, AppError>
App::BuildFederationDestinationClientsData(std::string_view destination_id, std::int64_t since) {
  domain::FederationDestinationClientsData d;
  d.SyncTimestamp = dpce::systemSeconds() - 1;
  d.IsIncremental = since > 0;

  auto company = dpce::companyDetails(*Store.Settings);
  if (!company) return std::unexpected(company.error());
  auto shared = Store.Destinations->DestinationShared(destination_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  if (!*shared) return std::optional<domain::FederationDestinationClientsData>{};
  auto own = dpce::ownFederationID(*Store.Federation);
  if (!own) return std::unexpected(own.error());
  d.FederationID = *own;
  d.FederationName = company->Name;

  dpce::Reads read;
  read(d.DestinationClients, Store.Destinations->GetSharedDestinationClientIDs(destination_id, 0));
  read(d.Clients, Store.Destinations->GetFederationClientsByIDs(d.DestinationClients, 0));
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  std::vector<std::string> client_ids;
  for (const auto& c : d.Clients) client_ids.push_back(c.ID);
  std::vector<std::string> link_ids;
  for (const auto& l : d.DestinationClients) link_ids.push_back(l.ID);
  read(d.ClientCerts, Store.Clients->GetClientFederationCertificatesByClientIDs(client_ids, since));
  read(d.WarehouseClientCerts, Store.Destinations->GetWarehouseClientCertificates(link_ids, since));
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  return std::optional<domain::FederationDestinationClientsData>(std::move(d));
}

std::expected<domain::WarehouseInvoicesAnswer, AppError> App::BuildFederationWarehouseInvoicesData(
    std::string_view warehouse_id, std::string_view client_id) {
  domain::WarehouseInvoicesAnswer a;
  auto invoices = Store.Destinations->GetInvoices(warehouse_id, client_id);
  if (!invoices) return std::unexpected(Logged400("error getting invoices: " + invoices.error().message));
  a.IncomingInvoices = std::move(*invoices);
  auto codes = Store.Destinations->GetFederationWarehouseEudr(warehouse_id, client_id);
  if (!codes) return std::unexpected(Logged400("error getting warehouse eudr: " + codes.error().message));
  a.EudrCodes = std::move(*codes);
  auto own = dpce::ownFederationID(*Store.Federation);
  if (!own) return std::unexpected(own.error());
  auto company = dpce::companyDetails(*Store.Settings);
  if (!company) return std::unexpected(company.error());
  a.FederationID = *own;
  a.FederationName = company->Name;
  return a;
}

std::expected<domain::WarehouseAssortmentAnswer, AppError> App::GetFederationWarehouseAssortment(
    std::string_view invoice_id) {
  auto lines = Store.Destinations->GetWarehouseAssortment(invoice_id);
  if (!lines) {
    vdlog::plain::Println("Error getting assortment:", lines.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  auto company = Store.Settings->GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  domain::WarehouseAssortmentAnswer a;
  a.Attributes = std::move(*lines);
  for (auto& line : a.Attributes) {
    line.FederationID = company->ID;
    line.FederationName = company->Name;
  }
  return a;
}

std::expected<std::optional<domain::SourceLogyard>, AppError> App::PartnerLogyardToSync(
    std::string_view logyard_id) {
  auto own = dpce::ownFederationID(*Store.Federation);
  if (!own) return std::unexpected(own.error());
  auto partner = Store.Sources->SharedLogyard(logyard_id, *own);
  if (!partner) {
    vdlog::plain::Println(partner.error().message);
    return std::unexpected(AppError{std::string(dpce::kLogyardNotFound), 404});
  }
  if (!*partner) return std::optional<domain::SourceLogyard>{};
  auto logyard = Store.Sources->GetSharedLogyardByID(logyard_id, *own);
  if (!logyard) {
    vdlog::plain::Println("Logyard not found:", logyard.error().message);
    return std::unexpected(AppError{std::string(dpce::kLogyardNotFound), 404});
  }
  return std::optional<domain::SourceLogyard>(std::move(*logyard));
}

std::expected<void, std::string> App::SyncFederationLicensesAndPermits(
    const std::vector<domain::SourcePermit>& permits, const std::vector<domain::SourceLicense>& licenses,
    std::string_view federation_id, std::string_view federation_name) {
  if (auto stored = Store.Sources->UpdateFederationPermits(permits, federation_id, federation_name); !stored) {
    return std::unexpected(stored.error().message);
  }
  if (auto stored = Store.Sources->UpdateFederationLicenses(licenses, federation_id, federation_name); !stored) {
    return std::unexpected(stored.error().message);
  }
  return {};
}

}  // namespace vd::app
