/*
 * Pins down how a stored permission text becomes a list of ids and back, and which permissions a
 * role made for a token may carry. The list tests call the domain functions directly; the role
 * test hands checkTokenRole a role and its creator's grants, and reads the refusal that comes
 * back, if there is one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/access_rules.hpp"
#include "domain/roles.hpp"

namespace unit_app_access {

using namespace vd;
using namespace vd::app;

namespace {

using Ids = std::vector<std::string>;

// Blanks are neither merged nor trimmed: a text with n blanks gives n + 1 ids, so "a  b" with its
// two blanks gives three, the middle one empty.
TEST(StoredPermissionList, SplitsAtEverySingleBlank) {
  struct Case {
    std::string text;
    Ids ids;
  } cases[] = {
      {"", {""}},  // an empty list keeps one empty id
      {"view_routes", {"view_routes"}},
      {"view_routes create_routes", {"view_routes", "create_routes"}},
      {"a  b", {"a", "", "b"}},
      {" a", {"", "a"}},
      {"a ", {"a", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain::SplitPermissions(c.text), c.ids) << "'" << c.text << "'";
  }
}

TEST(StoredPermissionList, JoinIsTheInverseOfSplit) {
  const Ids lists[] = {{}, {"view_routes"}, {"view_routes", "create_routes", "view_map"}, {"a", "", "b"}};
  for (const Ids& ids : lists) {
    const std::string text = domain::JoinPermissions(ids);
    // The list without ids is the one that does not survive the round trip, so it is compared
    // apart.
    if (ids.empty()) {
      EXPECT_EQ(text, "");
      EXPECT_EQ(domain::SplitPermissions(text), Ids{""});
    } else {
      EXPECT_EQ(domain::SplitPermissions(text), ids) << text;
    }
  }
  // An id holding a blank comes back as two ids.
  EXPECT_EQ(domain::SplitPermissions(domain::JoinPermissions({"view routes"})), (Ids{"view", "routes"}));
}

TEST(TokenRole, OnlyViewPermissionsTheCreatorHolds) {
  CallerGrants admin;
  // Holding everything lifts only the check for held ids: the creator with all set is still
  // refused create_routes, because the view-only rule comes on top.
  admin.all = true;
  CallerGrants viewer;
  viewer.ids = {"view_routes", "view_map", "create_routes"};

  struct Case {
    const char* what;
    Ids permissions;
    const CallerGrants& creator;
    std::optional<std::string> refusal;  // nullopt: accepted
  } cases[] = {
      {"view ids the creator holds", {"view_routes", "view_map"}, viewer, std::nullopt},
      {"any view ids for system_admin", {"view_roles", "view_banks"}, admin, std::nullopt},
      {"a view id the creator lacks", {"view_routes", "view_roles"}, viewer, std::string(kPermissionDenied)},
      {"a non-view id, even held", {"view_routes", "create_routes"}, viewer, std::string(kTokenRoleViewOnly)},
      {"a non-view id for system_admin", {"create_routes"}, admin, std::string(kTokenRoleViewOnly)},
      {"stored empty list", {""}, admin, std::string(kTokenRoleViewOnly)},
      {"too short", {"view"}, admin, std::string(kTokenRoleViewOnly)},
      {"letter case", {"View_routes"}, admin, std::string(kTokenRoleViewOnly)},
      {"bare prefix", {"view_"}, admin, std::nullopt},
  };
  for (const Case& c : cases) {
    domain::Role role;
    role.Permissions = c.permissions;
    auto refused = checkTokenRole(role, c.creator);
    if (!c.refusal) {
      EXPECT_FALSE(refused.has_value()) << c.what << ": " << refused->message;
    } else {
      // Stops here when nothing was refused, because the lines below read through the optional.
      ASSERT_TRUE(refused.has_value()) << c.what;
      EXPECT_EQ(refused->message, *c.refusal) << c.what;
      EXPECT_EQ(refused->status, 403) << c.what;
    }
  }
}

}  // namespace

}  // namespace unit_app_access
