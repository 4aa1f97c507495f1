// The department repository against this binary's database.

#include <gtest/gtest.h>

#include <regex>
#include <tuple>
#include <vector>

#include "home.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace integration_departments {

namespace departments_test {

using vd::domain::Department;

// The series row of a department: prefix, suffix, start, end, current, mother, end date, created, updated, deleted.
using SeriesRow = std::tuple<std::string, std::string, std::string, std::string, std::string, bool, std::int64_t,
                             std::int64_t, std::int64_t, std::int64_t>;

// Reads the series rows of one department, soft-deleted ones included, because several tests look
// at deleted_at. Rows come oldest first, and rows with the same created_at are ordered by id. A
// failed query is recorded as a non-fatal failure and yields an empty list: ASSERT_TRUE cannot be
// used in a function that returns a value.
std::vector<SeriesRow> seriesOf(const std::string& department_id) {
  auto rows = db()->query<SeriesRow>(
      "SELECT prefix, suffix, number_start, number_end, current_number, mother_department, end_date, created_at, "
      "updated_at, deleted_at FROM invoice_numbering WHERE department_id = ? ORDER BY created_at, id",
      department_id);
  EXPECT_TRUE(rows) << rows.error().message;
  return rows ? *rows : std::vector<SeriesRow>{};
}

// Writes a series row straight into the table, past the repository, so that a test can choose the
// prefix and the deletion time. The prefix must be the full stored form, such as "QQA - ". The
// ASSERT leaves only this helper, so the calling test runs on after a failed insert.
void insertSeries(const std::string& prefix, const std::string& department_id, std::int64_t deleted_at) {
  auto r = seed(*db(), "invoice_numbering",
                {{"id", vd::utils::NewID()},
                 {"prefix", prefix},
                 {"number_start", "0001"},
                 {"number_end", "1000"},
                 {"current_number", "0001"},
                 {"department_id", department_id},
                 {"mother_department", 1},
                 {"created_at", 1},
                 {"updated_at", 1},
                 {"deleted_at", deleted_at}});
  ASSERT_TRUE(r) << r.error().message;
}

// Seeds a department with chosen updated_at and deleted_at values, which Create sets by itself. No
// series row is made with it.
void insertDepartment(const std::string& id, const std::string& parent, std::int64_t updated, std::int64_t deleted) {
  auto r = seed(*db(), "departments",
                {{"id", id},
                 {"parent_id", parent},
                 {"name", "n-" + id},
                 {"created_at", 1},
                 {"updated_at", updated},
                 {"deleted_at", deleted}});
  ASSERT_TRUE(r) << r.error().message;
}

// One Home serves the whole suite, while each test gets its own repository object. The fixture
// clears no tables between tests, so the tests find their rows by fresh ids or by names of their
// own.
class DepartmentStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Assigned before start() is checked, so that TearDownTestSuite can free the object even when
    // the start fails.
    home_ = new Home();
    ASSERT_TRUE(home_->start());
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  // This initializer runs when a test object is built, which gtest does after SetUpTestSuite, so
  // db() is first asked for once home_ has been started.
  std::shared_ptr<vd::store::DepartmentStore> repo = vd::sqlstore::NewDepartmentRepository(db());
  static Home* home_;
};

Home* DepartmentStore::home_ = nullptr;

