#pragma once

// A partner catching up with an owner's writes: the owner B is a second
// instance of this server (written to over its HTTP API and its command
// line), the partner A the server in-process, which pulls B's map data.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/map_pull.hpp"
#include "platform/json/record.hpp"
#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/peer.hpp"
#include "support/workdir.hpp"
#include "utils/id.hpp"

namespace integration_federation_catchup {

namespace federation_catchup_test {

using namespace vd::testing::handlers;
using vd::testing::PeerServer;

inline constexpr const char* kOwnerName = "Bērzi SIA";
// B's company, which B's lists and answers show as a client.
inline constexpr const char* kOwnerCompany = "c0mpany0000000000000000000000002";

class CatchUp : public ::testing::Test {
 public:
  static vd::mysql::Pool& owner() { return *owner_->db(); }
  static const std::string& ownerID() { return *owner_id_; }
  static PeerServer& ownerServer() { return *owner_; }
  // A writes on B's API as B's administrator: the status and body.
  static std::pair<int, std::string> post(const std::string& path, const std::string& body) {
    vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(owner_->port()));
    auto r = client.post(path, body, {{"Authorization", "Bearer " + *token_}, {"Content-Type", "application/json"}});
    return {r.status, r.body};
  }
  // A reads B's API as B's administrator: the status and body.
  static std::pair<int, std::string> get(const std::string& path) {
    vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(owner_->port()));
    auto r = client.get(path, {{"Authorization", "Bearer " + *token_}});
    return {r.status, r.body};
  }

 protected:
  static void SetUpTestSuite() {
    Env::get();  // the schema
    home_ = new vd::testing::WorkDir();
    auto created = vd::testing::runVerdane(home_->path(), {"federation", "create"});
    ASSERT_EQ(created.exit_status, 0) << created.err;
    owner_ = new PeerServer();
    ASSERT_TRUE(owner_->start(*home_));
    auto& b = *owner_->db();
    ASSERT_TRUE(seed(b, "company",
                     {{"id", std::string(kOwnerCompany)},
                      {"name", std::string(kOwnerName)},
                      {"vat_nr", "LV40003000002"},
                      {"country", "LV"},
                      {"created_at", 1},
                      {"updated_at", 1}}));
    const std::string admin = vd::utils::NewID();
    ASSERT_TRUE(seed(b, "users",
                     {{"id", admin},
                      {"email", "admin@owner.lv"},
                      {"role", "system_admin"},
                      {"password", "x"},
                      {"username", "owner-admin"},
                      {"name", "A"},
                      {"lastname", "B"},
                      {"timezone", "{}"},
                      {"created", 1}}));
    token_ = new std::string("tok" + vd::utils::NewID());
    ASSERT_TRUE(seed(
        b, "user_tokens",
        {{"id", vd::utils::NewID()}, {"token", *token_}, {"user_id", admin}, {"created_at", 1}, {"updated_at", 1}}));
    owner_id_ = new std::string(
        b.single<std::string>("SELECT id FROM federation_access_tokens WHERE deleted_at = 0").value_or(""));
  }
  static void TearDownTestSuite() {
    delete owner_;
    delete home_;
    delete token_;
    delete owner_id_;
  }

  // Only B is a live peer; calls to it give up after 10 s.
  void SetUp() override {
    exec("UPDATE federation_servers SET deleted_at = 1 WHERE id <> ?", owner_->serverID());
    exec("DELETE FROM federations");
    auto set = Env::get().config().UpdateConfig([](vd::domain::ServerConfig& c) {
      c.ServerSettings.PeerRequestTimeoutSeconds = 10;
      c.ServerSettings.PeerConnectTimeoutSeconds = 1;
    });
    ASSERT_TRUE(set);
  }

  // A pulls B's map data (as its map views do); "" when the pull ended well.
  static std::string pull() {
    auto failure = Env::get().operations<vd::app::MapPull>().PullFederationMapData(vd::app::MapPullLog::Map);
    return failure ? failure->list + ": " + failure->error : std::string();
  }

  // A caught up with B by `pull`: the cursor past every row written so far.
  static void caughtUp(const std::function<std::string()>& pull) {
    ASSERT_EQ(pull(), "");
    pastSecond(ownerNow());
    ASSERT_EQ(pull(), "");
  }

  // B's database time.
  static std::int64_t ownerNow() { return owner().scalar<std::int64_t>("SELECT UNIX_TIMESTAMP()").value_or(0); }
  // Waits until B's clock has passed second `t`.
  static void pastSecond(std::int64_t t) {
    while (ownerNow() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Waits until a statement of B that begins with `head` runs (it waits for
  // a row lock the test holds); false after 20 s.
  static bool ownerWaits(const std::string& head) {
    for (int i = 0; i < 2000; ++i) {
      auto n = owner().scalar<std::int64_t>(
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND INFO LIKE ?", head + "%");
      if (n && *n > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  inline static vd::testing::WorkDir* home_ = nullptr;
  inline static PeerServer* owner_ = nullptr;
  inline static std::string* token_ = nullptr;
  inline static std::string* owner_id_ = nullptr;
};

// The id of the record a write of B answered.
template <class Record>
std::string answeredID(const std::pair<int, std::string>& reply) {
  EXPECT_EQ(reply.first, 200) << reply.second;
  Record r;
  EXPECT_TRUE(vd::json::decode(reply.second, r)) << reply.second;
  return r.ID;
}

// A's copy of B's row in `table`: live (1), deleted (0) or absent (-1).
inline std::int64_t copyOf(const std::string& table, const std::string& id) {
  return scalar("SELECT COALESCE(MAX(deleted_at = 0), -1) FROM " + table + " WHERE id = ? AND federation_id = ?", id,
                CatchUp::ownerID());
}

// A client of B, shared, of the partner types `types` ("[2,4]").
inline std::string clientBody(const std::string& id, const std::string& name, const std::string& types) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","reg_no":"R)" + name + R"(","partner_type":)" + types +
         R"(,"shared":true,"created_at":100})";
}

}  // namespace federation_catchup_test

}  // namespace integration_federation_catchup
