// Stand-in for the map-data pull until it is built: asks no peer, so the
// map and the peers' feedback list answer from the mirror rows already stored.

#include "app/app.hpp"

namespace vd::app {

std::optional<MapPullFailure> App::PullFederationMapData(MapPullLog) { return std::nullopt; }

}  // namespace vd::app
