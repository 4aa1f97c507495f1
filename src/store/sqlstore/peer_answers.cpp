// Peer answers stored into the mirror tables, each as one transaction: the
// lists in their order over one connection, a savepoint before each list
// that may fail alone, the commit after the last.

#include "store/sqlstore/peer_answers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/contracts.hpp"
#include "store/sqlstore/federation_master.hpp"
#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/federation_sources.hpp"

namespace vd::sqlstore::peer_answers {

namespace detail_peer_answers {

// Replaced by each list's own: only the list that failed is undone.
constexpr std::string_view kListSavepoint = "SAVEPOINT answer_list";
constexpr std::string_view kUndoList = "ROLLBACK TO SAVEPOINT answer_list";

// A place's copy of the federation withdrawn after a time.
constexpr std::string_view kCountPlaceWithdrawnAfter =
    "SELECT COUNT(*) FROM shared_destinations WHERE id = ? AND federation_id = ? AND deleted_at > ?";

store::AnswerStored failedAt(std::size_t list, store::Error error) {
  return std::unexpected(store::AnswerListFailure{list, std::move(error)});
}

store::AnswerStored writeOnce(mysql::Pool& db, std::span<const AnswerList> lists,
                              const store::AnswerListFailed& failed) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].empty) continue;
    if (!first) first = i;
    last = i;
  }
  if (!last) return {};
  // A connection not had is the failure of the first list, as a start that failed.
  auto conn = db.connection();
  if (!conn) return failedAt(*first, conn.error());
  // A peer's rows carry the peer's stamps and are never handed out again:
  // the publishing guard lets them by.
  conn->allowGuarded(true);
  // A start that failed is the failure of every statement on `tx`, so of the first list.
  auto tx = conn->begin();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].empty) continue;
    if (failed) {
      if (auto set = tx.execMulti(kListSavepoint); !set) return failedAt(i, set.error());
    }
    auto written = lists[i].write(tx);
    if (written) continue;
    // The server rolled a deadlock's victim back, savepoint and all; an undo
    // that fails leaves the transaction in a state nobody knows.
    if (!failed || written.error().isDeadlock()) return failedAt(i, written.error());
    if (auto undone = tx.execMulti(kUndoList); !undone) return failedAt(i, written.error());
    if (!failed(store::AnswerListFailure{i, written.error()})) return failedAt(i, written.error());
  }
  if (auto committed = tx.commit(); !committed) return failedAt(*last, committed.error());
  return {};
}

}  // namespace detail_peer_answers

namespace d = detail_peer_answers;

store::AnswerStored WriteAnswer(mysql::Pool& db, std::span<const AnswerList> lists,
                                const store::AnswerListFailed& failed) {
  // A deadlock's victim runs the answer again from its start: every row is in hand.
  for (int run = 1;; ++run) {
    auto stored = d::writeOnce(db, lists, failed);
    if (stored || run == 3 || !stored.error().error.isDeadlock()) return stored;
  }
}