// Passes an ID and a DeletedAt that Create must not keep, then creates a child under the stored
// department, so that both kinds of default series can be compared.
TEST_F(DepartmentStore, CreateStoresTheDepartmentAndItsDefaultSeriesInOneGo) {
  auto top = repo->Create(Department{.ID = "given",
                                     .Name = "Top",
                                     .Description = "d",
                                     .Address = "a",
                                     .PaymentOrder = "p",
                                     .InvoiceFooter = "f",
                                     .CreatedAt = 5,
                                     .DeletedAt = 7});
  ASSERT_TRUE(top) << top.error().message;
  auto child = repo->Create(Department{.ParentID = top->ID, .Name = "Child"});
  ASSERT_TRUE(child) << child.error().message;

  // The passed ID "given" cannot match 32 hex digits, so a match shows that Create made an id of
  // its own.
  EXPECT_TRUE(std::regex_match(top->ID, std::regex("[0-9a-f]{32}"))) << top->ID;
  EXPECT_EQ(top->Name, "Top");
  EXPECT_EQ(top->InvoiceFooter, "f");
  EXPECT_GT(top->CreatedAt, 0);
  EXPECT_EQ(top->UpdatedAt, top->CreatedAt);
  // The passed DeletedAt of 7 is dropped: a new department starts live, in the answer here and in
  // the stored row below.
  EXPECT_EQ(top->DeletedAt, 0);

  auto stored = repo->GetDepartmentByID(top->ID);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->PaymentOrder, "p");
  EXPECT_EQ(stored->CreatedAt, top->CreatedAt);
  EXPECT_EQ(stored->DeletedAt, 0);

  // The mother flag follows the parent: the top department has none and gets true, the child names
  // one and gets false.
  struct Case {
    Department d;
    bool mother;
  } cases[] = {{*top, true}, {*child, false}};
  for (const auto& c : cases) {
    auto rows = seriesOf(c.d.ID);
    ASSERT_EQ(rows.size(), 1u) << c.d.Name;
    // The names bind by position and must keep the column order of the SELECT in seriesOf.
    const auto& [prefix, suffix, start, end, current, mother, end_date, created, updated, deleted] = rows.front();
    EXPECT_TRUE(std::regex_match(prefix, std::regex("^[A-Z]{3} - $"))) << prefix;
    EXPECT_EQ(suffix, "");
    EXPECT_EQ(start, "0001");
    EXPECT_EQ(end, "1000");
    EXPECT_EQ(current, "0001");
    EXPECT_EQ(mother, c.mother) << c.d.Name;
    EXPECT_EQ(created, c.d.CreatedAt);
    EXPECT_EQ(updated, c.d.CreatedAt);
    // The end date is counted from the department's own creation time: created at 1000, the series
    // ends at 2593000.
    EXPECT_EQ(end_date, c.d.CreatedAt + 2'592'000);
    EXPECT_EQ(deleted, 0);
  }
}

// The repository takes an optional function that draws the letters of a prefix and adds " - "
// itself. Scripting the draws makes collisions certain instead of a matter of chance.
TEST_F(DepartmentStore, PrefixDrawSkipsLivePrefixesAndGivesUpRatherThanStoreNoSeries) {
  insertSeries("QQA - ", "elsewhere", 0);
  insertSeries("QQB - ", "elsewhere", 99);  // deleted: free again
  std::vector<std::string> draws = {"QQA", "QQA", "QQB"};
  // Counts the draws as well as choosing them. The index is capped at the last entry, so a fourth
  // draw would repeat "QQB" rather than read past the end, and the count would still show it.
  std::size_t next = 0;
  auto scripted =
      vd::sqlstore::NewDepartmentRepository(db(), [&] { return draws[std::min(next++, draws.size() - 1)]; });
  auto created = scripted->Create(Department{.Name = "Drawn"});
  ASSERT_TRUE(created) << created.error().message;
  auto rows = seriesOf(created->ID);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<0>(rows.front()), "QQB - ");
  // Two draws of the taken "QQA" are passed over and the third, "QQB", is accepted, so the drawing
  // stops at the first free prefix.
  EXPECT_EQ(next, 3u);

  // Every draw is taken: the department is not stored at all.
  auto stuck = vd::sqlstore::NewDepartmentRepository(db(), [] { return std::string("QQA"); });
  // This draw function returns "QQA" for ever, so Create can come back only if it limits its
  // attempts.
  auto refused = stuck->Create(Department{.Name = "NeverStored"});
  ASSERT_FALSE(refused);
  // A refused Create hands back no id, so the row is looked for by a name that no other test here
  // uses.
  EXPECT_EQ(count(db(), "SELECT COUNT(*) FROM departments WHERE name = ?", "NeverStored"), 0);
}

