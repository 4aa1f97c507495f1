// The permit and licence reads of the source repository that no handler of
// this area serves: the active papers, and the list of every row.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_permits {

namespace permits_test {
namespace {

// One day in seconds, the unit of the stored dates.
constexpr std::int64_t kDay = 86400;

// Returns a set, so the comparisons below ignore row order. A failed read is recorded as a test
// failure and gives an empty set, so the rows are not touched without a result.
template <class R>
std::set<std::string> ids(const vd::store::Result<std::vector<R>>& rows) {
  EXPECT_TRUE(rows) << rows.error().message;
  std::set<std::string> out;
  if (rows)
    for (const auto& r : *rows) out.insert(r.ID);
  return out;
}

// The same four cases go into four tables: own and shared permits, own and shared licences. The
// offsets keep well clear of the limit, as three months are 89 to 92 days: 61 days ago is inside
// and 122 days ago outside, whatever the date of the run.
TEST(ActivePapers, EndedUpToThreeMonthsAgoCountAndDeletedOnesNever) {
  const std::string source = "act" + vd::utils::NewID().substr(0, 12);
  const std::int64_t t = now();
  struct Row {
    std::string id;
    std::int64_t date_to;
    std::int64_t deleted_at;
  };
  // The deleted row ends 30 days from now, just like the running one, so its deletion is the one
  // thing that can keep it out.
  const Row rows[] = {
      {"ended-two-months-ago", t - 61 * kDay, 0},
      {"ended-four-months-ago", t - 122 * kDay, 0},
      {"running", t + 30 * kDay, 0},
      {"deleted", t + 30 * kDay, t},
  };
  const std::set<std::string> active{"ended-two-months-ago", "running"};
  for (const Row& r : rows) {
    // The "p-" and "l-" prefixes mark permits and licences, so a read from the wrong kind of table
    // would not match the expected set.
    seed("source_permits", {{"id", "p-" + r.id},
                            {"source_id", source},
                            {"permit_nr", "P"},
                            {"county", "A"},
                            {"parish", "B"},
                            {"cadastre_nr", "C"},
                            {"property", "D"},
                            {"date_from", 1},
                            {"date_to", r.date_to},
                            {"file_id", "file"},
                            {"created_at", 1},
                            {"updated_at", 1},
                            {"deleted_at", r.deleted_at}});
    // The copy has the same id as the own row, so ids alone cannot tell the two tables apart; the
    // partner name checked further down does that.
    seed("shared_source_permits", {{"id", "p-" + r.id},
                                   {"source_id", source},
                                   {"permit_nr", "P"},
                                   {"county", "A"},
                                   {"parish", "B"},
                                   {"cadastre_nr", "C"},
                                   {"property", "D"},
                                   {"date_from", 1},
                                   {"date_to", r.date_to},
                                   {"file_id", "file"},
                                   {"federation_id", "fed"},
                                   {"federation_name", "Partner"},
                                   {"created_at", 1},
                                   {"updated_at", 1},
                                   {"deleted_at", r.deleted_at}});
    seed("source_licenses", {{"id", "l-" + r.id},
                             {"source_id", source},
                             {"license_nr", "L"},
                             {"forestry", "F"},
                             {"forestry_department", "FD"},
                             {"cadastres", "[]"},
                             {"date_from", 1},
                             {"date_to", r.date_to},
                             {"file_id", "file"},
                             {"created_at", 1},
                             {"updated_at", 1},
                             {"deleted_at", r.deleted_at}});
    // The cadastres are "null" here but "[]" in the own licences, so the copies show how a stored
    // null is read.
    seed("shared_source_licenses", {{"id", "l-" + r.id},
                                    {"source_id", source},
                                    {"license_nr", "L"},
                                    {"forestry", "F"},
                                    {"forestry_department", "FD"},
                                    {"cadastres", "null"},
                                    {"date_from", 1},
                                    {"date_to", r.date_to},
                                    {"file_id", "file"},
                                    {"federation_id", "fed"},
                                    {"federation_name", "Partner"},
                                    {"created_at", 1},
                                    {"updated_at", 1},
                                    {"deleted_at", r.deleted_at}});
  }
  // Adds the prefix to the ids expected to be active, for example "p-running" and
  // "p-ended-two-months-ago".
  auto prefixed = [&](const std::string& p) {
    std::set<std::string> out;
    for (const auto& id : active) out.insert(p + id);
    return out;
  };
  // The second argument picks the table: true reads the source's own papers, false the partners'
  // copies.
  EXPECT_EQ(ids(sources().GetActiveSourceFellingPermits(source, true)), prefixed("p-"));
  EXPECT_EQ(ids(sources().GetActiveSourceLicenses(source, true)), prefixed("l-"));
  auto copies = sources().GetActiveSourceFellingPermits(source, false);
  EXPECT_EQ(ids(copies), prefixed("p-"));
  // front() on an empty list is undefined, so both the result and its contents are checked first.
  ASSERT_TRUE(copies && !copies->empty());
  EXPECT_EQ(copies->front().FederationName, "Partner");
  // The shared row holds "file" in file_id, yet the copy comes back without one.
  EXPECT_EQ(copies->front().FileID, "");
  auto license_copies = sources().GetActiveSourceLicenses(source, false);
  EXPECT_EQ(ids(license_copies), prefixed("l-"));
  ASSERT_TRUE(license_copies && !license_copies->empty());
  // A stored "null" is read as no value, not as an empty list.
  EXPECT_FALSE(license_copies->front().Cadastres.has_value());
}

// The flag switches between two views of the same three permits. With true, deleted rows are
// included and EUDR numbers are left empty; with false, deleted rows are dropped and the numbers
// are filled in.
TEST(PermitList, EveryRowBringsDeletedPermitsWithoutLookUps) {
  const std::string source = "all" + vd::utils::NewID().substr(0, 12);
  const std::string file = vd::utils::NewID();
  // The name on disk and the display name differ, so the test can tell which one the permit
  // carries: it must be "shown.pdf".
  seed("file_cache", {{"id", file},
                      {"owner", "o"},
                      {"path", "data/permits"},
                      {"name", "upload-1.pdf"},
                      {"displayname", "shown.pdf"},
                      {"size", 1},
                      {"type", "pdf"},
                      {"created_at", 1},
                      {"updated_at", 1}});
  seed("source_permits", {{"id", "live"},
                          {"source_id", source},
                          {"permit_nr", "P"},
                          {"date_from", 1},
                          {"date_to", 2},
                          {"file_id", file},
                          {"created_at", 1},
                          {"updated_at", 1}});
  // Points to the same file record as the live permit, so its empty display name below comes from
  // the permit's deletion and not from a missing file.
  seed("source_permits", {{"id", "gone"},
                          {"source_id", source},
                          {"permit_nr", "P"},
                          {"date_from", 1},
                          {"date_to", 2},
                          {"file_id", file},
                          {"created_at", 1},
                          {"updated_at", 1},
                          {"deleted_at", 7}});
  // Its file id has no file_cache row. Both reads must still return the permit, and the full one
  // with an empty name, instead of failing the list.
  seed("source_permits", {{"id", "lost-file"},
                          {"source_id", source},
                          {"permit_nr", "P"},
                          {"date_from", 1},
                          {"date_to", 2},
                          {"file_id", "no-such-file"},
                          {"created_at", 1},
                          {"updated_at", 1}});
  // The deleted permit gets a live code as well. Both could show "E-1", so the empty numbers in
  // the full list are due to the way it is read and not to missing links.
  for (const char* id : {"live", "gone"}) {
    const std::string code = vd::utils::NewID();
    seed("source_eudr_codes", {{"id", code},
                               {"source_id", source},
                               {"eudr_nr", "E-1"},
                               {"eudr_amount", 2},
                               {"created_at", 1},
                               {"updated_at", 1}});
    seed("eudr_code_relation",
         {{"id", vd::utils::NewID()}, {"eudr_code_id", code}, {"permit_id", id}, {"created_at", 1}, {"updated_at", 1}});
  }

  auto every = sources().GetSourceFellingPermits(source, true);
  ASSERT_TRUE(every) << every.error().message;
  ASSERT_EQ(every->size(), 3u);
  for (const auto& p : *every) {
    EXPECT_EQ(p.EudrNr, "") << p.ID;
    // Of the three, just the live permit has a name: "gone" is deleted and "lost-file" has no file
    // record.
    EXPECT_EQ(p.FileDisplayName, p.ID == "live" ? "shown.pdf" : "") << p.ID;
  }
  auto live = sources().GetSourceFellingPermits(source, false);
  ASSERT_TRUE(live) << live.error().message;
  // "lost-file" has no link to a code, so its number stays empty while "live" shows E-1.
  EXPECT_EQ(ids(live), (std::set<std::string>{"live", "lost-file"}));
  for (const auto& p : *live) EXPECT_EQ(p.EudrNr, p.ID == "live" ? "E-1" : "") << p.ID;
}

}  // namespace
}  // namespace permits_test

}  // namespace integration_permits
