// Company forms, banks and payment methods through their handlers: the
// deletion guards, the answers of updates, the peers' copies and the pages'
// permissions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/classifiers.hpp"
#include "domain/classifiers.hpp"
#include "fixture.hpp"

namespace integration_fleet {

namespace fleet_test {

// The guard counts a reference even when the row that holds it is itself marked deleted. Both
// kinds run through the same steps, with a table naming their handlers, permissions and referring
// columns.
TEST(Classifiers, AFormOrMethodNamedByADeletedRowCannotBeDeleted) {
  // One caller holds both deletion rights and the right to view forms, since it also reads the
  // form list after the loop.
  const Caller deleter = callerWith("delete_company_forms delete_source_payment_methods view_company_forms");
  struct Case {
    const char* what;
    vd::testing::handlers::Handler create, remove;
    const char* create_permission;
    const char* user_table;  // a deleted row of it names the id
    const char* user_column;
    const char* fresh_columns[2];  // of that row, given fresh values
    const char* in_use;
  } cases[] = {
      {"company form",
       &Classifiers::createCompanyForm,
       &Classifiers::deleteCompanyForm,
       "create_company_forms",
       "clients",
       "company_form_id",
       {"name", "reg_no"},
       "uzņemumu forma tiek izmantota citur un to nevar izdzēst\n"},
      {"payment method",
       &Classifiers::createPaymentMethod,
       &Classifiers::deletePaymentMethod,
       "create_source_payment_methods",
       "sources",
       "payment_type_id",
       {"code", "property"},
       "cirsmas apmaksas veids tiek izmantots citur un to nevar izdzēst\n"},
  };
  for (const Case& c : cases) {
    // Both kinds are decoded as SourcePayment because just the ID is taken from the answer. The
    // check is an EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a
    // value.
    auto made = [&] {
      Reply r = call(c.create, "POST", "/create", callerWith(c.create_permission), R"({"name":"SIA"})");
      EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
      return r.as<vd::domain::SourcePayment>().ID;
    };
    // The two records are made the same way and differ only in the reference added next, so the
    // refusal can come from nothing else.
    const std::string used = made(), unused = made();
    // The value 9 is arbitrary but not zero, which is what marks this row as deleted.
    seed(c.user_table, {{"id", vd::utils::NewID()},
                        {c.user_column, used},
                        {c.fresh_columns[0], vd::utils::NewID()},
                        {c.fresh_columns[1], vd::utils::NewID()},
                        {"deleted_at", 9}});
    Reply refused = call(c.remove, "POST", "/delete", deleter, "", {{"id", used}});
    EXPECT_EQ(refused.status, 400) << c.what;
    EXPECT_EQ(refused.body, c.in_use) << c.what;
    for (const std::string& id : {unused, vd::utils::NewID()}) {  // an unknown id is no error
      Reply gone = call(c.remove, "POST", "/delete", deleter, "", {{"id", id}});
      EXPECT_EQ(gone.status, 200) << c.what;
      EXPECT_EQ(gone.body, "") << c.what;
    }
  }
  const Reply forms = call(&Classifiers::getCompanyForms, "GET", "/api/fendo/company-form/get", deleter);
  EXPECT_EQ(forms.status, 200);
  // A user without any right still gets the payment methods.
  const Reply methods = call(&Classifiers::getPaymentMethod, "GET", "/api/fendo/sources/payment/get", callerWith(""));
  EXPECT_EQ(methods.status, 200);
  for (const Reply* list : {&forms, &methods}) {
    const auto entries = list->as<std::vector<vd::domain::CompanyForm>>();
    // The records whose deletion was refused above are still live, so neither list may be empty.
    // Without this check the loop below could pass by running over nothing.
    EXPECT_FALSE(entries.empty());
    for (const auto& e : entries) EXPECT_EQ(e.DeletedAt, 0);
  }
}

TEST(Classifiers, UpdatesAnswerTheRequestsRecordWithTheirOwnTimes) {
  Reply made = call(&Classifiers::addBank, "POST", "/api/fendo/bank/create", callerWith("create_bank"),
                    R"({"Name":"Swedbank","Code":"HABALV22"})");
  ASSERT_EQ(made.status, 200) << made.body;
  const auto bank = made.as<vd::domain::Bank>();

  // The path says "x" and the body carries the bank's id, so the record is found through the body.
  // The sent shared and created_at values are there to be ignored.
  Reply updated =
      call(&Classifiers::updateBank, "POST", "/api/fendo/bank/x/update", callerWith("update_bank"),
           R"({"id":")" + bank.ID + R"(","name":"Luminor","code":"RIKOLV2X","shared":true,"created_at":5})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  const auto answer = updated.as<vd::domain::Bank>();
  EXPECT_EQ(answer.Name, "Luminor");
  EXPECT_FALSE(answer.Shared);
  // The answer holds 0, neither the sent 5 nor the stored time; the list read below shows that the
  // row kept its real creation time.
  EXPECT_EQ(answer.CreatedAt, 0);
  EXPECT_GT(answer.UpdatedAt, 0);

  Reply banks = call(&Classifiers::getBanks, "GET", "/api/fendo/banks?source=banks", callerWith("view_banks"));
  const auto listed = entryOf<vd::domain::Bank>(banks, bank.ID);
  EXPECT_EQ(listed.Name, "Luminor");
  EXPECT_EQ(listed.Code, "RIKOLV2X");
  EXPECT_FALSE(listed.Shared);
  EXPECT_EQ(listed.CreatedAt, bank.CreatedAt);

  // A form's rename keeps the request's created and deleted times and also renames a deleted form.
  const std::string form = vd::utils::NewID();
  // The form starts as deleted at 7 and created at 1, values unlike the 4 and 3 that the request
  // sends.
  seed("company_forms", {{"id", form}, {"name", "AS"}, {"created_at", 1}, {"updated_at", 1}, {"deleted_at", 7}});
  Reply renamed = call(&Classifiers::updateCompanyForm, "POST", "/api/fendo/company-form/x/update",
                       callerWith("update_company_forms"),
                       R"({"id":")" + form + R"(","name":"SIA","created_at":3,"deleted_at":4,"federation_id":"f"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.body.find("federation_id"), std::string::npos);
  // The answer repeats the request's 4 although the row still holds 7, so it must not be read as
  // the stored state.
  EXPECT_EQ(renamed.as<vd::domain::CompanyForm>().DeletedAt, 4);
  EXPECT_EQ(scalar<std::string>("SELECT name FROM company_forms WHERE id = ?", form), "SIA");
  // One sum checks both columns: the kept times give 1 + 7 = 8, while the request's would give 3 +
  // 4 = 7, and a mix would give 5 or 10.
  EXPECT_EQ(scalar("SELECT created_at + deleted_at FROM company_forms WHERE id = ?", form), 8);
}

TEST(Classifiers, ThePeersCopiesAreListedUnderTheRouteRight) {
  const std::string peer = vd::utils::NewID(), live = vd::utils::NewID(), gone = vd::utils::NewID(),
                    form = vd::utils::NewID();
  seed("shared_banks", {{"id", live},
                        {"name", "Peer bank"},
                        {"code", "PB"},
                        {"federation_id", peer},
                        {"federation_name", "Partner SIA"},
                        {"created_at", 1},
                        {"updated_at", 1}});
  // This copy comes from the same peer as the live one and is marked deleted, so the list has to
  // leave it out for that reason.
  seed("shared_banks", {{"id", gone},
                        {"name", "Gone bank"},
                        {"code", "GB"},
                        {"federation_id", peer},
                        {"federation_name", "Partner SIA"},
                        {"created_at", 1},
                        {"updated_at", 1},
                        {"deleted_at", 5}});
  seed("shared_company_forms", {{"id", form},
                                {"name", "Peer form"},
                                {"federation_id", peer},
                                {"federation_name", "Partner SIA"},
                                {"created_at", 1},
                                {"updated_at", 1}});
  const Caller routes = callerWith("view_routes");

  Reply banks = call(&Classifiers::getFederationBanks, "GET", "/api/fendo/federation-banks", routes);
  ASSERT_EQ(banks.status, 200) << banks.body;
  const auto bank = entryOf<vd::domain::Bank>(banks, live);
  EXPECT_EQ(bank.FederationID, peer);
  EXPECT_EQ(bank.FederationName, "Partner SIA");
  // An empty ID is entryOf's answer for a record that is not in the list.
  EXPECT_EQ(entryOf<vd::domain::Bank>(banks, gone).ID, "");

  Reply forms = call(&Classifiers::getFederationCompanyForms, "GET", "/api/fendo/federation-form/get", routes);
  ASSERT_EQ(forms.status, 200) << forms.body;
  EXPECT_EQ(entryOf<vd::domain::CompanyForm>(forms, form).FederationName, "Partner SIA");

  // The right that opens the company's own banks does not open the peers' copies.
  EXPECT_EQ(call(&Classifiers::getFederationBanks, "GET", "/", callerWith("view_banks")).status, 403);
}

// The source in the query names the page that asks, and the page decides which right is needed. An
// empty source asks for the bank list's own right, and so does "bank".
TEST(Classifiers, TheListsPermissionFollowsThePage) {
  struct Case {
    vd::testing::handlers::Handler list;
    const char* source;
    const char* permission;
  } cases[] = {
      {&Classifiers::getBanks, "transporters", "view_transporters"},
      {&Classifiers::getBanks, "update-route", "view_routes"},
      {&Classifiers::getBanks, "bank", "view_banks"},
      {&Classifiers::getBanks, "", "view_banks"},
      {&Classifiers::getCompanyForms, "sources", "view_sources"},
      {&Classifiers::getCompanyForms, "new-route", "view_routes"},
      {&Classifiers::getCompanyForms, "banks", "view_company_forms"},
  };
  for (const Case& c : cases) {
    const std::string target = std::string("/list?source=") + c.source;
    EXPECT_EQ(call(c.list, "GET", target, callerWith(c.permission)).status, 200) << c.source << " " << c.permission;
    // The same request with an unrelated right must fail, which shows that the 200 above was owed
    // to the permission and not to an open list.
    EXPECT_EQ(call(c.list, "GET", target, callerWith("view_certificate_types")).status, 403) << c.source;
  }
}

}  // namespace fleet_test

}  // namespace integration_fleet
