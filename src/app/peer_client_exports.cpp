// What peers pull about a logyard's and a warehouse's clients, and the
// storing of the permits and licences that peers send back.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/federation.hpp"
#include "app/federation_pull.hpp"
#include "app/peer_client_exports.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_store.hpp"
#include "store/contracts_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/settings_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_peer_client_exports {

// Builds the answers that peers pull, and in the other direction pulls permits and licences from
// peers and stores them. The two builders that hand out a cursor take the write clock before they
// read a row, then gather their lists through Reads, whose first failure becomes a logged 400 in
// place of a partial answer. For the sync, the two public entry points choose an endpoint text, a
// shared pull decodes what comes back from the peers, and one store call writes both lists.
// Nothing is cached here between calls: state lies in the stores and in the pull's cursors.
constexpr std::string_view kLogyardNotFound = "Logyard not found";
// The sync's cursors are kept under this prefix followed by the endpoint text.
constexpr std::string_view kLicensesPermitsCursor = "licenses-permits:";
// The text handed to Logged500 beside the sync's own error, so that the detail and the answer can
// differ.
constexpr std::string_view kSyncFailed = "Failed to sync licenses/permits";

// The answer's clock, read before its first row: the database's time (or
// the caller's clock) and the writes still in flight.
std::expected<store::WriteClock, AppError> answerClock(store::FederationStore& fed,
                                                       const std::function<std::int64_t()>& clock = {}) {
  // The whole clock is returned, not just a time, because the caller derives two things from the
  // one reading: the cursor and the time at which contracts are tested.
  auto read = fed.GetWriteClock();
  if (!read) return std::unexpected(Logged400(read.error().message));
  // Only the time is replaced; the writes in flight still come from the database, so the cursor
  // stays held below them. With a clock that gives 1000 the cursor is 999 at most, and lower if an
  // older write is still open.
  if (clock) read->now = clock();
  return *read;
}

// This server's federation id; a failed read or no identity fails.
std::expected<std::string, AppError> ownFederationID(store::FederationStore& fed) {
  // There are two ways to have no id: the outer result fails when the read does, and the inner one
  // is empty when no token is stored. Both must be tested before the double dereference below.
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
    // This line comes in addition to what Logged400 does, so a caller that asks for it gets the
    // failure reported twice, in two wordings.
    if (errorLine) vdlog::plain::Printf("[ERROR] Failed to get company details: %v", company.error().message);
    return std::unexpected(Logged400(text::format("failed to get company details: %v", company.error().message)));
  }
  return std::move(*company);
}

// Runs the reads in turn; after the first failure the rest are skipped and
// its text is kept.
struct Reads {
  // Empty while every result so far was good. The caller must test it before it uses or returns
  // the lists, as a failed read leaves its target as it was.
  std::optional<std::string> failure;