store::AnswerStored UpdateFederationMapData(mysql::Pool& db, const domain::FederationMapData& m,
                                            const store::AnswerListFailed& failed) {
  namespace mu = mirror_upserts;
  namespace fs = federation_sources;
  using Q = mysql::Queries;
  const std::string_view id = m.FederationID, name = m.FederationName;
  // A withdrawn place's clients that this answer's transporters hand out live stay.
  std::vector<std::string> transporters;
  for (const auto& c : m.Transporters) {
    if (c.DeletedAt == 0) transporters.push_back(c.ID);
  }
  const AnswerList lists[] = {
      {m.Transporters.empty(),
       [&](Q& q) { return federation_master::UpdateFederationClients(q, m.Transporters, id, name); }},
      {m.Destinations.empty(),
       [&](Q& q) -> store::Result<void> {
         auto withdrawn = mu::ReadWithdrawnPlaces(q, m.Destinations);
         if (!withdrawn) return std::unexpected(withdrawn.error());
         if (auto r = mu::UpdateFederationDestinations(q, m.Destinations, name); !r) return r;
         return mu::ForgetWithdrawnPlaces(q, *withdrawn, transporters);
       }},
      {m.Specifications.empty(), [&](Q& q) { return fs::UpdateFederationSpecifications(q, m.Specifications); }},
      {m.Forwards.empty(), [&](Q& q) { return fs::UpdateFederationForwards(q, m.Forwards); }},
      {m.Timbers.empty(), [&](Q& q) { return mu::UpdateFederationTimbers(q, m.Timbers, id, name); }},
      {m.TimbersAttributes.empty(),
       [&](Q& q) { return mu::UpdateFederationTimbersAttributes(q, m.TimbersAttributes, id, name); }},
      {m.Logyards.empty(), [&](Q& q) { return fs::UpdateFederationLogyards(q, m.Logyards, name); }},
      {m.Sources.empty(), [&](Q& q) { return fs::UpdateFederationSources(q, m.Sources); }},
      {m.Departments.empty(), [&](Q& q) { return mu::UpdateFederationDepartments(q, m.Departments, id, name); }},
      {m.Cargo.empty(), [&](Q& q) { return mu::UpdateFederationRouteCargo(q, m.Cargo, name); }},
      {m.RouteCargoAssortments.empty(),
       [&](Q& q) { return mu::UpdateFederationRouteCargoAssortments(q, m.RouteCargoAssortments, name); }},
      {m.RouteFeedbacks.empty(),
       [&](Q& q) { return mu::UpdateFederationRoutesFeedbacks(q, m.RouteFeedbacks, id, name); }},
      {m.Routes.empty(), [&](Q& q) { return mu::UpdateFederationRoutes(q, m.Routes, id, name); }},
      {m.Rates.empty(), [&](Q& q) { return mu::UpdateFederationRates(q, m.Rates, id, name); }},
      {m.Machines.empty(), [&](Q& q) { return mu::UpdateFederationTransporterCars(q, m.Machines, id, name); }},
      {m.KpdcAnswers.empty(), [&](Q& q) { return mu::UpdateFederationKpdcAnswers(q, m.KpdcAnswers, id, name); }},
      {m.SourceTypes.empty(), [&](Q& q) { return fs::UpdateFederationSharedSourceTypes(q, m.SourceTypes, id, name); }},
  };
  static_assert(std::extent_v<decltype(lists)> == store::kMapDataLists);
  return WriteAnswer(db, lists, failed);
}

store::AnswerStored UpdateFederationAssortments(mysql::Pool& db, const domain::AssortmentsAnswer& a, bool with_eudr) {
  namespace mu = mirror_upserts;
  namespace fs = federation_sources;
  namespace fm = federation_master;
  namespace ccm = consumer_contract_mirrors;
  using Q = mysql::Queries;
  const std::string_view id = a.FederationID, name = a.FederationName;
  const AnswerList lists[] = {
      {a.Specifications.empty(), [&](Q& q) { return fs::UpdateFederationSpecifications(q, a.Specifications); }},
      {a.Forwards.empty(), [&](Q& q) { return fs::UpdateFederationForwards(q, a.Forwards); }},
      {a.Harvests.empty(), [&](Q& q) { return fs::UpdateFederationHarvests(q, a.Harvests); }},
      {a.Contracts.empty(), [&](Q& q) { return ccm::upsertContracts(q, a.Contracts); }},
      {a.SharedConsumerContractDetails.empty(),
       [&](Q& q) { return ccm::upsertLines(q, a.SharedConsumerContractDetails); }},
      {a.AllDepartments.empty(), [&](Q& q) { return mu::UpdateFederationDepartments(q, a.AllDepartments, id, name); }},
      {a.Departments.empty(), [&](Q& q) { return mu::UpdateFederationDepartments(q, a.Departments, id, name); }},
      {a.Banks.empty(), [&](Q& q) { return fm::UpdateFederationBanks(q, a.Banks, id, name); }},
      {a.AllPermits.empty(), [&](Q& q) { return fs::UpdateFederationPermits(q, a.AllPermits, id, name); }},
      {a.AllLicenses.empty(), [&](Q& q) { return fs::UpdateFederationLicenses(q, a.AllLicenses, id, name); }},
      {a.Forms.empty(), [&](Q& q) { return fm::UpdateFederationForms(q, a.Forms, id, name); }},
      {a.Certificates.empty(), [&](Q& q) { return fm::UpdateFederationCertificates(q, a.Certificates, id, name); }},
      {a.AllSourceCertificates.empty(),
       [&](Q& q) { return fs::UpdateFederationSourceCertificates(q, a.AllSourceCertificates, id, name); }},
      {a.CertificateTypes.empty(),
       [&](Q& q) { return fm::UpdateFederationCertificateTypes(q, a.CertificateTypes, id, name); }},
      {!with_eudr || a.EudrCodes.empty(),
       [&](Q& q) { return fs::UpdateFederationSourceEudr(q, a.EudrCodes, id, name); }},
  };
  static_assert(std::extent_v<decltype(lists)> == store::kAssortmentsLists);
  return WriteAnswer(db, lists);
}

