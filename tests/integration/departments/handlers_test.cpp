// The department handlers, called in-process on the API object over this
// binary's database, with user API tokens as the caller's identity.

#include <gtest/gtest.h>

#include <regex>

#include "api/api.hpp"
#include "api/departments.hpp"
#include "home.hpp"
#include "platform/http/request.hpp"
#include "platform/json/record.hpp"
#include "store/redisstore/redisstore.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/app.hpp"
#include "support/handler.hpp"
#include "utils/id.hpp"
#include "utils/token.hpp"

namespace integration_departments {

namespace departments_test {

using vd::domain::Department;

// Calls the department handlers directly, with requests built by hand, and checks status, body and
// content type as well as the rows left in the database. One home server runs for the suite, while
// each test gets its own app and API object over the shared tables. Tests seed users and stored
// roles, pass the resulting caller to call(), and decode the returned Reply. Because rows outlive
// a test, callers get fresh ids and list checks filter by name. The last test repeats a few
// requests over HTTP against the home server.
struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
};

// ASSERT_TRUE returns only from this helper, so a failing statement marks the test as failed but
// the caller carries on.
void sql(const std::string& statement) {
  auto r = db()->exec(statement);
  ASSERT_TRUE(r) << statement << ": " << r.error().message;
}

class Handlers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server has to be up before any seeding, since its start creates the tables the tests
    // write to.
    home_ = new Home();
    ASSERT_TRUE(home_->start());
    // The table is emptied first so that the seeded row is the only company; the tests compare
    // against its exact name, address and timestamps.
    sql("DELETE FROM company");
    seed(*db(), "company",
         {{"id", "c0mpany"},
          {"name", "Meža SIA"},
          {"line1", "Iela 1"},
          {"line2", "k-2"},
          {"city", "Rīga"},
          {"zip_code", "LV-1010"},
          {"created_at", 11},
          {"updated_at", 12}});
  }
  static void TearDownTestSuite() { delete home_; }

  // Only the app and the API are renewed here; departments, users and roles written by earlier
  // tests are still in the database.
  void SetUp() override {
    vd::store::Store store;
    store.db = db();
    vd::sqlstore::FillRepositories(store);
    store.redis = vd::store::NewRedisClient(vd::testing::redisAddress(), vd::testing::redisPassword());
    store.Auth = vd::redisstore::NewRedisRepository(store.redis);
    app_ = vd::testing::makeApp(std::move(store));
    api_ = std::make_unique<vd::api::API>(*app_);
  }

  // A user of that role and a bearer token of it; the token carries the
  // stored role `token_role` when one is given.
  struct Caller {
    std::string user_id, token;
  };
  // Every call makes a new user whose id also serves as email prefix and username, so callers
  // never clash within the shared tables. With an empty token_role the token row holds an empty
  // role, and only the user's own role is given.
  Caller caller(const std::string& role, const std::string& token_role = "") {
    Caller c{vd::utils::NewID(), *vd::utils::NewToken()};
    auto u = seed(*db(), "users",
                  {{"id", c.user_id},
                   {"email", c.user_id + "@x.lv"},
                   {"role", role},
                   {"username", c.user_id},
                   {"name", "T"},
                   {"lastname", "U"},
                   {"timezone", "{}"},
                   {"created", 1}});
    // EXPECT is used because ASSERT needs a function returning void; a failed seed is reported,
    // and the caller is still returned.
    EXPECT_TRUE(u) << u.error().message;
    auto t = seed(*db(), "user_tokens",
                  {{"id", vd::utils::NewID()},
                   {"token", c.token},
                   {"user_id", c.user_id},
                   {"role", token_role},
                   {"created_at", 1},
                   {"updated_at", 1}});
    EXPECT_TRUE(t) << t.error().message;
    return c;
  }
  // A stored role holding only these permissions (ids joined by blanks).
  std::string role(const std::string& permissions) {
    // Eight characters of a fresh id keep role names apart, and the name is what goes into a
    // user's role column to connect the two.
    const std::string name = "r_" + vd::utils::NewID().substr(0, 8);
    auto r = seed(*db(), "roles",
                  {{"id", vd::utils::NewID()},
                   {"name", name},
                   {"display_name", name},
                   {"permissions", permissions},
                   {"created_at", 1},
                   {"updated_at", 1}});
    EXPECT_TRUE(r) << r.error().message;
    return name;
  }

  // No router takes part, so the target isn't matched against anything here and many tests simply
  // pass "/". An id that would normally come out of the path has to be given separately.
  Reply call(const vd::testing::handlers::Handler& handler, const std::string& method, const std::string& target,
             const Caller& who, const std::string& body = "", const std::string& id = "") {
    auto r = vd::http::Request::make(method, target);
    EXPECT_TRUE(r);
    r->headers().set("Authorization", "Bearer " + who.token);
    r->body() = body;
    // With an empty id the path values stay unset, as for a route without an id in its path.
    if (!id.empty()) r->setPathValues({{"id", id}});
    vd::http::ResponseWriter w;
    handler(*api_, w, *r);
    return Reply{w.status(), w.body(), std::string(w.sentHeaders().get("Content-Type"))};
  }

  std::vector<Department> list(const Reply& r) {
    std::vector<Department> out;
    EXPECT_TRUE(vd::json::decode(r.body, out)) << r.body;
    return out;
  }

  // Departments are made through the handler rather than by inserting rows, so they have a
  // generated id and a numbering row like real ones. The caller must have the right to create, or
  // the 200 check fails.
  Department create(const Caller& admin, const std::string& body) {
    auto r = call(&vd::api::Departments::createDepartment, "POST", "/api/fendo/departments/create", admin, body);
    EXPECT_EQ(r.status, 200) << r.body;
    Department d;
    EXPECT_TRUE(vd::json::decode(r.body, d)) << r.body;
    return d;
  }

  static Home* home_;
  vd::testing::AppPtr app_;
  // Built on *app_ and declared after it, so it is destroyed first.
  std::unique_ptr<vd::api::API> api_;
};

