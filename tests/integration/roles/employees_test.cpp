// Employees of clients: creation with user accounts and built-in roles, the
// list, changes and removal.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/employees.hpp"
#include "fixture.hpp"
#include "support/test_env.hpp"

namespace integration_roles {

namespace roles_test {

using vd::api::API;
using vd::domain::Employee;

// Sends employee requests to the `api::Roles` handlers as one caller and checks both the reply and
// what is left in the database. Each test gets its own client ID and caller from `SetUp`. The
// helpers build the requests, and rows seeded directly stand for states that creation would not
// produce.
class Employees : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh ID per test keeps counts by `client_id`, and the empty list expected at first,
    // independent of rows made by other tests.
    client_ = "client-" + vd::utils::NewID().substr(0, 8);
    // `view_routes` is there so that the caller can hand out a stored role carrying it. The set
    // deliberately lacks `delete_roles` and a car permission, because other tests expect refusals
    // for those.
    boss_ = callerWith(
        "create_client_employees view_client_employees update_client_employees delete_client_employees view_routes");
  }

  // An empty `client` means `client_`, and a null `who` means `boss_`. The body is sent as it
  // stands, so callers must pass finished JSON.
  Reply create(const std::string& body, const std::string& client = "", const Caller* who = nullptr) {
    const std::string c = client.empty() ? client_ : client;
    return call(&api::Roles::createEmployee, "POST", "/api/fendo/clients/" + c + "/employee/create", who ? *who : boss_,
                body, {{"id", c}});
  }
  // `query` is appended directly to the path, so it must bring its own question mark.
  Reply list(const std::string& client = "", const std::string& query = "") {
    const std::string c = client.empty() ? client_ : client;
    return call(&api::Roles::getEmployees, "GET", "/api/fendo/clients/" + c + "/employees/get" + query, boss_, "",
                {{"id", c}});
  }
  // The user ID is separate from `e` so that a test can send one that does not match the employee
  // row. Only `ID` and `ClientID` of `e` are read.
  Reply remove(const Employee& e, const std::string& user_id) {
    return call(&api::Roles::deleteEmployee, "POST", "/", boss_, R"({"user_id":")" + user_id + R"("})",
                {{"id", e.ClientID}, {"employee_id", e.ID}});
  }
  // No path parameters are passed here: the employee, client and user IDs all travel in the body.
  Reply update(const std::string& body) { return call(&api::Roles::updateEmployee, "POST", "/", boss_, body); }

  // Creates the employee and expects success.
  Employee made(const std::string& body, const std::string& client = "") {
    // A fatal `ASSERT_` cannot be used in a function that returns a value, so a failed creation is
    // reported here and parsing still goes on.
    auto r = create(body, client);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.as<Employee>();
  }

  std::string client_;
  Caller boss_;
};

// Must give a lower-case address, because tests that send capitals expect exactly this form back.
std::string email() { return "e" + vd::utils::NewID().substr(0, 12) + "@darbs.lv"; }

TEST_F(Employees, ANewAddressMakesAUserWithTheGeneratedNameAndTheDriverRole) {
  const std::string address = email();
  std::string upper = address;
  // The cast to `unsigned char` matters: `toupper` is undefined for negative values other than
  // `EOF`, which a plain `char` may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The body names no roles, so the `driver` role expected below is the default.
  auto r = create(R"({"name":"Āb Ç","lastname":"Dž-9","phone":"+371 2","email":")" + upper + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  const Employee e = r.as<Employee>();
  EXPECT_EQ(e.Email, address);
  EXPECT_EQ(e.ClientID, client_);
  EXPECT_EQ(e.Phone, "+371 2");
  EXPECT_EQ(e.Roles, std::vector<std::string>{"driver"});
  EXPECT_EQ(e.UpdatedAt, 0);

  // The username comes from both names: accents are folded, letters lowered, and spaces and
  // hyphens dropped. "Āb Ç" gives "abc", "Dž-9" gives "dz9", and a dot joins them. The `name`
  // column keeps the original spelling.
  auto user = db().single<std::tuple<std::string, std::string, std::string, std::string>>(
      "SELECT username, role, quota, name FROM users WHERE id = ?", e.UserID);
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(*user, std::make_tuple(std::string("abc.dz9"), std::string("system_user"), std::string("Unlimited"),
                                   std::string("Āb Ç")));
  EXPECT_EQ(assignedRoles(e.UserID), std::vector<std::string>{"driver"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE id = ? AND user_id = ? AND deleted_at = 0", e.ID, e.UserID),
            1);
  // The registration link of the new account.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM password_resets WHERE user_id = ?", e.UserID), 1);
}

// The same address is tried at another client, then at the first one again. The second attempt
// adds a second live row for the same user instead of being rejected as a duplicate.
TEST_F(Employees, AnActiveEmployeeOfAnotherClientIsRefusedAndOfTheSameClientAddedAgain) {
  const std::string address = email();
  const Employee first = made(R"({"name":"A","lastname":"B","email":")" + address + R"("})");

  auto other = create(R"({"name":"A","lastname":"B","email":")" + address + R"("})", "another-client");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body, "Lietotājs jau ir reģistrēts citā uzņēmumā\n");
  // Still one row, so the refusal inserted nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE user_id = ?", first.UserID), 1);

  const Employee again = made(R"({"name":"Cits","lastname":"Vārds","email":")" + address + R"(","phone":"9"})");
  EXPECT_EQ(again.UserID, first.UserID);
  EXPECT_EQ(again.Name, "A");  // the stored user's name, not the request's
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE user_id = ? AND deleted_at = 0", first.UserID), 2);
}

