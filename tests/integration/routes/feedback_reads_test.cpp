// The cargo, line and attribute reads beneath feedback: lines from the
// mirror with the attribute of their specification, own or a peer's, and the
// cargo as feedback.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "store/sqlstore/route_records.hpp"

namespace integration_routes {

namespace routes_test {

using vd::domain::FeedbackAssortment;

// A product with one attribute, own or in the mirror of `federation`; returns the attribute's id.
inline std::string addTimberAttribute(const std::string& code, const std::string& description,
                                      const std::string& properties, std::int64_t disabled_at = 0,
                                      const std::string& federation = "") {
  // Fresh ids on every call let several tests add a product with the same code and still address
  // their own rows.
  const std::string timber = vd::utils::NewID(), attribute = vd::utils::NewID();
  // The two branches store different groups, papiNet codes, lengths and diameters. A result
  // therefore shows which tables it came from: group 3 and 14 - 60 for own rows, group 4 and 10 -
  // 20 for the mirror.
  if (federation.empty()) {
    seed("timbers", {{"id", timber},
                     {"code", code},
                     {"description", description},
                     {"group_id", 3},
                     {"papinet_code", "PAP-"},
                     {"papinet_name", "n"},
                     {"papinet_alt_codes", "[\"ALT1\",\"ALT2\"]"},
                     {"created_at", 1},
                     {"updated_at", 1}});
    seed("timber_attributes", {{"id", attribute},
                               {"timber_id", timber},
                               {"timber_properties", properties},
                               {"length", 400},
                               {"min_diameter", 14},
                               {"max_diameter", 60},
                               {"code", "ac"},
                               {"disabled_at", disabled_at},
                               {"created_at", 1},
                               {"updated_at", 1}});
  } else {
    seed("shared_timbers", {{"id", timber},
                            {"code", code},
                            {"description", description},
                            {"group_id", 4},
                            {"papinet_code", "PEER-PAP"},
                            {"papinet_name", "n"},
                            {"papinet_alt_codes", "not json"},
                            {"federation_id", federation},
                            {"federation_name", "Partner SIA"},
                            {"created_at", 1},
                            {"updated_at", 1}});
    seed("shared_timber_attributes", {{"id", attribute},
                                      {"timber_id", timber},
                                      {"timber_properties", properties},
                                      {"length", 250},
                                      {"min_diameter", 10},
                                      {"max_diameter", 20},
                                      {"code", "pc"},
                                      {"disabled_at", disabled_at},
                                      {"federation_id", federation},
                                      {"federation_name", "Partner SIA"},
                                      {"created_at", 1},
                                      {"updated_at", 1}});
  }
  return attribute;
}

// The line itself always belongs to the home federation, even when its specification is a peer's.
// An attribute may be left empty, and a nonzero deleted_at makes the line a deleted one.
inline void addMirrorLine(const std::string& cargo, const std::string& specification, const std::string& attribute,
                          double amount, std::int64_t deleted_at = 0) {
  seed("shared_route_cargo_assortments", {{"id", vd::utils::NewID()},
                                          {"cargo_id", cargo},
                                          {"specification_id", specification},
                                          {"attribute_id", attribute},
                                          {"amount", amount},
                                          {"federation_id", "home"},
                                          {"federation_name", "Mēs SIA"},
                                          {"deleted_at", deleted_at}});
}

// The cargo id is given twice, in the path and as the id parameter, because the handler is called
// directly. A query must bring its own question mark.
inline Reply getAssortments(const std::string& cargo, const Caller& who, const std::string& query = "") {
  return call(&Routes::getRouteAssortment, "GET", "/api/fendo/routes/" + cargo + "/assortments" + query, who, "",
              {{"id", cargo}});
}

TEST(FeedbackReads, AttributeDisplayNamesOwnThenMirror) {
  struct Case {
    std::string id, name;
    std::string federation;
  };
  // The name is code, description, properties and diameter range. The properties text "ievadīt
  // garumu" is replaced by the length, giving "400 cm"; other texts such as "garie" are shown as
  // they are, followed by a comma, and the length is left out. A nonzero disabled_at, here 5, puts
  // the deactivated mark in front.
  const Case cases[] = {
      {addTimberAttribute("P", "Priede", "ievadīt garumu"), "P (Priede), 400 cm (14 - 60)", ""},
      {addTimberAttribute("E", "Egle", "garie"), "E (Egle), garie, (14 - 60)", ""},
      {addTimberAttribute("B", "Bērzs", "ievadīt garumu", 5), "(deaktivizēts) B (Bērzs), 400 cm (14 - 60)", ""},
      {addTimberAttribute("A", "Apse", "īsie", 0, "fedP"), "A (Apse), īsie, (10 - 20)", "fedP"},
  };
  for (const Case& c : cases) {
    // The lookup gets nothing but the id, so it must find out by itself which tables hold the
    // attribute. An empty FederationID in the result marks an own one.
    auto found = routes().GetFeedbackAttributeByID(c.id);
    ASSERT_TRUE(found) << c.name << ": " << found.error().message;
    EXPECT_EQ(found->Attribute.FullName, c.name);
    EXPECT_EQ(found->Attribute.FederationID, c.federation);
    EXPECT_EQ(found->Attribute.GroupID, c.federation.empty() ? 3 : 4);
    // The mirror's product holds alternative codes that are no JSON list: none.
    const std::vector<std::string> alt_codes =
        c.federation.empty() ? std::vector<std::string>{"ALT1", "ALT2"} : std::vector<std::string>{};
    EXPECT_EQ(found->PapinetAltCodes, alt_codes);
  }
  // Deleted in both tables, or a peer's attribute whose product is missing: not found.
  const std::string deleted = addTimberAttribute("D", "Dzēsts", "x");
  exec("UPDATE timber_attributes SET deleted_at = 1 WHERE id = ?", deleted);
  seed("shared_timber_attributes", {{"id", "orphan"},
                                    {"timber_id", "no-timber"},
                                    {"timber_properties", "x"},
                                    {"min_diameter", 1},
                                    {"max_diameter", 2},
                                    {"federation_id", "fedP"},
                                    {"federation_name", "P"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  // The literals are wrapped in std::string because a braced list in a range loop needs elements
  // of one type.
  for (const std::string& id : {deleted, std::string("orphan"), std::string("nothing")}) {
    EXPECT_FALSE(routes().GetFeedbackAttributeByID(id)) << id;
  }
}

TEST(FeedbackReads, CargoLinesTakeTheAttributeOfTheirSpecification) {
  const std::string pine = addTimberAttribute("P", "Priede", "ievadīt garumu");
  const std::string spruce = addTimberAttribute("E", "Egle", "garie");
  const std::string peers = addTimberAttribute("A", "Apse", "īsie", 0, "fedP");
  // Each specification points at an attribute that its line does not carry: specOwn leads to pine
  // while the row says spruce, and specPeer leads to the peer's product while the row says
  // nothing.
  seed("source_specifications", {{"id", "specOwn"}, {"source_id", "s"}, {"attributes_id", pine}});
  seed("shared_source_specifications",
       {{"id", "specPeer"}, {"source_id", "s"}, {"attributes_id", peers}, {"federation_id", "fedP"}});
  const std::string cargo = vd::utils::NewID();
  addMirrorLine(cargo, "specOwn", spruce, 1);     // the source specification's attribute wins over the row's
  addMirrorLine(cargo, "specPeer", "", 2);        // a peer's specification
  // No specification row is seeded under the id "warehouse", yet the line reads well, unlike the
  // unknown id tried further down.
  addMirrorLine(cargo, "warehouse", spruce, 3);   // a warehouse line keeps its own
  addMirrorLine(cargo, "specOwn", spruce, 4, 9);  // deleted

  const Caller viewer = callerWith("view_routes");
  auto reply = getAssortments(cargo, viewer);
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The amounts 1, 2 and 3 are distinct and exact as doubles, so they can serve as keys. Looking
  // lines up this way keeps the test free of the order in the reply.
  std::map<double, FeedbackAssortment> by_amount;
  for (auto& line : reply.as<std::vector<FeedbackAssortment>>()) by_amount[line.Amount] = line;
  // The size is asserted first because indexing the map with a missing amount would insert an
  // empty line. The fourth line is deleted and must not appear.
  ASSERT_EQ(by_amount.size(), 3u);
  EXPECT_EQ(by_amount[1].AttributeID, pine);
  EXPECT_EQ(by_amount[1].AttributeName, "P (Priede), 400 cm (14 - 60)");
  EXPECT_EQ(by_amount[1].AttributeLength, 400);
  EXPECT_EQ(by_amount[1].PapinetCode, "PAP-");
  EXPECT_EQ(by_amount[1].PapinetAltCodes, (std::vector<std::string>{"ALT1", "ALT2"}));
  EXPECT_EQ(by_amount[1].TimberCode, "P");
  // The row of this line holds no attribute at all, so the name can only have come through the
  // peer's specification.
  EXPECT_EQ(by_amount[2].AttributeName, "A (Apse), īsie, (10 - 20)");
  EXPECT_EQ(by_amount[2].PapinetCode, "PEER-PAP");
  EXPECT_EQ(by_amount[3].AttributeName, "E (Egle), garie, (14 - 60)");
  // The flag is written out even when it is false, which only the raw text can show.
  EXPECT_NE(reply.body.find(R"("is_tp":false)"), std::string::npos) << reply.body;

  // A cargo without live lines answers null; a line whose specification is
  // nowhere fails the read.
  auto empty = getAssortments("no-cargo", viewer);
  EXPECT_EQ(empty.status, 200);
  // Having no lines is not an error: the status is 200 and the body is null, not an empty list.
  EXPECT_EQ(empty.body, "null\n");
  const std::string broken = vd::utils::NewID();
  // The row carries a valid attribute, pine, but it is not used as a fallback. One line whose
  // specification cannot be found is enough to refuse the whole cargo.
  addMirrorLine(broken, "specNowhere", pine, 1);
  EXPECT_EQ(getAssortments(broken, viewer).status, 400);

  // The permission follows `source`.
  const Caller feedback = callerWith("view_route_cargo_feedback");
  EXPECT_EQ(getAssortments(cargo, viewer, "?source=route-feedback").status, 403);
  EXPECT_EQ(getAssortments(cargo, feedback, "?source=route-feedback").status, 200);
  EXPECT_EQ(getAssortments(cargo, feedback, "?source=routes").status, 403);
}

TEST(FeedbackReads, CargoAsFeedbackComesFromTheMirrorOnly) {
  const std::string attribute = addTimberAttribute("P", "Priede", "ievadīt garumu");
  const std::string with_lines = vd::utils::NewID(), without_lines = vd::utils::NewID();
  // The two cargo differ only in their lines, so the error expected for the second one at the end
  // can only come from having none.
  for (const std::string& id : {with_lines, without_lines}) {
    seed("shared_route_cargo", {{"id", id},
                                {"route_id", "rt"},
                                {"logyard_id", "warehouse"},
                                {"invoice_nr", "INV-1"},
                                {"fotoweb", 1},
                                {"date", 11},
                                {"created_at", 12},
                                {"federation_id", "home"}});
  }
  addMirrorLine(with_lines, "warehouse", attribute, 5);
  // This cargo and its line are written to the own tables alone, so a read that also looked there
  // would find it.
  const std::string own_only = addCargo(addRoute({}), {1});

  auto& pool = db();
  // Despite its name the function is given the cargo's id here, not the invoice number INV-1. The
  // last argument, 1, is the value expected back in Status; the seeded row names no status.
  auto found = vd::sqlstore::route_records::getRouteCargoByInvoiceNR(pool, with_lines, 1);
  ASSERT_TRUE(found) << found.error().message;
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there was such a cargo. Both must hold before the double dereference below.
  ASSERT_TRUE(*found);
  const auto& f = **found;
  EXPECT_EQ(f.RouteCargoID, with_lines);
  EXPECT_EQ(f.RouteID, "rt");
  EXPECT_EQ(f.InvoiceNR, "INV-1");
  EXPECT_TRUE(f.Fotoweb);
  EXPECT_EQ(f.Date, 11);
  EXPECT_EQ(f.CreatedAt, 12);
  EXPECT_EQ(f.Status, 1);
  // The cargo's id goes to RouteCargoID, and the feedback's own id stays empty.
  EXPECT_TRUE(f.ID.empty());
  ASSERT_TRUE(f.RouteCargoAssortments);
  EXPECT_EQ(f.RouteCargoAssortments->size(), 1u);

  auto none = vd::sqlstore::route_records::getRouteCargoByInvoiceNR(pool, own_only, 0);
  // A cargo absent from the mirror is a successful read with an empty inner value, whereas a cargo
  // present without lines is an error. Callers have to tell the two apart.
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);
  auto bare = vd::sqlstore::route_records::getRouteCargoByInvoiceNR(pool, without_lines, 0);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "no assortments found");
}

}  // namespace routes_test

}  // namespace integration_routes
