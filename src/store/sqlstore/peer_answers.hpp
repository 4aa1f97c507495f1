#pragma once

// Peer answers stored into the mirror tables, each as one transaction
// (store/federation_store.hpp says what each operation does): the map data,
// the assortments, the destination clients, licences and permits.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "domain/assortments.hpp"
#include "domain/destinations.hpp"
#include "domain/federation_map.hpp"
#include "domain/permits.hpp"
#include "platform/mysql/pool.hpp"
#include "store/federation_store.hpp"

namespace vd::sqlstore::peer_answers {

// One list of an answer: whether it has rows, and its upsert over the
// answer's transaction.
struct AnswerList {
  bool empty = true;
  std::function<store::Result<void>(mysql::Queries&)> write;
};

// Writes `lists` in order as one transaction on `db` (the rules of
// store::FederationStore's peer answers); `failed` may be empty, and then
// every failure ends the answer.
store::AnswerStored WriteAnswer(mysql::Pool& db, std::span<const AnswerList> lists,
                                const store::AnswerListFailed& failed = {});

store::AnswerStored UpdateFederationMapData(mysql::Pool& db, const domain::FederationMapData& answer,
                                            const store::AnswerListFailed& failed);
store::AnswerStored UpdateFederationAssortments(mysql::Pool& db, const domain::AssortmentsAnswer& answer,
                                                bool with_eudr);
store::AnswerStored UpdateFederationDestinationClients(mysql::Pool& db, const domain::DestinationClientsAnswer& answer,
                                                       const store::AnswerListFailed& failed);
store::AnswerStored UpdateFederationLicensesAndPermits(mysql::Pool& db,
                                                       const std::vector<domain::SourcePermit>& permits,
                                                       const std::vector<domain::SourceLicense>& licenses,
                                                       std::string_view federation_id,
                                                       std::string_view federation_name);

}  // namespace vd::sqlstore::peer_answers
