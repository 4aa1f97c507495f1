// Consumer contracts and their lines through their handlers: lines for all
// of a client's destinations, what a line must name before it is stored,
// the delete guard and the mirror rows of published clients.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "api/consumer_contracts.hpp"
#include "fixture.hpp"
#include "platform/failure/failure.hpp"

namespace integration_contracts {

namespace contracts_test {

// Runs consumer contracts and their lines through the handlers and checks the own tables next to
// the shared_ tables, which hold the copies meant for other federations. A test adds a client, an
// attribute and a destination, makes a contract with lines, and reads rows back as short strings.
// Whether a write also reaches the copies depends on shared state: the server's federation token
// and a live shared_clients row for the client under the same id. Tests that rename a table must
// put it back before they check anything.
class Contracts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The company's name is what copies carry as their federation name, so the row has to exist
    // before anything is published.
    setCompany();
    setFederationToken("");
  }
};

TEST_F(Contracts, AllClientDestinationsBecomeOneLinePerLiveDestination) {
  const std::string attribute = addAttribute();
  const vd::domain::Client client = addClient();
  const std::string a = addDestination("Osta A"), b = addDestination("Osta B"), c = addDestination("Osta C");
  link(a, client.ID);
  link(b, client.ID);
  link(b, client.ID);                            // a second link names the place once
  link(c, client.ID, 9);                         // a removed link still counts
  link(addDestination("Slēgta", 5), client.ID);  // a deleted place does not
  const ConsumerContract k = contract(client.ID);

  // The constant goes where a destination id would. One request can then make several lines, which
  // is why the answer is a list.
  Reply r = createLines(client.ID, k.ID, attribute, std::string(vd::domain::kAllClientDestinations));
  ASSERT_EQ(r.status, 200) << r.body;
  auto lines = r.as<std::vector<ConsumerContractDetails>>();
  // Five links lead to three lines: Osta A once, Osta B once despite two links, and Osta C through
  // its removed link. The closed place gives none.
  ASSERT_EQ(lines.size(), 3u) << r.body;
  std::vector<std::string> names;
  for (const ConsumerContractDetails& l : lines) {
    EXPECT_EQ(l.ContractID, k.ID);
    // The answer carries the readable specification and the whole destination, not just their ids,
    // so both have to be read while the lines are being created.
    EXPECT_EQ(l.Specification.FullName, "P (Priede), zāģbaļķi, (14 - 40)");
    EXPECT_EQ(l.Destination.ID, l.DestinationID);
    EXPECT_EQ(l.Destination.Location.Lat, 56.95);
    EXPECT_EQ(l.Destination.Days, (std::vector<std::string>{"P", "O"}));
    EXPECT_EQ(l.Amount, 120.5);
    names.push_back(l.Destination.Name);
  }
  // The names are sorted because the order in which the lines come back is not part of what is
  // tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Osta A", "Osta B", "Osta C"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts_details WHERE contract_id = ?", k.ID), 3);
  // Three rows alone could also mean two lines for one place and none for another; three distinct
  // destinations rule that out.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT destination_id) FROM consumer_contracts_details WHERE contract_id = ?", k.ID),
            3);

  Reply listed = listLines(client.ID, k.ID);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.as<std::vector<ConsumerContractDetails>>().size(), 3u);

  // A client without destinations is not an error: the answer is an empty array with status 200,
  // and no line is stored.
  const vd::domain::Client lonely = addClient();
  const ConsumerContract none = contract(lonely.ID);
  Reply empty = createLines(lonely.ID, none.ID, attribute, std::string(vd::domain::kAllClientDestinations));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts_details WHERE contract_id = ?", none.ID), 0);
}

