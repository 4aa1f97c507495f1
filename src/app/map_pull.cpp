// The map-data pull: every live peer's map data changed since its cursor,
// stored into the mirror tables in a fixed order as one transaction per
// answer, then the peer's cursor.

#include <chrono>
#include <cstddef>
#include <iterator>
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
#include "store/federation_store.hpp"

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

// One list of an answer, in the order the store writes them
// (store::FederationStore::UpdateFederationMapData). A mirror list's failure
// is only logged, the list is left out and the answer goes on (the peer's
// cursor then stays where it was); any other list's failure ends the pull.
struct StoreStep {
  std::string_view key;
  std::string_view upsert;
  std::string_view failure;  // the first words of the step's failure line
  bool mirror = false;
};
constexpr StoreStep kSteps[] = {
    {"transporters", "UpdateFederationClients", "", true},
    {"destinations", "UpdateFederationDestinations", "", true},
    {"specifications", "UpdateFederationSpecifications", "Failed to update specification data", false},
    {"forwards", "UpdateFederationForwards", "Failed to update forward data", false},
    {"timbers", "UpdateFederationTimbers", "Failed to update timber data", false},
    {"timbersAttributes", "UpdateFederationTimbersAttributes", "Failed to update timbers attribute data", false},
    {"logyards", "UpdateFederationLogyards", "", true},
    {"sources", "UpdateFederationSources", "Failed to update source data", false},
    {"departments", "UpdateFederationDepartments", "Failed to update department data", false},
    {"route_cargo", "UpdateFederationRouteCargo", "Failed to update route cargo", false},
    {"route_cargo_assortments", "UpdateFederationRouteCargoAssortments", "Failed to update route cargo assortments",
     false},
    {"route_feedbacks", "UpdateFederationRoutesFeedbacks", "Failed to update route cargo feedbacks", false},
    {"routes", "UpdateFederationRoutes", "Failed to update routes", false},
    {"rates", "UpdateFederationRates", "Failed to update rates", false},
    {"machines", "UpdateFederationTransporterCars", "Failed to update transporter cars", false},
    {"kpdc_answers", "UpdateFederationKpdcAnswers", "Failed to update kpdc answers", false},
    {"source_types", "UpdateFederationSharedSourceTypes", "Failed to update source type data", false},
};
static_assert(std::size(kSteps) == store::kMapDataLists);

}  // namespace detail_map_pull

MapPull::MapPull(store::FederationStore& federation, FederationPull& peers) : federation_(federation), peers_(peers) {}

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

    // The answer is one transaction: a failed mirror list is left out of
    // it, any other failure leaves the whole answer unstored.
    bool held = false;  // a mirror step failed: the rows are asked for again next time
    auto stored = federation_.UpdateFederationMapData(m, [&](const store::AnswerListFailure& f) {
      if (!d::kSteps[f.list].mirror) return false;
      vdlog::plain::Println(f.error.message);
      held = true;
      return true;
    });
    if (!stored) {
      const d::StoreStep& step = d::kSteps[stored.error().list];
      const std::string& error = stored.error().error.message;
      if (step.mirror) {  // it took the answer's transaction with it
        vdlog::plain::Println(error);
      } else if (step.key == "source_types") {
        vdlog::plain::Printf("%s: %v", step.failure, error);
      } else if (log == MapPullLog::Map) {
        vdlog::plain::Printf("%s (%s): %v", step.failure, step.upsert, error);
      } else {
        vdlog::plain::Println(error);
      }
      return MapPullFailure{Kind::Store, std::string(step.key), error};
    }
    forgetWithdrawnPlacesCursors(response.Server.ID, m.Destinations);
    if (held) {
      vdlog::plain::Printf("[federation] cursor kept: federation_id=%s endpoint=%s: a mirror list was not stored",
                           m.FederationID, response.Endpoint);
      continue;
    }
    peers_.StorePullCursor(response, envelope, "sync done", {},
                           m.Resume.size() <= d::kMaxResume ? m.Resume : std::string());
    if (m.HasMore && m.SyncTimestamp > 0) more.push_back(response.Server.ID);
  }
  return std::nullopt;
}

void MapPull::forgetWithdrawnPlacesCursors(std::string_view server_id, const std::vector<domain::Destination>& places) {
  // What such a place carried is forgotten with it (the store does that),
  // so the next pull of its clients asks from scratch, as a partner's first
  // does, and a sharing again brings every certificate behind its links.
  std::vector<std::string> endpoints;
  for (const auto& p : places) {
    if (p.DeletedAt != 0) endpoints.push_back(DestinationClientsEndpoint(p.ID));
  }
  if (endpoints.empty()) return;
  if (auto r = federation_.DeleteEndpointCursors(server_id, endpoints); !r)
    vdlog::plain::Printf("[federation] cursors of withdrawn places kept: server_id=%s: %v", server_id,
                         r.error().message);
}

}  // namespace vd::app
