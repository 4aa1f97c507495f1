// Every read that sums or rounds stored volumes leaves out a row holding one
// beyond its bound (stored before writes were bounded, or a peer's row kept
// as it came) and answers the sound rows exactly as it did without it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/balance_tables.hpp"
#include "api/eudr.hpp"
#include "integration/assortments/fixture.hpp"

namespace integration_bounds {

namespace bounded_reads {

using namespace integration_assortments::assortments_test;

// Takes each balance and assortment read once over sound rows, then again after rows with huge
// amounts have been stored beside them, and expects the same body back. Helpers put single rows
// straight into the tables, and the one test builds a logyard, a partner's copy of its cargo and a
// warehouse stock around them. A Read pairs a label for failure messages with a call that can be
// repeated. The sound replies must be collected before the first huge row goes in, since both
// rounds share the tables and nothing is removed in between.
struct Read {
  const char* what;
  std::function<Reply()> call;
};

// Goes around the forward handler, which refuses such amounts, so that the table can hold one at
// all. The row names a logyard and a specification but no source.
void addForwardRow(const std::string& logyard, const std::string& spec, double amount) {
  seed("source_forwards", {{"id", vd::utils::NewID()},
                           {"logyard_id", logyard},
                           {"specification_id", spec},
                           {"amount", amount},
                           {"created_at", 1},
                           {"updated_at", 1}});
}

// Tied to a source where the forward row is tied to a logyard; both are plain strings, so a
// mixed-up id compiles and merely stores a row under the wrong key.
void addHarvestRow(const std::string& source, const std::string& spec, double amount) {
  seed("source_harvests", {{"id", vd::utils::NewID()},
                           {"source_id", source},
                           {"specification_id", spec},
                           {"amount", amount},
                           {"created_at", 1},
                           {"updated_at", 1}});
}

// A source code, and its partner's twin in the mirror.
void addSourceCodes(const std::string& source, double amount) {
  // E-1 is also the number in the feedback of both logyard cargoes, so it has to change there and
  // here together.
  seed("source_eudr_codes", {{"id", vd::utils::NewID()},
                             {"source_id", source},
                             {"eudr_nr", "E-1"},
                             {"eudr_amount", amount},
                             {"created_at", 1},
                             {"updated_at", 1}});
  // Same number and amount as the own code, told apart by the partner's federation id.
  seed("shared_source_eudr_codes", {{"id", vd::utils::NewID()},
                                    {"source_id", source},
                                    {"eudr_nr", "E-1"},
                                    {"eudr_amount", amount},
                                    {"federation_id", std::string(kPartner)},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
}

TEST(Bounds, ReadsLeaveOutRowsNoSumCanCarry) {
  const std::string home = federated();
  const Site s = site("Bērzi");
  // Sound amounts come first, a forward of 10.5 and a harvest of 4, so that the replies compared
  // later have volumes to report.
  ASSERT_EQ(addForward(s.source.ID, s.logyard.ID, s.spec.ID, 10.5).status, 200);
  addedHarvest(s.source.ID, s.spec.ID, 4);
  const std::string destination = vd::utils::NewID(), client = vd::utils::NewID();
  addActiveLine(client, s.spec.AttributeID, destination);
  const std::string warehouse = vd::utils::NewID(), warehouse_client = vd::utils::NewID();

  // Cargo of the logyard (own and a partner's) and of the warehouse stock,
  // each with feedback naming an EUDR number and one sound line.
  const std::string own = vd::utils::NewID(), copy = vd::utils::NewID(), drawn = vd::utils::NewID();
  addCargo(own, s.logyard.ID);
  seed("route_cargo_feedback", {{"id", vd::utils::NewID()}, {"cargo_id", own}, {"eudr_ids", R"(["E-1"])"}});
  // The partner's cargo lies in the same logyard as the own one, and its feedback below carries
  // both federation ids: the partner's as the row's origin and this side's as the connected one.
  addCargoCopy(copy, s.logyard.ID, kPartner);
  seed("shared_route_cargo_feedback", {{"id", vd::utils::NewID()},
                                       {"cargo_id", copy},
                                       {"eudr_ids", R"(["E-1"])"},
                                       {"federation_id", std::string(kPartner)},
                                       {"connected_federation_id", home}});
  seed("route_cargo", {{"id", drawn},
                       {"route_id", "route"},
                       {"logyard_id", "warehouse"},
                       {"warehouse_id", warehouse},
                       {"warehouse_client_id", warehouse_client}});
  seed("route_cargo_feedback", {{"id", vd::utils::NewID()}, {"cargo_id", drawn}, {"eudr_ids", R"(["W-1"])"}});
  // One call adds three lines with the same volumes, one for each cargo: own, partner's copy and
  // warehouse.
  const auto lines = [&](double planned, double loaded, double accepted) {
    addAssortment(vd::utils::NewID(), own, s.spec.ID, planned, loaded, accepted);
    addAssortmentCopy(vd::utils::NewID(), copy, s.spec.ID, planned, loaded, accepted, kPartner);
    addAssortment(vd::utils::NewID(), drawn, "warehouse", planned, loaded, accepted);
  };
  // Fills the three code tables at once: own source codes, the partner's mirror and the warehouse
  // codes, whose W-1 matches the feedback of the warehouse cargo.
  const auto codes = [&](double amount) {
    addSourceCodes(s.source.ID, amount);
    seed("warehouse_eudr_codes", {{"id", vd::utils::NewID()},
                                  {"warehouse_id", warehouse},
                                  {"client_id", warehouse_client},
                                  {"eudr_nr", "W-1"},
                                  {"eudr_amount", amount},
                                  {"is_active", 1}});
  };
  lines(8, 3, -1);
  codes(50);

  const Caller viewer = callerWith("view_routes");
  // The calls capture the ids and the viewer by reference and run only when invoked, so one entry
  // asks the identical question before and after the huge rows are added.
  const Read reads[] = {
      {"logyard assortment", [&] { return assortmentOf(s.source.ID, s.logyard.ID); }},
      {"deliverable assortment of the route screens",
       [&] { return deliverable(destination, client, s.logyard.ID, "?source=routes", viewer); }},
      {"logyard balance", [&] { return sourceBalance(s.logyard.ID); }},
      {"source EUDR balance",
       [&] {
         return call(&vd::api::Eudr::getSourceEudrBalance, "GET", "/api/fendo/x", viewer, "",
                     {{"id", s.source.ID}, {"logyard_id", s.logyard.ID}});
       }},
      {"source EUDR balance of the partners' rows",
       [&] {
         return call(&vd::api::Eudr::getSourceEudrBalance, "GET", "/api/fendo/x?client_type=federation", viewer, "",
                     {{"id", s.source.ID}, {"logyard_id", s.logyard.ID}});
       }},
      {"warehouse EUDR balance",
       [&] {
         return call(&vd::api::Eudr::getWarehouseEudrBalance, "GET", "/api/fendo/x", viewer, "",
                     {{"id", warehouse}, {"cid", warehouse_client}});
       }},
      {"EUDR balance report",
       [&] { return call(&vd::api::BalanceTables::getEudrTableData, "GET", "/api/fendo/reports/eudr/get", admin()); }},
  };
  std::vector<Reply> sound;
  for (const Read& read : reads) {
    sound.push_back(read.call());
    // A failing read must stop the test here, as an error body would be worthless as the expected
    // answer.
    ASSERT_EQ(sound.back().status, 200) << read.what << ": " << sound.back().body;
  }

  // Two amounts of 1.5e308 already add up to infinity, since a double ends near 1.8e308. 1e300
  // stays finite even when summed, so a read that only looks for infinity would still let it
  // through, and the negative value tests the lower side. The passes pile up: after three of them
  // there are 3 forwards, 3 harvests, 27 cargo lines and 9 codes too many.
  for (const double beyond : {1.5e308, 1e300, -1.5e308}) {
    addForwardRow(s.logyard.ID, s.spec.ID, beyond);
    addHarvestRow(s.source.ID, s.spec.ID, beyond);
    // The huge value moves through planned, loaded and accepted in turn while the other two stay
    // ordinary, so a read that checks just one of the columns is caught.
    lines(beyond, -1, -1);
    lines(8, beyond, -1);
    lines(8, 3, beyond);
    codes(beyond);
  }
  for (std::size_t i = 0; i < std::size(reads); ++i) {
    SCOPED_TRACE(reads[i].what);
    const Reply r = reads[i].call();
    EXPECT_EQ(r.status, 200) << r.body;
    // Whole bodies are compared, so a huge row may neither shift a total nor appear as an entry of
    // its own.
    EXPECT_EQ(r.body, sound[i].body);
  }
}

}  // namespace bounded_reads

}  // namespace integration_bounds