// Nothing is stored for a line whose attribute or destination cannot be
// read, so the contract's lines can always be listed.
TEST_F(Contracts, ALineMustNameAnAttributeAndLiveDestinationsBeforeItIsStored) {
  const std::string attribute = addAttribute();
  const vd::domain::Client client = addClient();
  const std::string good = addDestination("Osta");
  const std::string closed = addDestination("Slēgta", 5);
  const std::string garbled = addDestination("Bojāta", 0, "{not json");
  link(good, client.ID);
  // The undecodable destination is linked to the client as well, so asking for all of the client's
  // destinations runs into it next to a good one.
  link(garbled, client.ID);
  const ConsumerContract k = contract(client.ID);
  const ConsumerContractDetails kept = line(client.ID, k.ID, attribute, good);

  struct Case {
    const char* what;
    std::string attribute, destination;
    std::string body;
  } cases[] = {
      {"unknown destination", attribute, "nav-tadas", "Error fetching destination details\n"},
      {"deleted destination", attribute, closed, "Error fetching destination details\n"},
      {"destination that does not decode", attribute, garbled, "Error fetching destination details\n"},
      {"one of the client's destinations does not decode", attribute, std::string(vd::domain::kAllClientDestinations),
       "Error fetching destination details\n"},
      {"unknown attribute", "nav-tada", good, "Error fetching contract details\n"},
  };
  for (const Case& c : cases) {
    Reply r = createLines(client.ID, k.ID, c.attribute, c.destination);
    EXPECT_EQ(r.status, 500) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    // The one remaining line is the one made before the loop. For all destinations this means all
    // or nothing: the good place gets no line when its neighbour cannot be read.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts_details WHERE contract_id = ?", k.ID), 1) << c.what;

    // The same five cases are tried as edits of the stored line. An update has to refuse them with
    // the same status and text as a creation, or a bad reference could get in that way.
    ConsumerContractDetails changed = kept;
    changed.SpecificationID = c.attribute;
    changed.DestinationID = c.destination;
    changed.Price = 99;
    Reply u = updateLine(client.ID, changed);
    EXPECT_EQ(u.status, 500) << c.what;
    EXPECT_EQ(u.body, c.body) << c.what;
    EXPECT_EQ(scalar<std::string>("SELECT destination_id FROM consumer_contracts_details WHERE id = ?", kept.ID), good)
        << c.what;
  }
  Reply listed = listLines(client.ID, k.ID);
  EXPECT_EQ(listed.status, 200) << listed.body;

  // With valid references the same line can still be edited, so the refusals above left it usable.
  ConsumerContractDetails changed = kept;
  changed.Price = 42;
  Reply u = updateLine(client.ID, changed);
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.as<ConsumerContractDetails>().Destination.Name, "Osta");
  EXPECT_EQ(scalar<double>("SELECT price FROM consumer_contracts_details WHERE id = ?", kept.ID), 42);
}

TEST_F(Contracts, AContractThatEverHeldALineCannotBeDeleted) {
  const std::string attribute = addAttribute();
  const std::string destination = addDestination("Osta");
  const vd::domain::Client client = addClient();
  auto remove = [&](const std::string& contract_id) {
    return call(&ConsumerContracts::deleteConsumerContract, "POST",
                contractsPath(client.ID) + "/" + contract_id + "/delete", admin(), "",
                {{"id", client.ID}, {"contract_id", contract_id}});
  };

  const ConsumerContract used = contract(client.ID);
  const ConsumerContractDetails only = line(client.ID, used.ID, attribute, destination);
  ASSERT_EQ(deleteLine(client.ID, used.ID, only.ID).status, 200);
  // The list is empty after the delete, yet the contract is still refused below. Its guard counts
  // removed lines too, so an empty list does not mean that a contract can be deleted.
  EXPECT_EQ(listLines(client.ID, used.ID).body, "[]\n");
  Reply refused = remove(used.ID);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "līgums tiek izmantots citur un to nevar izdzēst\n");

  // A contract that never had a line passes the guard. Only the refused one is then left in the
  // client's list.
  const ConsumerContract unused = contract(client.ID);
  EXPECT_EQ(remove(unused.ID).status, 200);
  Reply left =
      call(&ConsumerContracts::getConsumerContracts, "GET", contractsPath(client.ID), admin(), "", {{"id", client.ID}});
  ASSERT_EQ(left.status, 200);
  auto contracts = left.as<std::vector<ConsumerContract>>();
  ASSERT_EQ(contracts.size(), 1u);
  EXPECT_EQ(contracts[0].ID, used.ID);
}