// Each case creates a department, adds one row that points at it and tries the delete. A live row
// blocks the delete, a soft-deleted one does not, for child departments, warehouses and sources
// alike.
TEST_F(DepartmentStore, DeleteIsRefusedWhileLiveRowsUseTheDepartment) {
  struct Case {
    std::string what;
    const char* table;
    const char* department_column;                // the row names the department in it
    std::vector<vd::testing::SeedColumn> others;  // the row's other columns
    bool refused;
  } cases[] = {
      {"live child", "departments", "parent_id", {{"name", "c"}, {"created_at", 1}, {"updated_at", 1}}, true},
      {"deleted child",
       "departments",
       "parent_id",
       {{"name", "c"}, {"created_at", 1}, {"updated_at", 1}, {"deleted_at", 5}},
       false},
      {"live warehouse", "warehouses", "department_id", {{"created_at", 1}, {"updated_at", 1}}, true},
      {"deleted warehouse",
       "warehouses",
       "department_id",
       {{"created_at", 1}, {"updated_at", 1}, {"deleted_at", 5}},
       false},
      {"live source", "sources", "department_id", {}, true},
      {"deleted source", "sources", "department_id", {{"deleted_at", 5}}, false},
  };
  for (const auto& c : cases) {
    // A new department for each case keeps the row of one case from blocking the delete in the
    // next.
    auto d = repo->Create(Department{.Name = c.what});
    ASSERT_TRUE(d) << d.error().message;
    // The id and the referring column are common to all cases, the rest comes from the case. Where
    // deleted_at is not listed, the table's default applies, and the store has to count such a row
    // as live.
    ASSERT_TRUE(seed(*db(), c.table, {{"id", vd::utils::NewID()}, {c.department_column, d->ID}}, c.others)) << c.what;
    auto deleted = repo->Delete(d->ID);
    // GetDepartmentByID also finds soft-deleted departments, so the row must be there whether the
    // delete went through or not.
    auto row = repo->GetDepartmentByID(d->ID);
    ASSERT_TRUE(row);
    if (c.refused) {
      ASSERT_FALSE(deleted) << c.what;
      EXPECT_EQ(deleted.error().message, "struktūrvienība tiek izmantota citur un to nevar izdzēst");
      EXPECT_EQ(row->DeletedAt, 0) << c.what;
      // Field 9 is deleted_at. A refused delete must leave the default series live too, not just
      // the department.
      EXPECT_EQ(std::get<9>(seriesOf(d->ID).front()), 0) << c.what;
    } else {
      ASSERT_TRUE(deleted) << c.what << ": " << deleted.error().message;
      EXPECT_GT(row->DeletedAt, 0) << c.what;
    }
  }
}

// The department ends up with three series: the one from Create, the live "ZZZ - " and "ZZY - ",
// deleted earlier at 42. Only the first two may take the time of the delete.
TEST_F(DepartmentStore, DeleteSoftDeletesTheDepartmentAndItsLiveSeriesAtOneTime) {
  auto d = repo->Create(Department{.Name = "Leaf"});
  ASSERT_TRUE(d);
  insertSeries("ZZZ - ", d->ID, 0);
  insertSeries("ZZY - ", d->ID, 42);  // already deleted: keeps its time
  ASSERT_TRUE(repo->Delete(d->ID));

  // The time the delete wrote is read back here and is the value the series are compared with.
  auto row = repo->GetDepartmentByID(d->ID);
  ASSERT_TRUE(row);
  ASSERT_GT(row->DeletedAt, 0);
  std::vector<std::int64_t> deleted;
  for (const auto& s : seriesOf(d->ID)) {
    deleted.push_back(std::get<9>(s));
    // The series deleted earlier is told apart by its time of 42 and left out of the updated_at
    // check.
    if (std::get<9>(s) != 42) {
      EXPECT_EQ(std::get<8>(s), row->DeletedAt);  // updated_at with it
    }
  }
  // The two seeded rows share created_at 1 and have generated ids, so their order is not fixed.
  // Sorting settles it, with 42 expected ahead of the two equal delete times.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::int64_t>{42, row->DeletedAt, row->DeletedAt}));

  // Called with false, Get leaves deleted departments out, although GetDepartmentByID still
  // returns this one.
  auto live = repo->Get(false);
  ASSERT_TRUE(live);
  for (const auto& x : *live) EXPECT_NE(x.ID, d->ID);
  // Deleting an id that does not exist counts as success, not as an error.
  EXPECT_TRUE(repo->Delete("no-such-department"));
}