store::AnswerStored UpdateFederationDestinationClients(mysql::Pool& db, const domain::DestinationClientsAnswer& a,
                                                       const store::AnswerListFailed& failed) {
  namespace mu = mirror_upserts;
  // An answer made before its place's withdrawal that this server learnt
  // already (a pull of the place's clients that crossed the unsharing,
  // stored after the map data told of it) would bring back what was
  // forgotten with the place: it is left out.
  if (!a.DestinationClients.empty()) {
    const std::string& place = a.DestinationClients.front().DestinationID;
    auto withdrawn = db.scalar<std::int64_t>(d::kCountPlaceWithdrawnAfter, place, a.FederationID, a.SyncTimestamp);
    if (!withdrawn) return d::failedAt(0, withdrawn.error());
    if (*withdrawn > 0) {
      vdlog::plain::Printf(
          "[federation] clients of place %s made before its withdrawal left out: federation_id=%s "
          "sync_timestamp=%d",
          place, a.FederationID, a.SyncTimestamp);
      return {};
    }
  }
  namespace fm = federation_master;
  using Q = mysql::Queries;
  const std::string_view id = a.FederationID, name = a.FederationName;
  const AnswerList lists[] = {
      {a.DestinationClients.empty(),
       [&](Q& q) { return mu::UpdateFederationDestinationClients(q, a.DestinationClients); }},
      {a.Clients.empty(), [&](Q& q) { return fm::UpdateFederationClients(q, a.Clients, id, name); }},
      {a.ClientCerts.empty(),
       [&](Q& q) { return fm::UpdateFederationClientsCertificates(q, a.ClientCerts, id, name); }},
      {a.WarehouseClientCerts.empty(),
       [&](Q& q) { return mu::UpdateFederationWarehouseClientsCertificates(q, a.WarehouseClientCerts, id, name); }},
  };
  static_assert(std::extent_v<decltype(lists)> == store::kDestinationClientsLists);
  return WriteAnswer(db, lists, failed);
}

store::AnswerStored UpdateFederationLicensesAndPermits(mysql::Pool& db,
                                                       const std::vector<domain::SourcePermit>& permits,
                                                       const std::vector<domain::SourceLicense>& licenses,
                                                       std::string_view federation_id,
                                                       std::string_view federation_name) {
  namespace fs = federation_sources;
  using Q = mysql::Queries;
  const AnswerList lists[] = {
      {permits.empty(), [&](Q& q) { return fs::UpdateFederationPermits(q, permits, federation_id, federation_name); }},
      {licenses.empty(),
       [&](Q& q) { return fs::UpdateFederationLicenses(q, licenses, federation_id, federation_name); }},
  };
  return WriteAnswer(db, lists);
}

}  // namespace vd::sqlstore::peer_answers