// Deleting a published contract withdraws its mirror row with it; a delete
// under another client touches neither, and peers' rows of the client stay.
TEST_F(Contracts, ADeletedContractIsWithdrawnFromTheMirror) {
  const std::string federation = vd::utils::NewID();
  setFederationToken(federation);
  const vd::domain::Client client = addClient(true);
  publish(client.ID, federation);
  const std::string peers = vd::utils::NewID();
  // The peer's copy names the same client under another id and federation. A withdrawal that
  // matched on the client alone would hit it.
  seed("shared_consumer_contracts", {{"id", peers},
                                     {"client_id", client.ID},
                                     {"contract_nr", "P-1"},
                                     {"date_from", 1},
                                     {"date_to", 2},
                                     {"federation_id", "peer"},
                                     {"federation_name", "Partneris"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  const ConsumerContract k = contract(client.ID);
  auto remove = [&](const std::string& client_id) {
    return call(&ConsumerContracts::deleteConsumerContract, "POST", contractsPath(client_id) + "/" + k.ID + "/delete",
                admin(), "", {{"id", client_id}, {"contract_id", k.ID}});
  };
  // "own deleted, mirror deleted" of the contract.
  auto state = [&] {
    // Each part is 0 while its row is live and 1 once it is deleted. A missing copy would make the
    // whole string NULL, so 0, 0 also proves that the copy exists.
    return scalar<std::string>(
        "SELECT CONCAT((SELECT deleted_at > 0 FROM consumer_contracts WHERE id = ?), ', ', "
        "(SELECT deleted_at > 0 FROM shared_consumer_contracts WHERE id = ? AND federation_id = ?))",
        k.ID, k.ID, federation);
  };
  ASSERT_EQ(state(), "0, 0");

  // The contract id is right but the client is not. The answer is still 200, so only the rows show
  // that nothing was deleted.
  EXPECT_EQ(remove(addClient().ID).status, 200);
  EXPECT_EQ(state(), "0, 0");
  EXPECT_EQ(remove(client.ID).status, 200);
  EXPECT_EQ(state(), "1, 1");
  EXPECT_EQ(scalar("SELECT deleted_at FROM shared_consumer_contracts WHERE id = ?", peers), 0);
}

// A client counts as published while its shared row under this server's
// federation id is live; a retracted row publishes nothing new.
TEST_F(Contracts, WritesForPublishedClientsAlsoWriteTheMirrorRows) {
  const std::string federation = vd::utils::NewID();
  const std::string attribute = addAttribute();
  const std::string destination = addDestination("Osta");
  // The four clients differ in their shared row: live under this server's id, retracted with
  // deleted_at 7, absent, and live under another server's id. Only the first counts as published.
  const vd::domain::Client published = addClient(true), retracted = addClient(true), other = addClient(),
                           elsewhere = addClient();
  publish(published.ID, federation);
  publish(retracted.ID, federation, 7);
  publish(elsewhere.ID, "cits-serveris");

  // Without a matching row the MAX values are NULL and would turn the whole CONCAT into NULL.
  // IFNULL makes them empty, so an absent copy reads as 0 followed by four spaces.
  auto mirrorContract = [](const std::string& id) {
    return scalar<std::string>(
        "SELECT CONCAT(COUNT(*), ' ', IFNULL(MAX(federation_id), ''), ' ', "
        "IFNULL(MAX(federation_name), ''), ' ', IFNULL(MAX(contract_nr), ''), ' ', "
        "IFNULL(MAX(deleted_at), '')) FROM shared_consumer_contracts WHERE id = ?",
        id);
  };
  auto mirrorLine = [](const std::string& id) {
    return scalar<std::string>(
        "SELECT CONCAT(COUNT(*), ' ', IFNULL(MAX(federation_id), ''), ' ', "
        "IFNULL(MAX(federation_name), ''), ' ', IFNULL(MAX(price), ''), ' ', "
        "IFNULL(MAX(deleted_at > 0), '')) FROM shared_consumer_contracts_details WHERE id = ?",
        id);
  };

  // Without a federation token nothing is published.
  const ConsumerContract before = contract(published.ID);
  EXPECT_EQ(mirrorContract(before.ID), "0    ");

  setFederationToken(federation);
  const std::string stamp = federation + " " + kCompanyName;
  for (const vd::domain::Client* c : {&published}) {
    ConsumerContract k = contract(c->ID);
    EXPECT_EQ(k.FederationID, "");  // the answer carries no stamp
    // One copy, stamped with this server's id and the company's name, number L-1, deleted_at 0.
    EXPECT_EQ(mirrorContract(k.ID), "1 " + stamp + " L-1 0");
    ConsumerContractDetails l = line(c->ID, k.ID, attribute, destination);
    EXPECT_EQ(mirrorLine(l.ID), "1 " + stamp + " 31.25 0");

    k.ContractNr = "L-2";
    // The contract id in the path is x, so the row being edited is the one named by the body's id.
    ASSERT_EQ(call(&ConsumerContracts::updateConsumerContract, "POST", contractsPath(c->ID) + "/x/update", admin(),
                   vd::json::encode(k).value(), {{"id", c->ID}, {"contract_id", "x"}})
                  .status,
              200);
    EXPECT_EQ(mirrorContract(k.ID), "1 " + stamp + " L-2 0");
    l.Price = 12;
    ASSERT_EQ(updateLine(c->ID, l).status, 200);
    EXPECT_EQ(mirrorLine(l.ID), "1 " + stamp + " 12 0");
    ASSERT_EQ(deleteLine(c->ID, k.ID, l.ID).status, 200);
    // The copy of a deleted line stays with its last price, 12, and is only marked deleted, so the
    // withdrawal itself can still be handed to peers.
    EXPECT_EQ(mirrorLine(l.ID), "1 " + stamp + " 12 1");
  }
  for (const vd::domain::Client* c : {&retracted, &other, &elsewhere}) {
    const ConsumerContract k = contract(c->ID);
    const ConsumerContractDetails l = line(c->ID, k.ID, attribute, destination);
    EXPECT_EQ(mirrorContract(k.ID), "0    ");
    EXPECT_EQ(mirrorLine(l.ID), "0    ");
    // The line is stored for its own server even though nothing is copied; not being published
    // must not cost the write.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts_details WHERE id = ?", l.ID), 1);
  }
}

// The company's name is read only for copies: with the company table
// unreadable, contracts and lines of a client that is not published are
// stored, and a published client's are refused and leave nothing behind.
TEST_F(Contracts, TheCompanyIsReadOnlyForWhatIsPublished) {
  const std::string federation = vd::utils::NewID();
  setFederationToken(federation);
  const std::string attribute = addAttribute();
  const std::string destination = addDestination("Osta");
  const vd::domain::Client unshared = addClient(), retracted = addClient(true), published = addClient(true);
  publish(retracted.ID, federation, 7);
  publish(published.ID, federation);
  const struct {
    const char* what;
    const vd::domain::Client& client;
    int status;
  } cases[] = {
      {"not shared", unshared, 200},
      {"retracted", retracted, 200},
      {"published", published, 500},
  };
  for (const auto& c : cases) {
    // The contract is made while the company can still be read, so that in all three cases there
    // is a contract for the lines to go into.
    const std::string k = contract(c.client.ID).ID;
    exec("RENAME TABLE company TO company_away");
    Reply made, lines;
    {
      vd::failure::Scope request;  // as the server opens one per request
      made = createContract(c.client.ID, "L-2");
    }
    {
      vd::failure::Scope request;
      lines = createLines(c.client.ID, k, attribute, destination);
    }
    // The table comes back before any expectation. Nothing between the two renames may leave the
    // test early, or the later tests would run without a company table.
    exec("RENAME TABLE company_away TO company");
    EXPECT_EQ(made.status, c.status) << c.what << ": " << made.body;
    EXPECT_EQ(lines.status, c.status) << c.what << ": " << lines.body;
    // For a published client the copy cannot be stamped without the company's name, so the own row
    // must not stay either.
    const std::int64_t stored = c.status == 200 ? 1 : 0;
    // The contract made before the rename belongs to the same client, so the count is narrowed to
    // L-2, the number used in the tested request.
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM consumer_contracts WHERE client_id = ? AND contract_nr = 'L-2'", c.client.ID),
        stored)
        << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM consumer_contracts_details WHERE contract_id = ?", k), stored) << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_consumer_contracts_details WHERE contract_id = ?", k), 0) << c.what;
  }
}