  // The store call is an argument, so it has already run when this is entered; after a failure its
  // result is dropped and `into` is not touched. A later call whose arguments use an earlier
  // target must therefore cope with that target being empty.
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

// Binds references and does no work, so the stores and the pull must outlive this object.
PeerClientExports::PeerClientExports(store::FederationStore& federation, store::SettingsStore& settings,
                                     store::SourceStore& sources, store::ContractsStore& contracts,
                                     store::DepartmentStore& departments, store::AdministrationStore& administration,
                                     store::DestinationStore& destinations, store::ClientStore& clients,
                                     FederationPull& peers)
    : federation_(federation),
      settings_(settings),
      sources_(sources),
      contracts_(contracts),
      departments_(departments),
      administration_(administration),
      destinations_(destinations),
      clients_(clients),
      peers_(peers) {}

// Gathers the answer in stages, with a failure test after each one whose result the next stage
// needs. The clock comes first: a row written while the lists are being read then lies after the
// cursor handed out and is sent again at the next pull, rather than missed.
std::expected<domain::FederationAssortmentData, AppError> PeerClientExports::BuildFederationAssortmentData(
    std::string_view logyard_source_id, std::string_view logyard_id, std::string_view client_id, std::int64_t since,
    const SecondsClock& clock) {
  auto answer_clock = dpce::answerClock(federation_, clock);
  if (!answer_clock) return std::unexpected(answer_clock.error());
  domain::FederationAssortmentData a;
  // Never past a write still in flight (store::WriteClock).
  a.SyncTimestamp = answer_clock->cursor();
  // The same reading serves the cursor and the contract test, so both speak of one moment however
  // long the reads take.
  const std::int64_t contract_time = answer_clock->now;
  a.IsIncremental = since > 0;

  auto own = dpce::ownFederationID(federation_);
  if (!own) return std::unexpected(own.error());
  a.FederationID = *own;

  dpce::Reads read;
  read(a.Specifications, sources_.GetFederationSourceSpecificationsForSync(logyard_source_id, *own, since));
  read(a.Forwards, sources_.GetFederationSourceForwardsForSync(logyard_id, *own, since));
  read(a.Harvests, sources_.GetFederationSourceHarvestsForSync(logyard_source_id, *own, since));
  // Read from 0 whatever `since` is. Whether a contract is in force depends on the time as well as
  // on its row, so it can change without the row changing, and a list cut by the cursor would not
  // show that.
  read(a.Contracts, contracts_.GetFedeartionConsumerContractsForSync(client_id, *own, 0));
  if (read.failure) return std::unexpected(Logged400(*read.failure));

  std::vector<std::string> in_force;
  for (const auto& c : a.Contracts) {
    if (domain::InForce(c, contract_time)) in_force.push_back(c.ID);
  }
  // With no contract in force the bulk read is skipped and the details stay empty; the contracts
  // themselves are still sent.
  if (!in_force.empty()) {
    read(a.SharedConsumerContractDetails,
         contracts_.GetFederationConsumerContractDetailsForSyncBulk(in_force, *own, 0));
    if (read.failure) return std::unexpected(Logged400(*read.failure));
  }

  auto company = dpce::companyDetails(settings_, true);
  if (!company) return std::unexpected(company.error());
  a.FederationName = company->Name;

  read(a.Departments, departments_.GetFederationDepartmentsForSync(since));
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  // Added after the read, as the read replaces the whole list. The company's row therefore goes
  // out even in an incremental answer in which no department changed.
  a.Departments.push_back(Federation::CompanyFederationDepartment(*company, domain::Federation{*own, company->Name}));

  // The source's own documents; an empty source id names none.
  std::vector<std::string> source_ids;
  // The list holds one id or none, so the three bulk reads below need no branch of their own for a
  // missing source.
  if (!logyard_source_id.empty()) source_ids.emplace_back(logyard_source_id);
  read(a.Banks, administration_.GetFederationBanksForSync(since));
  read(a.AllPermits, sources_.GetFederationSourceFellingPermitsForSyncBulk(source_ids, since));
  read(a.AllLicenses, sources_.GetFederationSourceLicensesForSyncBulk(source_ids, since));
  read(a.AllSourceCertificates, sources_.GetFederationSourceCertificatesForSyncBulk(source_ids, since));
  read(a.Forms, administration_.GetFederationCompanyFormsForSync(since));
  read(a.Certificates, administration_.GetFederationCompanyCertificatesForSync(since));
  read(a.CertificateTypes, administration_.GetFederationCertTypesForSync(since));
  // This read takes a single id rather than a list, so the case of no source has to be kept out
  // here.
  if (!logyard_source_id.empty()) {
    read(a.EudrCodes, sources_.GetFederationSourceEudrForSync(logyard_source_id, since));
  }
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  return a;
}

// The result has two layers: an error when the build fails, and an empty optional when the
// destination is not shared. Links and clients are sent in full each time, while certificates
// follow the cursor, except those behind a link that changed after it.
std::expected<std::optional<domain::FederationDestinationClientsData>, AppError>
PeerClientExports::BuildFederationDestinationClientsData(std::string_view destination_id, std::int64_t since) {
  auto answer_clock = dpce::answerClock(federation_);
  if (!answer_clock) return std::unexpected(answer_clock.error());
  domain::FederationDestinationClientsData d;
  d.SyncTimestamp = answer_clock->cursor();
  d.IsIncremental = since > 0;

  auto company = dpce::companyDetails(settings_);
  if (!company) return std::unexpected(company.error());
  auto shared = destinations_.DestinationShared(destination_id);
  if (!shared) return std::unexpected(Logged400(shared.error().message));
  // Returned before the federation identity is read, so a server without one can still answer that
  // a place is not shared. The company's details were needed earlier, and their failure comes
  // before this answer.
  if (!*shared) return std::optional<domain::FederationDestinationClientsData>{};
  auto own = dpce::ownFederationID(federation_);
  if (!own) return std::unexpected(own.error());
  d.FederationID = *own;
  d.FederationName = company->Name;

  dpce::Reads read;
  read(d.DestinationClients, destinations_.GetSharedDestinationClientIDs(destination_id, 0));
  // Takes the ids from the links just read. If that read failed the links are empty and this
  // result is dropped, and the test below reports the first failure.
  read(d.Clients, destinations_.GetFederationClientsByIDs(d.DestinationClients, 0));
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  // A link changed after the peer's cursor (new, or published again when the
  // place was shared again) brings all the certificates behind it: the
  // cursor says nothing of what the peer saw of them before.
  std::set<std::string, std::less<>> fresh_clients;
  std::vector<std::string> link_ids, fresh_link_ids;
  for (const auto& l : d.DestinationClients) {
    // With `since` 1000, a link updated at 900 and deleted at 1200 is fresh, as the later of the
    // two counts; one last updated at exactly 1000 is not. With `since` 0 or less none is fresh,
    // and the ordinary reads below get that same `since`.
    const bool fresh = since > 0 && std::max(l.UpdatedAt, l.DeletedAt) > since;
    (fresh ? fresh_link_ids : link_ids).push_back(l.ID);
    if (fresh) fresh_clients.insert(l.ClientID);
  }
  std::vector<std::string> client_ids, fresh_client_ids;
  // One fresh link is enough to make its client fresh, so the client's certificates are read by
  // just one of the two paths and are not sent twice.
  for (const auto& c : d.Clients) (fresh_clients.contains(c.ID) ? fresh_client_ids : client_ids).push_back(c.ID);
  read(d.ClientCerts, clients_.GetClientFederationCertificatesByClientIDs(client_ids, since));
  read(d.WarehouseClientCerts, destinations_.GetWarehouseClientCertificates(link_ids, since));
  // Fresh clients come from fresh links, so this one test covers both lists. `more` is used twice:
  // the second read replaces the first batch. Should that read fail, `more` still holds the client
  // certificates, and the failure test after this block must discard the answer.
  if (!fresh_link_ids.empty()) {
    std::vector<domain::Certificate> more;
    read(more, clients_.GetClientFederationCertificatesByClientIDs(fresh_client_ids, 0));
    d.ClientCerts.insert(d.ClientCerts.end(), more.begin(), more.end());
    read(more, destinations_.GetWarehouseClientCertificates(fresh_link_ids, 0));
    d.WarehouseClientCerts.insert(d.WarehouseClientCerts.end(), more.begin(), more.end());
  }
  if (read.failure) return std::unexpected(Logged400(*read.failure));
  // A partner keeps one copy of the company's row for this answer and the
  // map data's transporters, which hand it out live while the company plays
  // `transporters` or `consumers`. Its published row, retracted once the
  // company no longer plays `consumers`, is then left out here rather than
  // handed out deleted (its certificates still go out, as before).
  auto retracted = [&](const domain::Client& c) { return c.ID == company->ID && c.DeletedAt != 0; };
  // The roles are looked up only when there is a retracted row to decide about. Both are then read
  // even if the first is played, so a failure of either fails the build.
  if (std::ranges::any_of(d.Clients, retracted)) {
    bool live = false;
    for (std::string_view role : {"transporters", "consumers"}) {
      auto plays = administration_.GetCompanyClient(role);
      if (!plays) return std::unexpected(Logged400(plays.error().message));
      live = live || *plays;
    }
    if (live) std::erase_if(d.Clients, retracted);
  }
  return std::optional<domain::FederationDestinationClientsData>(std::move(d));
}

// Takes no `since` and hands out no cursor: the invoices and codes are read whole at each call.
std::expected<domain::WarehouseInvoicesAnswer, AppError> PeerClientExports::BuildFederationWarehouseInvoicesData(
    std::string_view warehouse_id, std::string_view client_id) {
  domain::WarehouseInvoicesAnswer a;
  auto invoices = destinations_.GetInvoices(warehouse_id, client_id);
  if (!invoices) return std::unexpected(Logged400("error getting invoices: " + invoices.error().message));
  a.IncomingInvoices = std::move(*invoices);
  auto codes = destinations_.GetFederationWarehouseEudr(warehouse_id, client_id);
  if (!codes) return std::unexpected(Logged400("error getting warehouse eudr: " + codes.error().message));
  a.EudrCodes = std::move(*codes);
  auto own = dpce::ownFederationID(federation_);
  if (!own) return std::unexpected(own.error());
  auto company = dpce::companyDetails(settings_);
  if (!company) return std::unexpected(company.error());
  a.FederationID = *own;
  a.FederationName = company->Name;
  return a;
}

std::expected<domain::WarehouseAssortmentAnswer, AppError> PeerClientExports::GetFederationWarehouseAssortment(
    std::string_view invoice_id) {
  auto lines = destinations_.GetWarehouseAssortment(invoice_id);
  if (!lines) {
    vdlog::plain::Println("Error getting assortment:", lines.error().message);
    return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  domain::WarehouseAssortmentAnswer a;
  a.Attributes = std::move(*lines);
  for (auto& line : a.Attributes) {
    // The id stamped here is that of the company's row, not the federation token's id that the
    // builders above put in their answers.
    line.FederationID = company->ID;
    line.FederationName = company->Name;
  }
  return a;
}

// The caller must tell three results apart: an error, an empty optional for a logyard that is not
// a partner's, and the logyard. The partner test runs first, so that an own logyard is not
// reported as missing by the lookup that follows.
std::expected<std::optional<domain::SourceLogyard>, AppError> PeerClientExports::PartnerLogyardToSync(
    std::string_view logyard_id) {
  auto own = dpce::ownFederationID(federation_);
  if (!own) return std::unexpected(own.error());
  auto partner = sources_.SharedLogyard(logyard_id, *own);
  if (!partner) {
    vdlog::plain::Println(partner.error().message);
    return std::unexpected(AppError{std::string(dpce::kLogyardNotFound), 404});
  }
  if (!*partner) return std::optional<domain::SourceLogyard>{};
  auto logyard = sources_.GetSharedLogyardByID(logyard_id, *own);
  if (!logyard) {
    vdlog::plain::Println("Logyard not found:", logyard.error().message);
    return std::unexpected(AppError{std::string(dpce::kLogyardNotFound), 404});
  }
  return std::optional<domain::SourceLogyard>(std::move(*logyard));
}

std::expected<void, std::string> PeerClientExports::SyncFederationLicensesAndPermits(
    const std::vector<domain::SourcePermit>& permits, const std::vector<domain::SourceLicense>& licenses,
    std::string_view federation_id, std::string_view federation_name) {
  // One transaction: a reader sees both lists as they were or both as sent.
  if (auto stored = federation_.UpdateFederationLicensesAndPermits(permits, licenses, federation_id, federation_name);
      !stored) {
    return std::unexpected(stored.error().error.message);
  }
  return {};
}

// `failure` is shared with the callback, which the pull runs for the answers it receives. The
// first decoding or storing error stays there and is returned in preference to the outcomes' own
// errors.
std::expected<void, std::string> PeerClientExports::syncLicensesAndPermitsFromFederation(std::string_view endpoint) {
  std::optional<std::string> failure;
  PullOptions options;
  options.done_label = "licenses/permits sync done";
  // This pull stores two lists of an answer that holds many. Under a cursor shared with the
  // screens it would move them past rows of the other lists that were never stored.
  options.cursor_prefix = dpce::kLicensesPermitsCursor;
  auto outcomes = peers_.pullFromPeers(
      endpoint,
      [&](const PeerAnswer& a) -> std::expected<void, std::string> {
        // Refuses the answer before decoding it. The text is not what the caller sees, since
        // `failure` is returned ahead of the outcomes.
        if (failure) return std::unexpected(std::string("not stored after an earlier failure"));
        domain::LicensesPermitsAnswer answer;
        if (auto decoded = json::decode(a.response.Response, answer); !decoded) {
          failure = "failed to parse response data: " + decoded.error();
          return std::unexpected(*failure);
        }
        if (auto stored = SyncFederationLicensesAndPermits(answer.AllPermits, answer.AllLicenses,
                                                           a.envelope.FederationID, a.envelope.FederationName);
            !stored) {
          failure = stored.error();
          return std::unexpected(*failure);
        }
        return {};
      },
      options);
  if (!outcomes) return std::unexpected(outcomes.error().message);
  if (failure) return std::unexpected(*failure);
  // Reached when the callback met no error, so a Failed outcome here arose outside it. Other
  // states are passed over and the sync counts as done.
  for (const auto& outcome : *outcomes) {
    if (outcome.state == PullOutcome::State::Failed) {
      return std::unexpected("failed to parse response data: " + outcome.error);
    }
  }
  return {};
}

std::expected<void, AppError> PeerClientExports::SyncLogyardLicensesAndPermits(std::string_view logyard_id,
                                                                               std::string_view client_id) {
  auto logyard = PartnerLogyardToSync(logyard_id);
  if (!logyard) return std::unexpected(logyard.error());
  // Not a partner's logyard: success with nothing pulled.
  if (!*logyard) return {};
  const auto& l = **logyard;
  if (auto synced = syncLicensesAndPermitsFromFederation(AssortmentsEndpoint(l.SourceID, l.ID, client_id)); !synced)
    return std::unexpected(Logged500(synced.error(), dpce::kSyncFailed));
  return {};
}

// Has no partner test, unlike the logyard sync, so the peers are asked at each call.
std::expected<void, AppError> PeerClientExports::SyncWarehouseLicensesAndPermits(std::string_view client_id) {
  // "1" names no source and no logyard: the peers answer the client's data only.
  if (auto synced = syncLicensesAndPermitsFromFederation(AssortmentsEndpoint("1", "1", client_id)); !synced)
    return std::unexpected(Logged500(synced.error(), dpce::kSyncFailed));
  return {};
}

}  // namespace vd::app