// The seeded row at "old-client" has no deletion time, yet creation succeeds here, whereas an
// active user with such a row gets 409. The deactivation of the user makes the difference.
TEST_F(Employees, ADeactivatedUserIsActivatedAgainWhateverClientHeWorkedFor) {
  const std::string address = email();
  const std::string user = addUser(address, "system_user", now());
  seed("employees", {{"id", vd::utils::NewID()},
                     {"client_id", "old-client"},
                     {"user_id", user},
                     {"created_at", 1},
                     {"updated_at", 1}});
  const Employee e = made(R"({"name":"A","lastname":"B","email":")" + address + R"("})");
  EXPECT_EQ(e.UserID, user);
  EXPECT_EQ(scalar("SELECT deactivated_at FROM users WHERE id = ?", user), 0);
}

TEST_F(Employees, RefusalsComeBeforeAnyChange) {
  const std::string admin_address = email();
  const std::string admin_id = addUser(admin_address, "system_admin");
  const std::string held_role = addRole("view_routes");  // the caller holds view_routes
  // One permission the caller lacks, `delete_roles`, is enough to make the whole role
  // unassignable.
  const std::string foreign_role = addRole("view_routes delete_roles");
  const std::string deleted_role = addRole("view_routes", now());
  const std::string driver_address = email();
  // Deactivated on purpose: had the handler activated the user before checking roles, the check
  // after the loop would find 0 in `deactivated_at`.
  const std::string driver = addUser(driver_address, "system_user", now());
  assign(driver, "driver");
  const std::string forester_address = email();
  const std::string forester = addUser(forester_address, "system_user");
  assign(forester, "forwarder");

  struct Case {
    std::string address, roles;
    int status;
    std::string text;
  };
  // Role lists that cannot be granted give 400 and use new addresses. Conflicts with an existing
  // account give 409: an administrator, a driver asked to become a harvester, and a forwarder
  // asked to become a dispatching driver.
  const Case cases[] = {
      {email(), R"(["no-such-role"])", 400, "Bad request"},
      {email(), R"([")" + foreign_role + R"("])", 400, "Bad request"},
      {email(), R"([")" + deleted_role + R"("])", 400, "Bad request"},
      {admin_address, "[]", 409, "Sistēmas administratora kontu nevar pievienot kā darbinieku"},
      {driver_address, R"(["harvester"])", 409, "Lietotājam jau ir šofera loma"},
      {forester_address, R"(["disp_driver"])", 409, "Lietotājam jau ir meža darbinieka loma"},
  };
  for (const Case& c : cases) {
    auto r = create(R"({"name":"A","lastname":"B","email":")" + c.address + R"(","roles":)" + c.roles + "}");
    EXPECT_EQ(r.status, c.status) << c.roles;
    EXPECT_EQ(r.body, c.text + "\n") << c.roles;
    // After a 400 the new address must have no user, so the account is not created before the
    // roles are checked. The 409 addresses had one user beforehand and must still have one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE email = ?", c.address), c.status == 400 ? 0 : 1);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE client_id = ?", client_), 0);
  EXPECT_NE(scalar("SELECT deactivated_at FROM users WHERE id = ?", driver), 0);  // not activated by a refusal
  EXPECT_EQ(assignedRoles(forester), std::vector<std::string>{"forwarder"});
  EXPECT_TRUE(assignedRoles(admin_id).empty());

  // A stored role whose permissions the caller holds may be given.
  const Employee e =
      made(R"({"name":"A","lastname":"B","email":")" + email() + R"(","roles":[")" + held_role + R"("]})");
  // The requested role stands alone: `driver` is not added when the request names a role.
  EXPECT_EQ(assignedRoles(e.UserID), std::vector<std::string>{held_role});
}

// Unlike the move from driver to harvester, this change is accepted on creation. The built-in role
// is replaced, while the stored role stays.
TEST_F(Employees, ADriverBecomesADispatchingDriverAndKeepsHisCompanyRoles) {
  const std::string address = email();
  const std::string user = addUser(address);
  const std::string company_role = addRole("view_routes");
  assign(user, "driver");
  assign(user, company_role);
  made(R"({"name":"A","lastname":"B","email":")" + address + R"(","roles":["disp_driver"]})");
  std::vector<std::string> want{"disp_driver", company_role};
  // Vectors compare in order, and the place of `company_role` relative to the built-in name is not
  // fixed, so the expected list is sorted.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(assignedRoles(user), want);
}

TEST_F(Employees, ListShowsLiveEmployeesWithTheirUsersAndRoles) {
  // A client without employees gets an empty array, not null.
  EXPECT_EQ(list().body, "[]\n");
  const Employee with_roles = made(R"({"name":"A","lastname":"B","email":")" + email() + R"("})");
  const std::string roleless = addUser(email(), "system_user", 0, "Bez", "Lomām");
  // Creation times one and two seconds ahead fix the order of the list, which the index checks
  // below depend on.
  seed("employees", {{"id", vd::utils::NewID()},
                     {"client_id", client_},
                     {"user_id", roleless},
                     {"phone", "7"},
                     {"created_at", now() + 1},
                     {"updated_at", now() + 1}});
  // A row whose user is missing must still be listed, with empty name and address fields.
  seed("employees", {{"id", vd::utils::NewID()},
                     {"client_id", client_},
                     {"user_id", "no-such-user"},
                     {"phone", "8"},
                     {"created_at", now() + 2},
                     {"updated_at", now() + 2}});
  // Same user as the live row above, so only `deleted_at` can keep this one out of the list.
  seed("employees", {{"id", vd::utils::NewID()},
                     {"client_id", client_},
                     {"user_id", roleless},
                     {"phone", "9"},
                     {"created_at", 1},
                     {"updated_at", 1},
                     {"deleted_at", 5}});

  auto r = list();
  ASSERT_EQ(r.status, 200) << r.body;
  const auto all = r.as<std::vector<Employee>>();
  // Fatal, because the checks below index up to `all[2]`.
  ASSERT_EQ(all.size(), 3u) << r.body;
  EXPECT_EQ(all[0].ID, with_roles.ID);
  EXPECT_EQ(all[0].Roles, std::vector<std::string>{"driver"});
  EXPECT_EQ(all[1].Name, "Bez");
  // No roles means the field is absent, not an empty list.
  EXPECT_EQ(all[1].Roles, std::nullopt);
  // Checked on the raw text because parsing would hide the order of the keys.
  EXPECT_NE(r.body.find(R"("phone":"7","email":")"), std::string::npos);
  EXPECT_EQ(std::make_tuple(all[2].Name, all[2].Lastname, all[2].Email),
            std::make_tuple(std::string(), std::string(), std::string()));

  // The transporter pages read the list with the car permission.
  auto cars = list("", "?source=transporters-data");
  // The `source` value changes which permission is required, and `boss_` does not hold that one,
  // although the plain list worked.
  EXPECT_EQ(cars.status, 403);
}

TEST_F(Employees, DeleteEndsTheAccountsRolesCarsAndSessions) {
  const Employee e = made(R"({"name":"A","lastname":"B","email":")" + email() + R"("})");
  const std::string company_role = addRole("view_routes");
  assign(e.UserID, company_role);
  seed("car_users",
       {{"id", vd::utils::NewID()}, {"car_id", "car-1"}, {"user_id", e.UserID}, {"created_at", 1}, {"updated_at", 1}});
  auto& auth = *Env::get().store().Auth;
  vd::domain::SessionDetails session;
  session.AccessToken = vd::testing::redisKeyPrefix() + vd::utils::NewID();
  session.UserID = e.UserID;
  // An hour ahead, so that the session's absence at the end comes from the removal and not from
  // expiry.
  session.Expires = now() + 3600;
  ASSERT_TRUE(auth.Set(session.AccessToken, 1, session));

  // The employee exists but the user ID does not match it, so the request is refused and the row
  // stays live.
  auto wrong = remove(e, "someone-else");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, "Bad request\n");
  EXPECT_EQ(scalar("SELECT deleted_at FROM employees WHERE id = ?", e.ID), 0);

  auto r = remove(e, e.UserID);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "");
  EXPECT_GT(scalar("SELECT deleted_at FROM employees WHERE id = ?", e.ID), 0);
  // Both the default `driver` role and the company role must be gone, unlike role changes, which
  // keep company roles.
  EXPECT_TRUE(assignedRoles(e.UserID).empty());
  EXPECT_GT(scalar("SELECT deleted_at FROM car_users WHERE user_id = ?", e.UserID), 0);
  EXPECT_GT(scalar("SELECT deactivated_at FROM users WHERE id = ?", e.UserID), 0);
  EXPECT_FALSE(auth.Get(session.AccessToken));

  // A second removal finds no live row.
  EXPECT_EQ(remove(e, e.UserID).status, 400);
}

