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

constexpr std::int64_t kDay = 86400;

template <class R>
std::set<std::string> ids(const vd::store::Result<std::vector<R>>& rows) {
  EXPECT_TRUE(rows) << rows.error().message;
  std::set<std::string> out;
  if (rows)
    for (const auto& r : *rows) out.insert(r.ID);
  return out;
}

TEST(ActivePapers, EndedUpToThreeMonthsAgoCountAndDeletedOnesNever) {
  const std::string source = "act" + vd::utils::NewID().substr(0, 12);
  const std::int64_t t = now();
  struct Row {
    std::string id;
    std::int64_t date_to;
    std::int64_t deleted_at;
  };
  const Row rows[] = {
      {"ended-two-months-ago", t - 61 * kDay, 0},
      {"ended-four-months-ago", t - 122 * kDay, 0},
      {"running", t + 30 * kDay, 0},
      {"deleted", t + 30 * kDay, t},
  };
  const std::set<std::string> active{"ended-two-months-ago", "running"};
  for (const Row& r : rows) {
    exec("INSERT INTO source_permits VALUES (?, ?, 'P', 'A', 'B', 'C', 'D', 1, ?, 'file', 1, 1, ?)", "p-" + r.id, source,
         r.date_to, r.deleted_at);
    exec("INSERT INTO shared_source_permits VALUES (?, ?, 'P', 'A', 'B', 'C', 'D', 1, ?, 'file', 'fed', 'Partner', 1, "
         "1, ?)",
         "p-" + r.id, source, r.date_to, r.deleted_at);
    exec("INSERT INTO source_licenses VALUES (?, ?, 'L', 'F', 'FD', '[]', 1, ?, 'file', 1, 1, ?)", "l-" + r.id, source,
         r.date_to, r.deleted_at);
    exec("INSERT INTO shared_source_licenses VALUES (?, ?, 'L', 'F', 'FD', 'null', 1, ?, 'file', 'fed', 'Partner', 1, "
         "1, ?)",
         "l-" + r.id, source, r.date_to, r.deleted_at);
  }
  auto prefixed = [&](const std::string& p) {
    std::set<std::string> out;
    for (const auto& id : active) out.insert(p + id);
    return out;
  };
  EXPECT_EQ(ids(sources().GetActiveSourceFellingPermits(source, true)), prefixed("p-"));
  EXPECT_EQ(ids(sources().GetActiveSourceLicenses(source, true)), prefixed("l-"));
  auto copies = sources().GetActiveSourceFellingPermits(source, false);
  EXPECT_EQ(ids(copies), prefixed("p-"));
  ASSERT_TRUE(copies && !copies->empty());
  EXPECT_EQ(copies->front().FederationName, "Partner");
  EXPECT_EQ(copies->front().FileID, "");
  auto license_copies = sources().GetActiveSourceLicenses(source, false);
  EXPECT_EQ(ids(license_copies), prefixed("l-"));
  ASSERT_TRUE(license_copies && !license_copies->empty());
  EXPECT_FALSE(license_copies->front().Cadastres.has_value());
}

TEST(PermitList, EveryRowBringsDeletedPermitsWithoutLookUps) {
  const std::string source = "all" + vd::utils::NewID().substr(0, 12);
  const std::string file = vd::utils::NewID();
  exec("INSERT INTO file_cache VALUES (?, 'o', 'data/permits', 'upload-1.pdf', 'shown.pdf', 1, 'pdf', 1, 1, 0)", file);
  exec("INSERT INTO source_permits VALUES ('live', ?, 'P', '', '', '', '', 1, 2, ?, 1, 1, 0)", source, file);
  exec("INSERT INTO source_permits VALUES ('gone', ?, 'P', '', '', '', '', 1, 2, ?, 1, 1, 7)", source, file);
  exec("INSERT INTO source_permits VALUES ('lost-file', ?, 'P', '', '', '', '', 1, 2, 'no-such-file', 1, 1, 0)",
       source);
  for (const char* id : {"live", "gone"}) {
    const std::string code = vd::utils::NewID();
    exec("INSERT INTO source_eudr_codes VALUES (?, ?, 'E-1', 2, 1, 1, 0)", code, source);
    exec("INSERT INTO eudr_code_relation VALUES (?, ?, NULL, ?, 1, 1, 0)", vd::utils::NewID(), code, id);
  }

  auto every = sources().GetSourceFellingPermits(source, true);
  ASSERT_TRUE(every) << every.error().message;
  ASSERT_EQ(every->size(), 3u);
  for (const auto& p : *every) {
    EXPECT_EQ(p.EudrNr, "") << p.ID;
    EXPECT_EQ(p.FileDisplayName, p.ID == "live" ? "shown.pdf" : "") << p.ID;
  }
  auto live = sources().GetSourceFellingPermits(source, false);
  ASSERT_TRUE(live) << live.error().message;
  EXPECT_EQ(ids(live), (std::set<std::string>{"live", "lost-file"}));
  for (const auto& p : *live) EXPECT_EQ(p.EudrNr, p.ID == "live" ? "E-1" : "") << p.ID;
}

}  // namespace
}  // namespace permits_test

}  // namespace integration_permits
