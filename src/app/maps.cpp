// The routing proxy and map tiles, the map's places and the peers' feedback list.

#include "app/maps.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/clients.hpp"
#include "app/destinations.hpp"
#include "app/kpdc_client.hpp"
#include "app/polyline.hpp"
#include "app/settings.hpp"
#include "config/config.hpp"
#include "domain/services.hpp"
#include "platform/httpclient/client.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/department_store.hpp"
#include "store/destination_store.hpp"
#include "store/federation_store.hpp"
#include "store/route_store.hpp"
#include "store/source_store.hpp"

namespace vd::app {

namespace detail_maps {

// The routing services get 5 s to connect and 30 s in all; a tile 10 s.
constexpr httpclient::Limits kRoutingLimits{std::chrono::seconds(5), std::chrono::seconds(30), 0};
// The last value, the cap on the body, is a placeholder here: each request replaces it with
// ServiceAnswerLimit.
constexpr httpclient::Limits kTileLimits{std::chrono::seconds(5), std::chrono::seconds(10), 0};

// The one text shown for a missing configuration and a failed HERE request alike; the cause goes
// to the log.
constexpr std::string_view kRoutingFailed = "Routing request failed";
constexpr std::string_view kInternalError = "Internal server error";
// HereRouteGeoJSON depends on two of these: `polyline` gives the points of a section, `summary`
// its length and duration.
constexpr std::string_view kHereReturn = "polyline,summary,actions,instructions";
constexpr std::string_view kOrsAccept =
    "application/json, application/geo+json, application/gpx+xml, img/png; charset=utf-8";

// The messages of the lists whose store failure ends a map-data pull.
constexpr std::pair<std::string_view, std::string_view> kPullListMessages[] = {
    {"specifications", "Failed to update specification data"},
    {"forwards", "Failed to update forward data"},
    {"timbers", "Failed to update timber data"},
    {"timbersAttributes", "Failed to update timbers attribute data"},
    {"sources", "Failed to update source data"},
    {"departments", "Failed to update department data"},
    {"route_cargo", "Failed to update route cargo"},
    {"route_cargo_assortments", "Failed to update route cargo assortments"},
    {"route_feedbacks", "Failed to update route cargo feedbacks"},
    {"routes", "Failed to update routes"},
    {"rates", "Failed to update rates"},
    {"machines", "Failed to update transporter cars"},
    {"kpdc_answers", "Failed to update kpdc answers"},
    {"source_types", "Failed to update source type data"},
};

// The body sent to OpenRouteService.
struct OrsRequest {
  // Filled alone by GetOpenRoute, so the radiuses keep their default. Two points give
  // {"coordinates":[[8.6,49.4],[8.7,49.5]],"radiuses":[2000]}.
  std::vector<std::vector<double>> Coordinates;
  std::vector<int> Radiuses{2000};

  // The names must stay in lower case as written: they are the keys of the JSON body that the
  // service reads.
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("coordinates", &OrsRequest::Coordinates),
                               json::field("radiuses", &OrsRequest::Radiuses)};
  }
};

// Writes the first two numbers in the order given, with six decimals: {52.5, 13.4} becomes
// "52.500000,13.400000". The point must have at least two elements, which GetHereRoute checks
// beforehand. An overlong number is cut at the buffer's end.
std::string point(const std::vector<double>& p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%f,%f", p[0], p[1]);
  return buf;
}

constexpr std::string_view kServerBusy = "Server busy";
constexpr std::string_view kTooManyCalls = "Too many requests";

// A logyard or destination is a peer's when it carries another federation's id.
bool peers(std::string_view federation_id, std::string_view own_federation_id) {
  // An empty id marks a place of this server. While this server has no id of its own, any place
  // that carries one counts as a peer's.
  return !federation_id.empty() && federation_id != own_federation_id;
}

// One element per id, a later one replacing an earlier one in its place.
template <class T>
void keepLastPerID(std::vector<T>& list) {
  // Maps an id to its index in `out`, which stays valid as the list grows. The list [a1, b1, a2]
  // becomes [a2, b1]: the later a replaces the earlier one and keeps its place.
  std::map<std::string, std::size_t, std::less<>> at;
  std::vector<T> out;
  for (T& e : list) {
    if (auto found = at.find(e.ID); found != at.end()) {
      out[found->second] = std::move(e);
    } else {
      // The id must be copied and the index taken before the element is moved into `out` on the
      // next line.
      at.emplace(e.ID, out.size());
      out.push_back(std::move(e));
    }
  }
  list = std::move(out);
}

