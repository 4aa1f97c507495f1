// The routing proxy and map tiles, the map's places and the peers' feedback list.

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/maps.hpp"

#include "api/bindings.hpp"
#include "api/current_user.hpp"
#include "api/helpers.hpp"
#include "api/json_stream.hpp"
#include "app/maps.hpp"
#include "domain/feedback.hpp"
#include "domain/maps.hpp"
#include "domain/permissions.hpp"

namespace vd::api {

namespace detail_maps_api {

// The routing route that anyone may call, without a session.
constexpr std::string_view kOpenRoutingPrefix = "/api/public/";

}  // namespace detail_maps_api

// Settles the engine first, then takes a place, and only then lets the chosen handler decode the
// body. An unknown engine therefore takes no place, while a malformed body is found with the place
// already held.
void Maps::getRoutingData(http::ResponseWriter& w, http::Request& r) {
  std::string engine(r.pathValue("engine"));
  // The engine is matched without regard to case, so "ORS" becomes "ors". The cast to unsigned
  // char is needed because std::tolower is undefined for negative values other than EOF.
  for (char& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // No engine in the path means "here".
  const bool here = engine.empty() || engine == "here";
  if (!here && engine != "ors") return writeError(w, "unknown engine: use 'here' or 'ors'", 400);
  // The call holds this handler while the routing service answers.
  auto place = maps_.TakeRoutingPlace(r.clientAddr(), r.path().starts_with(detail_maps_api::kOpenRoutingPrefix));
  // The place stays in a local variable until this method returns, which spans the whole route
  // call below.
  if (!place) return writeError(w, place.error());
  if (here) return getHereRoute(w, r);
  getOpenRoute(w, r);
}

// Reached through getRoutingData, which holds the place; bind doesn't register it, nor
// getOpenRoute.
void Maps::getHereRoute(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("getHereRoute(HERE): Start");
  auto request = decodeBody<domain::RoutingRequest>(w, r);
  if (!request) return;
  // Travel mode and departure time come from the query and are passed on as given; getOpenRoute
  // takes neither.
  auto route = maps_.GetHereRoute(*request, r.query("mode"), r.query("departureTime"));
  if (!route) return writeError(w, route.error());
  w.headers().set("Content-Type", "application/json");
  writeJSON(w, *route);
}

void Maps::getOpenRoute(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("getOpenRoute: Start");
  auto request = decodeBody<domain::RoutingRequest>(w, r);
  if (!request) return;
  auto route = maps_.GetOpenRoute(*request);
  if (!route) return writeError(w, route.error());
  writeJSON(w, *route);
  vdlog::plain::Println("getOpenRoute: End");
}

void Maps::getHereTile(http::ResponseWriter& w, http::Request& r) {
  vdlog::plain::Println("getHereTile: Start");
  auto tile = maps_.GetHereTile(r.query("z"), r.query("x"), r.query("y"), r.query("style"));
  // Errors leave before the headers below are set, so a failed tile doesn't get the day-long cache
  // lifetime.
  if (!tile) {
    vdlog::plain::Println("Tile error:", tile.error().message);
    return writeError(w, tile.error());
  }
  w.headers().set("Content-Type", tile->ContentType);
  // 86400 seconds is 24 hours, and "public" lets shared caches keep the tile as well as the
  // browser.
  w.headers().set("Cache-Control", "public, max-age=86400");
  w.headers().set("Access-Control-Allow-Origin", "*");
  w.writeHeader(200);
  w.write(tile->Bytes);
  vdlog::plain::Println("Tile sent successfully");
}

void Maps::getMapData(http::ResponseWriter& w, http::Request& r) {
  auto user = currentUserOr400(auth_, w, r);
  if (!user) return;
  // Only the exact text "true" turns local_only on; "1", "TRUE" or a missing value leave it off.
  auto map = maps_.GetMapData(*user, r.query("route_id"), r.query("local_only") == "true");
  if (!map) return writeError(w, map.error());
  writeJSON(w, *map);
}

void Maps::getSharedConnectedRoutesFeedback(http::ResponseWriter& w, http::Request& r) {
  if (!permitted(access_, w, r, domain::PermissionViewRouteCargoFeedback)) return;
  auto from = positiveInt(r.query("date_from"));
  auto to = positiveInt(r.query("date_to"));
  // The range counts only when both ends are present. With date_from alone, both are cleared and
  // the request runs as if no range had been given.
  if (!from || !to) from = to = std::nullopt;
  // As long as the range asks: made piece by piece as it is taken (nothing:
  // null). A long one whose caller holds all its places is refused before
  // the pull from the peers.
  const StreamOwner owner = callerOwner(r);
  // The row count is passed as a callable, so the helper decides when to run it. A true result
  // ends the request here.
  if (refusedBeforeWork(w, owner, [&] { return maps_.PeersConnectedFeedbackRows(from, to); })) return;
  auto entries = maps_.GetPeersConnectedFeedback(from, to);
  if (!entries) return writeError(w, entries.error());
  // The entries are moved into the stream and must not be used after this call.
  streamList(w, owner, std::move(*entries), true);
}

// Lists the routing entry point only; the two engine handlers are chosen inside it.
void Maps::bind(Bindings& b) {
  b.add("getRoutingData", *this, &Maps::getRoutingData);
  b.add("getHereTile", *this, &Maps::getHereTile);
  b.add("getMapData", *this, &Maps::getMapData);
  b.add("getSharedConnectedRoutesFeedback", *this, &Maps::getSharedConnectedRoutesFeedback);
}

}  // namespace vd::api
