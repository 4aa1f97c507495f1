// Role management, users' roles and departments, the overview of who holds
// what, the caller's own roles and the company's partner roles.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "domain/permissions.hpp"
#include "domain/roles.hpp"
#include "fixture.hpp"
#include "store/administration_store.hpp"

namespace integration_roles {

namespace roles_test {

using vd::api::API;
using vd::domain::Role;

std::string roleIdByName(const std::string& name) {
  auto id = db().query<std::string>("SELECT id FROM roles WHERE name = ?", name);
  EXPECT_TRUE(id && id->size() == 1) << name;
  return id && !id->empty() ? id->front() : "";
}

// Binds the handlers to an empty table and looks up each listed route by the handler name in its
// row, so a route whose handler was left out of bind() is reported with its number and name.
TEST(Roles, EveryRowOfThisAreaIsBound) {
  auto& env = Env::get();
  api::Roles roles(env.operations<vd::app::Roles>(), env.operations<vd::app::Access>(),
                   env.operations<vd::app::Auth>());
  api::Bindings bindings;
  roles.bind(bindings);
  for (int number : {106, 107, 108, 109, 144, 145, 151, 152, 153, 154, 155, 156, 157, 158}) {
    // Row numbers count from 1 and the table is indexed from 0: row 106 is element 105.
    const auto& row = vd::api::routeTable()[static_cast<std::size_t>(number - 1)];
    EXPECT_NE(bindings.find(row.handler), nullptr) << number << " " << row.handler;
  }
}

// The sent id and name are both replaced: the id is a new one, and the name comes from the display
// name in lower case with the space turned into an underscore. Permissions are stored as one
// space-separated text, so an empty list becomes an empty text, which splits back into one empty
// id rather than none.
TEST(Roles, CreateDerivesTheNameAndReadsAnEmptyPermissionListBackAsOneEmptyId) {
  const Caller a = admin();
  auto r = call(&api::Roles::createRole, "POST", "/api/fendo/roles/create", a,
                R"({"id":"mine","name":"ignored","display_name":"Meža Darbinieks","permissions":[],"deleted_at":7})");
  ASSERT_EQ(r.status, 200) << r.body;
  const Role created = r.as<Role>();
  EXPECT_EQ(created.Name, "meža_darbinieks");
  EXPECT_EQ(created.DisplayName, "Meža Darbinieks");
  EXPECT_TRUE(created.Permissions.empty());
  EXPECT_EQ(created.DeletedAt, 7);  // as sent; the row is live
  EXPECT_NE(created.ID, "mine");
  EXPECT_EQ(scalar("SELECT deleted_at FROM roles WHERE id = ?", created.ID), 0);

  // The handler is called directly, without routing, so the id has to be passed as a path
  // parameter beside the path that contains it.
  auto back = call(&api::Roles::getRoleByID, "GET", "/api/fendo/roles/" + created.ID, a, "", {{"id", created.ID}});
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.as<Role>().Permissions, std::vector<std::string>{""});
}

// The caller lacks the permission for these handlers, so the status tells which check came first:
// 400 means the body was refused before the permission was looked at, 403 means the body was
// decoded and the permission then failed.
TEST(Roles, BodyIsDecodedBeforeThePermissionIsChecked) {
  const Caller nobody = callerWith("view_routes");
  const std::string good = R"({"display_name":"X","permissions":["view_routes"]})";
  struct Case {
    vd::testing::handlers::Handler handler;
    std::string body;
    int status;
    std::string text;
  };
  // The bad bodies fail in two ways: "{" and "[" are not complete JSON, while the others are valid
  // JSON with a string where a list is expected.
  const Case cases[] = {
      {&api::Roles::createRole, "{", 400, "Bad request\n"},
      {&api::Roles::createRole, good, 403, "jums nav piešķirta pieeja šim resursam\n"},
      {&api::Roles::updateRole, R"({"permissions":"view_routes"})", 400, "Bad request\n"},
      {&api::Roles::updateRole, good, 403, "jums nav piešķirta pieeja šim resursam\n"},
      {&api::Roles::updateUserRole, R"({"roles":"driver"})", 400, "Bad request\n"},
      {&api::Roles::updateCompanyRole, "[", 400, "Bad request\n"},
  };
  for (const Case& c : cases) {
    auto r = call(c.handler, "POST", "/", nobody, c.body, {{"id", "x"}});
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
}

TEST(Roles, ListStartsWithTheBuiltInRolesAndTheSourcePicksThePermission) {
  const std::string stored = addRole("view_routes");
  const std::string gone = addRole("view_routes", now());
  // This caller holds view_user_roles but not view_roles. The plain list therefore refuses it, and
  // the same list with source=user-roles lets it in.
  const Caller user_roles_viewer = callerWith("view_user_roles");

  auto denied = call(&api::Roles::getRoles, "GET", "/api/fendo/roles", user_roles_viewer);
  EXPECT_EQ(denied.status, 403);
  auto r = call(&api::Roles::getRoles, "GET", "/api/fendo/roles?source=user-roles", user_roles_viewer);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto roles = r.as<std::vector<Role>>();
  // Four built-in roles and the one stored above make five. The bound is a minimum because roles
  // added by other tests in this binary's database may be listed too. It also guards the indexing
  // below.
  ASSERT_GE(roles.size(), 5u);
  const std::vector<std::string> first{roles[0].ID, roles[1].ID, roles[2].ID, roles[3].ID};
  EXPECT_EQ(first, (std::vector<std::string>{"driver", "disp_driver", "harvester", "forwarder"}));
  auto has = [&](const std::string& id) {
    return std::any_of(roles.begin(), roles.end(), [&](const Role& x) { return x.ID == id; });
  };
  EXPECT_TRUE(has(stored));
  EXPECT_FALSE(has(gone));
}

TEST(Roles, LookupUpdateAndDelete) {
  const Caller a = admin();
  auto driver = call(&api::Roles::getRoleByID, "GET", "/api/fendo/roles/driver", a, "", {{"id", "driver"}});
  ASSERT_EQ(driver.status, 200);
  EXPECT_EQ(driver.as<Role>().DisplayName, "authentication.roles.driver_user.name");
  auto unknown = call(&api::Roles::getRoleByID, "GET", "/api/fendo/roles/nope", a, "", {{"id", "nope"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad request\n");

  // The body names the role; the path is not read.
  const std::string id = addRole("view_routes");
  auto updated =
      call(&api::Roles::updateRole, "POST", "/api/fendo/roles/other/update", a,
           R"({"id":")" + id + R"(","display_name":"Ūdens Vedējs","permissions":["a","b"]})", {{"id", "other"}});
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(updated.body, "");
  // The name follows the new display name, with the non-ASCII capital lowered as well ("Ūdens
  // Vedējs" gives "ūdens_vedējs"), and the two permissions are joined by a space into "a b".
  auto row = db().single<std::tuple<std::string, std::string>>("SELECT name, permissions FROM roles WHERE id = ?", id);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, std::make_tuple(std::string("ūdens_vedējs"), std::string("a b")));
  // The id is given as a path parameter but not in the body, so no role is matched: the answer is
  // still 200, and the row keeps its earlier name.
  auto without_id = call(&api::Roles::updateRole, "POST", "/", a, R"({"display_name":"Z"})", {{"id", id}});
  EXPECT_EQ(without_id.status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM roles WHERE id = ? AND name = 'ūdens_vedējs'", id), 1);

  // A role someone holds stays.
  assign(addUser(vd::utils::NewID() + "@x.lv"), id);
  auto refused = call(&api::Roles::deleteRole, "POST", "/", a, "", {{"id", id}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, std::string(vd::store::kRoleAssignedText) + "\n");
  EXPECT_EQ(scalar("SELECT deleted_at FROM roles WHERE id = ?", id), 0);

  // Nobody holds this role, so it can be deleted. The row stays in the table with a deletion time,
  // which is why it can still be read by id below.
  const std::string free_role = addRole("view_routes");
  auto deleted = call(&api::Roles::deleteRole, "POST", "/", a, "", {{"id", free_role}});
  EXPECT_EQ(deleted.status, 200);
  EXPECT_GT(scalar("SELECT deleted_at FROM roles WHERE id = ?", free_role), 0);
}

// The lists are joined in the order the roles were assigned, without sorting or merging: an id
// found in two roles' lists would be expected twice.
TEST(Roles, MyPermissionsAreTheRolesListsOneAfterTheOther) {
  const Caller me = callerWith("view_routes view_roles");
  assign(me.user_id, "driver");
  assign(me.user_id, "disp_driver");

  auto r = call(&api::Roles::getMyPermissions, "GET", "/api/fendo/me/permissions", me);
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> expected{"view_routes", "view_roles"};
  for (auto id : vd::domain::kDriverPermissions) expected.emplace_back(id);
  for (auto id : vd::domain::kDispDriverPermissions) expected.emplace_back(id);
  EXPECT_EQ(r.as<std::vector<std::string>>(), expected);

  auto roles = call(&api::Roles::getMyRoles, "GET", "/api/fendo/me/roles", me);
  ASSERT_EQ(roles.status, 200);
  const auto list = roles.as<std::vector<vd::domain::UserRole>>();
  // Three entries: the role callerWith made for the two permissions, then driver and disp_driver.
  // The indexes below rely on that order.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].Role.ID, "driver");
  EXPECT_EQ(list[2].Role.Permissions.size(), vd::domain::kDispDriverPermissions.size());

  const Caller bare = callerWith("view_routes");
  // callerWith gives its user a role, so the assignment has to be removed to get a user with none.
  // The answer is then an empty list, not null.
  exec("DELETE FROM user_roles WHERE user_id = ?", bare.user_id);
  auto none = call(&api::Roles::getMyPermissions, "GET", "/api/fendo/me/permissions", bare);
  EXPECT_EQ(none.body, "[]\n");

  // Built by hand with a fresh id for which no user was added. An unknown user is an error here,
  // not a user with an empty list.
  Caller ghost{vd::utils::NewID(), "tok" + vd::utils::NewID()};
  auto unknown = call(&api::Roles::getMyRoles, "GET", "/api/fendo/me/roles", ghost);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad request\n");
}

// Each test starts with a user who holds two roles, one stored and one built in, and is linked to
// two departments, one live and one deleted. The tests send a replacement through update() and
// read the result back from the tables with assignedRoles() and linkedDepartments().
class UserRoles : public ::testing::Test {
 protected:
  // The user has to exist before the roles and links are added: link() reads user_, and the
  // departments must be there to be linked.
  void SetUp() override {
    a_ = admin();
    user_ = addUser(vd::utils::NewID() + "@u.lv");
    old_role_ = addRole("view_routes");
    assign(user_, old_role_);
    assign(user_, "driver");
    live_dep_ = department(0);
    dead_dep_ = department(now());
    link(live_dep_);
    link(dead_dep_);
  }

  // Adds a department and returns its id; a deleted_at of 0 makes it live, any other value
  // deleted.
  std::string department(std::int64_t deleted_at) {
    const std::string id = vd::utils::NewID();
    seed("departments", {{"id", id},
                         {"name", "Dep " + id.substr(0, 6)},
                         {"created_at", 1},
                         {"updated_at", 1},
                         {"deleted_at", deleted_at}});
    return id;
  }
  // The link itself is live even when the department is deleted, because deleted_at is left to its
  // default. That is how dead_dep_ ends up with a live link.
  void link(const std::string& dep) {
    seed(
        "department_users",
        {{"id", vd::utils::NewID()}, {"department_id", dep}, {"user_id", user_}, {"created_at", 1}, {"updated_at", 1}});
  }
  // Filters on the link's own deleted_at and not the department's, so a live link to a deleted
  // department is included. Sorted by id, so expected lists must be sorted before they are
  // compared.
  std::vector<std::string> linkedDepartments() {
    auto ids = db().query<std::string>(
        "SELECT department_id FROM department_users WHERE user_id = ? AND deleted_at = 0 ORDER BY department_id",
        user_);
    EXPECT_TRUE(ids);
    return ids ? *ids : std::vector<std::string>{};
  }
  // Reads the fixture's members without changing them; the concurrent test calls it from many
  // threads at once.
  Reply update(const std::string& body) {
    return call(&api::Roles::updateUserRole, "POST", "/api/fendo/roles/user/" + user_ + "/update", a_, body,
                {{"id", user_}});
  }

  Caller a_;
  std::string user_, old_role_, live_dep_, dead_dep_;
};

TEST_F(UserRoles, ReplacesRolesAndLinksToLiveDepartments) {
  const std::string new_role = addRole("view_roles");
  const std::string other_dep = department(0);
  auto r = update(R"({"roles":["forwarder",")" + new_role + R"("],"departments":[")" + other_dep + R"("]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "");
  // New ids are generated, so their place relative to "forwarder" is not known in advance and the
  // expected list is sorted like the query's result.
  std::vector<std::string> want{"forwarder", new_role};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(assignedRoles(user_), want);
  // The link to the deleted department is not among the user's links, so it stays.
  std::vector<std::string> deps{dead_dep_, other_dep};
  std::sort(deps.begin(), deps.end());
  EXPECT_EQ(linkedDepartments(), deps);

  // Missing lists count as empty ones: this removes both roles and the link to other_dep, and
  // again leaves the link to the deleted department.
  auto cleared = update("{}");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_TRUE(assignedRoles(user_).empty());
  EXPECT_EQ(linkedDepartments(), std::vector<std::string>{dead_dep_});
}

// Each body names harvester, a valid role, together with one bad entry. If the roles were replaced
// before the whole request was checked, harvester would show up among the user's roles or the old
// ones would be gone.
TEST_F(UserRoles, ARefusedRequestChangesNothing) {
  std::vector<std::string> before{old_role_, "driver"};
  std::sort(before.begin(), before.end());
  std::vector<std::string> deps_before{live_dep_, dead_dep_};
  std::sort(deps_before.begin(), deps_before.end());
  const std::string soft_deleted = addRole("view_routes", now());
  struct Case {
    std::string body, answer;
  };
  // Capitalised keys are read like the lower-case ones. Were they ignored, these bodies would act
  // like {} and clear the user's roles with a 200. A soft-deleted role gets its own message,
  // unlike an id that never existed.
  const Case cases[] = {
      {R"({"Roles":["harvester","no-such-role"],"Departments":[]})", "Bad request\n"},
      {R"({"Roles":["harvester",")" + soft_deleted + R"("]})", "Neizdevās piesaistīt lomu\n"},
      {R"({"Roles":["harvester"],"Departments":["no-such-department"]})", "Bad request\n"},
  };
  for (const Case& c : cases) {
    auto r = update(c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
    EXPECT_EQ(assignedRoles(user_), before) << c.body;
    EXPECT_EQ(linkedDepartments(), deps_before) << c.body;
  }
}

TEST_F(UserRoles, ConcurrentReplacementsEndWithTheWholeSetOfOneOfThem) {
  // Request i asks for the roles {R[i%5], R[(i+1)%5]} (the first one twice)
  // and the department D[i%5]: the end state must be one request's set, with
  // one live row per role.
  std::vector<std::string> roles, deps;
  for (int k = 0; k < 5; ++k) {
    roles.push_back(addRole("view_routes"));
    deps.push_back(department(0));
  }
  std::vector<std::thread> requests;
  // Sized before the threads start, so that each writes its own element and the vector is never
  // reallocated under them.
  std::vector<int> statuses(40);
  for (int i = 0; i < 40; ++i) {
    // The index is captured by value because the loop changes it while earlier threads run.
    // Request 7, for example, sends roles 2, 3 and 2 again with department 2.
    requests.emplace_back([&, i] {
      const std::string& r1 = roles[i % 5];
      const std::string& r2 = roles[(i + 1) % 5];
      statuses[i] = update(R"({"roles":[")" + r1 + R"(",")" + r2 + R"(",")" + r1 + R"("],"departments":[")" +
                           deps[i % 5] + R"("]})")
                        .status;
    });
  }
  for (auto& t : requests) t.join();
  for (int st : statuses) EXPECT_EQ(st, 200);

  const std::vector<std::string> held = assignedRoles(user_);
  // Two rows, although each request names three roles: the repeated one is stored once. Stopping
  // here on another size also keeps held[0] and held[1] below valid.
  ASSERT_EQ(held.size(), 2u);
  bool one_request = false;
  for (int k = 0; k < 5; ++k) {
    std::vector<std::string> want{roles[k], roles[(k + 1) % 5]};
    std::sort(want.begin(), want.end());
    std::vector<std::string> want_deps{dead_dep_, deps[k]};
    std::sort(want_deps.begin(), want_deps.end());
    // Roles and departments must match for the same k: the roles of one request with the
    // department of another would fail. For k = 4 the roles are 4 and 0, with department 4 and the
    // untouched link to the deleted one.
    one_request = one_request || (held == want && linkedDepartments() == want_deps);
  }
  EXPECT_TRUE(one_request) << held[0] << " " << held[1];
}

TEST(UserRolesOverview, ListsActiveUsersWithNullForEmptyLists) {
  const Caller viewer = callerWith("view_user_roles");
  // The spaces around the names are there to be trimmed: the overview must show "Anna Liepa". This
  // user gets no roles or departments.
  const std::string bare = addUser(vd::utils::NewID() + "@o.lv", "system_user", 0, "  Anna", "Liepa  ");
  const std::string holder = addUser(vd::utils::NewID() + "@o.lv", "system_user", 0, "Jānis", "Ozols");
  // Deleted, but given a role below, so that its absence from the overview comes from the deletion
  // and not from having nothing to list.
  const std::string away = addUser(vd::utils::NewID() + "@o.lv", "system_user", now());
  const std::string gone_role = addRole("view_routes", now());
  assign(holder, "driver");
  assign(holder, gone_role);
  assign(away, "driver");
  const std::string live_dep = vd::utils::NewID(), dead_dep = vd::utils::NewID();
  seed("departments", {{"id", live_dep}, {"name", "Rīga"}, {"created_at", 1}, {"updated_at", 1}});
  seed("departments", {{"id", dead_dep}, {"name", "Old"}, {"created_at", 1}, {"updated_at", 1}, {"deleted_at", 5}});
  seed("department_users", {{"id", vd::utils::NewID()},
                            {"department_id", live_dep},
                            {"user_id", holder},
                            {"created_at", 1},
                            {"updated_at", 1}});
  seed("department_users", {{"id", vd::utils::NewID()},
                            {"department_id", dead_dep},
                            {"user_id", holder},
                            {"created_at", 2},
                            {"updated_at", 2}});

  // Permission to view roles is not enough to see who holds them.
  EXPECT_EQ(call(&api::Roles::getAllUserRoles, "GET", "/api/fendo/roles/users", callerWith("view_roles")).status, 403);
  auto r = call(&api::Roles::getAllUserRoles, "GET", "/api/fendo/roles/users", viewer);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto lines = r.as<std::optional<std::vector<vd::app::Roles::UserWithRoles>>>();
  ASSERT_TRUE(lines);
  // Lines are found by user id because the database may also hold users added by other tests. The
  // pointer refers into lines and is null when the user is not listed.
  auto line = [&](const std::string& id) -> const vd::app::Roles::UserWithRoles* {
    for (const auto& l : *lines)
      if (l.UserID == id) return &l;
    return nullptr;
  };
  EXPECT_EQ(line(away), nullptr);
  ASSERT_NE(line(bare), nullptr);
  EXPECT_EQ(line(bare)->UserName, "Anna Liepa");
  // Compared with the raw body, which also fixes the order of the fields and that an empty list is
  // written as null, not [].
  EXPECT_NE(
      r.body.find(R"({"user_id":")" + bare +
                  R"(","user_name":"Anna Liepa","role_ids":null,"role_names":null,"dep_ids":null,"dep_names":null})"),
      std::string::npos)
      << r.body;
  ASSERT_NE(line(holder), nullptr);
  // The order of ids within a line is not part of what is checked. A missing list is passed
  // through, so it still differs from an empty one.
  auto sorted = [](std::optional<std::vector<std::string>> v) {
    if (v) std::sort(v->begin(), v->end());
    return v;
  };
  // A soft-deleted role keeps its id and has no name; a deleted department likewise.
  EXPECT_EQ(sorted(line(holder)->RoleIDs), sorted(std::vector<std::string>{"driver", gone_role}));
  // Two ids but one name: the id and name lists can differ in length, so they cannot be paired by
  // position.
  EXPECT_EQ(line(holder)->RoleNames, std::vector<std::string>{"driver"});
  EXPECT_EQ(sorted(line(holder)->DepIDs), sorted(std::vector<std::string>{live_dep, dead_dep}));
  EXPECT_EQ(line(holder)->DepNames, std::vector<std::string>{"Rīga"});
}

TEST(CompanyRoles, ConsumersPublishesTheCompanyAndItsRemovalRetractsIt) {
  const Caller a = admin();
  // Leaves one company row, the one added next, so that the handler's details can come from no
  // other.
  exec("DELETE FROM company");
  seed("company", {{"id", "c0"}, {"name", "Meža SIA"}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
  auto update = [&](const std::string& body) {
    return call(&api::Roles::updateCompanyRole, "POST", "/api/fendo/roles/company/update", a, body);
  };
  // The result has two layers: whether the query worked, and whether a row was found. Callers
  // therefore test both before reading the row.
  auto published = [&](const std::string& federation) {
    return db().optional<std::tuple<std::string, std::int64_t>>(
        "SELECT name, deleted_at FROM shared_clients WHERE id = 'c0' AND federation_id = ?", federation);
  };

  // Without a federation identity nothing is published, but the roles are stored.
  exec("DELETE FROM federation_access_tokens");
  // The answer is 400, yet the role is stored: a failed publication does not undo the role change.
  auto lonely = update(R"({"roles":["consumers"]})");
  EXPECT_EQ(lonely.status, 400);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM company_role WHERE company_role = 'consumers' AND deleted_at = 0"), 1);

  // The token row's id is the federation identity, and the published row is looked up under it.
  const std::string federation = vd::utils::NewID();
  seed("federation_access_tokens", {{"id", federation}, {"token", "ftok"}, {"created_at", 1}, {"updated_at", 1}});
  // The role is already stored from the refused call and is named twice here. The count below
  // ignores deleted_at, so a second row, even a deleted one, would be noticed.
  auto r = update(R"({"Roles":["consumers","transporters","consumers"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/json");
  // The body is a bare number, the time of the change, compared with the present within 5 to allow
  // for the time the call takes.
  const std::int64_t t = std::stoll(r.body);
  EXPECT_NEAR(static_cast<double>(t), static_cast<double>(now()), 5);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM company_role WHERE company_role = 'consumers'"), 1);
  auto row = published(federation);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, std::make_tuple(std::string("Meža SIA"), std::int64_t{0}));

  // Leaving consumers out of the list removes it. The published row is kept and marked with a
  // deletion time instead of being erased.
  auto removed = update(R"({"roles":["transporters"]})");
  ASSERT_EQ(removed.status, 200) << removed.body;
  row = published(federation);
  ASSERT_TRUE(row && *row);
  EXPECT_GT(std::get<1>(**row), 0);

  // Named again, the same row comes back to life, refreshed from the details.
  exec("UPDATE company SET name = 'Meža AS'");
  ASSERT_EQ(update(R"({"roles":["consumers"]})").status, 200);
  row = published(federation);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, std::make_tuple(std::string("Meža AS"), std::int64_t{0}));
  // One row after publishing, retracting and publishing again, so the old row was reused rather
  // than a second one added.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_clients WHERE id = 'c0'"), 1);
  // The last request named consumers alone, so transporters is no longer live.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM company_role WHERE deleted_at = 0"), 1);
}

}  // namespace roles_test

}  // namespace integration_roles