template <class T, class Keep>
void keepIf(std::vector<T>& list, Keep keep) {
  // The predicate says what stays, so it is negated for the erasing; the order of the remaining
  // elements does not change.
  std::erase_if(list, [&](const T& e) { return !keep(e); });
}

}  // namespace detail_maps

namespace dmaps = detail_maps;

// ---- Pure pieces

std::string HereRouteQuery(const domain::RoutingRequest& request, std::string_view transport_mode,
                           std::string_view departure_time, std::string_view api_key) {
  // At least one point is required, as the first and last are read unchecked. GetHereRoute asks
  // for two.
  const auto& points = request.Coordinates;
  std::string query = KpdcForm({{"apiKey", api_key},
                                {"departureTime", departure_time},
                                {"destination", dmaps::point(points.back())},
                                {"origin", dmaps::point(points.front())},
                                {"return", dmaps::kHereReturn},
                                {"transportMode", transport_mode}});
  // Everything between origin and destination becomes a `via` of its own, in travel order. The
  // name repeats, so each is appended separately: points A, B, C, D add B and then C, while two
  // points add none.
  for (std::size_t i = 1; i + 1 < points.size(); ++i) query += "&" + KpdcForm({{"via", dmaps::point(points[i])}});
  return query;
}

std::expected<domain::RouteFeatureCollection, AppError> HereRouteGeoJSON(const domain::HereRoutesAnswer& answer) {
  // HERE reports its own errors as a body with a title and detail and no routes. Such a body ends
  // here as a 404 with that text, or with "No route found" when both are empty.
  if (answer.Routes.empty() || answer.Routes.front().Sections.empty()) {
    std::string message = answer.Title;
    if (!answer.Detail.empty()) message += ": " + answer.Detail;
    if (message.empty()) message = "No route found";
    return std::unexpected(AppError{std::move(message), 404});
  }
  domain::RouteFeature feature;
  std::vector<std::vector<double>> coordinates;
  // Only the first route is turned into GeoJSON. Its sections, split at the via points, are joined
  // into one line of coordinates.
  for (const domain::HereSection& section : answer.Routes.front().Sections) {
    // Added before the polyline is looked at, so there is one segment per section even when a
    // section yields no points.
    feature.Properties.Segments.push_back({section.Summary.Length, section.Summary.Duration});
    if (section.Polyline.empty()) continue;
    auto decoded = DecodeFlexiblePolyline(section.Polyline);
    if (!decoded) continue;  // its segment stays, its points are left out
    // GeoJSON wants longitude first, the reverse of the order in which HERE writes its points,
    // hence the swap.
    for (const LatLng& p : *decoded) coordinates.push_back({p.Lng, p.Lat});
  }
  // With no decoded point at all, the geometry keeps the default it was created with.
  if (!coordinates.empty()) feature.Geometry.Coordinates = std::move(coordinates);
  domain::RouteFeatureCollection collection;
  collection.Features.push_back(std::move(feature));
  return collection;
}

// Turns the reason a pull ended into the answer for the user. The store's or decoder's own text is
// not passed on; the callers or the pull itself have it logged.
AppError MapPullAnswer(const MapPullFailure& failure) {
  switch (failure.kind) {
    case MapPullFailure::Kind::PeerList: return AppError{std::string(kBadRequestText), 400};
    case MapPullFailure::Kind::Decode: return AppError{"Failed to parse response data", 500};
    case MapPullFailure::Kind::Store: break;
  }
  // Just the Store kind gets here, as the other two have returned; it is the kind that names a
  // list.
  for (const auto& [list, message] : dmaps::kPullListMessages) {
    if (list == failure.list) return AppError{std::string(message), 500};
  }
  // Reached for lists without an entry in the table. "logyards", for example, is a mirror list
  // whose failure normally does not end a pull, but it does when it takes the whole transaction
  // with it; the answer is then "Failed to update logyards".
  return AppError{"Failed to update " + failure.list, 500};
}

// ---- Routing and tiles