Home* Handlers::home_ = nullptr;

TEST_F(Handlers, CreateAnswersTheNewDepartmentStampedWithTheCompanyName) {
  auto admin = caller("system_admin");
  // The id "given" and the federation name "x" are sent to show that they don't survive: the
  // answer has a generated id and the company's name instead.
  auto r = call(&vd::api::Departments::createDepartment, "POST", "/api/fendo/departments/create", admin,
                R"({"id":"given","name":"Cēsis <1>","parent_id":"","federation":{"id":"","name":"x"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // This handler sets no Content-Type, although the body is JSON.
  EXPECT_EQ(r.content_type, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.body, m, std::regex(R"re(^\{"id":"([0-9a-f]{32})","parent_id":"","name":"Cēsis \\u003c1\\u003e",)re")))
      << r.body;
  EXPECT_TRUE(r.body.ends_with(R"("deleted_at":0,"admin_department":false,"federation":{"id":"","name":"Meža SIA"}})"
                               "\n"))
      << r.body;
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM invoice_numbering WHERE department_id = ?", m[1].str()), 1);
}

TEST_F(Handlers, CreateRefusalsComeInTheirOrder) {
  // This role lacks the right to create departments, so the viewer's two cases differ only in
  // whether the body decodes: a numeric name gives 400, a proper one 403.
  auto viewer = caller("system_user", role("view_routes"));
  auto admin = caller("system_admin");
  struct Case {
    Caller who;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {viewer, R"({"name":1})", 400, "Bad request\n"},  // the body is read before the permission
      {viewer, R"({"name":"NoRight"})", 403, ""},
      {admin, R"({"name":"NoPeer","federation":{"id":"no-such-peer"}})", 400, "Bad request\n"},
  };
  for (const auto& c : cases) {
    auto r = call(&vd::api::Departments::createDepartment, "POST", "/api/fendo/departments/create", c.who, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // An empty answer means that only the status is compared.
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
  // Neither the missing permission nor the unknown peer may leave a row behind.
  for (const char* name : {"NoRight", "NoPeer"})
    EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM departments WHERE name = ?", name), 0);
}

TEST_F(Handlers, DepartmentListsFollowTheUsersLinks) {
  auto admin = caller("system_admin");
  auto a = create(admin, R"({"name":"ListA"})");
  auto b = create(admin, R"({"name":"ListB"})");
  auto gone = create(admin, R"({"name":"ListGone"})");
  ASSERT_EQ(call(&vd::api::Departments::deleteDepartment, "POST", "/", admin, "", gone.ID).status, 200);

  auto lonely = caller("system_user", role("view_routes"));
  auto linked = caller("system_user", role("view_routes view_sources"));
  // Three links are stored but only ListB may show up: ListGone has been deleted, and the third id
  // belongs to the company.
  for (const auto& dep : {b.ID, gone.ID, std::string("c0mpany")})
    ASSERT_TRUE(vd::testing::storeOf(*app_).Departments->UpdateUserDepartment(dep, linked.user_id));

  auto names = [&](const Caller& who, const std::string& target) {
    auto r = call(&vd::api::Departments::getDepartments, "GET", target, who);
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    std::vector<std::string> out;
    // Other tests leave departments in the same database, so only names starting with "List" and
    // the company's own entry are kept.
    for (const auto& d : list(r)) {
      if (d.Name.starts_with("List") || d.AdminDepartment) out.push_back(d.Name);
    }
    return out;
  };
  auto of_admin = names(admin, "/api/fendo/departments/get");
  // ListA, ListB and the company; the size is asserted first because the next lines use back() and
  // end() - 1.
  ASSERT_EQ(of_admin.size(), 3u);
  EXPECT_EQ(of_admin.back(), "Meža SIA");
  // Only the company's place at the end is fixed, so the sort leaves it out and puts the other two
  // in a known order.
  std::sort(of_admin.begin(), of_admin.end() - 1);
  EXPECT_EQ(of_admin, (std::vector<std::string>{"ListA", "ListB", "Meža SIA"}));
  // A link to the company's id names no department row, so it does not count.
  EXPECT_EQ(names(linked, "/api/fendo/departments/get?source=sources"), (std::vector<std::string>{"ListB"}));

  // The source parameter decides which permission is needed. With view_routes alone, source=routes
  // passes and gives null for a user without links, while source=sources is refused.
  auto none = call(&vd::api::Departments::getDepartments, "GET", "/api/fendo/departments/get?source=routes", lonely);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");
  EXPECT_EQ(
      call(&vd::api::Departments::getDepartments, "GET", "/api/fendo/departments/get?source=sources", lonely).status,
      403);

  // This caller has no department links, yet sees every department, so view_departments alone is
  // enough here.
  auto all = call(&vd::api::Departments::getAllDepartmentsWithCompany, "GET", "/",
                  caller("system_user", role("view_departments")));
  ASSERT_EQ(all.status, 200);
  auto everything = list(all);
  ASSERT_FALSE(everything.empty());
  const Department& company = everything.back();
  EXPECT_TRUE(company.AdminDepartment);
  EXPECT_EQ(company.ID, "c0mpany");
  // Composed from the seeded columns: line1 "Iela 1" and line2 "k-2" are joined by a hyphen, then
  // city and zip code follow after commas.
  EXPECT_EQ(company.Address, "Iela 1-k-2, Rīga, LV-1010");
  EXPECT_EQ(company.CreatedAt, 11);
  EXPECT_EQ(company.UpdatedAt, 12);
  // ListA and ListB; the deleted ListGone is missing from this list too.
  EXPECT_EQ(std::count_if(everything.begin(), everything.end(),
                          [](const Department& d) { return d.Name.starts_with("List"); }),
            2);
}

TEST_F(Handlers, DeleteUpdateAndThePermissionCheck) {
  auto admin = caller("system_admin");
  auto parent = create(admin, R"({"name":"Parent"})");
  auto child = create(admin, R"({"name":"Child","parent_id":")" + parent.ID + R"("})");

  // The child still refers to this parent, so the delete is refused even for an administrator.
  auto refused = call(&vd::api::Departments::deleteDepartment, "POST", "/", admin, "", parent.ID);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "struktūrvienība tiek izmantota citur un to nevar izdzēst\n");
  auto leaf = call(&vd::api::Departments::deleteDepartment, "POST", "/", admin, "", child.ID);
  EXPECT_EQ(leaf.status, 200);
  EXPECT_EQ(leaf.body, "");
  // Deleting an id that doesn't exist also answers 200, so the status doesn't tell whether a row
  // was removed.
  EXPECT_EQ(call(&vd::api::Departments::deleteDepartment, "POST", "/", admin, "", "no-such-id").status, 200);

  // The body's id wins over the path's "ignored". No such row exists, yet the answer is 200 and
  // echoes the department as sent, with a fresh UpdatedAt and CreatedAt left at 0.
  auto updated = call(&vd::api::Departments::updateDepartment, "POST", "/", admin,
                      R"({"id":"no-such-id","name":"Ghost"})", "ignored");
  ASSERT_EQ(updated.status, 200);
  Department echoed;
  ASSERT_TRUE(vd::json::decode(updated.body, echoed));
  EXPECT_EQ(echoed.ID, "no-such-id");
  EXPECT_EQ(echoed.Name, "Ghost");
  EXPECT_EQ(echoed.CreatedAt, 0);
  EXPECT_GT(echoed.UpdatedAt, 0);
  // A plain user gets the bad request answer for an array body, so here too the body is decoded
  // before the permission is checked.
  EXPECT_EQ(call(&vd::api::Departments::updateDepartment, "POST", "/", caller("system_user"), "[1]", "x").body,
            "Bad request\n");

  auto user = caller("system_user");
  ASSERT_TRUE(vd::testing::storeOf(*app_).Departments->UpdateUserDepartment(parent.ID, user.user_id));
  // An administrator gets true for any id, even one that names nothing. The plain user gets true
  // only for the linked parent; a link to it doesn't extend to its child.
  struct Case {
    Caller who;
    std::string id;
    std::string answer;
  } cases[] = {
      {admin, "anything-at-all", "true\n"},
      {user, parent.ID, "true\n"},
      {user, child.ID, "false\n"},
  };
  for (const auto& c : cases) {
    auto r = call(&vd::api::Departments::checkDepartmentPermission, "POST", "/", c.who, "", c.id);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.answer) << c.id;
    EXPECT_EQ(r.content_type, "application/json");
  }
}

