// Stored roles, assignments and partner roles in the administration repository.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "store/administration_store.hpp"

namespace integration_access {

namespace access_test {
namespace {

namespace d = vd::domain;
using Ids = std::vector<std::string>;

// Calls the administration repository directly and checks what each write leaves to be read back
// from the test database. Roles are created, looked up by id and by name, assigned to users and
// deleted; partner roles are switched as a whole set. Several tests compare the answer of a write
// with a later read, because the two can differ. Rows stay in the shared database, so a test that
// needs an exact state clears its table first or retires its own row at the end.
TEST(RoleStore, PermissionListsRoundTripThroughTheText) {
  auto& admin = Env::get().admin();
  // The list is stored as one text joined by blanks and split again on reading, so the single id
  // "view routes" comes back as two ids.
  struct Case {
    Ids given;
    Ids read;
  } cases[] = {
      {{}, {""}},  // an empty list reads back as one empty id
      {{"view_routes"}, {"view_routes"}},
      {{"view_routes", "create_routes", "view_map"}, {"view_routes", "create_routes", "view_map"}},
      {{"view routes"}, {"view", "routes"}},
  };
  for (const Case& c : cases) {
    auto created = admin.CreateRole(d::Role{"", "r", "R", c.given, 0, 0, 7});
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->Permissions, c.given);  // the answer keeps the list as given
    // The answer echoes the 7 passed in, while the stored row reads back 0 below: creating a role
    // does not store a deletion time.
    EXPECT_EQ(created->DeletedAt, 7);
    EXPECT_GT(created->CreatedAt, 0);
    auto read = admin.GetRoleByID(created->ID);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->Permissions, c.read);
    EXPECT_EQ(read->DeletedAt, 0);
  }
}

TEST(RoleStore, LookupsByIdAndName) {
  Env& env = Env::get();
  auto& admin = env.admin();
  // A stored role named like a built-in one stays a role of its own.
  const std::string stored_driver = env.addRole("driver", "view_map");

  // By id, `driver` gives the built-in role, recognisable by CreatedAt 0; by name it gives the
  // stored row added above.
  auto by_id = admin.GetRoleByID("driver");
  ASSERT_TRUE(by_id) << by_id.error().message;
  // The count belongs to the built-in role and has to follow when its permissions change. The
  // stored role holds one, so 30 also shows which of the two was found.
  EXPECT_EQ(by_id->Permissions.size(), 30u);
  EXPECT_EQ(by_id->CreatedAt, 0);

  auto by_name = admin.GetRoleByName("driver");
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_EQ(by_name->ID, stored_driver);

  // "Driver" and "driver " must miss although a stored `driver` is live: a database comparison
  // that ignores letter case or trailing blanks would find it.
  for (const char* missing : {"disp_driver", "Driver", "driver "}) {
    auto r = admin.GetRoleByName(missing);
    ASSERT_FALSE(r) << missing;
    EXPECT_TRUE(r.error().isNoRows()) << r.error().message;
  }
  auto unknown = admin.GetRoleByID("no-such-role");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().isNoRows());

  // Soft-deleted: still readable by id, no longer by name or in the list.
  const std::string old = env.addRole("old_name", "view_map", 0, now());
  EXPECT_TRUE(admin.GetRoleByID(old));
  EXPECT_FALSE(admin.GetRoleByName("old_name"));
  auto live = admin.GetRoles().value();
  EXPECT_TRUE(std::none_of(live.begin(), live.end(), [&](const d::Role& r) { return r.ID == old; }));
  EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const d::Role& r) { return r.ID == stored_driver; }));
  // Other tests expect no live stored role named driver.
  ASSERT_TRUE(env.db().exec("UPDATE roles SET deleted_at = 1 WHERE id = ?", stored_driver));
}

TEST(RoleStore, UserRolesListStoredThenBuiltIn) {
  Env& env = Env::get();
  auto& admin = env.admin();
  // No user row is made for this id; assigning and listing roles work without one.
  const std::string user = vd::utils::NewID();
  EXPECT_TRUE(admin.GetUserRoles(user).value().empty());

  const std::string stored = env.addRole("crew", "view_routes");
  // The harvester role is assigned before the driver role, so the order checked below cannot be
  // the order of assignment.
  ASSERT_TRUE(admin.UpdateUserRole(user, "harvester"));
  ASSERT_TRUE(admin.UpdateUserRole(user, "driver"));
  ASSERT_TRUE(admin.UpdateUserRole(user, "driver"));
  ASSERT_TRUE(admin.UpdateUserRole(user, stored));
  ASSERT_TRUE(admin.UpdateUserRole(user, stored));

  // Taken after the assignments and before the listing: a built-in entry carries a time no earlier
  // than this. Within the same second a time of assignment would pass as well.
  const std::int64_t before = now();
  auto roles = admin.GetUserRoles(user);
  ASSERT_TRUE(roles) << roles.error().message;
  // Stored twice, then the built-in ones once each in their fixed order.
  ASSERT_EQ(roles->size(), 4u);
  EXPECT_EQ((*roles)[0].Role.ID, stored);
  EXPECT_EQ((*roles)[0].UserID, user);
  EXPECT_EQ((*roles)[0].RoleID, stored);
  EXPECT_EQ((*roles)[1].Role.ID, stored);
  EXPECT_EQ((*roles)[2].Role.ID, "driver");
  EXPECT_EQ((*roles)[3].Role.ID, "harvester");
  const d::UserRole& builtin = (*roles)[2];
  // A built-in entry comes without user and role ids, but its own ID is filled and is what
  // DeleteUserRole takes below.
  EXPECT_EQ(builtin.UserID, "");
  EXPECT_EQ(builtin.RoleID, "");
  EXPECT_FALSE(builtin.ID.empty());
  EXPECT_GE(builtin.CreatedAt, before);
  EXPECT_EQ(builtin.UpdatedAt, 0);

  // The roles list shows a built-in role once: removing that entry leaves the second assignment.
  ASSERT_TRUE(admin.DeleteUserRole(builtin.ID));
  auto after = admin.GetUserRoles(user).value();
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const d::UserRole& r) { return r.Role.ID == "driver"; }), 1);

  auto all = admin.GetAllUserRoles().value();
  // Five assignments less the deleted one leave four: two of the stored role, one driver, one
  // harvester.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const d::UserRole& r) { return r.UserID == user; }), 4);
}