Maps::Maps(store::SourceStore& sources, store::DestinationStore& destinations, store::FederationStore& federation,
           store::DepartmentStore& departments, store::RouteStore& routes, config::ConfigStore& config,
           const domain::ServicesConfig& services, Settings& settings, MapPull& map_pull,
           Destinations& destination_area)
    : sources_(sources),
      destinations_(destinations),
      federation_(federation),
      departments_(departments),
      routes_(routes),
      config_(config),
      services_(services),
      settings_(settings),
      map_pull_(map_pull),
      destination_area_(destination_area) {}

// Gives the cap on a service's answer in bytes. The setting is read on each call, so a change
// applies from the next request on.
std::size_t Maps::ServiceAnswerLimit() const {
  const std::optional<std::int64_t> setting = config_.Get()->ServerSettings.MaxServiceAnswerSizeMB;
  // An unset value or one below 1 falls back to the default. The upper bound of 1 << 20 megabytes
  // keeps the shift below within 64 bits.
  const std::int64_t megabytes =
      setting && *setting >= 1 ? std::min<std::int64_t>(*setting, 1 << 20) : domain::kDefaultMaxServiceAnswerSizeMB;
  // Megabytes to bytes: a setting of 8 gives 8388608.
  return static_cast<std::size_t>(megabytes) << 20;
}

// Two limits in a row: calls per minute for one remote, checked for the open route only, and then
// calls running at once for everybody. The caller must keep the returned place for as long as its
// routing call runs.
std::expected<utils::InFlight::Place, AppError> Maps::TakeRoutingPlace(std::string_view remote, bool open_route) {
  const auto cfg = config_.Get();
  const auto& s = cfg->ServerSettings;
  if (open_route) {
    const std::int64_t per_minute = s.RoutingCallsPerMinute.value_or(domain::kDefaultRoutingCallsPerMinute);
    // Checked before a place is taken, so a caller over the limit is refused with 429 without
    // occupying one. A setting of 0 or less means the default, not "no limit".
    if (!open_routing_calls_.admit(remote, per_minute >= 1 ? per_minute : domain::kDefaultRoutingCallsPerMinute))
      return std::unexpected(AppError{std::string(dmaps::kTooManyCalls), 429});
  }
  // The same rule for the setting as above. When no place is free the call is refused with 503 at
  // once instead of waiting.
  const std::int64_t cap = s.MaxConcurrentRoutingCalls.value_or(domain::kDefaultMaxConcurrentRoutingCalls);
  auto place = routing_calls_.take(cap >= 1 ? cap : domain::kDefaultMaxConcurrentRoutingCalls);
  if (!place) return std::unexpected(AppError{std::string(dmaps::kServerBusy), 503});
  return place;
}

std::expected<domain::RouteFeatureCollection, AppError> Maps::GetHereRoute(const domain::RoutingRequest& request,
                                                                           std::string_view mode,
                                                                           std::string_view departure_time) {
  const auto& points = request.Coordinates;
  // HereRouteQuery and `point` read the first and last point and two numbers of each without
  // checking, so the request has to pass here first.
  if (points.size() < 2) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  for (const auto& p : points) {
    if (p.size() < 2) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  }
  const domain::HereSettings& here = services_.HereSettings;
  // Either value missing counts as not configured. The user gets the same 502 as for a failed
  // request, and the log tells the two apart.
  if (here.RoutingBaseURL.empty() || here.RoutingAPIKey.empty()) {
    vdlog::plain::Println("HERE routing service is not configured");
    return std::unexpected(AppError{std::string(dmaps::kRoutingFailed), 502});
  }
  httpclient::Request out;
  // An empty mode means "truck" and an empty departure time "any". The key is part of this
  // address, so the address is kept out of the log lines below.
  out.url = here.RoutingBaseURL + "/v8/routes?" +
            HereRouteQuery(request, mode.empty() ? "truck" : mode, departure_time.empty() ? "any" : departure_time,
                           here.RoutingAPIKey);
  out.limits = dmaps::kRoutingLimits;
  out.limits.max_body = ServiceAnswerLimit();
  auto answer = httpclient::Send(out);
  if (!answer) {
    vdlog::plain::Println("HERE request failed:", answer.error().message);
    return std::unexpected(AppError{std::string(dmaps::kRoutingFailed), 502});
  }
  // The status is logged but decides nothing. A JSON error body from HERE is decoded like a route
  // and becomes a 404 with HERE's text in HereRouteGeoJSON; a body that cannot be decoded ends in
  // the 500 below.
  vdlog::plain::Printf("HERE status=%d body=%d bytes", answer->status, answer->body.size());
  domain::HereRoutesAnswer routes;
  if (auto decoded = json::decode(answer->body, routes); !decoded) {
    vdlog::plain::Println("Parse HERE response failed:", decoded.error());
    return std::unexpected(AppError{"Parse HERE response failed", 500});
  }
  return HereRouteGeoJSON(routes);
}

