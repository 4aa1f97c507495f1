/*
 * Sets up the suite's servers and wraps the calls its tests make. The home server's handlers run
 * inside the test process, while peer B is a separate process that is started once and shared by
 * all tests through static pointers. Before each test the other registrations are marked deleted
 * and the stored peer details are emptied, so a test that needs those details has to ask for the
 * list first. Fake peers are registered straight through the store.
 */
#pragma once

// The home server in-process over this binary's database (with its own
// federation identity), a second instance of this server registered as its
// peer B for the whole suite, and fake peers that each test registers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/federation_servers.hpp"
#include "support/fake_peer.hpp"
#include "support/handlers.hpp"
#include "support/peer.hpp"
#include "support/workdir.hpp"

namespace integration_federation_servers {

namespace federation_servers_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::testing::FakePeer;
using vd::testing::PeerAnswer;
using vd::testing::PeerServer;

inline constexpr const char* kPeerCompany = "Bērzi SIA";

class PeerList : public ::testing::Test {
 protected:
  // The order matters: the schema has to exist before the command creates the home identity, and B
  // is started from the home directory that holds it. B's company is seeded last, through B's own
  // database, and supplies the name B reports.
  static void SetUpTestSuite() {
    Env::get();  // the schema
    home_ = new vd::testing::WorkDir();
    auto created = vd::testing::runVerdane(home_->path(), {"federation", "create"});
    ASSERT_EQ(created.exit_status, 0) << created.err;
    peer_ = new PeerServer();
    ASSERT_TRUE(peer_->start(*home_));
    auto company = seed(*peer_->db(), "company",
                        {{"id", "c0mpany0000000000000000000000002"},
                         {"name", std::string(kPeerCompany)},
                         {"vat_nr", "LV40003000002"},
                         {"city", "Rīga"},
                         {"country", "LV"},
                         {"created_at", 1},
                         {"updated_at", 1}});
    ASSERT_TRUE(company) << company.error().message;
  }
  static void TearDownTestSuite() {
    // The peer goes first, since it was started with the home directory.
    delete peer_;
    delete home_;
  }

  // Only B is live; `federations` is empty; peers get 2 s (1 s to connect).
  void SetUp() override {
    // Earlier fake peers are marked deleted, so a refresh no longer asks them. B's row is skipped,
    // not revived: a test that marks B deleted must come after those that need it.
    exec("UPDATE federation_servers SET deleted_at = 1 WHERE id <> ?", peer_->serverID());
    exec("DELETE FROM federations");
    auto set = Env::get().config().UpdateConfig([](vd::domain::ServerConfig& c) {
      c.ServerSettings.PeerRequestTimeoutSeconds = 2;
      c.ServerSettings.PeerConnectTimeoutSeconds = 1;
    });
    ASSERT_TRUE(set);
  }

  static std::string ownFederationID() {
    // A failed read and a missing token both give an empty string.
    auto token = Env::get().store().Federation->GetAccessToken();
    return token && *token ? (*token)->ID : std::string();
  }
  static std::string peerFederationID() {
    auto id = peer_->db()->single<std::string>("SELECT id FROM federation_access_tokens WHERE deleted_at = 0");
    return id ? *id : std::string();
  }
  // Registers a fake peer under `address` (its own address by default).
  static std::string add(const FakePeer& fake, const std::string& address = "") {
    // The address can be overridden so that one fake peer is registered twice under different
    // spellings.
    auto added = Env::get().store().Federation->CreateServer(address.empty() ? fake.address() : address, "fake-token");
    EXPECT_TRUE(added) << added.error().message;
    return added ? added->ID : std::string();
  }

  static Reply list(const Caller& who) {
    return call(&vd::api::FederationServers::federationServerList, "GET", "/api/fendo/federation-servers/get", who);
  }
  static Reply byID(const std::string& id, const Caller& who) {
    return call(&vd::api::FederationServers::federationServerByID, "GET",
                "/api/fendo/federation-servers/" + id + "/get", who, "", {{"id", id}});
  }
  static Reply rename(const std::string& id, const std::string& body, const Caller& who) {
    return call(&vd::api::FederationServers::updateFederationShortName, "PUT",
                "/api/fendo/federation-servers/" + id + "/short-name", who, body, {{"id", id}});
  }

  // Created and deleted by the suite functions, not per test, so a change to B lasts into the
  // tests that follow.
  inline static vd::testing::WorkDir* home_ = nullptr;
  inline static PeerServer* peer_ = nullptr;
};

}  // namespace federation_servers_test

}  // namespace integration_federation_servers