TEST_F(Contracts, SwitchingTheSharedFlagPublishesAndRetractsTheContracts) {
  const std::string federation = vd::utils::NewID();
  setFederationToken(federation);
  const std::string attribute = addAttribute();
  const std::string destination = addDestination("Osta");
  vd::domain::Client client = addClient();
  std::vector<std::string> contract_ids;
  // Two contracts with three live lines and one deleted line each give the 2 and 6 expected below.
  // The deleted lines, like the deleted contract seeded next, must never get a copy.
  for (int i = 0; i < 2; ++i) {
    const ConsumerContract k = contract(client.ID);
    contract_ids.push_back(k.ID);
    for (int j = 0; j < 3; ++j) line(client.ID, k.ID, attribute, destination);
    const ConsumerContractDetails gone = line(client.ID, k.ID, attribute, destination);
    ASSERT_EQ(deleteLine(client.ID, k.ID, gone.ID).status, 200);
  }
  seed("consumer_contracts", {{"id", vd::utils::NewID()},
                              {"client_id", client.ID},
                              {"contract_nr", "vecs"},
                              {"date_from", 1},
                              {"date_to", 2},
                              {"created_at", 1},
                              {"updated_at", 1},
                              {"deleted_at", 5}});
  // A peer's copy of a contract of the same client.
  seed("shared_consumer_contracts", {{"id", vd::utils::NewID()},
                                     {"client_id", client.ID},
                                     {"contract_nr", "P-1"},
                                     {"date_from", 1},
                                     {"date_to", 2},
                                     {"federation_id", "peer"},
                                     {"federation_name", "Partneris"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  auto& contracts = *Env::get().store().Contracts;

  // The ten placeholders are filled in order: client and federation twice for the contracts, then
  // federation and both contract ids twice for the lines. SUM over no rows is NULL, hence the
  // IFNULL.
  const std::string mirrors =
      "SELECT CONCAT((SELECT COUNT(*) FROM shared_consumer_contracts WHERE client_id = ? AND federation_id = ?), '/', "
      "(SELECT IFNULL(SUM(deleted_at = 0), 0) FROM shared_consumer_contracts WHERE client_id = ? AND federation_id = "
      "?), ' ', "
      "(SELECT COUNT(*) FROM shared_consumer_contracts_details WHERE federation_id = ? AND contract_id IN (?, ?)), "
      "'/', (SELECT IFNULL(SUM(deleted_at = 0), 0) FROM shared_consumer_contracts_details WHERE federation_id = ? "
      "AND contract_id IN (?, ?)))";
  auto state = [&] {
    return scalar<std::string>(mirrors, client.ID, federation, client.ID, federation, federation, contract_ids[0],
                               contract_ids[1], federation, contract_ids[0], contract_ids[1]);
  };
  // The own live lines are counted apart from the copies, since switching sharing off must leave
  // all six of them alone.
  auto ownLive = [&] {
    return scalar("SELECT COUNT(*) FROM consumer_contracts_details WHERE deleted_at = 0 AND contract_id IN (?, ?)",
                  contract_ids[0], contract_ids[1]);
  };

  // A refused update switches nothing.
  vd::domain::Client clash = client;
  clash.Shared = true;
  // The name is already taken, so the update fails on uniqueness while it also asks for sharing.
  clash.Name = addClient().Name;
  EXPECT_EQ(updateClient(clash).status, 400);
  EXPECT_EQ(state(), "0/0 0/0");

  // Switching off retracts the copies of every federation, but switching on brings back only this
  // server's own. The live count therefore goes from 3, the two own and the peer's, to 0 and then
  // to 2.
  struct Step {
    bool shared;
    const char* mirrors;  // "contracts/live lines/live" under this server's federation id
    std::size_t live_of_any_federation;
  } steps[] = {
      {true, "2/2 6/6", 3},   // with the peer's copy
      {false, "2/0 6/0", 0},  // the peer's copy is retracted as well
      {true, "2/2 6/6", 2},   // the same rows come back
  };
  for (const Step& s : steps) {
    client.Shared = s.shared;
    Reply r = updateClient(client);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(state(), s.mirrors) << s.shared;
    EXPECT_EQ(ownLive(), 6) << s.shared;
    auto peers_view = contracts.GetFederationConsumerContracts(client.ID);
    ASSERT_TRUE(peers_view);
    EXPECT_EQ(peers_view->size(), s.live_of_any_federation) << s.shared;
  }
  // This read is limited to one federation id, so the peer's copy could not appear even if it were
  // live.
  auto own = contracts.GetSharedConsumerContracts(client.ID, federation);
  ASSERT_TRUE(own);
  ASSERT_EQ(own->size(), 2u);
  EXPECT_EQ((*own)[0].FederationName, kCompanyName);
  auto own_lines = contracts.GetFederationConsumerContractDetails(contract_ids[0]);
  ASSERT_TRUE(own_lines);
  // Three of the first contract's four lines were live when sharing was switched on, and only
  // those have copies.
  EXPECT_EQ(own_lines->size(), 3u);
}

// Once a client's sharing is switched off, nothing new of it reaches the
// mirror: new contracts and lines stay own rows, and edits of its contracts
// and lines leave the withdrawn copies as they were withdrawn. Switching it
// on again publishes the own rows as they stand.
TEST_F(Contracts, ARetractedClientPublishesNothingNew) {
  const std::string federation = vd::utils::NewID();
  setFederationToken(federation);
  const std::string attribute = addAttribute();
  const std::string destination = addDestination("Osta");
  vd::domain::Client client = addClient();
  ConsumerContract k = contract(client.ID);
  ConsumerContractDetails l = line(client.ID, k.ID, attribute, destination);
  // Sharing goes on and off again, so the contract and its line end up with copies that exist but
  // are withdrawn.
  for (const bool shared : {true, false}) {
    client.Shared = shared;
    ASSERT_EQ(updateClient(client).status, 200) << shared;
  }
  // Gives the number or price, the updated_at and a 1 for withdrawn, in that order, or an empty
  // string if there is no copy. The first column depends on the table.
  auto copies = [](const std::string& table, const std::string& id) {
    return scalar<std::string>("SELECT IFNULL(GROUP_CONCAT(CONCAT_WS(' ', " +
                                   std::string(table == "shared_consumer_contracts" ? "contract_nr" : "price") +
                                   ", updated_at, deleted_at > 0)), '') FROM " + table + " WHERE id = ?",
                               id);
  };
  const std::string withdrawn_contract = copies("shared_consumer_contracts", k.ID);
  const std::string withdrawn_line = copies("shared_consumer_contracts_details", l.ID);
  // Only the start is compared because the rest holds a time that changes from run to run.
  ASSERT_EQ(withdrawn_contract.substr(0, 4), "L-1 ");
  ASSERT_EQ(withdrawn_line.substr(0, 6), "31.25 ");
  // A known updated_at of 1 makes any later write to the copies visible, even one that leaves the
  // other values as they were.
  exec("UPDATE shared_consumer_contracts SET updated_at = 1 WHERE id = ?", k.ID);
  exec("UPDATE shared_consumer_contracts_details SET updated_at = 1 WHERE id = ?", l.ID);

  const ConsumerContract added = contract(client.ID);
  // This line goes to the old contract, which does have a copy, though a withdrawn one. That copy
  // must not draw the new line into the mirror.
  const ConsumerContractDetails added_line = line(client.ID, k.ID, attribute, destination);
  EXPECT_EQ(copies("shared_consumer_contracts", added.ID), "");
  EXPECT_EQ(copies("shared_consumer_contracts_details", added_line.ID), "");

  k.ContractNr = "L-9";
  ASSERT_EQ(call(&ConsumerContracts::updateConsumerContract, "POST", contractsPath(client.ID) + "/x/update", admin(),
                 vd::json::encode(k).value(), {{"id", client.ID}, {"contract_id", "x"}})
                .status,
            200);
  l.Price = 99;
  ASSERT_EQ(updateLine(client.ID, l).status, 200);
  // The own contract is now L-9, while the copy still reads number L-1, updated_at 1, withdrawn 1.
  // The edit did not touch it.
  EXPECT_EQ(copies("shared_consumer_contracts", k.ID), "L-1 1 1");
  EXPECT_EQ(copies("shared_consumer_contracts_details", l.ID), "31.25 1 1");
  ASSERT_EQ(deleteLine(client.ID, k.ID, added_line.ID).status, 200);
  const std::string moved = "SELECT COUNT(*) FROM shared_consumer_contracts_details WHERE id = ? AND deleted_at > 1";
  // Setting deleted_at to 1 gives the withdrawal a recognisable time. If deleting the own line
  // stamped the copy again, its deleted_at would be above 1 and the count would not be 0.
  exec("UPDATE shared_consumer_contracts_details SET deleted_at = 1 WHERE id = ?", l.ID);
  ASSERT_EQ(deleteLine(client.ID, k.ID, l.ID).status, 200);
  EXPECT_EQ(scalar(moved, l.ID), 0);  // the withdrawal keeps its time

  // Peers asking for the client's contracts learn only of the withdrawal.
  auto& contracts = *Env::get().store().Contracts;
  // Asked from time 0, the read hands out withdrawn copies too. The single entry is the old
  // contract with its old number; the one added later stays unknown to peers.
  auto handed = contracts.GetFedeartionConsumerContractsForSync(client.ID, federation, 0);
  ASSERT_TRUE(handed);
  ASSERT_EQ(handed->size(), 1u);
  EXPECT_EQ(handed->front().ContractNr, "L-1");
  EXPECT_GT(handed->front().DeletedAt, 0);

  client.Shared = true;
  ASSERT_EQ(updateClient(client).status, 200);
  // Switching on again refreshes the old copy to L-9 and makes a first copy for the contract added
  // in between.
  EXPECT_EQ(copies("shared_consumer_contracts", k.ID).substr(0, 4), "L-9 ");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_consumer_contracts WHERE id = ? AND deleted_at = 0", added.ID), 1);
}

// A client shared from its creation whose row is withdrawn by its partner
// types keeps what it gets meanwhile to itself; once the row is live again,
// the client's contracts and lines are published as they stand, as switching
// sharing on publishes them.
TEST_F(Contracts, ARowLiveAgainPublishesWhatTheClientGotMeanwhile) {
  using vd::domain::kPartnerConsumers, vd::domain::kPartnerForestry, vd::domain::kPartnerTransporters;
  const std::string federation = vd::utils::NewID();
  setFederationToken(federation);
  const std::string attribute = addAttribute();
  const std::string destination = addDestination("Osta");
  vd::domain::Client body;
  body.Name = "Pircējs " + vd::utils::NewID().substr(0, 8);
  body.RegistartionNr = "R" + vd::utils::NewID();
  // A consumer that is shared on creation gets its shared row at once, so the first contract and
  // its line are copied as they are made.
  body.PartnerType = std::vector<int>{kPartnerConsumers};
  body.Shared = true;
  Reply made = call(&vd::api::Clients::createClient, "POST", "/api/fendo/clients/create", admin(),
                    vd::json::encode(body).value());
  ASSERT_EQ(made.status, 200) << made.body;
  vd::domain::Client client = made.as<vd::domain::Client>();
  const ConsumerContract first = contract(client.ID);
  const ConsumerContractDetails first_line = line(client.ID, first.ID, attribute, destination);

  // Shared stays true here. A forestry partner is neither a transporter nor a consumer, and that
  // alone withdraws the client's shared row.
  client.PartnerType = std::vector<int>{kPartnerForestry};
  ASSERT_EQ(updateClient(client).status, 200);
  ASSERT_EQ(scalar("SELECT deleted_at > 0 FROM shared_clients WHERE id = ?", client.ID), 1);
  // While the row is withdrawn the client gets a new contract with a line and a new line on the
  // old contract, and loses its first line. Each of these takes its own way once the row is live
  // again.
  const ConsumerContract meanwhile = contract(client.ID);
  const ConsumerContractDetails meanwhile_line = line(client.ID, meanwhile.ID, attribute, destination);
  const ConsumerContractDetails added_line = line(client.ID, first.ID, attribute, destination);
  ASSERT_EQ(deleteLine(client.ID, first.ID, first_line.ID).status, 200);

  // Gives live, withdrawn, or an empty string if this federation holds no copy, so the three
  // states can be compared directly.
  auto copy = [&](const std::string& table, const std::string& id) {
    return scalar<std::string>("SELECT IFNULL(MAX(IF(deleted_at = 0, 'live', 'withdrawn')), '') FROM " + table +
                                   " WHERE id = ? AND federation_id = ?",
                               id, federation);
  };
  struct Step {
    std::vector<int> types;
    const char* meanwhile;  // the copies of what the client got while withdrawn
  } steps[] = {
      {{kPartnerForestry}, ""},                         // still withdrawn
      {{kPartnerForestry, kPartnerConsumers}, "live"},  // live again
      {{kPartnerTransporters}, "live"},                 // stays live
  };
  for (const Step& s : steps) {
    client.PartnerType = s.types;
    Reply r = updateClient(client);
    ASSERT_EQ(r.status, 200) << r.body;
    // Labels a failure with the number of types and the last of them, which tells the three steps
    // apart.
    const std::string step = std::to_string(s.types.size()) + "/" + std::to_string(s.types.back());
    EXPECT_EQ(copy("shared_consumer_contracts", meanwhile.ID), s.meanwhile) << step;
    EXPECT_EQ(copy("shared_consumer_contracts_details", meanwhile_line.ID), s.meanwhile) << step;
    EXPECT_EQ(copy("shared_consumer_contracts_details", added_line.ID), s.meanwhile) << step;
    // The old contract's copy is live even in the first step, when the client's row is still
    // withdrawn. Losing the partner types retracts the client's row but not the contract copies,
    // unlike switching Shared off.
    EXPECT_EQ(copy("shared_consumer_contracts", first.ID), "live") << step;
    // The line was deleted while the client's row was withdrawn. Its copy is marked all the same,
    // and publishing again must not bring it back.
    EXPECT_EQ(copy("shared_consumer_contracts_details", first_line.ID), "withdrawn") << step;
  }
  // The copies carry the own rows' values and times, and peers are handed them.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_consumer_contracts s JOIN consumer_contracts c ON c.id = s.id "
                   "WHERE s.id = ? AND s.client_id = c.client_id AND s.contract_nr = c.contract_nr AND "
                   "s.date_from = c.date_from AND s.date_to = c.date_to AND s.created_at = c.created_at AND "
                   "s.updated_at = c.updated_at AND s.federation_name = ?",
                   meanwhile.ID, kCompanyName),
            1);
  auto& contracts = *Env::get().store().Contracts;
  auto handed = contracts.GetFedeartionConsumerContractsForSync(client.ID, federation, 0);
  ASSERT_TRUE(handed);
  // The two are the contract from before the withdrawal and the one made during it.
  EXPECT_EQ(handed->size(), 2u);
  auto handed_lines = contracts.GetFederationConsumerContractDetailsForSyncBulk({meanwhile.ID}, federation, 0);
  ASSERT_TRUE(handed_lines);
  // The bulk read is asked for the newer contract only, so the line added to the old one must not
  // appear.
  ASSERT_EQ(handed_lines->size(), 1u);
  EXPECT_EQ(handed_lines->front().ID, meanwhile_line.ID);
  EXPECT_EQ(handed_lines->front().Price, 31.25);
}

// The switch and the client's rows are one transaction: when the contracts
// cannot be written the client is not updated either.
TEST_F(Contracts, AFailedSwitchLeavesTheClientAndTheMirrorsAsTheyWere) {
  setFederationToken(vd::utils::NewID());
  const std::string attribute = addAttribute();
  const std::string destination = addDestination("Osta");
  vd::domain::Client client = addClient();
  const ConsumerContract k = contract(client.ID);
  line(client.ID, k.ID, attribute, destination);

  // Only the table for line copies is moved away, so the client, its shared row and the contract
  // copies could all still be written. Finding none of them changed shows that the failure undid
  // the whole update.
  exec("RENAME TABLE shared_consumer_contracts_details TO shared_consumer_contracts_details_away");
  client.Shared = true;
  Reply r = updateClient(client);
  // Put back before the checks, so that a failed expectation cannot leave the table missing for
  // later tests.
  exec("RENAME TABLE shared_consumer_contracts_details_away TO shared_consumer_contracts_details");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Error deleting shared destination clients\n");
  EXPECT_EQ(scalar("SELECT shared FROM clients WHERE id = ?", client.ID), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_consumer_contracts WHERE client_id = ?", client.ID), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_clients WHERE id = ?", client.ID), 0);
}

