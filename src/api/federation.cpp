// The federation exchange: peer endpoints and calls to peers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "app/app.hpp"
#include "platform/httpclient/peer.hpp"
#include "platform/json/record.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::api {

namespace detail_federation {

// Everything but A-Z a-z 0-9 - . _ ~ as %XX; a blank as "+" when asked.
std::string percentEncoded(std::string_view s, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

httpclient::Limits clientLimits(const API::PeerLimits& peer) { return app::App::clientLimits(peer); }

// A setting's value, or its default when it is unset or below 1.
std::int64_t positiveOr(const std::optional<std::int64_t>& setting, std::int64_t fallback) {
  return setting && *setting >= 1 ? *setting : fallback;
}

template <class T>
std::expected<std::string, std::string> messageOnly(std::expected<std::string, T>&& r) {
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// A signed 64-bit decimal: one optional sign, then digits only.
std::expected<std::int64_t, std::string> parseSince(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  const bool well_formed =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!well_formed) return std::unexpected(text::format("parsing %q: invalid syntax", text));
  // Accumulated negatively so that the smallest value fits.
  std::int64_t v = 0;
  for (char c : digits) {
    const int digit = c - '0';
    if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
      return std::unexpected(text::format("parsing %q: value out of range", text));
    v = v * 10 - digit;
  }
  if (!negative) {
    if (v == std::numeric_limits<std::int64_t>::min())
      return std::unexpected(text::format("parsing %q: value out of range", text));
    v = -v;
  }
  return v;
}

}  // namespace detail_federation

API::PeerLimits API::peerLimits() const { return app.peerLimits(); }

std::int64_t API::maxPeerRelays() const {
  return detail_federation::positiveOr(app.Config()->ServerSettings.MaxConcurrentPeerRelays,
                                       domain::kDefaultMaxConcurrentPeerRelays);
}

std::expected<std::string, std::string> API::DoGetRequest(std::string_view url, std::string_view token,
                                                          const PeerLimits& limits) {
  return detail_federation::messageOnly(
      httpclient::DoGetRequest(url, token, detail_federation::clientLimits(limits)));
}

std::expected<std::string, std::string> API::DoPostRequest(std::string_view url, std::string_view token,
                                                           std::string_view body, const PeerLimits& limits) {
  return detail_federation::messageOnly(
      httpclient::DoPostRequest(url, token, body, detail_federation::clientLimits(limits)));
}

std::string API::PathSegment(std::string_view s) { return detail_federation::percentEncoded(s, false); }

std::string API::QueryValue(std::string_view s) { return detail_federation::percentEncoded(s, true); }


std::expected<API::FederationResponse, std::string> API::postFederationJSON(std::string_view endpoint,
                                                                            std::string_view body,
                                                                            std::string_view serverID) {
  auto servers = app.Store.Federation->GetServers();
  if (!servers) return std::unexpected("get federation servers: " + servers.error().message);
  if (servers->empty()) return std::unexpected(std::string("no federation servers available"));
  vdlog::plain::Printf("Total servers: %d, looking for ID=%s", servers->size(), serverID);
  for (auto& server : *servers) {
    if (server.ID != serverID) continue;
    const std::string url = server.ServerAddress + std::string(endpoint);
    vdlog::plain::Printf("[POST] url=%s payload_bytes=%d", url, body.size());
    auto answer = DoPostRequest(url, server.Token, body, peerLimits());
    if (!answer) return std::unexpected(text::format("post to server %s (%s): %s", server.ID, url, answer.error()));
    vdlog::plain::Printf("Returning response from server %s", server.ID);
    return FederationResponse{std::move(server), std::move(*answer), {}, true};
  }
  return std::unexpected("no matching federation server found for ID=" + std::string(serverID));
}

std::expected<std::string, std::string> API::getFederationNameByID(std::string_view serverID) {
  auto servers = app.Store.Federation->GetServers();
  if (!servers) return std::unexpected(servers.error().message);
  // Only the named peer's answer is used, so only that peer is asked.
  for (const auto& server : *servers) {
    if (server.ID != serverID) continue;
    auto answer =
        DoGetRequest(server.ServerAddress + "api/federation/federation-details", server.Token, peerLimits());
    if (!answer) {
      vdlog::plain::Printf("Failed to get federation details from server %s: %s", server.ID, answer.error());
      return std::string();
    }
    auto parsed = json::parse(*answer);
    if (parsed && !parsed->isNull() && !parsed->asObject())
      parsed = std::unexpected(std::string("json: cannot unmarshal ") + std::string(json::detail_record::kindName(*parsed)) +
                               " into a JSON object");
    if (!parsed) {
      vdlog::plain::Printf("Failed to parse response data: %v", parsed.error());
      return std::unexpected(parsed.error());
    }
    const json::Value* name = parsed->isNull() ? nullptr : parsed->find("name");
    if (name && name->asString()) return *name->asString();
    return std::string();
  }
  return std::string();
}

std::expected<domain::Department, app::AppError> API::createDepartmentOnPeer(const domain::Department& department) {
  const std::string serverID = department.Federation.ID;
  auto posted = PostFederationData("api/federation/departments/create", department, serverID);
  if (!posted) {
    vdlog::plain::Println(posted.error());
    return std::unexpected(app::AppError{std::string(kBadRequest), 400});
  }
  if (posted->Response.empty()) return std::unexpected(app::AppError{"No response data", 500});
  domain::Department created;
  if (auto decoded = json::decode(posted->Response, created); !decoded) {
    vdlog::plain::Println(decoded.error());
    return std::unexpected(app::AppError{"Failed to parse response data", 500});
  }
  auto name = getFederationNameByID(serverID);
  if (!name) {
    vdlog::plain::Printf("Failed to get federation name: %v", name.error());
    return std::unexpected(app::AppError{"Failed to get federation name", 500});
  }
  created.Federation.ID = serverID;
  created.Federation.Name = std::move(*name);
  return created;
}

void API::createFederationDepartment(http::ResponseWriter& w, http::Request& r) {
  domain::Department department;
  if (auto decoded = json::decode(r.body(), department); !decoded) {
    vdlog::plain::Println(decoded.error());
    return writeError(w, kBadRequest, 400);
  }
  auto created = app.Store.Departments->Create(department);
  if (!created) {
    vdlog::plain::Println(created.error().message);
    return writeError(w, kBadRequest, 400);
  }
  writeJSON(w, *created);
}

std::optional<std::int64_t> API::sinceQuery(http::ResponseWriter& w, const http::Request& r) {
  const std::string_view text = r.query("since");
  if (text.empty()) return 0;
  auto since = detail_federation::parseSince(text);
  if (!since) {
    vdlog::plain::Printf("Invalid 'since' parameter: %v", since.error());
    writeError(w, "Invalid 'since' parameter", 400);
    return std::nullopt;
  }
  return *since;
}

void API::testFederationRequest(http::ResponseWriter& w, http::Request&) {
  vdlog::plain::Println("testFederationRequest");
  writeEmpty(w);
}

void API::getFederationDetails(http::ResponseWriter& w, http::Request&) {
  auto company = app.settings.GetCompanyDetails();
  if (!company) return writeError(w, kBadRequest, 400);
  auto token = app.Store.Federation->GetAccessToken();
  if (!token) {
    vdlog::plain::Println(token.error().message);
    return writeError(w, kBadRequest, 400);
  }
  if (!*token) return writeError(w, kBadRequest, 400);
  company->FederationID = (*token)->ID;
  writeJSON(w, *company);
}

void API::getFederationMapData(http::ResponseWriter& w, http::Request& r) {
  auto since = sinceQuery(w, r);
  if (!since) return;
  auto data = app.BuildFederationMapData(*since);
  if (!data) return writeError(w, data.error());
  vdlog::plain::Printf("[federation] map/data request since=%d is_incremental=%t", *since, data->IsIncremental);
  writeJSON(w, *data);
}

void addFederationBindings(BindingMap& m) {
  m["createFederationDepartment"] = &API::createFederationDepartment;
  m["testFederationRequest"] = &API::testFederationRequest;
  m["getFederationDetails"] = &API::getFederationDetails;
  m["getFederationMapData"] = &API::getFederationMapData;
}

}  // namespace vd::api