TEST_F(Handlers, CompanyDetailsComeWithThePartnerRoles) {
  auto r = call(&vd::api::Departments::getFendoCompanyDetails, "GET", "/",
                caller("system_user", role("view_company_roles")));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/json");
  // The company object comes first and a roles key follows its closing brace; the content of roles
  // isn't checked.
  EXPECT_TRUE(r.body.starts_with(R"({"company":{"id":"c0mpany","name":"Meža SIA",)")) << r.body;
  EXPECT_NE(r.body.find(R"(},"roles":)"), std::string::npos) << r.body;
  // The same request with an unrelated permission is refused, so view_company_roles is what opens
  // it.
  EXPECT_EQ(call(&vd::api::Departments::getFendoCompanyDetails, "GET", "/", caller("system_user", role("view_routes")))
                .status,
            403);
}

}  // namespace departments_test

namespace departments_test {

TEST_F(Handlers, RoutesAnswerThroughTheServer) {
  auto c = home_->client();
  // Seeded from this process but accepted by the server process, since both use the same database.
  auto lonely = caller("system_user", role("view_routes"));
  auto none = c.get("/api/fendo/departments/get", {{"Authorization", "Bearer " + lonely.token}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null\n");

  auto admin = caller("system_admin");
  auto created =
      c.post("/api/fendo/departments/create", R"({"name":"Over HTTP"})", {{"Authorization", "Bearer " + admin.token}});
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_TRUE(std::regex_search(created.body, std::regex(R"re(^\{"id":"[0-9a-f]{32}")re"))) << created.body;
  // Here the id "whatever" is taken from the real path, which the in-process tests set by hand.
  auto check =
      c.post("/api/fendo/departments/permission/check/whatever", "", {{"Authorization", "Bearer " + admin.token}});
  EXPECT_EQ(check.body, "true\n");
  EXPECT_EQ(check.header("Content-Type"), "application/json");
}

}  // namespace departments_test

}  // namespace integration_departments
