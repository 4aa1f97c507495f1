// Company details: one row, created by the first save and changed in place
// after that; the published shared-client row follows a change.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fixture.hpp"
#include "platform/json/record.hpp"

namespace integration_settings {

using settings_test::db;
using settings_test::LocalApp;
using settings_test::sql;

namespace company_test {

// ID, Line2 and both times stay at their defaults, and the tests tell records apart mainly by the
// name.
vd::domain::Company details(const std::string& name) {
  vd::domain::Company c;
  c.Name = name;
  c.Vat = "LV400";
  c.Line1 = "Street 1";
  c.City = "Riga";
  c.ZipCode = "LV-1010";
  c.State = "Rigas";
  c.Country = "Latvia";
  c.Bank_ID = "bank";
  c.Account = "LV00BANK";
  c.Einvoice = true;
  c.Global_ID = "G1";
  c.Phone = "+371";
  c.Email = "a@b.lv";
  return c;
}

using SharedRow = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, bool,
                             std::string, std::string, std::int64_t>;

// vat_nr, name, county, reg_no, company_form_id, global_id, e_invoice, federation_id, federation_name, deleted_at
SharedRow sharedRow(const std::string& id, const std::string& federation) {
  // Retracted rows are returned too, as the query does not filter on deleted_at. The columns must
  // stay in the order of SharedRow, where callers use position 1 for the name and 9 for the
  // deletion time. A failed read is reported and gives an empty row, so the caller runs on.
  auto r = db()->single<SharedRow>(
      "SELECT vat_nr, name, county, reg_no, company_form_id, global_id, e_invoice, federation_id, federation_name, "
      "deleted_at FROM shared_clients WHERE id = ? AND federation_id = ?",
      id, federation);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : SharedRow{};
}

// gtest builds a new fixture, and so a new LocalApp, for each test, but the database is shared.
// Emptying the three tables first lets a test count rows, and without an access token the server
// has no federation identity.
class Company : public ::testing::Test {
 protected:
  void SetUp() override {
    sql("DELETE FROM company");
    sql("DELETE FROM shared_clients");
    sql("DELETE FROM federation_access_tokens");
  }
  LocalApp l_;
};

}  // namespace company_test

using company_test::Company;
using company_test::details;
using company_test::sharedRow;

TEST_F(Company, EmptyTableAnswersTheEmptyRecord) {
  auto c = l_.settings().GetCompanyDetails();
  ASSERT_TRUE(c);
  // The whole text is compared, so empty fields must be present and the key order is fixed too.
  EXPECT_EQ(*vd::json::encode(*c),
            R"({"id":"","name":"","vat_nr":"","line1":"","line2":"","city":"","zip_code":"","state":"","country":"",)"
            R"("bank_id":"","account":"","e_invoice":false,"global_id":"","phone":"","email":"","created_at":0,)"
            R"("updated_at":0})");
}

TEST_F(Company, FirstSaveCreatesTheRowLaterSavesKeepIdAndCreationTime) {
  auto& settings = l_.settings();
  ASSERT_TRUE(settings.UpdateCompanyDetails(details("First")));
  auto first = *settings.GetCompanyDetails();
  EXPECT_TRUE(std::regex_match(first.ID, std::regex("[0-9a-f]{32}"))) << first.ID;
  EXPECT_EQ(first.CreatedAt, first.UpdatedAt);
  EXPECT_GT(first.CreatedAt, 0);
  EXPECT_EQ(first.State, "Rigas");
  // The State field is kept in a column named county.
  auto county = db()->scalar<std::string>("SELECT county FROM company");
  EXPECT_EQ(*county, "Rigas");

  // The times are moved back to 100, because a second save within the same clock tick could not be
  // told from an unchanged time.
  sql("UPDATE company SET created_at = 100, updated_at = 100");
  auto second_in = details("Second");
  second_in.ID = "ffffffffffffffffffffffffffffffff";  // an id in the request never replaces the stored one
  // The creation time sent is ignored as well: 100 is expected below, not 5.
  second_in.CreatedAt = 5;
  second_in.Line2 = "";
  ASSERT_TRUE(settings.UpdateCompanyDetails(second_in));
  auto second = *settings.GetCompanyDetails();
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.CreatedAt, 100);
  EXPECT_GT(second.UpdatedAt, 100);
  EXPECT_EQ(second.Name, "Second");
  EXPECT_EQ(*db()->scalar<std::int64_t>("SELECT COUNT(*) FROM company"), 1);
}

