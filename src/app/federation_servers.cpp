// The peer server list: refresh from the peers' federation details, one row
// by federation id, and the administrators' short names.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/federation_pull.hpp"
#include "app/federation_servers.hpp"
#include "app/short_names.hpp"
#include "platform/json/value.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/federation_store.hpp"

namespace vd::app {

namespace detail_federation_servers {

// A missing key and a value that is not a string both come back as an empty string, so the caller
// cannot tell them apart. The result is a copy and does not depend on the parsed object staying
// alive.
std::string textMember(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  const std::string* s = v ? v->asString() : nullptr;
  return s ? *s : std::string();
}

}  // namespace detail_federation_servers

// The object keeps references only, so both stores and the peer client must outlive it.
FederationServers::FederationServers(store::AdministrationStore& administration, store::FederationStore& federation,
                                     FederationPull& peers)
    : administration_(administration), federation_(federation), peers_(peers) {}

std::vector<domain::FederationServerInfo> FederationServers::federationServerRecords(
    const std::vector<FederationResponse>& results, std::string_view own_federation_id) {
  namespace d = detail_federation_servers;
  // Results are taken in order and a skipped one leaves no placeholder, so a record's position
  // need not match its result's position.
  std::vector<domain::FederationServerInfo> records;
  for (const auto& result : results) {
    auto body = json::parse(result.Response);
    // Covers two failures: text that does not parse, and valid JSON such as a list that has no
    // members to read. One bad answer costs only that peer's record, and the loop goes on.
    if (!body || !body->asObject()) {
      vdlog::plain::Println(body ? std::string("federation details are not a JSON object") : body.error());
      continue;
    }
    domain::FederationServerInfo info;
    // Two ids are kept apart: LocalServerID is the row this server asked, ServerID is what the
    // peer says of itself. Row "s1" answering {"federation_id":"f9","name":"North"} gives
    // LocalServerID "s1", ServerID "f9" and ServerName "North".
    info.LocalServerID = result.Server.ID;
    info.ServerID = d::textMember(*body, "federation_id");
    info.ServerName = d::textMember(*body, "name");
    info.ServerAddress = result.Server.ServerAddress;
    info.ServerOnline = result.ServerOnline;
    // The answer is kept whole as received, so members not picked out above are still in the
    // record.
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

std::expected<std::vector<domain::FederationServerInfo>, AppError> FederationServers::RefreshFederationServers() {
  auto results = peers_.GetFederationServerData("api/federation/federation-details");
  // With one argument Logged400 answers the general "Bad request"; a second argument replaces the
  // text the caller sees, while the first is what went wrong.
  if (!results) return std::unexpected(Logged400(results.error().message));
  auto token = federation_.GetAccessToken();
  if (!token) return std::unexpected(Logged400(token.error().message));
  // Without an identity of its own the server passes an empty id, which switches off the own-id
  // check in federationServerRecords.
  const std::string own_id = *token ? (*token)->ID : std::string();

  // Each result carries the peer row it was asked of, so a peer registered
  // twice under one token keeps two rows with their own flags.
  for (const auto& result : *results) {
    vdlog::plain::Printf("Server: %s, Online: %t", result.Server.ServerAddress, result.ServerOnline);
    // Flags are written for every result, including those whose details are later skipped. A
    // failure here returns at once: flags already written stay, and no records are stored.
    if (auto set = administration_.UpdateFederationServersStatus(result.Server.ID, result.ServerOnline); !set)
      return std::unexpected(Logged400(set.error().message, "Neizdevās nomainīt statusu"));
  }
  if (auto stored = administration_.UpdateFederationServers(federationServerRecords(*results, own_id)); !stored)
    return std::unexpected(Logged400(stored.error().message, stored.error().message));
  // Read back from the store instead of returning the records just built, so peers that gave no
  // usable answer this time are listed too.
  auto rows = administration_.GetFederationInfo();
  if (!rows) return std::unexpected(Logged400(rows.error().message, rows.error().message));
  vdlog::plain::Println("UpdateFederationServer");
  return std::move(*rows);
}

std::expected<domain::FederationServerInfo, AppError> FederationServers::GetFederationServerByID(
    std::string_view federation_id) {
  auto row = administration_.GetFederationServerByID(federation_id);
  if (!row) return std::unexpected(Logged400(row.error().message, row.error().message));
  return std::move(*row);
}

std::expected<void, AppError> FederationServers::UpdateFederationShortName(std::string_view federation_id,
                                                                           std::string_view short_name) {
  // The name goes through StoredFederationShortName before it reaches the store, so the stored
  // text can differ from what the administrator typed.
  if (auto r = administration_.UpdateFederationShortName(federation_id, StoredFederationShortName(short_name)); !r)
    return std::unexpected(Logged400(r.error().message, r.error().message));
  return {};
}

}  // namespace vd::app
