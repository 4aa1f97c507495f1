/*
 * Tests how the peer list is refreshed from the registered servers and how the stored rows are
 * read and renamed. An administrator's list request asks each live peer for its details, stores
 * them in the federations table and answers with the rows. The tests script what fake peers say,
 * call the list again and compare the rows by local server id. Since the table starts empty in
 * each test, a refresh has to come before any read or rename of B. The tests that stop or
 * unregister B stand last because nothing starts it again.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "domain/federation.hpp"
#include "fixture.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace integration_federation_servers {

namespace federation_servers_test {
namespace {

using Rows = std::vector<vd::domain::FederationServerInfo>;

// Keyed by the id of the registration, not by federation id, because two registrations can report
// the same federation id and would overwrite each other.
std::map<std::string, vd::domain::FederationServerInfo> byLocalID(const Rows& rows) {
  std::map<std::string, vd::domain::FederationServerInfo> out;
  for (const auto& r : rows) out[r.LocalServerID] = r;
  return out;
}

TEST_F(PeerList, RefreshStoresEveryAnsweringPeerUnderItsOwnRow) {
  FakePeer unnamed, numbered, impostor, twice, down;
  unnamed.on("GET", "/api/federation/federation-details", {200, R"({"federation_id":"fed-unnamed"})"});
  numbered.on("GET", "/api/federation/federation-details", {200, R"({"federation_id":"fed-numbered","name":42})"});
  // Answers with the home server's own federation id, so storing it would list this server as its
  // own peer.
  impostor.on("GET", "/api/federation/federation-details",
              {200, R"({"federation_id":")" + ownFederationID() + R"(","name":"Impostor"})"});
  twice.on("GET", "/api/federation/federation-details", {200, R"({"federation_id":"fed-twice","name":"Divi"})"});
  down.on("GET", "/api/federation/federation-details", {503, "down"});
  const std::string unnamed_id = add(unnamed), numbered_id = add(numbered), impostor_id = add(impostor);
  // One peer registered under two addresses with its one token.
  const std::string twice_a = add(twice);
  // Same port and same fake, but spelled localhost and with a closing slash, so it is registered
  // as a second address.
  const std::string twice_b = add(twice, "http://localhost:" + std::to_string(twice.port()) + "/");
  const std::string down_id = add(down);

  auto reply = list(admin());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto rows = byLocalID(reply.as<Rows>());
  // The five are B, unnamed, numbered and the two registrations of twice.
  EXPECT_EQ(rows.size(), 5u) << reply.body;
  EXPECT_FALSE(rows.count(impostor_id)) << "a peer claiming this server's id gets no row";
  EXPECT_FALSE(rows.count(down_id)) << "a peer that never answered gets no row";

  const auto& b = rows[peer_->serverID()];
  EXPECT_EQ(b.ServerID, peerFederationID());
  EXPECT_EQ(b.ServerName, kPeerCompany);
  EXPECT_EQ(b.ServerShortName, "");
  EXPECT_EQ(b.ServerAddress, peer_->address());
  EXPECT_TRUE(b.ServerOnline);
  EXPECT_FALSE(b.ServerDisabled);
  // The colour a new row starts with when nobody has chosen one.
  EXPECT_EQ(b.ServerColor, "#cf152a");
  // A refresh leaves this at 0; a rename is what sets it, as the short name test shows.
  EXPECT_EQ(b.UpdatedAt, 0);
  EXPECT_EQ(b.DeletedAt, 0);
  auto info = vd::json::parse(b.ServerFederationInfo);
  ASSERT_TRUE(info && info->find("federation_id")) << b.ServerFederationInfo;
  EXPECT_EQ(*info->find("federation_id")->asString(), peerFederationID());

  // A missing name and a name that is a number both become an empty name, and neither keeps the
  // peer out of the list.
  EXPECT_EQ(rows[unnamed_id].ServerName, "");
  EXPECT_EQ(rows[unnamed_id].ServerID, "fed-unnamed");
  EXPECT_EQ(rows[numbered_id].ServerName, "");
  // The peer's answer is kept as it was sent, the unusable name included.
  EXPECT_EQ(rows[numbered_id].ServerFederationInfo, R"({"federation_id":"fed-numbered","name":42})");
  for (const auto& id : {twice_a, twice_b}) {
    EXPECT_EQ(rows[id].ServerID, "fed-twice") << id;
    EXPECT_TRUE(rows[id].ServerOnline) << id;
  }
  EXPECT_EQ(rows[twice_b].ServerAddress, "http://localhost:" + std::to_string(twice.port()) + "/");
  // Looks in the table itself, so a row that was stored but merely left out of the answer would be
  // caught.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM federations WHERE federation_id = ?", ownFederationID()), 0);
}

TEST_F(PeerList, ALaterRefreshKeepsWhatThePeerNoLongerSaysAndTheAdministratorsChoices) {
  FakePeer fake;
  fake.on("GET", "/api/federation/federation-details", {200, R"({"federation_id":"fed-later","name":"Vecais"})"});
  const std::string fake_id = add(fake);
  ASSERT_EQ(list(admin()).status, 200);
  // Stands in for an administrator's choices by writing them straight to the row, with values that
  // differ from those of a new row.
  exec("UPDATE federations SET federation_color = '#00ff00', federation_disabled = 1 WHERE federation_local_id = ?",
       fake_id);

  // Replaces the scripted answer. A peer that answered before keeps its row and goes offline,
  // whereas one that never answered gets no row at all.
  fake.on("GET", "/api/federation/federation-details", {503, ""});
  auto reply = list(admin());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto row = byLocalID(reply.as<Rows>())[fake_id];
  EXPECT_FALSE(row.ServerOnline);
  EXPECT_EQ(row.ServerName, "Vecais");
  EXPECT_EQ(row.ServerFederationInfo, R"({"federation_id":"fed-later","name":"Vecais"})");
  EXPECT_EQ(row.ServerColor, "#00ff00");
  EXPECT_TRUE(row.ServerDisabled);

  // Back again under a new name: the name follows, the federation id and
  // the administrator's choices stay.
  fake.on("GET", "/api/federation/federation-details", {200, R"({"federation_id":"fed-other","name":"Jaunais"})"});
  row = byLocalID(list(admin()).as<Rows>())[fake_id];
  EXPECT_TRUE(row.ServerOnline);
  EXPECT_EQ(row.ServerName, "Jaunais");
  // The first federation id stays although the peer now reports fed-other; the row is found by its
  // registration.
  EXPECT_EQ(row.ServerID, "fed-later");
  EXPECT_EQ(row.ServerColor, "#00ff00");
  EXPECT_TRUE(row.ServerDisabled);
  EXPECT_EQ(row.UpdatedAt, 0);
  // The changed federation id must not have led to a second row for the same registration.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM federations WHERE federation_local_id = ?", fake_id), 1);
}

TEST_F(PeerList, OnlyAdministratorsRefreshOrRenameAndNoPeerIsAskedOtherwise) {
  FakePeer fake;
  fake.on("GET", "/api/federation/federation-details", {200, R"({"federation_id":"fed-x","name":"X"})"});
  add(fake);
  const Caller user = callerWith("view_routes");
  auto refused = list(user);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("Forbidden"), std::string::npos) << refused.body;
  // The permission check has to come before the refresh: a refused caller must not cause any
  // request to a peer.
  EXPECT_TRUE(fake.requests().empty());
  auto renamed = rename("fed-x", R"({"federation_short_name":"X"})", user);
  EXPECT_EQ(renamed.status, 403);
  EXPECT_NE(renamed.body.find("Forbidden"), std::string::npos) << renamed.body;
}

TEST_F(PeerList, ShortNamesAreSetClearedAndReadByFederationID) {
  // Creates B's row, which the renames and reads below need.
  ASSERT_EQ(list(admin()).status, 200);
  const std::string fid = peerFederationID();
  const Caller boss = admin();

  // The outer blanks are trimmed and the rest is cut to 16 characters. The cut counts characters
  // and not bytes: the 16 that remain take 19 bytes in UTF-8, because three of the letters take
  // two bytes each.
  auto set = rename(fid, R"({"federation_short_name":"  Ābeļu Dārzs Kooperatīvs  "})", boss);
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, "");
  auto got = byID(fid, callerWith("view_routes"));
  ASSERT_EQ(got.status, 200) << got.body;
  auto row = got.as<vd::domain::FederationServerInfo>();
  EXPECT_EQ(row.ServerShortName, "Ābeļu Dārzs Koop");
  EXPECT_GT(row.UpdatedAt, 0);

  // Nothing is left of a blank name after trimming, which clears the short name instead of being
  // refused.
  EXPECT_EQ(rename(fid, R"({"federation_short_name":"   "})", boss).status, 200);
  EXPECT_EQ(byID(fid, boss).as<vd::domain::FederationServerInfo>().ServerShortName, "");
  // The refresh leaves an administrator's change alone.
  EXPECT_EQ(rename(fid, R"({"federation_short_name":"BZ"})", boss).status, 200);
  ASSERT_EQ(list(boss).status, 200);
  EXPECT_EQ(byID(fid, boss).as<vd::domain::FederationServerInfo>().ServerShortName, "BZ");

  auto bad = rename(fid, "{", boss);
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("Bad request"), std::string::npos) << bad.body;
  // Renaming an unknown federation id is no error and still answers 200.
  EXPECT_EQ(rename("fed-nobody", R"({"federation_short_name":"N"})", boss).status, 200);

  // The row's own id is not accepted in place of the federation id; the lookup finds nothing and
  // answers 400, not 404.
  auto by_row_id = byID(row.ID, boss);
  EXPECT_EQ(by_row_id.status, 400);
  EXPECT_NE(by_row_id.body.find("sql: no rows in result set"), std::string::npos) << by_row_id.body;
  // Reading one peer takes no administrator, since view_routes was enough above, but view_sources
  // does not do.
  EXPECT_EQ(byID(fid, callerWith("view_sources")).status, 403);
}

// Last in the suite: B is stopped.
TEST_F(PeerList, APeerThatStoppedKeepsItsDetailsAndGoesOffline) {
  // Stores B's details while it still runs. Without this there would be nothing to keep once it
  // has stopped.
  ASSERT_EQ(list(admin()).status, 200);
  peer_->process().signal(SIGTERM);
  // Waits for the process to end, so the next refresh cannot still reach it.
  peer_->process().wait();
  auto reply = list(admin());
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto row = byLocalID(reply.as<Rows>())[peer_->serverID()];
  EXPECT_FALSE(row.ServerOnline);
  EXPECT_EQ(row.ServerName, kPeerCompany);
  EXPECT_NE(row.ServerFederationInfo.find(peerFederationID()), std::string::npos);
}

TEST_F(PeerList, WithoutLivePeersTheStoredRowsAreAnswered) {
  // Takes in B as well, which SetUp leaves registered.
  exec("UPDATE federation_servers SET deleted_at = 1");
  auto empty = list(admin());
  ASSERT_EQ(empty.status, 200);
  // No rows are answered as an empty list, not as null.
  EXPECT_EQ(empty.body, "[]\n");
  // A row whose local id matches no registered server. With no live peer to ask, the list answers
  // it as stored, and its online flag stays set.
  seed("federations", {{"id", "r1"},
                       {"federation_local_id", "gone"},
                       {"federation_id", "fed-gone"},
                       {"federation_name", "Gone"},
                       {"federation_online", 1},
                       {"federation_color", "#cf152a"},
                       {"federation_server_address", "http://x/"},
                       {"federation_info", "{}"}});
  auto kept = list(admin()).as<Rows>();
  // Stops the test before the first element is read from an empty list.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ServerOnline) << "no refresh touched it";
}

}  // namespace
}  // namespace federation_servers_test

}  // namespace integration_federation_servers