TEST_F(Company, ConcurrentFirstSavesMakeOneRow) {
  auto& settings = l_.settings();
  std::vector<std::thread> threads;
  // Twelve saves race to find the table empty, and an unguarded check followed by an insert could
  // add several rows. Which name wins is left open, so the count is what is tested.
  for (int i = 0; i < 12; ++i)
    threads.emplace_back(
        [&settings, i] { EXPECT_TRUE(settings.UpdateCompanyDetails(details("C" + std::to_string(i)))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(*db()->scalar<std::int64_t>("SELECT COUNT(*) FROM company"), 1);
}

TEST_F(Company, SaveRewritesThePublishedRowOnlyWhenPublishedUnderThisServer) {
  auto& settings = l_.settings();
  ASSERT_TRUE(settings.UpdateCompanyDetails(details("Old")));
  auto stored = *settings.GetCompanyDetails();

  // Without a federation identity nothing but the company row changes.
  ASSERT_TRUE(l_.store().Clients->AddCompanyToShareClients(vd::app::Settings::CompanyToMap(stored), "fedX", "Old"));
  // 77 is a marker: finding it again at the end shows that later saves did not reset the deletion
  // time.
  sql("UPDATE shared_clients SET deleted_at = 77");
  auto renamed = stored;
  renamed.Name = "New";
  ASSERT_TRUE(settings.UpdateCompanyDetails(renamed));
  EXPECT_EQ(std::get<1>(sharedRow(stored.ID, "fedX")), "Old");

  // From here on the server has an identity, and the id of this token serves as its federation id
  // in the last lookup.
  auto token = l_.store().Federation->CreateAccessToken("", "tok");
  ASSERT_TRUE(token);

  // A request naming another id publishes nothing.
  auto other = renamed;
  other.ID = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(settings.UpdateCompanyDetails(other));
  EXPECT_EQ(std::get<1>(sharedRow(stored.ID, "fedX")), "Old");

  // The published (and retracted) row takes the new details and keeps its deletion time.
  renamed.Vat = "LV999";
  ASSERT_TRUE(settings.UpdateCompanyDetails(renamed));
  // The row was added under fedX and is looked up here under the token's id, so the save has to
  // rewrite the federation along with the details.
  auto [vat, name, county, reg_no, form, global, einv, fed, fed_name, deleted] = sharedRow(stored.ID, token->ID);
  EXPECT_EQ(vat, "LV999");
  EXPECT_EQ(name, "New");
  EXPECT_EQ(county, "Rigas");
  // A rewrite fills reg_no with the VAT number, here LV999, whereas adding a row leaves it empty,
  // as the next test shows.
  EXPECT_EQ(reg_no, "LV999");
  EXPECT_EQ(form, "");
  EXPECT_EQ(global, "G1");
  EXPECT_TRUE(einv);
  EXPECT_EQ(fed_name, "New");
  EXPECT_EQ(deleted, 77);
}

TEST_F(Company, SharedClientOperations) {
  auto& clients = *l_.store().Clients;
  auto map = vd::app::Settings::CompanyToMap(details("Pub"));
  // The map is an ordered list of pairs whose first entry is the id, which details leaves empty.
  map[0].second = "c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0";

  EXPECT_FALSE(*clients.ClientsExists("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed1"));
  auto missing = clients.GetSharedClientByID("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNoRows());
  // Rewriting a row that does not exist creates nothing and is no error.
  EXPECT_TRUE(clients.UpdateCompanyShareClients(map, "fed1", "Pub", 0));
  EXPECT_EQ(*db()->scalar<std::int64_t>("SELECT COUNT(*) FROM shared_clients"), 0);

  ASSERT_TRUE(clients.AddCompanyToShareClients(map, "fed1", "Pub"));
  auto [vat, name, county, reg_no, form, global, einv, fed, fed_name, deleted] =
      sharedRow("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed1");
  EXPECT_EQ(vat, "LV400");
  // Adding leaves reg_no and global_id empty, although the details carry G1.
  EXPECT_EQ(reg_no, "");
  EXPECT_EQ(global, "");
  EXPECT_EQ(fed_name, "Pub");
  EXPECT_EQ(deleted, 0);
  EXPECT_TRUE(*clients.ClientsExists("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed1"));
  EXPECT_FALSE(*clients.ClientsExists("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed2"));

  // Retracting under the wrong federation succeeds but must not touch the row of fed1.
  ASSERT_TRUE(clients.RemoveCompanyFromShareClients("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed2"));
  EXPECT_EQ(std::get<9>(sharedRow("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed1")), 0);
  ASSERT_TRUE(clients.RemoveCompanyFromShareClients("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed1"));
  EXPECT_GT(std::get<9>(sharedRow("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed1")), 0);
  EXPECT_TRUE(*clients.ClientsExists("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed1"));  // retracted rows count
  auto got = clients.GetSharedClientByID("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->State, "Rigas");
  EXPECT_GT(got->DeletedAt, 0);

  // A map without a required key or with a value of the wrong kind writes nothing.
  auto no_vat = map;
  // Entry 2 is the VAT number, after id and name.
  no_vat.erase(no_vat.begin() + 2);
  auto bad_flag = map;
  for (auto& [k, v] : bad_flag)
    if (k == "e_invoice") v = "yes";
  for (const auto& m : {no_vat, bad_flag}) {
    EXPECT_FALSE(clients.AddCompanyToShareClients(m, "fed3", "Pub"));
    EXPECT_FALSE(clients.UpdateCompanyShareClients(m, "fed3", "Pub", 0));
  }
  // fed3 appears nowhere else in this test, so a row under it could come only from one of the
  // refused calls.
  EXPECT_FALSE(*clients.ClientsExists("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0", "fed3"));
}

}  // namespace integration_settings