TEST(RoleStore, DeletedRolesCannotBeAssignedAndAssignedRolesCannotBeDeleted) {
  Env& env = Env::get();
  auto& admin = env.admin();
  const std::string user = vd::utils::NewID();
  const std::string role = env.addRole("keep", "view_routes");
  ASSERT_TRUE(admin.UpdateUserRole(user, role));

  auto refused = admin.DeleteRole(role);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "loma ir pievienota lietotājam un to nevar izdzēst");
  EXPECT_EQ(admin.GetRoleByID(role)->DeletedAt, 0);

  // Once its single assignment is gone, the same DeleteRole call that was refused above succeeds.
  ASSERT_TRUE(admin.DeleteUserRole(admin.GetUserRoles(user).value().at(0).ID));
  ASSERT_TRUE(admin.DeleteRole(role));
  EXPECT_GT(admin.GetRoleByID(role)->DeletedAt, 0);

  auto assign = admin.UpdateUserRole(user, role);
  ASSERT_FALSE(assign);
  // Assigning a deleted role fails as not found and adds no row, although GetRoleByID still reads
  // that role.
  EXPECT_TRUE(assign.error().isNoRows());
  EXPECT_TRUE(admin.GetUserRoles(user).value().empty());
  // Unknown ids and built-in ones are not checked here.
  EXPECT_TRUE(admin.UpdateUserRole(user, "forwarder"));
}

TEST(RoleStore, CompanyRolesFollowTheRequestedWords) {
  Env& env = Env::get();
  auto& admin = env.admin();
  // UpdateCompanyRoles works on the whole set and the row counts below are exact, so rows of
  // earlier runs must go first.
  ASSERT_TRUE(env.db().exec("DELETE FROM company_role"));
  ASSERT_TRUE(
      seed(env.db(), "company_role",
           {{"id", "c1"}, {"company_role", "consumers"}, {"created_at", 1}, {"updated_at", 1}, {"deleted_at", 5}}));
  ASSERT_TRUE(seed(env.db(), "company_role",
                   {{"id", "s1"}, {"company_role", "suppliers"}, {"created_at", 2}, {"updated_at", 2}}));
  EXPECT_FALSE(admin.GetCompanyClient("consumers").value());
  EXPECT_TRUE(admin.GetCompanyClient("suppliers").value());

  // The answer is the time used for the change. One call does three things here: `consumers` is
  // revived, `forestry` is added and `suppliers`, not being requested, is retired.
  auto t = admin.UpdateCompanyRoles({"consumers", "forestry"});
  ASSERT_TRUE(t) << t.error().message;
  auto rows = admin.GetCompanyRoles().value();
  ASSERT_EQ(rows.size(), 3u);
  auto row = [&](const std::string& word) {
    return *std::find_if(rows.begin(), rows.end(), [&](const d::CompanyRole& r) { return r.Role == word; });
  };
  EXPECT_EQ(row("consumers").DeletedAt, 0);
  EXPECT_EQ(row("consumers").UpdatedAt, 1);  // revived, not stamped
  EXPECT_EQ(row("forestry").CreatedAt, *t);
  EXPECT_EQ(row("forestry").DeletedAt, 0);
  EXPECT_EQ(row("suppliers").DeletedAt, *t);
  EXPECT_TRUE(admin.GetCompanyClient("consumers").value());
  EXPECT_FALSE(admin.GetCompanyClient("Consumers").value());
  EXPECT_FALSE(admin.GetCompanyClient("suppliers").value());

  // Nothing requested: every live word is retired; a deleted row keeps its time.
  auto t2 = admin.UpdateCompanyRoles({});
  ASSERT_TRUE(t2);
  const auto retired = admin.GetCompanyRoles().value();
  for (const auto& r : retired) {
    EXPECT_EQ(r.DeletedAt, r.Role == "suppliers" ? *t : *t2) << r.Role;
  }
  // This list still has the three words although each is retired by now, and it gives the words
  // without ids or times.
  auto words = admin.GetAllCompanyRoles().value();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].ID, "");
  EXPECT_EQ(words[0].CreatedAt, 0);
}

}  // namespace
}  // namespace access_test

}  // namespace integration_access
