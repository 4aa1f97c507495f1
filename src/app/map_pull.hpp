#pragma once

// The map-data pull: every live peer's map data changed since its cursor,
// stored into the mirror tables.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::domain {
struct Destination;
}  // namespace vd::domain
namespace vd::store {
class FederationStore;
}  // namespace vd::store

namespace vd::app {

// Why a map-data pull ended early; the caller turns it into its answer.
struct MapPullFailure {
  enum class Kind { PeerList, Decode, Store } kind;
  std::string list;   // key of the failing list (Store only), e.g. "routes"
  std::string error;  // the store's error text
};
enum class MapPullLog { Map, Feedback };  // the feedback list logs a failed store with the bare error text

class FederationPull;
struct AnswerOwners;
struct FederationResponse;

class MapPull {
 public:
  MapPull(store::FederationStore& federation, FederationPull& peers);
  MapPull(const MapPull&) = delete;
  MapPull& operator=(const MapPull&) = delete;

  // Asks every peer for its map data changed since the stored cursor and
  // stores the answers in the mirror tables, each answer as one transaction
  // (a reader sees all of it or none); nullopt = success. A peer whose
  // answer stopped early (`has_more`) is asked again at once for a while, then
  // left to the next pull. Peers are asked to send the rows of one second in
  // parts where they do not fit one answer; where an answer stopped within a
  // second is kept with the cursor and sent back with the next ask.
  std::optional<MapPullFailure> PullFederationMapData(MapPullLog log);

 private:
  // Stores the answers in arrival order, each with its cursor; the peers
  // whose stored answer stopped early are added to `more`.
  std::optional<MapPullFailure> storeAnswers(const std::vector<FederationResponse>& answers, const AnswerOwners& owners,
                                             MapPullLog log, std::vector<std::string>& more);
  // Removes the peer's cursors of the clients of the places handed out
  // withdrawn (deleted); a failure is only logged.
  void forgetWithdrawnPlacesCursors(std::string_view server_id, const std::vector<domain::Destination>& places);

  store::FederationStore& federation_;
  FederationPull& peers_;
};

}  // namespace vd::app