// The row is seeded because creating the employee through the API would activate the user. The odd
// time 123 shows that removal keeps the original deactivation time instead of writing a new one.
TEST_F(Employees, DeletingTheEmployeeOfADeactivatedUserLeavesHimDeactivated) {
  const std::string user = addUser(email(), "system_user", 123);
  Employee e;
  e.ID = vd::utils::NewID();
  e.ClientID = client_;
  seed("employees", {{"id", e.ID}, {"client_id", client_}, {"user_id", user}, {"created_at", 1}, {"updated_at", 1}});
  ASSERT_EQ(remove(e, user).status, 200);
  EXPECT_EQ(scalar("SELECT deactivated_at FROM users WHERE id = ?", user), 123);
}

TEST_F(Employees, UpdateChangesUserPhoneAndBuiltInRoles) {
  const Employee e = made(R"({"name":"A","lastname":"B","phone":"1","email":")" + email() + R"("})");
  const std::string company_role = addRole("view_routes");
  assign(e.UserID, company_role);
  // `roles` is inserted as raw JSON, so a call can pass `null`, an empty array or a list. The
  // address gets a capital "NEW-" prefix, which must be stored as "new-".
  auto body = [&](const std::string& user_id, const std::string& roles) {
    return R"({"id":")" + e.ID + R"(","client_id":")" + e.ClientID + R"(","user_id":")" + user_id +
           R"(","name":"Jauns","lastname":"Vārds","email":"NEW-)" + e.Email + R"(","phone":"2","roles":)" + roles +
           R"(,"created_at":)" + std::to_string(e.CreatedAt) + "}";
  };

  auto wrong = update(body("someone-else", "null"));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE id = ? AND phone = '1'", e.ID), 1);
  auto refused = update(body(e.UserID, R"(["no-such-role"])"));
  EXPECT_EQ(refused.status, 400);
  // The phone is still '1', so an unknown role stops the update before the row is written.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE id = ? AND phone = '1'", e.ID), 1);

  // An empty list leaves the built-in role alone; it does not remove it.
  auto kept = update(body(e.UserID, "[]"));
  ASSERT_EQ(kept.status, 200) << kept.body;
  std::vector<std::string> want{"driver", company_role};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(assignedRoles(e.UserID), want);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE id = ? AND phone = '2' AND updated_at > 0", e.ID), 1);
  auto user = db().single<std::tuple<std::string, std::string>>("SELECT name, email FROM users WHERE id = ?", e.UserID);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, std::make_tuple(std::string("Jauns"), "new-" + e.Email));

  // Driver to harvester is allowed here, though creation answers 409 for the same change. Only the
  // built-in role is swapped.
  auto r = update(body(e.UserID, R"(["harvester"])"));
  ASSERT_EQ(r.status, 200) << r.body;
  const Employee answer = r.as<Employee>();
  // The body sends no `updated_at` and the answer reports 0, although the stored row was stamped
  // by the previous update.
  EXPECT_EQ(answer.UpdatedAt, 0);
  EXPECT_EQ(answer.Phone, "2");
  EXPECT_EQ(answer.Roles, std::vector<std::string>{"harvester"});
  want = {"harvester", company_role};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(assignedRoles(e.UserID), want);
}

}  // namespace roles_test

}  // namespace integration_roles
