#pragma once

// The map data a peer pulls: this server's shareable lists for a `since`
// cursor with its federation stamp and the cursor the peer sends next.
// `has_more` (written only when true) marks an answer that stopped at its
// `sync_timestamp` before the rows changed later: a pull from there brings
// them. `resume` (written only when set) names where within the second after
// `sync_timestamp` an answer to a peer that takes one second's rows in parts
// stopped; that peer sends it back with its next pull.
// Fields are declared in ascending byte order of their keys, the order
// every peer answer is written in.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "domain/clients.hpp"
#include "domain/departments.hpp"
#include "domain/destinations.hpp"
#include "domain/feedback.hpp"
#include "domain/fleet.hpp"
#include "domain/logyards.hpp"
#include "domain/products.hpp"
#include "domain/rates.hpp"
#include "domain/routes.hpp"
#include "domain/sources.hpp"
#include "platform/json/fields.hpp"

namespace vd::domain {

struct FederationMapData {
  std::vector<Department> Departments;
  std::vector<Destination> Destinations;
  std::string FederationID;
  std::string FederationName;
  std::vector<SourceForwards> Forwards;
  bool HasMore = false;
  bool IsIncremental = false;
  std::vector<TpAnswer> KpdcAnswers;
  std::vector<SourceLogyard> Logyards;
  std::vector<TransporterCar> Machines;
  std::vector<Rate> Rates;
  std::string Resume;
  std::vector<RouteCargo> Cargo;
  std::vector<RouteCargoAssortment> RouteCargoAssortments;
  std::vector<FeedbackRoute> RouteFeedbacks;
  std::vector<Route> Routes;
  std::vector<SourceType> SourceTypes;
  std::vector<Source> Sources;
  std::vector<SourceSpecification> Specifications;
  std::int64_t SyncTimestamp = 0;
  std::vector<Product> Timbers;
  std::vector<ProductAttribute> TimbersAttributes;
  std::vector<Client> Transporters;

  static constexpr auto fields() {
    using M = FederationMapData;
    return vd::json::FieldList{
        json::field("departments", &M::Departments),
        json::field("destinations", &M::Destinations),
        json::field("federation_id", &M::FederationID),
        json::field("federation_name", &M::FederationName),
        json::field("forwards", &M::Forwards),
        json::field("has_more", &M::HasMore, json::omitEmpty),
        json::field("is_incremental", &M::IsIncremental),
        json::field("kpdc_answers", &M::KpdcAnswers),
        json::field("logyards", &M::Logyards),
        json::field("machines", &M::Machines),
        json::field("rates", &M::Rates),
        json::field("resume", &M::Resume, json::omitEmpty),
        json::field("route_cargo", &M::Cargo),
        json::field("route_cargo_assortments", &M::RouteCargoAssortments),
        json::field("route_feedbacks", &M::RouteFeedbacks),
        json::field("routes", &M::Routes),
        json::field("source_types", &M::SourceTypes),
        json::field("sources", &M::Sources),
        json::field("specifications", &M::Specifications),
        json::field("sync_timestamp", &M::SyncTimestamp),
        json::field("timbers", &M::Timbers),
        json::field("timbersAttributes", &M::TimbersAttributes),
        json::field("transporters", &M::Transporters),
    };
  }
};

}  // namespace vd::domain
