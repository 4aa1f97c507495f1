/*
 * Builds the HTTP side of the application and hangs it on the app's router. The API constructor
 * makes one object per subject area, and each enters its handlers by name in a shared binding
 * table. InitAPI then creates the route groups and walks the route table, joining every row of a
 * registered group to its handler by that name, so the areas must exist before routes are
 * registered. The constructor also points two process-wide limiters, StreamPlaces and
 * RequestTurns, at the app's current settings, and the destructor detaches them again.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "api/access.hpp"
#include "api/accounts.hpp"
#include "api/api.hpp"
#include "api/assortments.hpp"
#include "api/auth.hpp"
#include "api/balance_tables.hpp"
#include "api/certificates.hpp"
#include "api/classifiers.hpp"
#include "api/clients.hpp"
#include "api/consumer_contracts.hpp"
#include "api/delivery.hpp"
#include "api/departments.hpp"
#include "api/destinations.hpp"
#include "api/driver_views.hpp"
#include "api/eudr.hpp"
#include "api/federation.hpp"
#include "api/federation_peer_numbers.hpp"
#include "api/federation_servers.hpp"
#include "api/feedback_edit.hpp"
#include "api/files.hpp"
#include "api/fleet.hpp"
#include "api/fuel_prices.hpp"
#include "api/harvesters.hpp"
#include "api/harvests.hpp"
#include "api/invoice_snapshots.hpp"
#include "api/json_stream.hpp"
#include "api/kpdc.hpp"
#include "api/logyards.hpp"
#include "api/maps.hpp"
#include "api/measuring_tickets.hpp"
#include "api/papinet.hpp"
#include "api/peer_client_exports.hpp"
#include "api/permits.hpp"
#include "api/products.hpp"
#include "api/rates.hpp"
#include "api/reply.hpp"
#include "api/reports_invoice_cost.hpp"
#include "api/reports_source.hpp"
#include "api/request_turns.hpp"
#include "api/roles.hpp"
#include "api/route_closing.hpp"
#include "api/route_patch.hpp"
#include "api/routes.hpp"
#include "api/settings.hpp"
#include "api/signatures.hpp"
#include "api/sources.hpp"
#include "api/transporter_contracts.hpp"
#include "api/warehouses.hpp"
#include "api/waybill_numbers.hpp"
#include "api/waybill_pdf.hpp"
#include "app/app.hpp"
#include "domain/config.hpp"
#include "platform/http/files.hpp"
#include "platform/http/router.hpp"
#include "platform/http/running.hpp"
#include "platform/mysql/pool.hpp"

namespace vd::api {

namespace {

std::string_view methodText(RouteMethod m) {
  switch (m) {
    case RouteMethod::Get: return "GET";
    case RouteMethod::Post: return "POST";
    case RouteMethod::Put: return "PUT";
    case RouteMethod::Delete: return "DELETE";
    case RouteMethod::Any: return http::kAnyMethod;
  }
  // Reached only by a value outside the enumerators; such a row is then registered for any method.
  return http::kAnyMethod;
}

// The session middleware in front of a group's routes, and the same test
// before any body they take: without a valid session or token a body is
// refused before a byte of it is read, and a signed-in caller's bodies count
// under its own share.
void requireSession(Auth& auth, http::Router& group) {
  // Both lambdas keep a reference to the Auth area, which the API object owns, so these routes
  // must not be served once that object is gone.
  group.use([&auth](http::Handler next) { return auth.RequireSession(std::move(next)); });
  group.checkBodies([&auth](http::ResponseWriter& w, http::Request& r) { return auth.SessionBodyOwner(w, r); });
}

// The same for the peers' routes and their federation token.
void requireFederationToken(Auth& auth, http::Router& group) {
  group.use([&auth](http::Handler next) { return auth.RequireFederationToken(std::move(next)); });
  group.checkBodies([&auth](http::ResponseWriter& w, http::Request& r) { return auth.FederationBodyOwner(w, r); });
}

}  // namespace

// Each own() call passes the app services an area works with. The functions installed further down
// capture the app by reference and outlast this constructor, so the app must outlive the API
// object, whose destructor removes them.
API::API(app::App& a) {
  own<Auth>(a.auth, a.access);
  own<Access>(a.access, a.auth);
  own<Settings>(a.settings, a.auth);
  own<Departments>(a.departments, a.access, a.auth);
  own<Accounts>(a.accounts, a.auth);
  own<Roles>(a.roles, a.access, a.auth);
  own<Files>(a.files, a.access, a.auth);
  own<Signatures>(a.signatures, a.access, a.auth);
  own<Federation>(a.federation);
  own<FederationServers>(a.federation_servers, a.access, a.auth);
  own<FederationPeerNumbers>(a.federation_peer_numbers);
  own<PeerClientExports>(a.peer_client_exports, a.access);
  own<FuelPrices>(a.fuel_prices, a.access);
  own<Rates>(a.rates, a.access);
  own<TransporterContracts>(a.transporter_contracts, a.access);
  own<Products>(a.products, a.access);
  own<Classifiers>(a.classifiers, a.access);
  own<ConsumerContracts>(a.consumer_contracts, a.access);
  own<Clients>(a.clients, a.access);
  own<Certificates>(a.certificates, a.settings, a.access);
  own<Fleet>(a.fleet, a.access);
  own<Sources>(a.sources, a.access, a.auth);
  own<Logyards>(a.logyards, a.access, a.auth);
  own<Harvesters>(a.harvesters, a.access);
  own<Harvests>(a.harvests, a.access, a.auth);
  own<Eudr>(a.eudr, a.access);
  own<Destinations>(a.destinations, a.access, a.auth);
  own<Assortments>(a.assortments, a.access);
  own<Warehouses>(a.warehouses, a.access);
  own<Permits>(a.permits, a.warehouses, a.access, a.auth);
  own<BalanceTables>(a.balance_tables, a.access);
  own<Kpdc>(a.kpdc, a.access);
  own<Papinet>(a.papinet, a.access);
  own<Delivery>(a.delivery, a.access);
  own<RoutePatch>(a.route_patch, a.access, a.auth);
  own<DriverViews>(a.driver_views, a.route_patch, a.access, a.auth);
  own<Routes>(a.routes, a.access, a.auth);
  own<RouteClosing>(a.route_closing, a.access);
  own<Maps>(a.maps, a.access, a.auth);
  own<WaybillNumbers>(a.waybill_numbers, a.access);
  own<InvoiceSnapshots>(a.invoice_snapshots, a.access);
  own<WaybillPdf>(a.waybill_pdf, a.access);
  own<FeedbackEdit>(a.feedback_edit, a.access);
  own<ReportsInvoiceCost>(a.reports_invoice_cost, a.access, a.auth);
  own<ReportsSource>(a.reports_source, a.access, a.auth);
  own<MeasuringTickets>(a.measuring_tickets, a.access, a.auth);
  // The answers sent in pieces follow the server's settings as they are now.
  StreamPlaces::process().readCapsFrom([&a] {
    // StreamPlaces calls this with its lock released, whenever it needs the caps, so a changed
    // setting applies from the next check on and answers already placed keep their places. The
    // local `config` stays in scope because `s` refers into it.
    const auto config = a.Config();
    const auto& s = config->ServerSettings;
    const auto positive = [](const std::optional<std::int64_t>& v, std::int64_t fallback) {
      // A missing, zero or negative setting takes the default: 0 gives the fallback, 5 gives 5. No
      // setting can therefore switch a limit off.
      return v && *v > 0 ? *v : fallback;
    };
    // Megabytes in bytes, up to a terabyte.
    const auto bytes = [&](const std::optional<std::int64_t>& mb, std::int64_t fallback) {
      // A setting of 64 becomes 64 << 20 = 67,108,864 bytes. The clamp to 1,048,576 MB has to come
      // before the shift, since a huge number shifted first would overflow 64 bits.
      return std::min<std::int64_t>(positive(mb, fallback), std::int64_t{1} << 20) << 20;
    };
    // The values are matched to the fields of Caps by position: per user, per peer, users' bytes,
    // peers' bytes. All four have the same type, so a swapped pair would still compile.
    return StreamPlaces::Caps{
        positive(s.MaxStreamedAnswersPerUser, domain::kDefaultMaxStreamedAnswersPerUser),
        positive(s.MaxStreamedAnswersPerPeer, domain::kDefaultMaxStreamedAnswersPerPeer),
        bytes(s.StreamedAnswersMemoryMB, domain::kDefaultStreamedAnswersMemoryMB),
        bytes(s.PeerStreamedAnswersMemoryMB, domain::kDefaultPeerStreamedAnswersMemoryMB),
    };
  });
  // So do the turns of each caller's requests.
  RequestTurns::process().readCapsFrom([&a] {
    const auto config = a.Config();
    const auto& s = config->ServerSettings;
    const auto positive = [](const std::optional<std::int64_t>& v, std::int64_t fallback) {
      return v && *v > 0 ? *v : fallback;
    };
    // Starting from the defaults keeps any cap that is not assigned below at its default value.
    RequestTurns::Caps caps = RequestTurns::defaults();
    caps.per_user = positive(s.MaxConcurrentRequestsPerUser, domain::kDefaultMaxConcurrentRequestsPerUser);
    caps.per_peer = positive(s.MaxConcurrentRequestsPerPeer, domain::kDefaultMaxConcurrentRequestsPerPeer);
    caps.peers = positive(s.MaxConcurrentPeerRequests, domain::kDefaultMaxConcurrentPeerRequests);
    return caps;
  });
  // A caller beyond its share borrows only while at least half of the
  // handler threads and of the database connections are free, and waits
  // past its waiting share only while half of the threads are.
  RequestTurns::process().readRoomFrom([db = a.Store.db] {
    const http::HandlerThreads threads = http::handlerThreads();
    // Doubling the busy count avoids the rounding of a division: of 16 threads, 8 busy still pass
    // (16 <= 16) and 9 do not; of 5, 2 pass and 3 do not. Connections start as true, so without a
    // database pool only the threads decide.
    RequestTurns::Room room{.threads = threads.busy * 2 <= threads.most, .connections = true};
    // `db` was captured when the API was constructed, so a pool given to the Store later is not
    // seen here. Of 10 connections, 5 free pass and 4 do not.
    if (db) {
      const mysql::Pool::Room connections = db->room();
      room.connections = connections.free * 2 >= connections.most;
    }
    return room;
  });
}

// StreamPlaces and RequestTurns belong to the process and live on after this object, while the
// functions installed by the constructor refer to the app. They are replaced here so that a later
// check does not reach an app that is gone.
API::~API() {
  StreamPlaces::process().readCapsFrom([] { return StreamPlaces::defaults(); });
  RequestTurns::process().readCapsFrom([] { return RequestTurns::defaults(); });
  RequestTurns::process().readRoomFrom(nullptr);
}

// Makes an area, lets it enter its handlers in bindings_, and files it under its type for areaOf.
template <class Area, class... Args>
void API::own(Args&&... args) {
  auto area = std::make_shared<Area>(std::forward<Args>(args)...);
  area->bind(bindings_);
  // The plain pointer has to be taken before the move below, which leaves `area` empty. Ownership
  // lies in areas_ alone, so an area must stay there as long as by_type_ can hand it out.
  by_type_[typeid(Area)] = area.get();
  areas_.push_back(std::move(area));
}

// Finds an area by the exact type it was made with, or returns null. The pointer comes back
// untyped, so the caller must cast it to that same type.
void* API::areaOf(const std::type_info& type) const {
  auto it = by_type_.find(type);
  return it == by_type_.end() ? nullptr : it->second;
}

// The lookup happens once, at registration, and the handler is copied into the route; a name bound
// later does not reach a route already registered. An unknown name is no startup error: its route
// exists and answers 501. That fallback keeps `this`.
http::Handler API::bind(std::string_view handler_name) {
  if (const http::Handler* bound = bindings_.find(handler_name)) return *bound;
  return [this](http::ResponseWriter& w, http::Request& r) { notImplemented(w, r); };
}

// The group column of the route table decides which router, and so which checks, a row gets. A row
// whose group is not passed here by one of the init methods gets no route.
void API::registerGroup(RouteGroup group, http::Router& router) {
  for (const auto& row : routeTable())
    if (row.group == group) router.handle(row.path, methodText(row.method), bind(row.handler), bodyLimit(row));
}

// Splits sign-in and account routes by what they demand: Auth rows need a session, while AuthOpen
// rows go through a separate group() call on the same "/auth" prefix, because their callers have
// no session yet.
void API::initAuth() {
  auto& routes = BaseRoutes;
  registerGroup(RouteGroup::Auth, *routes.Auth);
  requireSession(area<Auth>(), *routes.Auth);
  auto& res = routes.APIRoot->group("/res");
  registerGroup(RouteGroup::Res, res);
  // These routes ask for no session, so the turn of the client's address is what holds them back.
  res.use(RequireAddressTurn);
  // Sign-in takes no turn of its address: it waits for the password hashing,
  // whose own queue bounds the requests waiting for it.
  registerGroup(RouteGroup::AuthOpen, routes.APIRoot->group("/auth"));
}

void API::initNotifications() {
  registerGroup(RouteGroup::Notifications, *BaseRoutes.Notifications);
  requireSession(area<Auth>(), *BaseRoutes.Notifications);
}

// Two sets of rows share the "/settings" prefix. Moving a row from Settings to SettingsOpen in the
// route table opens it to callers without a session.
void API::initSettings() {
  registerGroup(RouteGroup::Settings, *BaseRoutes.Settings);
  requireSession(area<Auth>(), *BaseRoutes.Settings);
  auto& open = BaseRoutes.APIRoot->group("/settings");
  registerGroup(RouteGroup::SettingsOpen, open);
  open.use(RequireAddressTurn);
}

void API::initUsers() {
  registerGroup(RouteGroup::Users, *BaseRoutes.Users);
  requireSession(area<Auth>(), *BaseRoutes.Users);
}

// The one group here that is checked by the peers' federation token instead of a user session.
void API::initFederation() {
  registerGroup(RouteGroup::Federation, *BaseRoutes.Federation);
  requireFederationToken(area<Auth>(), *BaseRoutes.Federation);
}

void API::initFendo() {
  registerGroup(RouteGroup::Fendo, *BaseRoutes.Fendo);
  requireSession(area<Auth>(), *BaseRoutes.Fendo);
}

// No session or token is asked for; requests only wait for their address's turn.
void API::initPublic() {
  registerGroup(RouteGroup::Public, *BaseRoutes.Public);
  BaseRoutes.Public->use(RequireAddressTurn);
}

void API::notImplemented(http::ResponseWriter& w, http::Request&) { writeError(w, "not implemented", 501); }

// "no-cache" lets a browser keep the page but makes it ask again before reuse, so a newly built
// frontend is picked up. The file path is relative, so the process must run from the directory
// that holds "frontend".
void API::serveIndexPage(http::ResponseWriter& w, http::Request& r) {
  w.headers().set("Cache-Control", "no-cache");
  http::serveFile(w, r, "frontend/dist/index.html", http::FileReaders::Every);
}

// The routes registered here hold plain pointers to the API object, so the caller must keep the
// returned pointer for as long as the router serves requests.
std::unique_ptr<API> InitAPI(app::App& a) {
  auto api = std::make_unique<API>(a);
  auto& routes = api->BaseRoutes;
  // The router is only borrowed: the app must have created it before this call.
  routes.Root = a.Server.Router.get();
  // The index page, static files and any path no route serves take no body
  // worth reading: a few kilobytes at most, counted under the client address.
  routes.Root->setDefaultBodyLimit(kOpenBodyLimit);
  // All the groups the init methods use must be set before those methods run, since they
  // dereference these pointers. Prefixes add up, so Users answers under "/api/users".
  routes.APIRoot = &routes.Root->group("/api");
  routes.PluginRouter = &routes.Root->group("/plugins/{plugin_id}");
  routes.Users = &routes.APIRoot->group("/users");
  routes.Notifications = &routes.APIRoot->group("/notifications");
  routes.Settings = &routes.APIRoot->group("/settings");
  routes.Auth = &routes.APIRoot->group("/auth");
  routes.Plugins = &routes.APIRoot->group("/plugins");
  routes.Federation = &routes.APIRoot->group("/federation");
  routes.Fendo = &routes.APIRoot->group("/fendo");
  routes.Public = &routes.APIRoot->group("/public");

  api->initAuth();
  api->initNotifications();
  api->initSettings();
  api->initUsers();
  api->initFederation();
  api->initFendo();
  api->initPublic();

  // Files and the index page come from memory or disk, never from a service:
  // the server answers them on its I/O threads.
  routes.Root->handlePrefixNonBlocking("/static",
                                       http::stripPrefix("/static", http::fileServer(a.Server.FileServerRoot)));
  // Returning `api` moves only the smart pointer; the object stays at its address, so `self`
  // remains valid in the handlers.
  API* self = api.get();
  routes.Root->handleNonBlocking("/", http::kAnyMethod,
                                 [self](http::ResponseWriter& w, http::Request& r) { self->serveIndexPage(w, r); });
  routes.Root->setNotFound(
      [self](http::ResponseWriter& w, http::Request& r) {
        // Without its leading "/", "/index.html" is served as the page rather
        // than redirected, while deeper ".../index.html" paths still redirect.
        std::string path = r.path();
        // The path and its raw form are trimmed alike so that the two keep matching. Only one
        // slash goes: "//x" becomes "/x".
        std::string raw = r.rawPath();
        if (path.starts_with('/')) path.erase(0, 1);
        if (raw.starts_with('/')) raw.erase(0, 1);
        r.setPath(std::move(path), std::move(raw));
        self->serveIndexPage(w, r);
      },
      true);
  return api;
}

}  // namespace vd::api
