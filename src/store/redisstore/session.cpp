#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"
#include "store/redisstore/redisstore.hpp"

namespace vd::redisstore {

namespace detail_session {

constexpr std::int64_t kSecondsPerDay = 86400;

// Redis numbers no errors: its failure travels as the layer's number for it.
store::Error fromRedis(const redis::Error& e) {
  switch (e.kind) {
    case failure::Kind::busy: return store::Error{e.message, mysql::kErrPoolTimeout};
    case failure::Kind::failed: return store::Error{e.message, mysql::kErrServiceFailed};
    case failure::Kind::none: break;
  }
  return store::Error{e.message, 0};
}

class redisRepository final : public store::AuthStore {
 public:
  explicit redisRepository(std::shared_ptr<redis::Client> client) : Redis(std::move(client)) {}

  store::Result<void> Delete(std::string_view key) override {
    if (auto r = Redis->del(key); !r) return std::unexpected(fromRedis(r.error()));
    return {};
  }

  store::Result<domain::SessionDetails> Get(std::string_view key) override {
    auto text = Redis->get(key);
    if (!text) return std::unexpected(fromRedis(text.error()));
    if (!*text) return std::unexpected(store::Error{std::string(kNilText), 0});
    domain::SessionDetails s;
    if (auto d = json::decode(**text, s); !d) return std::unexpected(store::Error{d.error(), 0});
    return s;
  }

  // Walks database 0 page by page and reads each page's values with one
  // MGET. A key that vanished between the scan and the read (or holds no
  // string) reads as nil and is skipped, as is a value that is not a session.
  store::Result<std::vector<domain::SessionDetails>> GetMySessions(std::string_view user_id) override {
    std::vector<domain::SessionDetails> out;
    std::string cursor = "0";
    do {
      auto page = Redis->command({"SCAN", cursor, "MATCH", "*"});
      if (!page) return std::unexpected(fromRedis(page.error()));
      if (page->kind != redis::Reply::Kind::Array || page->elements.size() != 2 ||
          page->elements[1].kind != redis::Reply::Kind::Array)
        return std::unexpected(store::Error{"redis: unexpected reply to SCAN", 0});
      cursor = page->elements[0].str;
      const auto& keys = page->elements[1].elements;
      if (keys.empty()) continue;
      std::vector<std::string_view> args;
      args.reserve(keys.size() + 1);
      args.push_back("MGET");
      for (const auto& k : keys) args.push_back(k.str);
      auto values = Redis->command(std::span<const std::string_view>(args));
      if (!values) return std::unexpected(fromRedis(values.error()));
      if (values->kind != redis::Reply::Kind::Array)
        return std::unexpected(store::Error{"redis: unexpected reply to MGET", 0});
      for (const auto& v : values->elements) {
        if (v.kind != redis::Reply::Kind::String) continue;
        domain::SessionDetails s;
        if (!json::decode(v.str, s)) continue;
        if (s.UserID == user_id) out.push_back(std::move(s));
      }
    } while (cursor != "0");
    return out;
  }

  store::Result<std::string> GetUser(const std::optional<std::string>& cookie) override {
    if (!cookie) return std::unexpected(store::Error{std::string(store::kNoCookieText), 0});
    auto s = Get(*cookie);
    if (!s) return std::string();
    return std::move(s->UserID);
  }

  // A session is never stored without an expiry: a length that is not
  // positive is refused.
  store::Result<void> Set(std::string_view key, std::int64_t days, const domain::SessionDetails& value) override {
    if (days <= 0) return std::unexpected(store::Error{"session length must be a positive number of days", 0});
    auto text = json::encode(value);
    if (!text) return std::unexpected(store::Error{"failed to encode the session", 0});
    if (auto r = Redis->set(key, *text, std::chrono::seconds(days * kSecondsPerDay)); !r)
      return std::unexpected(fromRedis(r.error()));
    return {};
  }

  // SET ... KEEPTTL XX: the key keeps its remaining life and a key that has
  // expired meanwhile is not brought back.
  store::Result<void> UpdateLastActivity(const domain::SessionDetails& value) override {
    auto text = json::encode(value);
    if (!text) return std::unexpected(store::Error{"failed to encode the session", 0});
    if (auto r = Redis->command({"SET", value.AccessToken, *text, "KEEPTTL", "XX"}); !r)
      return std::unexpected(fromRedis(r.error()));
    return {};
  }

  store::Result<void> UpdateSession(const domain::SessionDetails& value, std::int64_t days) override {
    return Set(value.AccessToken, days, value);
  }

 private:
  std::shared_ptr<redis::Client> Redis;
};

}  // namespace detail_session

std::shared_ptr<store::AuthStore> NewRedisRepository(std::shared_ptr<redis::Client> client) {
  return std::make_shared<detail_session::redisRepository>(std::move(client));
}

}  // namespace vd::redisstore
