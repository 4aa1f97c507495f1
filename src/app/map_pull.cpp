// The map-data pull: every live peer's map data changed since its cursor,
// stored into the mirror tables in a fixed order, then the peer's cursor.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

namespace detail_map_pull {

constexpr std::string_view kMapDataEndpoint = "api/federation/map/data";

// One list of an answer and its upsert. A mirror step only logs its failure
// and the pull goes on (the peer's cursor then stays where it was); any
// other step's failure ends the pull.
struct StoreStep {
  std::string_view key;
  std::string_view upsert;
  std::string_view failure;  // the first words of the step's failure line
  bool mirror = false;
  std::function<store::Result<void>()> run;
};

}  // namespace detail_map_pull

std::optional<MapPullFailure> App::PullFederationMapData(MapPullLog log) {
  namespace d = detail_map_pull;
  using Kind = MapPullFailure::Kind;
  // Who may own an answer; without it nothing is asked.
  auto owners = ReadAnswerOwners();
  if (!owners) return MapPullFailure{Kind::PeerList, {}, owners.error()};
  auto answers = GetFederationData(d::kMapDataEndpoint);
  if (!answers) return MapPullFailure{Kind::PeerList, {}, answers.error().message};

  for (const FederationResponse& response : *answers) {
    domain::FederationMapData m;
    if (auto decoded = json::decode(response.Response, m); !decoded) {
      return MapPullFailure{Kind::Decode, {}, "Failed to parse response data: " + decoded.error()};
    }
    const domain::FederationEnvelope envelope{m.FederationID, m.FederationName, m.IsIncremental, m.SyncTimestamp};
    if (const std::string why = owners->problem(response.Server.ID, m.FederationID); !why.empty()) {
      vdlog::plain::Printf("[federation] answer skipped: server_id=%s endpoint=%s federation_id=%q: %s",
                           response.Server.ID, response.Endpoint, m.FederationID, why);
      continue;
    }
    // Rows stored under their own stamp: never this server's, and the
    // peer's when they carry none.
    adoptPeerRows(m.Destinations, owners->own_id, envelope);
    adoptPeerRows(m.Specifications, owners->own_id, envelope);
    adoptPeerRows(m.Forwards, owners->own_id, envelope);
    adoptPeerRows(m.Logyards, owners->own_id, envelope);
    adoptPeerRows(m.Sources, owners->own_id, envelope);
    adoptPeerRows(m.Cargo, owners->own_id, envelope);
    adoptPeerRows(m.RouteCargoAssortments, owners->own_id, envelope);

    const std::string& id = m.FederationID;
    const std::string& name = m.FederationName;
    const d::StoreStep steps[] = {
        {"transporters", "UpdateFederationClients", "", true,
         [&] { return Store.Clients->UpdateFederationClients(m.Transporters, id, name); }},
        {"destinations", "UpdateFederationDestinations", "", true,
         [&] { return Store.Destinations->UpdateFederationDestinations(m.Destinations, id, name); }},
        {"specifications", "UpdateFederationSpecifications", "Failed to update specification data", false,
         [&] { return Store.Sources->UpdateFederationSpecifications(m.Specifications, id); }},
        {"forwards", "UpdateFederationForwards", "Failed to update forward data", false,
         [&] { return Store.Sources->UpdateFederationForwards(m.Forwards, id); }},
        {"timbers", "UpdateFederationTimbers", "Failed to update timber data", false,
         [&] { return Store.Products->UpdateFederationTimbers(m.Timbers, id, name); }},
        {"timbersAttributes", "UpdateFederationTimbersAttributes", "Failed to update timbers attribute data", false,
         [&] { return Store.Products->UpdateFederationTimbersAttributes(m.TimbersAttributes, id, name); }},
        {"logyards", "UpdateFederationLogyards", "", true,
         [&] { return Store.Sources->UpdateFederationLogyards(m.Logyards, id, name); }},
        {"sources", "UpdateFederationSources", "Failed to update source data", false,
         [&] { return Store.Sources->UpdateFederationSources(m.Sources, id); }},
        {"departments", "UpdateFederationDepartments", "Failed to update department data", false,
         [&] { return Store.Departments->UpdateFederationDepartments(m.Departments, id, name); }},
        {"route_cargo", "UpdateFederationRouteCargo", "Failed to update route cargo", false,
         [&] { return Store.Routes->UpdateFederationRouteCargo(m.Cargo, id, name); }},
        {"route_cargo_assortments", "UpdateFederationRouteCargoAssortments",
         "Failed to update route cargo assortments", false,
         [&] { return Store.Routes->UpdateFederationRouteCargoAssortments(m.RouteCargoAssortments, id, name); }},
        {"route_feedbacks", "UpdateFederationRoutesFeedbacks", "Failed to update route cargo feedbacks", false,
         [&] { return Store.Routes->UpdateFederationRoutesFeedbacks(m.RouteFeedbacks, id, name); }},
        {"routes", "UpdateFederationRoutes", "Failed to update routes", false,
         [&] { return Store.Routes->UpdateFederationRoutes(m.Routes, id, name); }},
        {"rates", "UpdateFederationRates", "Failed to update rates", false,
         [&] { return Store.Administration->UpdateFederationRates(m.Rates, id, name); }},
        {"machines", "UpdateFederationTransporterCars", "Failed to update transporter cars", false,
         [&] { return Store.ClientData->UpdateFederationTransporterCars(m.Machines, id, name); }},
        {"kpdc_answers", "UpdateFederationKpdcAnswers", "Failed to update kpdc answers", false,
         [&] { return Store.Routes->UpdateFederationKpdcAnswers(m.KpdcAnswers, id, name); }},
        {"source_types", "UpdateFederationSharedSourceTypes", "Failed to update source type data", false,
         [&] { return Store.Sources->UpdateFederationSharedSourceTypes(m.SourceTypes, id, name); }},
    };

    bool held = false;  // a mirror step failed: the rows are asked for again next time
    for (const d::StoreStep& step : steps) {
      auto stored = step.run();
      if (stored) continue;
      const std::string& error = stored.error().message;
      if (step.mirror) {
        vdlog::plain::Println(error);
        held = true;
        continue;
      }
      if (step.key == "source_types") {
        vdlog::plain::Printf("%s: %v", step.failure, error);
      } else if (log == MapPullLog::Map) {
        vdlog::plain::Printf("%s (%s): %v", step.failure, step.upsert, error);
      } else {
        vdlog::plain::Println(error);
      }
      return MapPullFailure{Kind::Store, std::string(step.key), error};
    }
    if (held) {
      vdlog::plain::Printf("[federation] cursor kept: federation_id=%s endpoint=%s: a mirror list was not stored", id,
                           response.Endpoint);
      continue;
    }
    StorePullCursor(response, envelope);
  }
  return std::nullopt;
}

}  // namespace vd::app