// Sets up three links for one user, two to the live department and one to the department deleted
// afterwards. The two listing methods then differ: one gives the two usable links, the other gives
// all three.
TEST_F(DepartmentStore, UserLinksCountOnlyLiveLinksToLiveDepartments) {
  const std::string user = vd::utils::NewID();
  auto live = repo->Create(Department{.Name = "LiveDep"});
  auto gone = repo->Create(Department{.Name = "GoneDep"});
  ASSERT_TRUE(live && gone);
  ASSERT_TRUE(repo->UpdateUserDepartment(live->ID, user));
  ASSERT_TRUE(repo->UpdateUserDepartment(live->ID, user));  // duplicates are allowed
  ASSERT_TRUE(repo->UpdateUserDepartment(gone->ID, user));
  ASSERT_TRUE(repo->Delete(gone->ID));

  auto mine = repo->GetUserDepartments(user);
  ASSERT_TRUE(mine) << mine.error().message;
  ASSERT_EQ(mine->size(), 2u);
  for (const auto& l : *mine) {
    EXPECT_EQ(l.DepartmentID, live->ID);
    EXPECT_EQ(l.UserID, user);
    // GetUserDepartments leaves CreatedAt at zero, while GetAllUserDepartmnets below fills it in.
    EXPECT_EQ(l.CreatedAt, 0);
  }

  auto all = repo->GetAllUserDepartmnets();
  ASSERT_TRUE(all);
  std::vector<std::string> of_user;
  for (const auto& l : *all) {
    // This listing covers all users, so links that belong to others are skipped before counting.
    if (l.UserID != user) continue;
    of_user.push_back(l.DepartmentID);
    EXPECT_GT(l.CreatedAt, 0);
  }
  EXPECT_EQ(of_user.size(), 3u) << "links to a deleted department stay listed";

  // Deletion goes by the id of the link, not by the pair of user and department, so one of the two
  // duplicates remains.
  ASSERT_TRUE(repo->DeleteUserDepartment(mine->front().ID));
  auto after = repo->GetUserDepartments(user);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 1u);
  // A user without links gets an empty list. The result is dereferenced at once, so it has to be a
  // success and not an error.
  EXPECT_TRUE(repo->GetUserDepartments("nobody")->empty());
}

// Update writes the name and the parent but not the creation time, and it does not touch the
// series.
TEST_F(DepartmentStore, UpdateRewritesTheTextsOnly) {
  auto d = repo->Create(Department{.Name = "Before"});
  ASSERT_TRUE(d);
  auto updated =
      repo->Update(Department{.ID = d->ID, .ParentID = "p", .Name = "After", .InvoiceFooter = "x", .CreatedAt = 9});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Name, "After");
  // The answer is not a copy of the stored row: CreatedAt comes back as 0, neither the 9 passed in
  // nor the stored value, which is checked below.
  EXPECT_EQ(updated->CreatedAt, 0);
  // Both calls can fall within the same clock tick, so equal times are accepted.
  EXPECT_GE(updated->UpdatedAt, d->UpdatedAt);

  auto row = repo->GetDepartmentByID(d->ID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Name, "After");
  EXPECT_EQ(row->ParentID, "p");
  EXPECT_EQ(row->CreatedAt, d->CreatedAt);
  // The department now has the parent "p", yet its series keeps the flag it got when the
  // department had none.
  EXPECT_TRUE(std::get<5>(seriesOf(d->ID).front())) << "the series keeps its mother flag";

  // Updating an unknown id reports success but creates no row, as the failing read after it shows.
  EXPECT_TRUE(repo->Update(Department{.ID = "no-such-department", .Name = "x"}));
  auto missing = repo->GetDepartmentByID("no-such-department");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "sql: no rows in result set");
}

