// The map-data pull: every live peer's map data changed since its cursor,
// stored into the mirror tables in a fixed order, then the peer's cursor.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/federation_pull.hpp"
#include "app/map_pull.hpp"
#include "domain/federation_map.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_data_store.hpp"
#include "store/client_store.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/product_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_map_pull {

constexpr std::string_view kMapDataEndpoint = "api/federation/map/data";

// A peer whose answer stopped early (`has_more`) is asked again at once
// while another round of answers, taking as long as the last one, would end
// within this time of the pull's start; the rest waits for the next pull.
// Each answer is bounded by the peer, so a request that pulls stays near this
// time (beyond it only by a round slower than the one before), and a peer far
// behind gets several answers per request instead of one.
constexpr std::chrono::seconds kCatchUpTime{10};

// The longest place within a second kept with a cursor (the column's size);
// a longer one is not kept, and that second comes again from its start.
constexpr std::size_t kMaxResume = 1024;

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

MapPull::MapPull(store::ClientStore& clients, store::DestinationStore& destinations, store::SourceStore& sources,
                 store::ProductStore& products, store::DepartmentStore& departments, store::RouteStore& routes,
                 store::AdministrationStore& administration, store::ClientDataStore& client_data, FederationPull& peers)
    : clients_(clients),
      destinations_(destinations),
      sources_(sources),
      products_(products),
      departments_(departments),
      routes_(routes),
      administration_(administration),
      client_data_(client_data),
      peers_(peers) {}