std::expected<json::Value, AppError> Maps::GetOpenRoute(const domain::RoutingRequest& request) {
  // All failures of this method give the same 500 text, and the cause is written to the log only.
  auto failed = [](std::string_view why) {
    vdlog::plain::Println("getOpenRoute:", why);
    return std::unexpected(AppError{std::string(dmaps::kInternalError), 500});
  };
  const domain::OpenRouteServiceSettings& ors = services_.OpenRouteServiceSettings;
  if (ors.BaseURL.empty() || ors.APIKey.empty()) return failed("OpenRouteService is not configured");
  // The coordinates go out in the order received; the radiuses come from the default in
  // OrsRequest.
  auto body = json::encode(dmaps::OrsRequest{request.Coordinates});
  if (!body) return failed("the request cannot be encoded");
  httpclient::Request out;
  out.method = "POST";
  out.url = ors.BaseURL + "/v2/directions/driving-hgv/geojson";
  // Here the key travels in a header, unlike with HERE, where it is part of the query.
  out.headers = {{"Accept", std::string(dmaps::kOrsAccept)},
                 {"Authorization", ors.APIKey},
                 {"Content-Type", "application/json; charset=utf-8"}};
  out.body = std::move(*body);
  out.limits = dmaps::kRoutingLimits;
  out.limits.max_body = ServiceAnswerLimit();
  auto answer = httpclient::Send(out);
  // The client's error text is logged by `failed`, so the key is masked in it first.
  if (!answer) return failed(MaskedSecret(answer.error().message, ors.APIKey));
  auto parsed = json::parse(answer->body);
  if (!parsed) return failed(parsed.error());
  // The answer is handed on as parsed, without a type of its own, so being a JSON object is the
  // one condition on its form. The HTTP status is not consulted.
  if (!parsed->asObject()) return failed("the answer is not a JSON object");
  // Puts the keys in a fixed order, so the output does not depend on the order the service chose.
  json::sortKeys(*parsed);
  return std::move(*parsed);
}

std::expected<domain::MapTile, AppError> Maps::GetHereTile(std::string_view z, std::string_view x, std::string_view y,
                                                           std::string_view style) {
  // Tested before the configuration, so incomplete coordinates give a 400 even when no tile
  // service is set up.
  if (z.empty() || x.empty() || y.empty()) return std::unexpected(AppError{"missing tile coordinates", 400});
  const domain::HereSettings& here = services_.HereSettings;
  if (here.TileBaseURL.empty() || here.TileAPIKey.empty()) {
    return std::unexpected(AppError{"HERE request failed: the tile service is not configured", 502});
  }
  httpclient::Request out;
  // The three coordinates form the path, one segment each, and an empty style falls back to
  // "explore.day".
  out.url = here.TileBaseURL + "/v3/base/mc/" + KpdcPathSegment(z) + "/" + KpdcPathSegment(x) + "/" +
            KpdcPathSegment(y) + "/png?" +
            KpdcForm({{"apiKey", here.TileAPIKey}, {"size", "256"}, {"style", style.empty() ? "explore.day" : style}});
  out.limits = dmaps::kTileLimits;
  out.limits.max_body = ServiceAnswerLimit();
  auto answer = httpclient::Send(out);
  // Three outcomes are told apart here: HERE refused and its body broke off, HERE answered 200 but
  // the tile could not be read, or no answer came at all.
  if (!answer) {
    const httpclient::Error& e = answer.error();
    // The client's text names the cause only: neither the address nor the key.
    const std::string& cause = e.message;
    // A status means the answer began and its body was cut short.
    if (e.status != 0 && e.status != 200) {
      // HERE's status becomes this server's own: a 404 whose body was cut short is still answered
      // as 404.
      return std::unexpected(AppError{text::format("HERE returned %d", e.status), static_cast<int>(e.status)});
    }
    // The tile was on its way but is incomplete or larger than ServiceAnswerLimit allows, hence
    // 500; a request that never got an answer gives the 502 below.
    if (e.status == 200 || e.kind == httpclient::Error::Kind::TooLarge) {
      return std::unexpected(AppError{"failed to read tile: " + cause, 500});
    }
    return std::unexpected(AppError{"HERE request failed: " + cause, 502});
  }
  // A complete answer with another status is treated like the cut one above, and its body is
  // dropped.
  if (answer->status != 200) {
    return std::unexpected(
        AppError{text::format("HERE returned %d", answer->status), static_cast<int>(answer->status)});
  }
  domain::MapTile tile;
  tile.Bytes = std::move(answer->body);
  // Without this header the tile keeps the content type it was created with.
  if (auto type = answer->header("Content-Type")) tile.ContentType = std::string(*type);
  return tile;
}