// A department is listed when either its update or its deletion is later than the given time. The
// rows are seeded directly because the times must be exact.
TEST_F(DepartmentStore, SyncListsChangesAfterTheGivenTime) {
  const std::string a = vd::utils::NewID(), b = vd::utils::NewID(), c = vd::utils::NewID();
  insertDepartment(a, "", 1000, 0);
  insertDepartment(b, "", 1000, 3000);
  insertDepartment(c, "", 3000, 0);
  // Other tests leave departments in the same tables, so the answer is narrowed to the three ids.
  // It is sorted because the order of the rows is not under test.
  auto ids = [&](std::int64_t since) {
    auto rows = repo->GetFederationDepartmentsForSync(since);
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    for (const auto& d : *rows)
      if (d.ID == a || d.ID == b || d.ID == c) out.push_back(d.ID);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The ids are generated, so the expected lists need the same sorting as the answer.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(ids(0), sorted({a, b, c}));
  // At 2000, a drops out with its update at 1000. The update of b is just as old, but its deletion
  // at 3000 keeps it in, and c is in by its update at 3000.
  EXPECT_EQ(ids(2000), sorted({b, c}));
  // The comparison is strict: a change made at 3000 is not listed again for 3000.
  EXPECT_EQ(ids(3000), std::vector<std::string>{});
}

// A mirrored department is identified by its id together with the peer's id. Receiving it again
// from the same peer rewrites the row, and receiving it from another peer adds one.
TEST_F(DepartmentStore, PeerDepartmentsAreMirroredPerPeerAndGetASeriesOnce) {
  const std::string id = vd::utils::NewID();
  Department received{.ID = id, .Name = "Remote", .CreatedAt = 10, .UpdatedAt = 11};
  ASSERT_TRUE(repo->UpdateFederationDepartments({received}, "fed-1", "Peer One"));
  received.Name = "Remote renamed";
  received.UpdatedAt = 12;
  ASSERT_TRUE(repo->UpdateFederationDepartments({received}, "fed-1", "Peer One Ltd"));
  ASSERT_TRUE(repo->UpdateFederationDepartments({received}, "fed-2", "Peer Two"));

  auto mirrored = repo->GetFederationDepartments();
  ASSERT_TRUE(mirrored) << mirrored.error().message;
  std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> got;
  // The listing covers all peers, so only the rows with this id are kept.
  for (const auto& d : *mirrored)
    if (d.ID == id) got.emplace_back(d.FederationID, d.FederationName, d.Name, d.UpdatedAt);
  std::sort(got.begin(), got.end());
  // Three calls leave two rows. The one for fed-1 carries the later peer name and department name,
  // and the time 12 is the received one, not a local stamp.
  EXPECT_EQ(got, (decltype(got){{"fed-1", "Peer One Ltd", "Remote renamed", 12},
                                {"fed-2", "Peer Two", "Remote renamed", 12}}));

  // The deletion arrives from fed-2 only, so that peer's row leaves the listing and the one from
  // fed-1 stays, which makes the count 1.
  received.DeletedAt = 20;
  ASSERT_TRUE(repo->UpdateFederationDepartments({received}, "fed-2", "Peer Two"));
  mirrored = repo->GetFederationDepartments();
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(std::count_if(mirrored->begin(), mirrored->end(), [&](const Department& d) { return d.ID == id; }), 1);

  const std::string child = vd::utils::NewID();
  // The same settings are sent twice on purpose: the second call must find the series of the first
  // and add none.
  ASSERT_TRUE(repo->UpdateFederationInvoiceSettings({received, Department{.ID = child, .ParentID = id}}, "fed-1", ""));
  ASSERT_TRUE(repo->UpdateFederationInvoiceSettings({received, Department{.ID = child, .ParentID = id}}, "fed-1", ""));
  auto top_series = seriesOf(id), child_series = seriesOf(child);
  ASSERT_EQ(top_series.size(), 1u);
  ASSERT_EQ(child_series.size(), 1u);
  EXPECT_TRUE(std::get<5>(top_series.front()));
  // A received child gets its flag by the same rule as one made with Create: it names a parent, so
  // its series is not a mother series.
  EXPECT_FALSE(std::get<5>(child_series.front()));
  EXPECT_TRUE(std::regex_match(std::get<0>(child_series.front()), std::regex("^[A-Z]{3} - $")));
  EXPECT_EQ(std::get<6>(child_series.front()), std::get<7>(child_series.front()) + 2'592'000);
}

}  // namespace departments_test

}  // namespace integration_departments
