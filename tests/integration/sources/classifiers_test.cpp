// Seasons and types of sources: their deletion guards, the combined list of
// partners' and own types, and updates that name the row in the body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_sources {

namespace sources_test {

namespace {

using vd::domain::SourceSeason;
using vd::domain::SourceType;

// One row per kind of classifier, so the same test body runs for seasons and types. `what` labels
// the failures and also picks the table name and the few results that differ between the two.
struct Classifier {
  const char* what;
  vd::testing::handlers::Handler create, remove, update;
  const char* column;  // of `sources` naming it
  // Compared with the whole answer, so it has to include the closing newline.
  const char* in_use;
};

// The order matters: the test of the shared type list takes the types as element 1.
const Classifier kClassifiers[] = {
    {"season", &Sources::createSourceSeason, &Sources::deleteSourceSeason, &Sources::updateSourceSeason,
     "season_type_id", "cirsmas sezona tiek izmantota citur un to nevar izdzēst\n"},
    {"type", &Sources::createSourceType, &Sources::deleteSourceType, &Sources::updateSourceType, "source_type_id",
     "cirsmu tips tiek izmantots citur un to nevar izdzēst\n"},
};

// The answer is decoded as a SourceType for both kinds. That works for seasons because nothing but
// the ID is taken from it.
std::string make(const Classifier& c, const std::string& name) {
  Reply r = call(c.create, "POST", "/create", admin(), R"({"Name":")" + name + R"("})");
  EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
  return r.as<SourceType>().ID;
}

Reply remove(const Classifier& c, const std::string& id) {
  return call(c.remove, "POST", "/delete", admin(), "", {{"id", id}});
}

}  // namespace

// A reference from a deleted source blocks the deletion as firmly as a live one would, so the
// guard must not filter on the source's deletion mark.
TEST(SourceClassifiers, OneNamedOnlyByADeletedSourceCannotBeDeleted) {
  for (const Classifier& c : kClassifiers) {
    const std::string used = make(c, "Vasara"), unused = make(c, "Ziema");
    // `c.column` is the one link between this source and the classifier, and the source is stored
    // as deleted at time 5 from the start.
    seed("sources", {{"id", vd::utils::NewID()}, {c.column, used}, {"deleted_at", 5}});
    Reply refused = remove(c, used);
    EXPECT_EQ(refused.status, 400) << c.what;
    EXPECT_EQ(refused.body, c.in_use) << c.what;

    EXPECT_EQ(remove(c, unused).status, 200) << c.what;
    // The second deletion is where the kinds part: a season's row is really removed, while a type
    // that is already deleted is reported as an error.
    Reply again = remove(c, unused);
    if (std::string(c.what) == "season") {
      EXPECT_EQ(again.status, 200);  // gone outright; an unknown season is no error
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM source_seasons WHERE id = ?", unused), 0);
    } else {
      EXPECT_EQ(again.status, 400);
      EXPECT_EQ(again.body, "ieraksts nav atrasts vai jau izdzēsts\n");
    }
  }
}

TEST(SourceClassifiers, UpdatesRenameTheBodysRowWhetherLiveOrDeleted) {
  for (const Classifier& c : kClassifiers) {
    const std::string named = make(c, "Vecs"), other = make(c, "Cits");
    // Marks the row as deleted before the update, which must then rename it without bringing it
    // back to life.
    exec(std::string("UPDATE source_") + (std::string(c.what) == "season" ? "seasons" : "types") +
             " SET deleted_at = 4 WHERE id = ?",
         named);
    // The body names one row and the path another, to show that the body decides. The body also
    // sends a deletion time and a federation id, neither of which may come back in the answer.
    Reply r = call(c.update, "POST", "/update", admin(),
                   R"({"id":")" + named + R"(","name":"Jauns","created_at":3,"deleted_at":4,"federation_id":"f"})",
                   {{"id", other}});
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    EXPECT_EQ(r.body.find("federation_"), std::string::npos) << c.what;
    const SourceType answer = r.as<SourceType>();
    EXPECT_EQ(answer.Name, "Jauns") << c.what;
    EXPECT_EQ(answer.CreatedAt, 3) << c.what;
    // The answer says 0 although both the body and the stored row have 4, so it cannot be read as
    // the state of the row.
    EXPECT_EQ(answer.DeletedAt, 0) << c.what;
    EXPECT_GT(answer.UpdatedAt, 3) << c.what;
    const std::string table = std::string("source_") + (std::string(c.what) == "season" ? "seasons" : "types");
    // The name and the deletion time are read as one string: "Jauns4" means the new name was
    // stored and the mark of 4 is unchanged.
    EXPECT_EQ(scalar<std::string>("SELECT CONCAT(name, deleted_at) FROM " + table + " WHERE id = ?", named), "Jauns4")
        << c.what;
    // The row named in the path keeps its name.
    EXPECT_EQ(scalar<std::string>("SELECT name FROM " + table + " WHERE id = ?", other), "Cits") << c.what;
  }
}

TEST(SourceClassifiers, TheSharedTypeListHasPartnersTypesFirstAndDeletedOwnTypes) {
  // Both tables are emptied because the sizes below are exact: one partner's type and two own ones
  // make 3.
  exec("DELETE FROM source_types");
  exec("DELETE FROM shared_source_types");
  const Classifier& types = kClassifiers[1];
  const std::string live = make(types, "Augošs mežs"), deleted = make(types, "Franko ceļš");
  ASSERT_EQ(remove(types, deleted).status, 200);
  // This type is deleted as well, at time 6, and is still expected in the combined list with that
  // time.
  seed("shared_source_types", {{"id", "partnertype"},
                               {"name", "Partnera tips"},
                               {"federation_id", kPartner},
                               {"federation_name", "Partner SIA"},
                               {"created_at", 1},
                               {"updated_at", 1},
                               {"deleted_at", 6}});

  Reply shared = call(&Sources::getSharedSourceTypes, "GET", "/api/fendo/shared/sources/types/get",
                      callerWith("view_report_invoices"));
  ASSERT_EQ(shared.status, 200) << shared.body;
  const auto all = shared.as<std::vector<SourceType>>();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].ID, "partnertype");
  EXPECT_EQ(all[0].FederationName, "Partner SIA");
  EXPECT_EQ(all[0].DeletedAt, 6);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].FederationID, "");
  // The order among the own types is not relied on, so the deleted one may stand in either place
  // after the partner's.
  EXPECT_TRUE(all[1].ID == deleted || all[2].ID == deleted);

  // The plain list leaves out both the deleted type and the partner's, so one of the three
  // remains.
  Reply own = call(&Sources::getSourceTypes, "GET", "/api/fendo/sources/types/get?source=types",
                   callerWith("view_source_types"));
  ASSERT_EQ(own.status, 200) << own.body;
  const auto listed = own.as<std::vector<SourceType>>();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].ID, live);

  // With no seasons stored the answer is an empty array, not null.
  exec("DELETE FROM source_seasons");
  Reply seasons = call(&Sources::getSourceSeasons, "GET", "/api/fendo/sources/seasons/get", admin());
  EXPECT_EQ(seasons.body, "[]\n");
}

}  // namespace sources_test

}  // namespace integration_sources