TEST_F(Contracts, DestinationClientContractsAreTheClientsLiveContractsWithALiveLineThere) {
  const std::string attribute = addAttribute();
  const std::string there = addDestination("Osta"), elsewhere = addDestination("Cita");
  const vd::domain::Client client = addClient(), other = addClient();
  // Three of the four contracts drop out for one reason each: the line was removed, the line goes
  // elsewhere, or the contract is another client's. The first has two lines at the place and must
  // still be listed once.
  const ConsumerContract twice = contract(client.ID), removed_line = contract(client.ID),
                         other_place = contract(client.ID), others = contract(other.ID);
  line(client.ID, twice.ID, attribute, there);
  line(client.ID, twice.ID, attribute, there);
  const ConsumerContractDetails gone = line(client.ID, removed_line.ID, attribute, there);
  ASSERT_EQ(deleteLine(client.ID, removed_line.ID, gone.ID).status, 200);
  line(client.ID, other_place.ID, attribute, elsewhere);
  line(other.ID, others.ID, attribute, there);
  auto& contracts = *Env::get().store().Contracts;

  auto found = contracts.GetDestinationClientContracts(there, client.ID);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].ID, twice.ID);
  EXPECT_EQ((*found)[0].ContractNr, "L-1");

  // A place without lines gives an empty list, not an error.
  auto none = contracts.GetDestinationClientContracts(addDestination("Tukša"), client.ID);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A mirror row is the record's id under the record's own federation id: rows
