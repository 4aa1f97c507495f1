// The KPDC token pair: log-in with user name and password, validation,
// refresh and the nightly renewal.

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/kpdc.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"
#include "platform/text/format.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"

namespace vd::app {

namespace detail_kpdc_token {

// The life of a pair counted from its created_at; the service's expires_in
// is not used.
constexpr std::int64_t kTokenLife = 604800;
// A pair with at least this much life left is only validated at night.
constexpr std::int64_t kRenewBelow = 86400;

constexpr std::string_view kInternalServerError = "Internal Server Error";

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The member of that exact name when it is a text, else "".
std::string textMember(const json::Object& object, std::string_view key) {
  std::string out;
  for (const auto& [name, value] : object)
    if (name == key) out = value.asString() ? *value.asString() : std::string();
  return out;
}

// The value with the members of every object sorted by key (a key given
// twice keeps its last value), as a map of the service's reply is written.
json::Value sortedKeys(const json::Value& v) {
  if (const json::Object* o = v.asObject()) {
    std::map<std::string, json::Value> by_key;
    for (const auto& [key, member] : *o) by_key[key] = sortedKeys(member);
    return json::Object(std::make_move_iterator(by_key.begin()), std::make_move_iterator(by_key.end()));
  }
  if (const json::Array* a = v.asArray()) {
    json::Array out;
    for (const json::Value& e : *a) out.push_back(sortedKeys(e));
    return out;
  }
  return v;
}

// ---- Masking the tokens of a reply that is logged

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the JSON string opening at `open` ends: just past its closing quote,
// or the end of the text for one cut short.
std::size_t stringEnd(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// Whether a member of this name holds a token: its name, read as JSON does
// (escapes decoded, any letter case), ends in "token" ("access_token",
// "refresh_token", "id_token", "accessToken"; not "token_type").
bool namesAToken(std::string_view raw, bool quoted) {
  std::string name(raw);
  if (quoted) {
    if (auto decoded = json::parse(raw); decoded && decoded->asString()) {
      name = *decoded->asString();
    } else {
      name = raw.substr(1, raw.size() > 1 && raw.back() == '"' ? raw.size() - 2 : raw.size() - 1);
    }
  }
  constexpr std::string_view kToken = "token";
  if (name.size() < kToken.size()) return false;
  for (std::size_t i = 0; i < kToken.size(); ++i) {
    const char c = name[name.size() - kToken.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kToken[i]) return false;
  }
  return true;
}

// The tokens a reply names, longest first, with the one that was sent: every
// value named as a token, as a JSON member or a form pair, at any depth, in a
// body cut short or not JSON at all.
std::vector<std::string_view> tokensOf(std::string_view body, std::string_view sent) {
  std::vector<std::string_view> secrets{sent};
  std::size_t at = 0;
  while (at < body.size()) {
    const bool quoted = body[at] == '"';
    if (!quoted && !isNameByte(body[at])) {
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    if (quoted) {
      end = stringEnd(body, at);
    } else {
      while (end < body.size() && isNameByte(body[end])) ++end;
    }
    const std::string_view name = body.substr(at, end - at);
    at = end;
    while (at < body.size() && isBlank(body[at])) ++at;
    if (at == body.size() || (body[at] != ':' && body[at] != '=') || !namesAToken(name, quoted)) continue;
    for (++at; at < body.size() && isBlank(body[at]);) ++at;
    if (at == body.size() || body[at] == '{' || body[at] == '[') continue;
    if (body[at] == '"') {
      end = stringEnd(body, at);
      const bool closed = end - at >= 2 && body[end - 1] == '"';
      secrets.push_back(body.substr(at + 1, end - at - (closed ? 2 : 1)));
    } else {
      end = std::min(body.find_first_of(",;&}] \t\r\n", at), body.size());
      const std::string_view word = body.substr(at, end - at);
      if (word != "null" && word != "true" && word != "false") secrets.push_back(word);
    }
    at = end;
  }
  // The longest first, so that no part of a longer one stays in clear.
  std::ranges::sort(secrets, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  return secrets;
}

// The text with every place that holds one of the tokens masked.
std::string masked(std::string text, const std::vector<std::string_view>& tokens) {
  for (std::string_view token : tokens) text = MaskedSecret(std::move(text), token);
  return text;
}

}  // namespace detail_kpdc_token

KpdcAnswer Kpdc::ValidateKpdcToken(std::string_view token) {
  using vdlog::plain::Println;
  auto answer = Client().send({.call = KpdcCall::ValidateToken, .token = std::string(token)});
  if (!answer) {
    const httpclient::Error& e = answer.error();
    if (e.kind == httpclient::Error::Kind::InvalidRequest) {
      Println("failed to create request:", e.message);
    } else if (e.status != 0) {
      Println("failed to read response body:", e.message);
    } else {
      Println("failed to execute request:", e.message);
    }
    return {500, ""};
  }
  std::string body = MaskedSecret(std::move(answer->body), token);
  if (answer->status == 401) {
    Println("Token is invalid");
    return {400, std::move(body)};
  }
  Println("Response body:", body);
  return {answer->status, std::move(body)};
}

std::expected<std::pair<std::string, std::string>, std::string> Kpdc::RefreshKpdcToken(std::string_view refreshToken) {
  namespace d = detail_kpdc_token;
  using vdlog::plain::Println;
  Println("Refreshing KPDC token...");
  const std::string form =
      KpdcForm({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"system", "web"}});
  auto answer = Client().send({.call = KpdcCall::RefreshGrant, .body = form});
  if (!answer) {
    const httpclient::Error& e = answer.error();
    if (e.kind == httpclient::Error::Kind::InvalidRequest) {
      return std::unexpected(text::format("failed to create request: %v", e.message));
    }
    if (e.status != 0) return std::unexpected(text::format("failed to read response body: %v", e.message));
    return std::unexpected(text::format("failed to execute request: %v", e.message));
  }
  vdlog::plain::Printf("Token refresh response status: %d", answer->status);
  // The reply is decoded as received: a service that repeats the refresh
  // token it was sent answers the pair to store. Only the texts that may
  // reach the log carry the masked body, whatever tokens it names (a reply
  // cut short may name a new pair and still not read).
  domain::KpdcTokenReply reply;
  if (auto decoded = json::decode(answer->body, reply); !decoded) {
    const auto tokens = d::tokensOf(answer->body, refreshToken);
    return std::unexpected(text::format("failed to parse response: %v, body: %s", d::masked(decoded.error(), tokens),
                                        d::masked(answer->body, tokens)));
  }
  if (answer->status != 200) {
    return std::unexpected(text::format("token refresh failed with status %d: %s", answer->status,
                                        d::masked(answer->body, d::tokensOf(answer->body, refreshToken))));
  }
  if (reply.AccessToken.empty()) return std::unexpected(std::string("empty access token in response"));
  if (reply.RefreshToken.empty()) {
    Println("No new refresh token returned, using the old one");
    reply.RefreshToken = std::string(refreshToken);
  }
  Println("Token refreshed successfully");
  return std::pair{std::move(reply.AccessToken), std::move(reply.RefreshToken)};
}

std::expected<void, std::string> Kpdc::AutoRefreshKpdcToken() {
  namespace d = detail_kpdc_token;
  using vdlog::plain::Printf;
  auto stored = administration_.GetKpdcToken();
  if (!stored) return std::unexpected(text::format("failed to get tokens from DB: %v", stored.error().message));
  if (stored->RefreshToken.empty()) return std::unexpected(std::string("no refresh token available"));

  const std::int64_t expiry = stored->CreatedAt + d::kTokenLife;
  if (expiry - d::unixNow() >= d::kRenewBelow) {
    if (!stored->Token.empty()) {
      const KpdcAnswer validation = ValidateKpdcToken(stored->Token);
      if (validation.status == 200) {
        Printf("Token is valid until %d, skipping refresh", expiry);
        return {};
      }
      Printf("Token validation failed with status %d: %s", validation.status, validation.body);
    }
  } else {
    Printf("Token expires at %d, less than 24 hours left, refreshing now", expiry);
  }
  return refreshAndSave(stored->RefreshToken);
}

std::expected<void, std::string> Kpdc::refreshAndSave(std::string_view refreshToken) {
  using vdlog::plain::Println;
  Println("Auto-refreshing KPDC token...");
  auto pair = RefreshKpdcToken(refreshToken);
  if (!pair) return std::unexpected(text::format("failed to refresh token: %v", pair.error()));
  if (auto stored = administration_.UpdateKpdcToken(pair->first, pair->second); !stored) {
    return std::unexpected(text::format("failed to update tokens in DB: %v", stored.error().message));
  }
  Println("Token auto-refreshed and saved successfully");
  return {};
}

std::expected<KpdcAnswer, AppError> Kpdc::ObtainKpdcToken(const domain::KpdcCredentials& credentials, bool replace) {
  namespace d = detail_kpdc_token;
  const std::string form =
      KpdcForm({{"username", credentials.Email}, {"password", credentials.Password}, {"system", "web"}});
  auto answer = Client().send({.call = KpdcCall::PasswordGrant, .body = form});
  if (!answer) {
    const httpclient::Error& e = answer.error();
    if (e.kind == httpclient::Error::Kind::InvalidRequest) {
      return std::unexpected(AppError{text::format("Failed to create request: %v", e.message), 500});
    }
    if (e.status != 0)
      return std::unexpected(AppError{text::format("Failed to read response body: %v", e.message), 500});
    return std::unexpected(AppError{text::format("Failed to execute request: %v", e.message), 500});
  }
  auto parsed = json::parse(answer->body);
  if (!parsed) return std::unexpected(AppError{text::format("Failed to parse response: %v", parsed.error()), 500});
  const json::Object* reply = parsed->asObject();
  if (reply == nullptr)
    return std::unexpected(AppError{"Failed to parse response: the reply is not a JSON object", 500});

  const std::string access = d::textMember(*reply, "access_token");
  const std::string refresh = d::textMember(*reply, "refresh_token");
  auto stored =
      replace ? administration_.UpdateKpdcToken(access, refresh) : administration_.AddKpdcToken(access, refresh);
  if (!stored) {
    vdlog::plain::Println("Error saving kpdc token:", stored.error().message);
    return std::unexpected(AppError{std::string(d::kInternalServerError), 500});
  }

  json::Object shown;
  for (const auto& [key, value] : *reply)
    if (key != "access_token" && key != "refresh_token") shown.emplace_back(key, value);
  auto text = json::write(d::sortedKeys(json::Value(std::move(shown))));
  if (!text) return std::unexpected(AppError{std::string(d::kInternalServerError), 500});
  return KpdcAnswer{answer->status, std::move(*text)};
}

std::expected<std::pair<int, domain::GetTokenResponse>, AppError> Kpdc::KpdcTokenStatus() {
  auto stored = administration_.GetKpdcToken();
  if (!stored) return std::unexpected(Logged400("Error getting KPDC token data: " + stored.error().message));
  const KpdcAnswer validation = ValidateKpdcToken(stored->Token);
  bool valid = false;
  if (auto reply = json::parse(validation.body); reply) {
    if (const json::Value* member = reply->find("token valid"); member && member->asBool()) valid = *member->asBool();
  }
  domain::GetTokenResponse shown{domain::MaskKpdcToken(stored->Token), valid ? "Valid" : "Invalid"};
  if (validation.status == 400) shown.Status = "Invalid";
  return std::pair{static_cast<int>(validation.status), std::move(shown)};
}

}  // namespace vd::app
