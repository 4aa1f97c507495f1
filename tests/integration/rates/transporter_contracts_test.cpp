// Transporter contracts and their rate lines through their handlers: the
// overlap rule, the guards, the carrier's current rates, and the lines that
// new versions of a tariff bring.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/transporter_contracts.hpp"
#include "fixture.hpp"

namespace integration_rates {

namespace rates_test {

// Checks the contract and rate-line handlers by both their reply and the rows they leave in the
// database. The tests work on fresh carrier ids, so a count filtered by client_id covers just the
// contracts of that case or round. Order matters in the set-up: a contract must exist before its
// lines, and a rate before a line may name it through the handler. Rows the handlers would refuse,
// such as a line with an unknown rate, go in through SQL. The last test calls the store directly
// from several callers at once.
std::string carrier() { return vd::utils::NewID(); }

// Both ends of a period belong to it. Against a stored 100 to 200, a contract from 200 shares
// second 200 and is refused, while one from 201 is accepted; one ending at 100 shares second 100
// and is refused.
TEST(TransporterContracts, ContractsOfOneCarrierNeverShareASecond) {
  struct Case {
    const char* what;
    std::int64_t from, to;
    int status;
  } cases[] = {
      {"starts on the last second", 200, 300, 400},
      {"starts a second later", 201, 300, 200},
      {"ends on the first second", 50, 100, 400},
      {"lies inside", 120, 150, 400},
      {"encloses it", 50, 250, 400},
  };
  for (const Case& c : cases) {
    // A new carrier per case keeps an accepted contract out of the later ones: 201 to 300 would
    // otherwise overlap 50 to 250 as well.
    const std::string id = carrier();
    contractOf(id, 100, 200);
    Reply r = createContract(id, c.from, c.to);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "līguma datumi parklājas ar jau izveidotiem līgumiem\n") << c.what;
    }
    // One row is the contract set up above, so a refusal must leave 1 and an acceptance 2.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transporter_contracts WHERE client_id = ?", id), c.status == 200 ? 2 : 1)
        << c.what;
  }

  // Other carriers' contracts and deleted contracts never refuse.
  const std::string id = carrier();
  const TransporterContract gone = contractOf(id, 100, 200);
  // A non-zero deleted_at marks the row deleted, which frees its period: the same 100 to 200 is
  // accepted next.
  exec("UPDATE transporter_contracts SET deleted_at = 5 WHERE id = ?", gone.ID);
  EXPECT_EQ(createContract(id, 100, 200).status, 200);
  EXPECT_EQ(createContract(carrier(), 100, 200).status, 200);
}

// The overlap check on an update has to skip the contract's own row, or saving 100 to 200
// unchanged would collide with itself.
TEST(TransporterContracts, AnUpdateKeepsItsOwnPeriodButMayNotMoveOntoAnother) {
  const std::string id = carrier();
  TransporterContract first = contractOf(id, 100, 200);
  contractOf(id, 300, 400);
  // Sends the whole contract as it stands at the call, so fields are changed on the local copy
  // first. The ids are given both in the path and as parameters.
  auto update = [&](const TransporterContract& c) {
    return call(&TransporterContracts::updateTransporterContract, "POST",
                "/api/fendo/clients/" + id + "/contracts/transporters/" + c.ID + "/update", admin(),
                vd::json::encode(c).value(), {{"id", id}, {"contract_id", c.ID}});
  };
  first.ContractNr = "L-2";
  Reply same = update(first);
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(same.as<TransporterContract>().ContractNr, "L-2");
  // The new period 100 to 300 touches the second contract's first second, 300.
  first.DateTo = 300;
  Reply onto = update(first);
  EXPECT_EQ(onto.status, 400);
  EXPECT_EQ(onto.body, "līguma datumi parklājas ar jau izveidotiem līgumiem\n");
  // The local copy already says 300, so the stored value is compared with the literal 200.
  EXPECT_EQ(scalar("SELECT date_to FROM transporter_contracts WHERE id = ?", first.ID), 200);
}

