#pragma once

// The mirrors the map-data pull fills from a peer's answer beside the
// source and client ones: rates, transporter cars, products and their
// attributes, destinations, route cargo and its lines, feedback, routes and
// KPDC answers; departments and the destination-client mirrors, whose
// statements live with their repositories. The owning repositories call
// these over the pool, the peer answers (peer_answers.cpp) over the answer's
// transaction.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/certificates.hpp"
#include "domain/departments.hpp"
#include "domain/destinations.hpp"
#include "domain/feedback.hpp"
#include "domain/fleet.hpp"
#include "domain/products.hpp"
#include "domain/rates.hpp"
#include "domain/routes.hpp"
#include "platform/mysql/pool.hpp"
#include "store/result.hpp"

namespace vd::sqlstore::mirror_upserts {

store::Result<void> UpdateFederationRates(mysql::Queries& q, const std::vector<domain::Rate>& rates,
                                          std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationTransporterCars(mysql::Queries& q, const std::vector<domain::TransporterCar>& cars,
                                                    std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationTimbers(mysql::Queries& q, const std::vector<domain::Product>& products,
                                            std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationTimbersAttributes(mysql::Queries& q,
                                                      const std::vector<domain::ProductAttribute>& attributes,
                                                      std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationDestinations(mysql::Queries& q,
                                                 const std::vector<domain::Destination>& destinations,
                                                 std::string_view federation_name);
store::Result<void> UpdateFederationRouteCargo(mysql::Queries& q, const std::vector<domain::RouteCargo>& cargo,
                                               std::string_view federation_name);
store::Result<void> UpdateFederationRouteCargoAssortments(mysql::Queries& q,
                                                          const std::vector<domain::RouteCargoAssortment>& lines,
                                                          std::string_view federation_name);
store::Result<void> UpdateFederationRoutesFeedbacks(mysql::Queries& q,
                                                    const std::vector<domain::FeedbackRoute>& feedbacks,
                                                    std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationRoutes(mysql::Queries& q, const std::vector<domain::Route>& routes,
                                           std::string_view federation_id, std::string_view federation_name);
store::Result<void> UpdateFederationKpdcAnswers(mysql::Queries& q, const std::vector<domain::TpAnswer>& answers,
                                                std::string_view federation_id, std::string_view federation_name);

// department.cpp
store::Result<void> UpdateFederationDepartments(mysql::Queries& q, const std::vector<domain::Department>& departments,
                                                std::string_view federation_id, std::string_view federation_name);
// destinations.cpp
store::Result<void> UpdateFederationDestinationClients(mysql::Queries& q,
                                                       const std::vector<domain::DestinationClient>& clients);
store::Result<void> UpdateFederationWarehouseClientsCertificates(mysql::Queries& q,
                                                                 const std::vector<domain::Certificate>& certificates,
                                                                 std::string_view federation_id,
                                                                 std::string_view federation_name);
// A peer's place handed out withdrawn (deleted): when, and whether this
// server held its copy live before it was stored.
struct WithdrawnPlace {
  std::string id, federation_id;
  std::int64_t deleted_at = 0;
  bool copy_live = false;
};
// The withdrawn (deleted) places of a peer's `places`, each with whether
// this server holds its copy live: read before the places are stored.
store::Result<std::vector<WithdrawnPlace>> ReadWithdrawnPlaces(mysql::Queries& q,
                                                               const std::vector<domain::Destination>& places);
// Forgets in the mirrors what each withdrawn place whose copy was live, or of
// which a link copy is live, carried: its links, their certificates, and the
// clients that no other live link names with their certificates, but the
// clients `kept` (those the same answer's transporters hand out live).
store::Result<void> ForgetWithdrawnPlaces(mysql::Queries& q, const std::vector<WithdrawnPlace>& withdrawn,
                                          const std::vector<std::string>& kept);

}  // namespace vd::sqlstore::mirror_upserts
