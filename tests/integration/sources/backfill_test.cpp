// `verdane logyard name backfill` over the local sources with live logyards.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/workdir.hpp"

namespace integration_sources {

namespace sources_test {

namespace {

// Overlapping matches count separately, because each search resumes one character after the last
// hit: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(LogyardNameBackfill, ADryRunOnlyReportsAndARealRunCountsTheSharedSourceWithoutIdentityAsFailed) {
  // The command walks the whole tables and the summary lines below state exact totals, so rows
  // left by other tests have to go first.
  exec("DELETE FROM sources");
  exec("DELETE FROM source_logyards");
  setCompany();
  setFederationToken("");
  // Of these three, b already bears the name its place in creation order gives it, so only a and c
  // are due for a new one.
  const Source numbered = created(request("Ozoli"));
  const std::string a = addLogyard(numbered.ID, "x", 10), b = addLogyard(numbered.ID, "Ozoli #2", 20),
                    c = addLogyard(numbered.ID, "y", 30);
  const Source named = created(request("Egles"));
  addLogyard(named.ID, "Egles", 10);
  // With nothing but a deleted logyard, this source is left out of the "3 sources" in both
  // summaries.
  const Source only_deleted = created(request("Bērzi"));
  const std::string hidden = addLogyard(only_deleted.ID, "z", 10, 11);
  // Marked as shared while the federation token is empty, which lets the dry run plan its rename
  // but makes the real run fail on it.
  seed("sources",
       {{"id", std::string("sharedsource")}, {"code", "S"}, {"property", "Kopīgs"}, {"shared", 1}, {"created_at", 1}});
  const std::string shared_logyard = addLogyard("sharedsource", "cits", 10);

  vd::testing::WorkDir dir;
  auto dry = vd::testing::runVerdane(dir.path(), {"logyard", "name", "backfill", "--dry-run"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  // The three reports are a, c and the logyard "cits"; "Ozoli #2" and "Egles" already match their
  // source.
  EXPECT_EQ(occurrences(dry.err, "(dry run)"), 3u) << dry.err;
  EXPECT_NE(dry.err.find("RegenerateLogyardNames: source " + numbered.ID + " logyard " + a +
                         ": \"x\" -> \"Ozoli #1\" (dry run)"),
            std::string::npos)
      << dry.err;
  EXPECT_NE(dry.err.find("dry run: 3 logyards would be renamed across 3 sources (0 failed)\n"), std::string::npos)
      << dry.err;
  EXPECT_EQ(logyardName(a), "x");
  EXPECT_EQ(logyardName(shared_logyard), "cits");

  // One failed source neither stops the run nor changes the exit status. The summary still counts
  // it among the 3 sources, while the 2 renamed logyards are a and c.
  auto real = vd::testing::runVerdane(dir.path(), {"logyard", "name", "backfill"});
  EXPECT_EQ(real.exit_status, 0) << real.err;
  EXPECT_NE(real.err.find("BackfillLogyardNames: failed for source sharedsource"), std::string::npos) << real.err;
  EXPECT_NE(real.err.find("backfill complete: 2 logyards renamed across 3 sources (1 failed)\n"), std::string::npos)
      << real.err;
  EXPECT_EQ(logyardName(a), "Ozoli #1");
  EXPECT_EQ(logyardName(b), "Ozoli #2");
  EXPECT_EQ(logyardName(c), "Ozoli #3");
  EXPECT_EQ(logyardName(hidden), "z");
  // The failed source's logyard keeps its old name, so the failure left no half-done rename
  // behind.
  EXPECT_EQ(logyardName(shared_logyard), "cits");
}

}  // namespace sources_test

}  // namespace integration_sources