TEST(TransporterContracts, LinesNameKnownRatesAndKeepTheirContractFromDeletion) {
  const std::string id = carrier();
  const TransporterContract contract = contractOf(id, 100, 200);
  const Rate rate = created(rateOf(unique("Līguma"), 0, 10));

  Reply unknown = addLine(id, contract.ID, "nope");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "neizdevās ielādēt tarifu\n");
  EXPECT_TRUE(lineRates(contract.ID).empty()) << "a line naming no rate is not stored";

  Reply added = addLine(id, contract.ID, rate.ID);
  ASSERT_EQ(added.status, 200) << added.body;
  const TransporterContractDetails line = added.as<TransporterContractDetails>();
  EXPECT_EQ(line.ContractID, contract.ID);
  EXPECT_EQ(line.RateRecord.Name, rate.Name);

  Reply lines = call(&TransporterContracts::getTransporterContractDetails, "GET",
                     "/api/fendo/clients/" + id + "/contracts/" + contract.ID + "/details/transporters", admin(), "",
                     {{"id", id}, {"cid", contract.ID}});
  ASSERT_EQ(lines.status, 200) << lines.body;
  auto listed = lines.as<std::vector<TransporterContractDetails>>();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].RateRecord.ID, rate.ID);

  // Called twice: refused while the line is live, accepted once the line is deleted.
  auto deleteContract = [&] {
    return call(&TransporterContracts::deleteTransporterContract, "POST",
                "/api/fendo/clients/" + id + "/contracts/transporters/" + contract.ID + "/delete", admin(), "",
                {{"id", id}, {"contract_id", contract.ID}});
  };
  auto deleteLine = [&](const std::string& body) {
    return call(
        &TransporterContracts::deleteTransporterContractDetails, "POST",
        "/api/fendo/clients/" + id + "/contracts/" + contract.ID + "/details/transporters/" + line.ID + "/delete",
        admin(), body, {{"id", id}, {"cid", contract.ID}, {"did", line.ID}});
  };
  Reply in_use = deleteContract();
  EXPECT_EQ(in_use.status, 400);
  EXPECT_EQ(in_use.body, "līgums tiek izmantots citur un to nevar izdzēst\n");
  // An empty body is refused before anything is deleted, which the line count below confirms.
  Reply empty_body = deleteLine("");
  EXPECT_EQ(empty_body.status, 400);
  EXPECT_EQ(empty_body.body, "Bad request\n");
  EXPECT_EQ(lineRates(contract.ID).size(), 1u);
  // The body names a rate the line does not have, yet the deletion succeeds: the line is found by
  // its id in the path.
  EXPECT_EQ(deleteLine(R"({"rate_id":"ignored"})").status, 200);
  EXPECT_EQ(deleteContract().status, 200);

  Reply none = call(&TransporterContracts::getTransporterContracts, "GET",
                    "/api/fendo/clients/" + id + "/contracts/transporters", admin(), "", {{"id", id}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]\n");
}

TEST(TransporterContracts, TheCarriersCurrentRatesNeedNoPermission) {
  const Caller nobody = callerWith("");
  auto rates = [&](const std::string& id) {
    return call(&TransporterContracts::getTransporterRates, "GET", "/api/fendo/clients/" + id + "/transporters/rates",
                nobody, "", {{"id", id}});
  };
  const std::string id = carrier();
  // This period lies near the start of the Unix epoch, so the carrier has a contract but no
  // current one. That is an error, unlike a current contract without lines, which gives an empty
  // list.
  contractOf(id, 100, 200);
  Reply no_current = rates(id);
  EXPECT_EQ(no_current.status, 400);
  EXPECT_EQ(no_current.body, "Neizdevās ielādēt pārvadātāja līgumus\n");

  // The wide margins keep the present moment inside the period however slowly the test runs.
  const TransporterContract current = contractOf(id, now() - 1000, now() + 100000);
  Reply without_lines = rates(id);
  EXPECT_EQ(without_lines.status, 200);
  EXPECT_EQ(without_lines.body, "[]\n");

  const Rate rate = created(rateOf(unique("Pašreizējais"), 0, 10));
  ASSERT_EQ(addLine(id, current.ID, rate.ID).status, 200);
  Reply with_line = rates(id);
  ASSERT_EQ(with_line.status, 200) << with_line.body;
  auto got = with_line.as<std::vector<Rate>>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, rate.ID);

  // The line handler refuses an unknown rate, so the row is seeded. One such line fails the whole
  // answer, though the sound line is still there.
  seed("transporter_contracts_details", {{"id", vd::utils::NewID()},
                                         {"contract_id", current.ID},
                                         {"rate_id", "nope"},
                                         {"created_at", 1},
                                         {"updated_at", 1}});
  Reply broken = rates(id);
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, "Neizdevās ielādēt tarifu\n");
}