// ---- The map's places

std::expected<void, AppError> Maps::EnrichWithFederationShortNames(std::vector<domain::SourceLogyard>& logyards,
                                                                   std::vector<domain::Destination>& destinations) {
  // Read once for both lists. When it fails neither list has been touched, so a caller may go on
  // with them, as GetMapData does.
  auto names = destination_area_.FederationShortNames();
  if (!names) return std::unexpected(names.error());
  for (auto& l : logyards) {
    l.FederationShortName = Destinations::federationShortName(*names, l.FederationID, l.FederationName);
  }
  for (auto& d : destinations) {
    d.FederationShortName = Destinations::federationShortName(*names, d.FederationID, d.FederationName);
  }
  return {};
}

std::expected<domain::MapData, AppError> Maps::GetMapData(const domain::User& user, std::string_view route_id,
                                                          bool local_only) {
  domain::MapData map;
  // The server's own places come first. They form the front of the map's lists, to which the
  // shared ones are added later.
  auto logyards = sources_.GetAllLogyards();
  if (!logyards) return std::unexpected(Logged400(logyards.error().message, "failed to load logyards"));
  map.Logyards = std::move(*logyards);
  auto destinations = destinations_.GetDestinations();
  if (!destinations) return std::unexpected(Logged400(destinations.error().message, "failed to load destinations"));
  map.Destinations = std::move(*destinations);

  // Must run before the shared places are read, as it fills the mirror tables they come from. It
  // also runs when `local_only` is set, and its failure ends the whole request.
  if (auto failed = map_pull_.PullFederationMapData(MapPullLog::Map)) {
    // A Store failure was already logged inside the pull; the other kinds are logged here.
    if (failed->kind != MapPullFailure::Kind::Store) vdlog::plain::Println(failed->error);
    return std::unexpected(MapPullAnswer(*failed));
  }
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  // Stays empty when this server has no token. `peers` then counts each place with a federation id
  // as a peer's.
  const std::string own_id = *token ? (*token)->ID : std::string();

  if (!local_only) {
    auto shared_destinations = destinations_.GetSharedDestinations(own_id);
    if (!shared_destinations) {
      return std::unexpected(Logged500(shared_destinations.error().message, "Failed to get shared destinations"));
    }
    auto shared_logyards = sources_.GetSharedLogyards(own_id);
    if (!shared_logyards) {
      return std::unexpected(Logged500(shared_logyards.error().message, "Failed to get shared logyards"));
    }
    // The short names are an addition for display, so a failure is logged and the places are shown
    // without them.
    if (auto enriched = EnrichWithFederationShortNames(*shared_logyards, *shared_destinations); !enriched) {
      vdlog::plain::Println("Failed to enrich federation short names:", enriched.error().message);
    }
    // The shared places are put behind the own ones, and the next step relies on it: of two with
    // one id, the later wins.
    std::move(shared_logyards->begin(), shared_logyards->end(), std::back_inserter(map.Logyards));
    std::move(shared_destinations->begin(), shared_destinations->end(), std::back_inserter(map.Destinations));
  }
  // An own list [A, B] followed by a shared [B', C] becomes [A, B', C]: the shared version
  // replaces the own one, in the own one's position.
  dmaps::keepLastPerID(map.Logyards);
  dmaps::keepLastPerID(map.Destinations);

  // Narrows the logyards to the user's departments. A system admin skips this, and a user who
  // belongs to no department sees all logyards too. Destinations are not filtered by department.
  if (user.Role != "system_admin") {
    auto departments = departments_.GetUserDepartments(user.ID);
    if (!departments) return std::unexpected(Logged400(departments.error().message, "Failed to filter final data"));
    if (!departments->empty()) {
      auto sources = sources_.GetSources();
      if (!sources) return std::unexpected(Logged500(sources.error().message, "Failed to get sources"));
      // A logyard knows its source but not the department, so the department is looked up through
      // the source.
      std::map<std::string, std::string, std::less<>> department_of;
      for (const auto& s : *sources) department_of[s.ID] = s.Department;
      std::set<std::string, std::less<>> mine;
      for (const auto& d : *departments) mine.insert(d.DepartmentID);
      dmaps::keepIf(map.Logyards, [&](const domain::SourceLogyard& l) {
        // A peer's logyard passes unfiltered, and before the lookup, because the departments
        // compared here are this server's.
        if (dmaps::peers(l.FederationID, own_id)) return true;
        auto source = department_of.find(l.SourceID);
        // Without its source the department cannot be told, so the logyard is left out rather than
        // shown to everybody.
        if (source == department_of.end()) {
          vdlog::plain::Printf("Source not found for logyard: %s", l.ID);
          return false;
        }
        return mine.contains(source->second);
      });
    }
  }

  // Both an empty id and the word "none" mean no route, and the map then stays whole.
  if (!route_id.empty() && route_id != "none") {
    auto cargo = routes_.GetRouteCargoByRouteID(route_id);
    if (!cargo) return std::unexpected(Logged400(cargo.error().message, "failed to load route cargo"));
    std::set<std::string, std::less<>> logyard_ids, destination_ids;
    for (const auto& c : *cargo) {
      logyard_ids.insert(c.LogyardID);
      destination_ids.insert(c.DestinationID);
      // The cargo's warehouse is searched for among the destinations, so its id joins theirs;
      // otherwise it would vanish from the route's map.
      destination_ids.insert(c.WarehouseID);
    }
    // Comes after the department filter, so choosing a route can only narrow the map further: a
    // logyard hidden above does not return because the route uses it.
    dmaps::keepIf(map.Logyards, [&](const domain::SourceLogyard& l) { return logyard_ids.contains(l.ID); });
    dmaps::keepIf(map.Destinations, [&](const domain::Destination& d) { return destination_ids.contains(d.ID); });
  }
  return map;
}

