// The peer server list: refresh from the peers' federation details, one row
// by federation id, and the administrators' short names.

#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "api/current_user.hpp"
#include "app/app.hpp"
#include "domain/permissions.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_federation_servers {

struct ShortNameBody {
  std::string FederationShortName;
  static constexpr auto fields() {
    return vd::json::FieldList{json::field("federation_short_name", &ShortNameBody::FederationShortName)};
  }
};

std::string textMember(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  const std::string* s = v ? v->asString() : nullptr;
  return s ? *s : std::string();
}

}  // namespace detail_federation_servers

std::vector<domain::FederationServerInfo> API::federationServerRecords(const std::vector<FederationResponse>& results,
                                                                      std::string_view own_federation_id) {
  namespace d = detail_federation_servers;
  std::vector<domain::FederationServerInfo> records;
  for (const auto& result : results) {
    auto body = json::parse(result.Response);
    if (!body || !body->asObject()) {
      vdlog::plain::Println(body ? std::string("federation details are not a JSON object") : body.error());
      continue;
    }
    domain::FederationServerInfo info;
    info.LocalServerID = result.Server.ID;
    info.ServerID = d::textMember(*body, "federation_id");
    info.ServerName = d::textMember(*body, "name");
    info.ServerAddress = result.Server.ServerAddress;
    info.ServerOnline = result.ServerOnline;
    info.ServerFederationInfo = result.Response;
    // The row of a federation id decides where that id's requests go and
    // which short name its records show; this server's own id is not a peer's.
    if (!own_federation_id.empty() && info.ServerID == own_federation_id) {
      vdlog::plain::Printf("[federation] server_id=%s claims this server's own federation_id; not stored",
                           result.Server.ID);
      continue;
    }
    records.push_back(std::move(info));
  }
  return records;
}

void API::federationServerList(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  auto results = GetFederationServerData("api/federation/federation-details");
  if (!results) {
    vdlog::plain::Println(results.error().message);
    return writeError(w, kBadRequest, 400);
  }
  auto token = app.Store.Federation->GetAccessToken();
  if (!token) {
    vdlog::plain::Println(token.error().message);
    return writeError(w, kBadRequest, 400);
  }
  const std::string own_id = *token ? (*token)->ID : std::string();

  // Each result carries the peer row it was asked of, so a peer registered
  // twice under one token keeps two rows with their own flags.
  for (const auto& result : *results) {
    vdlog::plain::Printf("Server: %s, Online: %t", result.Server.ServerAddress, result.ServerOnline);
    if (auto set = app.Store.Administration->UpdateFederationServersStatus(result.Server.ID, result.ServerOnline);
        !set) {
      vdlog::plain::Println(set.error().message);
      return writeError(w, "Neizdevās nomainīt statusu", 400);
    }
  }
  if (auto stored = app.Store.Administration->UpdateFederationServers(federationServerRecords(*results, own_id));
      !stored) {
    vdlog::plain::Println(stored.error().message);
    return writeError(w, stored.error().message, 400);
  }
  auto rows = app.Store.Administration->GetFederationInfo();
  if (!rows) {
    vdlog::plain::Println(rows.error().message);
    return writeError(w, rows.error().message, 400);
  }
  vdlog::plain::Println("UpdateFederationServer");
  writeJSON(w, *rows);
}

void API::federationServerByID(http::ResponseWriter& w, http::Request& r) {
  if (auto ok = app.SessionHasPermission(r, domain::PermissionViewRoutes); !ok) return writeError(w, ok.error());
  auto row = app.Store.Administration->GetFederationServerByID(r.pathValue("id"));
  if (!row) {
    vdlog::plain::Println(row.error().message);
    return writeError(w, row.error().message, 400);
  }
  writeJSON(w, *row);
}

void API::updateFederationShortName(http::ResponseWriter& w, http::Request& r) {
  if (!currentAdmin(app, w, r)) return;
  detail_federation_servers::ShortNameBody body;
  if (auto decoded = json::decode(r.body(), body); !decoded) {
    vdlog::plain::Println(decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  if (auto done = app.UpdateFederationShortName(r.pathValue("id"), body.FederationShortName); !done) {
    vdlog::plain::Println(done.error().message);
    return writeError(w, done.error());
  }
  writeEmpty(w);
}

void addFederationServersBindings(BindingMap& m) {
  m["federationServerList"] = &API::federationServerList;
  m["federationServerByID"] = &API::federationServerByID;
  m["updateFederationShortName"] = &API::updateFederationShortName;
}

}  // namespace vd::api