TEST(TransporterContracts, ANewVersionGivesEachContractHoldingItsNameOneLine) {
  const std::int64_t D = today();
  // Shared by both names, so that they differ in nothing but the case of the first letter.
  const std::string suffix = vd::utils::NewID();
  const std::string name = "Ķēde " + suffix;
  const Rate v1 = created(rateOf(name, D - 30 * kDay, D - 20 * kDay));
  const Rate other_case = created(rateOf("ķēde " + suffix, 0, 10));

  const TransporterContract holder = contractOf(carrier(), 100, 200);
  // The client id "x" is not the contract's carrier, and the line is still added under the
  // contract id.
  ASSERT_EQ(addLine("x", holder.ID, v1.ID).status, 200);
  const TransporterContract deleted_version = contractOf(carrier(), 100, 200);
  const TransporterContract other = contractOf(carrier(), 100, 200);
  ASSERT_EQ(addLine("x", other.ID, other_case.ID).status, 200);
  // A line whose rate does not exist must neither stop a new version from being created nor earn
  // its contract a line.
  seed("transporter_contracts_details", {{"id", vd::utils::NewID()},
                                         {"contract_id", other.ID},
                                         {"rate_id", "nope"},
                                         {"created_at", 1},
                                         {"updated_at", 1}});

  // Counting by id shows a duplicate line, which a mere presence check would miss.
  auto count = [](const std::vector<std::string>& ids, const std::string& id) { return std::ranges::count(ids, id); };
  // Creating the rate is itself what adds the lines; the periods of the versions follow one
  // another without overlapping.
  const Rate v2 = created(rateOf(name, D - 19 * kDay, D - 10 * kDay));
  ASSERT_EQ(lineRates(holder.ID).size(), 2u);
  ASSERT_EQ(count(lineRates(holder.ID), v2.ID), 1);

  // A deleted version still ties its contract's live line to the chain.
  const Rate gone = created(rateOf(name, D - 9 * kDay, D - 8 * kDay));
  exec("UPDATE rates SET deleted_at = 5 WHERE id = ?", gone.ID);
  // Added after the version was deleted, this is the contract's sole link to the name.
  seed("transporter_contracts_details", {{"id", vd::utils::NewID()},
                                         {"contract_id", deleted_version.ID},
                                         {"rate_id", gone.ID},
                                         {"created_at", 1},
                                         {"updated_at", 1}});

  // The holder already has lines for v1 and v2, so adding per line instead of per contract would
  // give it v3 twice.
  const Rate v3 = created(rateOf(name, D - 5 * kDay, D + 5 * kDay));
  EXPECT_EQ(count(lineRates(holder.ID), v3.ID), 1) << "one line, not one per line of the name";
  EXPECT_EQ(count(lineRates(holder.ID), v2.ID), 1);
  // The two are the seeded line on the deleted version and the new one on v3.
  EXPECT_EQ(lineRates(deleted_version.ID).size(), 2u);
  EXPECT_EQ(count(lineRates(deleted_version.ID), v3.ID), 1);
  EXPECT_EQ(lineRates(other.ID).size(), 2u) << "a name in another letter case gains nothing";
}

// Checking for overlap and inserting must act as one step per carrier; otherwise several callers
// could each see no contract and all store theirs.
TEST(TransporterContracts, SimultaneousContractsForOneCarrierStoreOne) {
  auto& store = *Env::get().store().Contracts;
  for (int round = 0; round < 3; ++round) {
    TransporterContract c;
    // A new carrier each round, since the contract stored in the round before would refuse all
    // eight.
    c.ClientID = carrier();
    c.DateFrom = 100;
    c.DateTo = 200;
    const auto errors = together(8, [&] { return store.CreateTransporterContract(c); });
    // An empty string stands for success, so one of the eight calls succeeds and seven report an
    // error.
    EXPECT_EQ(std::ranges::count(errors, ""), 1);
    // The row count also catches a contract stored by a call that reported an error.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM transporter_contracts WHERE client_id = ?", c.ClientID), 1);
  }
}

}  // namespace rates_test

}  // namespace integration_rates