std::optional<MapPullFailure> MapPull::PullFederationMapData(MapPullLog log) {
  namespace d = detail_map_pull;
  using Kind = MapPullFailure::Kind;
  // Who may own an answer; without it nothing is asked.
  auto owners = peers_.ReadAnswerOwners();
  if (!owners) return MapPullFailure{Kind::PeerList, {}, owners.error()};
  const auto started = std::chrono::steady_clock::now();
  auto round_started = started;
  // Each peer takes the rows of one second in parts, and goes on where its
  // last stored answer stopped within one (a peer of an earlier version
  // ignores both and sends a second's rows whole).
  auto query = [this](std::string_view server_id) {
    std::string q = "split=1";
    if (const std::string resume = peers_.PullResume(server_id, d::kMapDataEndpoint); !resume.empty())
      q += "&resume=" + FederationPull::QueryValue(resume);
    return q;
  };
  auto answers = peers_.GetFederationData(d::kMapDataEndpoint, {}, WhenBusy::Skip, {}, query);
  if (!answers) return MapPullFailure{Kind::PeerList, {}, answers.error().message};
  for (;;) {
    std::vector<std::string> more;  // peers whose stored answer stopped early
    if (auto failed = storeAnswers(*answers, *owners, log, more)) return failed;
    if (more.empty()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    const auto round = now - round_started;
    round_started = now;
    if (now + round - started > d::kCatchUpTime) {
      vdlog::plain::Printf("[federation] map data of %d peers goes on with the next pull", more.size());
      return std::nullopt;
    }
    answers = peers_.GetFederationData(d::kMapDataEndpoint, {}, WhenBusy::Skip, more, query);
    if (!answers) return std::nullopt;  // logged; what was stored stays, with its cursors
  }
}

std::optional<MapPullFailure> MapPull::storeAnswers(const std::vector<FederationResponse>& answers,
                                                    const AnswerOwners& owners, MapPullLog log,
                                                    std::vector<std::string>& more) {
  namespace d = detail_map_pull;
  using Kind = MapPullFailure::Kind;
  for (const FederationResponse& response : answers) {
    domain::FederationMapData m;
    if (auto decoded = json::decode(response.Response, m); !decoded) {
      return MapPullFailure{Kind::Decode, {}, "Failed to parse response data: " + decoded.error()};
    }
    const domain::FederationEnvelope envelope{m.FederationID, m.FederationName, m.IsIncremental, m.SyncTimestamp};
    if (const std::string why = owners.problem(response.Server.ID, m.FederationID); !why.empty()) {
      vdlog::plain::Printf("[federation] answer skipped: server_id=%s endpoint=%s federation_id=%q: %s",
                           response.Server.ID, response.Endpoint, m.FederationID, why);
      continue;
    }
    // Rows stored under their own stamp: never this server's, and the
    // peer's when they carry none.
    adoptPeerRows(m.Destinations, owners.own_id, envelope);
    adoptPeerRows(m.Specifications, owners.own_id, envelope);
    adoptPeerRows(m.Forwards, owners.own_id, envelope);
    adoptPeerRows(m.Logyards, owners.own_id, envelope);
    adoptPeerRows(m.Sources, owners.own_id, envelope);
    adoptPeerRows(m.Cargo, owners.own_id, envelope);
    adoptPeerRows(m.RouteCargoAssortments, owners.own_id, envelope);

    const std::string& id = m.FederationID;
    const std::string& name = m.FederationName;
    const d::StoreStep steps[] = {
        {"transporters", "UpdateFederationClients", "", true,
         [&] { return clients_.UpdateFederationClients(m.Transporters, id, name); }},
        {"destinations", "UpdateFederationDestinations", "", true,
         [&] { return destinations_.UpdateFederationDestinations(m.Destinations, id, name); }},
        {"specifications", "UpdateFederationSpecifications", "Failed to update specification data", false,
         [&] { return sources_.UpdateFederationSpecifications(m.Specifications, id); }},
        {"forwards", "UpdateFederationForwards", "Failed to update forward data", false,
         [&] { return sources_.UpdateFederationForwards(m.Forwards, id); }},
        {"timbers", "UpdateFederationTimbers", "Failed to update timber data", false,
         [&] { return products_.UpdateFederationTimbers(m.Timbers, id, name); }},
        {"timbersAttributes", "UpdateFederationTimbersAttributes", "Failed to update timbers attribute data", false,
         [&] { return products_.UpdateFederationTimbersAttributes(m.TimbersAttributes, id, name); }},
        {"logyards", "UpdateFederationLogyards", "", true,
         [&] { return sources_.UpdateFederationLogyards(m.Logyards, id, name); }},
        {"sources", "UpdateFederationSources", "Failed to update source data", false,
         [&] { return sources_.UpdateFederationSources(m.Sources, id); }},
        {"departments", "UpdateFederationDepartments", "Failed to update department data", false,
         [&] { return departments_.UpdateFederationDepartments(m.Departments, id, name); }},
        {"route_cargo", "UpdateFederationRouteCargo", "Failed to update route cargo", false,
         [&] { return routes_.UpdateFederationRouteCargo(m.Cargo, id, name); }},
        {"route_cargo_assortments", "UpdateFederationRouteCargoAssortments", "Failed to update route cargo assortments",
         false, [&] { return routes_.UpdateFederationRouteCargoAssortments(m.RouteCargoAssortments, id, name); }},
        {"route_feedbacks", "UpdateFederationRoutesFeedbacks", "Failed to update route cargo feedbacks", false,
         [&] { return routes_.UpdateFederationRoutesFeedbacks(m.RouteFeedbacks, id, name); }},
        {"routes", "UpdateFederationRoutes", "Failed to update routes", false,
         [&] { return routes_.UpdateFederationRoutes(m.Routes, id, name); }},
        {"rates", "UpdateFederationRates", "Failed to update rates", false,
         [&] { return administration_.UpdateFederationRates(m.Rates, id, name); }},
        {"machines", "UpdateFederationTransporterCars", "Failed to update transporter cars", false,
         [&] { return client_data_.UpdateFederationTransporterCars(m.Machines, id, name); }},
        {"kpdc_answers", "UpdateFederationKpdcAnswers", "Failed to update kpdc answers", false,
         [&] { return routes_.UpdateFederationKpdcAnswers(m.KpdcAnswers, id, name); }},
        {"source_types", "UpdateFederationSharedSourceTypes", "Failed to update source type data", false,
         [&] { return sources_.UpdateFederationSharedSourceTypes(m.SourceTypes, id, name); }},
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
    peers_.StorePullCursor(response, envelope, "sync done", {},
                           m.Resume.size() <= d::kMaxResume ? m.Resume : std::string());
    if (m.HasMore && m.SyncTimestamp > 0) more.push_back(response.Server.ID);
  }
  return std::nullopt;
}

}  // namespace vd::app
