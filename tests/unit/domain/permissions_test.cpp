/*
 * Checks the fixed table of permissions, the lookup by id, the built-in roles made from lists of
 * those ids, and the JSON form of a role. The role tests rest on the table: each id a role holds
 * has to be found by findPermission. The constant id lists are turned into string vectors by
 * ids(), so that they can be compared with a role's own list in one step. The tests only read
 * shared constant data or change their own copies, so they can run in any order.
 */
#include "domain/permissions.hpp"

#include "platform/json/record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace unit_domain {

using namespace vd;
using namespace vd::domain;

namespace {

TEST(PermissionTable, HasUniqueIdsAndTheKeyPattern) {
  // A permission added to or removed from the table has to change this number too.
  ASSERT_EQ(kAllPermissions.size(), 206u);
  std::set<std::string_view> ids;
  for (const SystemPermission* p : kAllPermissions) {
    ASSERT_NE(p, nullptr);
    // insert() returns false in second when the set already holds the id, which is how a duplicate
    // shows.
    EXPECT_TRUE(ids.insert(p->Id).second) << "duplicate id " << p->Id;
    EXPECT_EQ(p->Scope, "system_scope") << p->Id;
    // One row keeps a camel-case key; every other row's keys repeat its id.
    std::string key = p->Id == "view_driver_routes" ? "view_driverRoutes" : std::string(p->Id);
    // The texts are translation keys built from the id: "view_routes" needs
    // "authentication.permissions.view_routes.name" here. A renamed id therefore needs its keys
    // renamed with it.
    EXPECT_EQ(p->Name, "authentication.permissions." + key + ".name");
    EXPECT_EQ(p->Description, "authentication.permissions." + key + ".description");
  }
}

// The rows sample the order at chosen places. A permission inserted in the middle moves those
// behind it by one, so a sampled position after it fails; one appended at the end fails on back()
// and on the count in the other tests.
TEST(PermissionTable, KeepsTheOrderOfDefinition) {
  struct Case {
    std::size_t position;  // 1-based
    std::string_view id;
  };
  const Case cases[] = {
      {1, "view_invoice_numbering"},
      {2, "update_invoice_numbering"},
      {11, "create_routes"},
      {12, "view_driver_routes"},
      {13, "view_routes"},
      {26, "view_banks"},
      {27, "view_signatures"},
      {36, "view_company_roles"},
      {52, "get_route_sender_info"},
      {87, "view_source_balance"},
      {126, "update_bank"},
      {127, "update_signatures"},
      {164, "update_driver_route_cargo"},
      {172, "view_kpdc_token"},
      {183, "view_route_calculator"},
      {203, "delete_user_token"},
      {204, "view_closed_routes"},
      {205, "close_routes"},
      {206, "unclose_routes"},
  };
  for (const Case& c : cases) {
    // Positions count from 1 and the table from 0, so position 206 reads index 205. at() checks
    // the range instead of reading past the end of a shorter table.
    EXPECT_EQ(kAllPermissions.at(c.position - 1)->Id, c.id) << "position " << c.position;
  }
}

TEST(PermissionTable, ConstantsCarryTheirIds) {
  EXPECT_EQ(PermissionViewRoutes.Id, "view_routes");
  EXPECT_EQ(PermissionGetRouteSenderInfo.Id, "get_route_sender_info");
  EXPECT_EQ(PermissionViewDriverRoutes.Name, "authentication.permissions.view_driverRoutes.name");
  // Addresses are compared, not ids: the table has to point at the named constants themselves, not
  // at equal copies of them.
  EXPECT_EQ(kAllPermissions.front(), &PermissionViewInvoiceNumbering);
  EXPECT_EQ(kAllPermissions.back(), &PermissionUncloseRoutes);
}

// The misses cover a capital letter, a space at either end, a prefix of a real id, the empty text
// and an id that has no row. None of them may be trimmed, folded or completed into a match; a miss
// gives a null pointer.
TEST(PermissionTable, LookupComparesTheWholeIdExactly) {
  ASSERT_NE(findPermission("view_routes"), nullptr);
  EXPECT_EQ(findPermission("view_routes"), &PermissionViewRoutes);
  for (std::string_view miss : {"View_routes", "view_routes ", " view_routes", "view_route", "", "system_admin"}) {
    EXPECT_EQ(findPermission(miss), nullptr) << '"' << miss << '"';
  }
}

// Copies the views into owned strings, because a role's Permissions is a vector of strings and
// EXPECT_EQ needs the same type on both sides.
std::vector<std::string> ids(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// The order is part of the check: roles[i] is compared with want[i] and with kBuiltinRoles[i], so
// the three lists have to run in step. The size is asserted first, since a longer list would index
// past the end of want.
TEST(DefaultRoles, AreTheFourBuiltInRolesInOrder) {
  const auto& roles = DefaultRoles();
  ASSERT_EQ(roles.size(), 4u);
  struct Want {
    std::string_view id;
    std::string_view display_name;
    std::size_t count;
    std::string_view first;
    std::string_view last;
  };
  const Want want[] = {
      {"driver", "authentication.roles.driver_user.name", 30, "view_driver_routes", "view_route_cargo_feedback"},
      {"disp_driver", "authentication.roles.disp_driver_user.name", 32, "view_driver_routes",
       "view_route_cargo_feedback"},
      {"harvester", "authentication.roles.harvester_user.name", 8, "view_harvester_sources", "view_product_attributes"},
      {"forwarder", "authentication.roles.forwarder_user.name", 9, "view_forwarder_sources", "view_product_attributes"},
  };
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const Role& r = roles[i];
    // Adds the role's id to the failure messages inside this pass of the loop, which otherwise
    // would not tell which role failed.
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(r.ID, want[i].id);
    EXPECT_EQ(r.Name, want[i].id);
    EXPECT_EQ(r.DisplayName, want[i].display_name);
    // Must stop the test on a mismatch: front() and back() below are undefined on an empty vector.
    ASSERT_EQ(r.Permissions.size(), want[i].count);
    EXPECT_EQ(r.Permissions.front(), want[i].first);
    EXPECT_EQ(r.Permissions.back(), want[i].last);
    EXPECT_EQ(r.CreatedAt, 0);
    EXPECT_EQ(r.UpdatedAt, 0);
    EXPECT_EQ(r.DeletedAt, 0);
    // The count and the two ends only sample the list; this compares each id and its place with
    // the constant list.
    EXPECT_EQ(r.Permissions, ids(kBuiltinRoles[i].Permissions));
    for (const std::string& p : r.Permissions) {
      // The ids in a role are plain strings, so a misspelt one compiles and shows up only as a
      // failed lookup.
      EXPECT_NE(findPermission(p), nullptr) << p << " is not in the table";
    }
    // A set drops repeated ids, so its size falls below that of the vector if the role lists one
    // twice.
    std::set<std::string> unique(r.Permissions.begin(), r.Permissions.end());
    EXPECT_EQ(unique.size(), r.Permissions.size());
  }
}

// Builds the expected list from the driver's own, so a change to the driver list has to be made in
// the other list as well. The 30 ids plus the two inserted give the 32 counted above.
TEST(DefaultRoles, DispatcherDriverIsDriverPlusTwoInsertedIds) {
  std::vector<std::string> expected = ids(kDriverPermissions);
  // The + 1 places the new id right after "update_routes", while the next insert goes right before
  // its neighbour. Each insert searches afresh because inserting may invalidate earlier iterators.
  // Both ids searched for have to be in the driver list, as there is no position after end().
  expected.insert(std::find(expected.begin(), expected.end(), "update_routes") + 1, "create_routes");
  expected.insert(std::find(expected.begin(), expected.end(), "update_invoice_numbering"), "view_invoice_numbering");
  EXPECT_EQ(ids(kDispDriverPermissions), expected);

  const auto holds = [](std::span<const std::string_view> list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  // Shows that the two inserted ids are real additions: if the driver list held one already, the
  // expected list would contain it twice.
  EXPECT_TRUE(holds(kDriverPermissions, "update_invoice_numbering"));
  EXPECT_FALSE(holds(kDriverPermissions, "view_invoice_numbering"));
  EXPECT_FALSE(holds(kDriverPermissions, "create_routes"));
}

TEST(DefaultRoles, SpotCheckFullOrderOfTheShortLists) {
  EXPECT_EQ(ids(kHarvesterPermissions),
            (std::vector<std::string>{"view_harvester_sources", "view_sources", "view_source_harvests",
                                      "create_source_harvests", "view_source_specification",
                                      "view_source_felling_permits", "view_forestry", "view_product_attributes"}));
  EXPECT_EQ(ids(kForwarderPermissions),
            (std::vector<std::string>{"view_forwarder_sources", "view_sources", "view_source_forwards",
                                      "create_source_forwards", "view_source_harvests", "view_source_logyards",
                                      "view_source_specification", "view_forestry", "view_product_attributes"}));
  // Indexes count from 0, so these are the 14th and 24th of the driver's 30 ids.
  EXPECT_EQ(kDriverPermissions[13], "get_route_sender_info");
  EXPECT_EQ(kDriverPermissions[23], "update_invoice_numbering");
}

TEST(DefaultRoles, FoundByExactIdAsCopies) {
  auto driver = findDefaultRole("driver");
  ASSERT_TRUE(driver.has_value());
  // Emptying the returned role must leave the shared list at its 30 ids, which proves that the
  // caller got a copy. The lookups below match the id only, neither another case nor the display
  // name.
  driver->Permissions.clear();
  EXPECT_EQ(DefaultRoles()[0].Permissions.size(), 30u);
  EXPECT_FALSE(findDefaultRole("Driver").has_value());
  EXPECT_FALSE(findDefaultRole("authentication.roles.driver_user.name").has_value());
  EXPECT_FALSE(findDefaultRole("").has_value());
}

TEST(RoleRecord, JsonKeysInDeclaredOrder) {
  // Index 2 is the harvester, whose short list keeps the expected text readable. The whole text is
  // compared, so the order of keys counts, and the three zero times have to be written rather than
  // left out.
  auto text = vd::json::encode(DefaultRoles()[2]);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"id":"harvester","name":"harvester","display_name":"authentication.roles.harvester_user.name",)"
                   R"("permissions":["view_harvester_sources","view_sources","view_source_harvests",)"
                   R"("create_source_harvests","view_source_specification","view_source_felling_permits",)"
                   R"("view_forestry","view_product_attributes"],"created_at":0,"updated_at":0,"deleted_at":0})");

  Role read;
  // "Display_Name" still fills DisplayName, so keys are read without regard to case. Missing keys
  // are no error, and an empty id in the list is kept.
  ASSERT_TRUE(vd::json::decode(R"({"Display_Name":"Loader","permissions":["view_routes",""],"deleted_at":7})", read));
  EXPECT_EQ(read.DisplayName, "Loader");
  EXPECT_EQ(read.Permissions, (std::vector<std::string>{"view_routes", ""}));
  EXPECT_EQ(read.DeletedAt, 7);
}

}  // namespace

}  // namespace unit_domain