// of other federations with that id are left alone.
TEST_F(Contracts, MirrorUpsertsKeyRowsByIdAndTheRecordsOwnFederation) {
  auto& contracts = *Env::get().store().Contracts;
  // The first id is seeded under both fed-a and fed-b, so a write that matched on the id alone
  // would change two rows.
  const std::string id = vd::utils::NewID(), fresh = vd::utils::NewID(), late = vd::utils::NewID();
  seed("shared_consumer_contracts", {{"id", id},
                                     {"client_id", "k"},
                                     {"contract_nr", "A-1"},
                                     {"date_from", 1},
                                     {"date_to", 2},
                                     {"federation_id", "fed-a"},
                                     {"federation_name", "A"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  seed("shared_consumer_contracts", {{"id", id},
                                     {"client_id", "k"},
                                     {"contract_nr", "B-1"},
                                     {"date_from", 1},
                                     {"date_to", 2},
                                     {"federation_id", "fed-b"},
                                     {"federation_name", "B"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  // The records are written in order, without a rollback over the batch: the first two stay
  // although the third fails, and the fourth is never reached.
  const std::vector<ConsumerContract> batch{
      {id, "k", "A-2", 3, 4, "fed-a", "A jauns", 50, 60, 70},
      {fresh, "k", "C-1", 5, 6, "fed-c", "C", 7, 8, 9},
      {vd::utils::NewID(), "k", "X", 0, 0, std::string(40, 'x'), "X", 0, 0, 0},  // too long an id: refused
      {late, "k", "D-1", 0, 0, "fed-d", "D", 0, 0, 0},
  };
  // The second argument is fed-b, but the rows follow the federation id inside each record, so
  // fed-b's row must come out unchanged.
  EXPECT_FALSE(contracts.UpdateFederationContracts(batch, "fed-b"));
  const std::string row =
      "SELECT CONCAT_WS(' ', contract_nr, date_from, date_to, federation_name, created_at, "
      "updated_at, deleted_at) FROM shared_consumer_contracts WHERE id = ? AND federation_id = ?";
  // An update takes the record's values, including updated_at 60 and deleted_at 70, but keeps the
  // row's own created_at of 1 instead of the 50 that was sent.
  EXPECT_EQ(scalar<std::string>(row, id, "fed-a"), "A-2 3 4 A jauns 1 60 70");
  EXPECT_EQ(scalar<std::string>(row, id, "fed-b"), "B-1 1 2 B 1 1 0");
  // No row existed for this id, so it is inserted and its created_at is the record's 7.
  EXPECT_EQ(scalar<std::string>(row, fresh, "fed-c"), "C-1 5 6 C 7 8 9");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_consumer_contracts WHERE id = ?", late), 0);  // after the failure

  seed("shared_consumer_contracts_details", {{"id", id},
                                             {"contract_id", "k"},
                                             {"specification_id", "s"},
                                             {"destination_id", "d"},
                                             {"amount", 1},
                                             {"price", 2},
                                             {"federation_id", "fed-a"},
                                             {"federation_name", "A"},
                                             {"created_at", 1},
                                             {"updated_at", 1}});
  seed("shared_consumer_contracts_details", {{"id", id},
                                             {"contract_id", "k"},
                                             {"specification_id", "s"},
                                             {"destination_id", "d"},
                                             {"amount", 1},
                                             {"price", 2},
                                             {"federation_id", "fed-b"},
                                             {"federation_name", "B"},
                                             {"created_at", 1},
                                             {"updated_at", 1}});
  ConsumerContractDetails changed;
  changed.ID = id;
  changed.ContractID = "k";
  changed.SpecificationID = "s2";
  changed.DestinationID = "d2";
  changed.Amount = 3.5;
  changed.Price = 4;
  // The record belongs to fed-b while the call names fed-a, the reverse of the contracts above, so
  // the row that changes again shows which of the two ids decides.
  changed.FederationID = "fed-b";
  changed.FederationName = "B jauns";
  changed.UpdatedAt = 60;
  changed.DeletedAt = 70;
  ASSERT_TRUE(contracts.UpdateFederationSharedConsumerContractDetails({changed}, "fed-a"));
  const std::string line_row =
      "SELECT CONCAT_WS(' ', specification_id, destination_id, amount, price, federation_name, created_at, "
      "updated_at, deleted_at) FROM shared_consumer_contracts_details WHERE id = ? AND federation_id = ?";
  // All the sent values arrive and created_at stays 1, as the contract rows behave. The fed-a row
  // with the same id keeps its seeded values.
  EXPECT_EQ(scalar<std::string>(line_row, id, "fed-b"), "s2 d2 3.5 4 B jauns 1 60 70");
  EXPECT_EQ(scalar<std::string>(line_row, id, "fed-a"), "s d 1 2 A 1 1 0");
}

}  // namespace contracts_test

}  // namespace integration_contracts