// ---- Peers' feedback

std::expected<std::unique_ptr<Rows<domain::FeedbackRoute>>, AppError> Maps::GetPeersConnectedFeedback(
    std::optional<std::int64_t> date_from, std::optional<std::int64_t> date_to) {
  // Always pulls first, so the peers' latest answers are stored before the rows are read.
  return PeersConnectedFeedbackRows(date_from, date_to, true);
}

std::expected<std::unique_ptr<Rows<domain::FeedbackRoute>>, AppError> Maps::PeersConnectedFeedbackRows(
    std::optional<std::int64_t> date_from, std::optional<std::int64_t> date_to, bool pull) {
  // Company details and token are read ahead of the pull, so a failure in either is answered
  // without asking a peer.
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(AppError{std::string(kBadRequestText), 400});
  // The feedback is matched from this company's point of view, which the store expects in the form
  // of a client.
  const domain::Client viewpoint = Clients::CompanyAsClient(*company);
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  // With `pull` false no peer is asked and the rows come from what earlier pulls stored. A failed
  // pull is handled as in GetMapData, but under the Feedback kind of logging.
  if (auto failed = pull ? map_pull_.PullFederationMapData(MapPullLog::Feedback) : std::nullopt) {
    if (failed->kind != MapPullFailure::Kind::Store) vdlog::plain::Println(failed->error);
    return std::unexpected(MapPullAnswer(*failed));
  }
  // No identity: no feedback can be connected to this server.
  if (!*token) return utils::heldBatches<domain::FeedbackRoute, AppError>({});
  // The token is known to be present here, since its absence was answered with an empty result
  // just above. A missing date is passed on as it is, for the store to interpret.
  return rowsOrLogged400(routes_.GetSharedConnectedRoutesFeedback((*token)->ID, viewpoint, date_from, date_to),
                         "GetRoutesFeedback error: ");
}

}  // namespace vd::app
