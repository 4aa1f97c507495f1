// The reads of the source repository whose callers come with later areas
// (the route map, warehouse balances, documents, reports), over partners'
// rows seeded straight into the tables, and the status label.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.hpp"

namespace integration_logyards {

namespace logyards_test {

inline vd::store::SourceStore& sources() { return *Env::get().store().Sources; }

// A logyard of a partner's source in the mirror, with the flags that decide
// whether it can be loaded from; returns its id.
struct PartnerLogyard {
  // The name also identifies the row in the checks, since the test compares lists of names, so
  // each seeded logyard needs its own.
  std::string name;
  // With all flags false by default, a designated initializer sets just the flag a row is about,
  // and any effect on the list comes from that flag alone.
  bool preparation = false, forwarding_complete = false, tails = false, export_complete = false, inacessible = false;
  // 0 marks a live row; any other value is the deletion time and takes the logyard out of the
  // loadable list.
  std::int64_t deleted_at = 0;
};

// Writes the row straight into the mirror table, so no source with this source_id has to exist.
// Only the federation id follows the argument: the name stays "Partner SIA" even for a row seeded
// under another federation.
inline std::string addPartnerLogyard(const std::string& source_id, const PartnerLogyard& y,
                                     const std::string& federation = kPartner) {
  const std::string id = vd::utils::NewID();
  seed("shared_source_logyards", {{"id", id},
                                  {"name", y.name},
                                  {"location", "{\"lat\":57.1,\"lng\":25.2}"},
                                  {"source_id", source_id},
                                  {"assortment_id", "as"},
                                  {"last_driver", "drv"},
                                  {"preparation", y.preparation},
                                  {"forwarding_complete", y.forwarding_complete},
                                  {"tails", y.tails},
                                  {"export_complete", y.export_complete},
                                  {"inacessible", y.inacessible},
                                  {"driver_notes", "piezīmes"},
                                  {"access_road", 1},
                                  {"waypoints",
                                   "[{\"name\":\"ceļš\",\"distance\":2.5,\"entrance\":0,\"exit\":0,"
                                   "\"waypoints\":[{\"k\":1}],\"geojson\":[]}]"},
                                  {"federation_id", federation},
                                  {"federation_name", "Partner SIA"},
                                  {"created_at", 3},
                                  {"updated_at", 4},
                                  {"deleted_at", y.deleted_at},
                                  {"code", "PK"}});
  return id;
}

// Sorting makes the comparison independent of the order the store returns, so expected lists must
// be written in sorted order.
inline std::vector<std::string> namesOf(const std::vector<SourceLogyard>& logyards) {
  std::vector<std::string> names;
  for (const auto& y : logyards) names.push_back(y.Name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogyardStore, SharedLogyardsArePartnersLogyardsThatCanStillBeLoadedFrom) {
  // The read under test is not limited to one source and the whole list is compared, so rows left
  // in the mirror by other tests would break the match.
  exec("DELETE FROM shared_source_logyards");
  const std::string home = federated();
  // Both are partner's sources; they differ in the argument, 0 against 99. The logyard under the
  // second has no flag set, so its absence from the list can come only from its source.
  const std::string open = addPartnerSource(0), finished = addPartnerSource(99);
  // Tails and, in the next row, completed forwarding do not stop loading: these two are the names
  // expected back.
  const std::string tails = addPartnerLogyard(open, {.name = "astes", .tails = true});
  addPartnerLogyard(open, {.name = "pievests", .forwarding_complete = true});
  // From here each row has a single reason to be left out: one flag, a deletion time, a finished
  // source or a missing one. If one condition of the read were lost, the extra name in the list
  // would tell which.
  addPartnerLogyard(open, {.name = "sagatave", .preparation = true});
  addPartnerLogyard(open, {.name = "izvests", .export_complete = true});
  addPartnerLogyard(open, {.name = "nepiebraucams", .inacessible = true});
  addPartnerLogyard(open, {.name = "dzēsts", .deleted_at = 5});
  addPartnerLogyard(finished, {.name = "pabeigts"});
  // The source id is new and matches no source row, so a logyard whose source is unknown must be
  // dropped too, not listed with gaps.
  addPartnerLogyard(vd::utils::NewID(), {.name = "bez avota"});
  // A live row without flags under an open source, but carrying this server's federation id. It is
  // left out for home and is the one row left when the partner's id is passed.
  const std::string own_copy = addPartnerLogyard(open, {.name = "mūsu"}, home);

  auto loadable = sources().GetSharedLogyards(home);
  ASSERT_TRUE(loadable) << loadable.error().message;
  EXPECT_EQ(namesOf(*loadable), (std::vector<std::string>{"astes", "pievests"}));
  // The row is looked up by id because the order of the result is not part of what this test
  // fixes.
  const auto it = std::find_if(loadable->begin(), loadable->end(), [&](const auto& y) { return y.ID == tails; });
  ASSERT_NE(it, loadable->end());
  EXPECT_EQ(it->Location.Lat, 57.1);
  ASSERT_TRUE(it->Waypoints.has_value());
  EXPECT_EQ(it->Waypoints->front().Name, "ceļš");
  EXPECT_EQ(it->FederationID, kPartner);
  EXPECT_EQ(it->FederationName, "Partner SIA");
  EXPECT_EQ(it->Code, "PK");
  EXPECT_EQ(it->CreatedAt, 3);

  // The argument is the federation to leave out, not the one to list: with the partner's id, both
  // loadable partner rows fall away and only "mūsu" remains.
  auto none = sources().GetSharedLogyards(kPartner);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(namesOf(*none), std::vector<std::string>{"mūsu"});

  // Whether an id is a partner's: deleted rows count, this server's copies do not.
  const std::string deleted = scalar<std::string>("SELECT id FROM shared_source_logyards WHERE name = 'dzēsts'");
  // The four kinds of id are a live partner row, a deleted one, a copy under this server's
  // federation and an id with no row at all.
  struct Case {
    std::string id;
    bool partners;
  } cases[] = {{tails, true}, {deleted, true}, {own_copy, false}, {vd::utils::NewID(), false}};
  for (const Case& c : cases) {
    // An unknown id is a successful answer of false here, whereas the read by id below has no
    // value for it. The same holds for this server's own copy.
    auto shared = sources().SharedLogyard(c.id, home);
    ASSERT_TRUE(shared) << shared.error().message;
    EXPECT_EQ(*shared, c.partners) << c.id;
    auto one = sources().GetSharedLogyardByID(c.id, home);
    EXPECT_EQ(one.has_value(), c.partners) << c.id;
  }
  // The read by id returns deleted rows with their deletion time, so a caller that needs a live
  // logyard has to check DeletedAt itself.
  auto gone = sources().GetSharedLogyardByID(deleted, home);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->DeletedAt, 5);
}

TEST(LogyardStore, ReadsOfOwnLogyardsAndTheirCopies) {
  federated();
  const Source open = created(request("Atvērts")), finished = created(request("Slēgts"));
  // The finish date is written directly to the table, after the source was created through the
  // usual helper, so that its logyard drops out of the list of all logyards.
  exec("UPDATE sources SET date_finished = 50 WHERE id = ?", finished.ID);
  // B is added before A, so insertion order would give B first; the check for A, then B, holds
  // only if the read sorts.
  const std::string b = addLogyard(open.ID, "B krautuve", 10), a = addLogyard(open.ID, "A krautuve", 20);
  const std::string deleted = addLogyard(open.ID, "C dzēsta", 30, 40);
  addLogyard(finished.ID, "slēgta", 10);
  // The copies' names run against the originals': A's copy is "Z kopija" and B's is "Y kopija".
  // Getting Y first below shows that the copies are ordered by their own names, not by those of
  // the logyards they mirror.
  addLogyardCopy(a, open.ID, kPartner, 0, "Z kopija");
  addLogyardCopy(b, open.ID, "otra", 0, "Y kopija");
  addLogyardCopy(deleted, open.ID, kPartner, 9, "dzēsta kopija");

  // This read spans all sources, so logyards of other tests may be in it. The checks therefore
  // look for particular ids and never compare the size.
  auto all = sources().GetAllLogyards();
  ASSERT_TRUE(all) << all.error().message;
  std::vector<std::string> ids;
  for (const auto& y : *all) ids.push_back(y.ID);
  EXPECT_NE(std::find(ids.begin(), ids.end(), a), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), b), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), deleted), ids.end());
  for (const auto& y : *all) EXPECT_NE(y.SourceID, finished.ID) << y.Name;

  auto by_name = sources().GetLogyardsBySourceID(open.ID);
  ASSERT_TRUE(by_name) << by_name.error().message;
  ASSERT_EQ(by_name->size(), 2u);
  EXPECT_EQ((*by_name)[0].ID, a);
  EXPECT_EQ((*by_name)[1].ID, b);
  EXPECT_EQ((*by_name)[0].Code, "");
  EXPECT_EQ((*by_name)[0].Location.Lat, 0);
  EXPECT_EQ((*by_name)[0].DriverNotes, "notes");
  EXPECT_TRUE((*by_name)[0].AccessRoad);

  auto copies = sources().GetSharedLogyardsBySourceID(open.ID);
  ASSERT_TRUE(copies) << copies.error().message;
  ASSERT_EQ(copies->size(), 2u);
  EXPECT_EQ((*copies)[0].Name, "Y kopija");
  EXPECT_EQ((*copies)[0].FederationID, "otra");
  EXPECT_EQ((*copies)[1].FederationName, "Someone");

  // The source is found even through a deleted logyard, while an id with no logyard gives an
  // error, not an empty source id.
  auto source = sources().GetSourceIDByLogyardID(deleted);
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_EQ(*source, open.ID);
  EXPECT_FALSE(sources().GetSourceIDByLogyardID(vd::utils::NewID()));
}

TEST(SpecificationStore, ReadsByIdAndOverTheMirror) {
  federated();
  const Source s = created(request("Specifikācijas"));
  const SourceSpecification own = addedSpecification(s.ID, addAttribute("S1", "skuju"));
  // Deleting the own specification up front lets the same row show both behaviours: the read by id
  // still returns it, the list of live ones does not.
  exec("UPDATE source_specifications SET deleted_at = 33 WHERE id = ?", own.ID);

  // The codes are chosen against the expected order: by code P1 would come first, but it is
  // disabled (at 8), so P2 has to lead.
  const std::string enabled = addPartnerAttribute("P2"), disabled = addPartnerAttribute("P1", 8);
  const std::string copy = vd::utils::NewID(), late = vd::utils::NewID();
  // The row of the disabled attribute is also inserted first, so insertion order cannot produce
  // the expected result either.
  seed("shared_source_specifications", {{"id", late},
                                        {"source_id", s.ID},
                                        {"attributes_id", disabled},
                                        {"description", "otrs"},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});
  seed("shared_source_specifications", {{"id", copy},
                                        {"source_id", s.ID},
                                        {"attributes_id", enabled},
                                        {"description", "pirmais"},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1}});
  // Same source and attribute as the row above, differing in its deletion time; the list of
  // exactly two below proves it is skipped.
  seed("shared_source_specifications", {{"id", vd::utils::NewID()},
                                        {"source_id", s.ID},
                                        {"attributes_id", enabled},
                                        {"description", "dzēsts"},
                                        {"federation_id", kPartner},
                                        {"federation_name", "Partner SIA"},
                                        {"created_at", 1},
                                        {"updated_at", 1},
                                        {"deleted_at", 4}});

  // The second argument picks the table: false reads own specifications, true the mirror. There is
  // no fallback between them, as the mirrored id read with false fails.
  auto by_id = sources().GetSourceSpecificationByID(own.ID, false);
  ASSERT_TRUE(by_id) << by_id.error().message;
  EXPECT_EQ(by_id->DeletedAt, 33);
  EXPECT_EQ(by_id->AttributeID, own.AttributeID);
  // This read leaves Name empty; the full label comes from the federation list further down.
  EXPECT_EQ(by_id->Name, "");
  auto mirrored = sources().GetSourceSpecificationByID(copy, true);
  ASSERT_TRUE(mirrored) << mirrored.error().message;
  EXPECT_EQ(mirrored->Description, "pirmais");
  EXPECT_FALSE(sources().GetSourceSpecificationByID(copy, false));

  // Takes a specification's id, not a source's. When its only match is deleted, the result is a
  // successful empty list.
  auto live = sources().GetSpecifications(own.ID);
  ASSERT_TRUE(live) << live.error().message;
  EXPECT_TRUE(live->empty());
  auto shared = sources().GetSharedSpecifications(copy);
  ASSERT_TRUE(shared) << shared.error().message;
  ASSERT_EQ(shared->size(), 1u);
  EXPECT_EQ((*shared)[0].FederationID, kPartner);
  EXPECT_EQ((*shared)[0].FederationName, "Partner SIA");

  auto listed = sources().GetFederationSourceSpecifications(s.ID);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].ID, copy);
  EXPECT_EQ((*listed)[0].Name, "P2 (Partnera), miza, (10 - 20)");
  EXPECT_EQ((*listed)[0].FederationID, kPartner);
  // A disabled attribute keeps its place in the list and gets a prefix before the otherwise
  // identical label. Sorting by the finished label would put this row first, as "(" comes before
  // "P".
  EXPECT_EQ((*listed)[1].Name, "(deaktivizēts) P1 (Partnera), miza, (10 - 20)");
  EXPECT_EQ((*listed)[1].DisabledAt, 8);

  // Partners' forwards at a partner's logyard, enabled attributes first.
  const std::string logyard = vd::utils::NewID();
  // The amounts tell the rows apart: 1.5 belongs to the enabled attribute, 2.0 to the disabled
  // one, and 9.0 is deleted and must not appear. All tuples need the same element types, so
  // writing 2 for 2.0 would not compile.
  for (const auto& [spec, amount, deleted_at] :
       {std::tuple{late, 2.0, 0}, std::tuple{copy, 1.5, 0}, std::tuple{copy, 9.0, 7}}) {
    seed("shared_source_forwards", {{"id", vd::utils::NewID()},
                                    {"logyard_id", logyard},
                                    {"specification_id", spec},
                                    {"amount", amount},
                                    {"created_by", "u"},
                                    {"federation_id", kPartner},
                                    {"federation_name", "Partner SIA"},
                                    {"created_at", 1},
                                    {"updated_at", 1},
                                    {"deleted_at", deleted_at}});
  }
  auto forwards = sources().GetFederationSourceForwards(logyard);
  ASSERT_TRUE(forwards) << forwards.error().message;
  ASSERT_EQ(forwards->size(), 2u);
  EXPECT_EQ((*forwards)[0].Amount, 1.5);
  EXPECT_EQ((*forwards)[0].FullName, "P2 (Partnera), miza, (10 - 20)");
  EXPECT_EQ((*forwards)[0].FederationName, "Partner SIA");
  // The row was created by "u", and the forward is still returned, with an empty creator name.
  EXPECT_EQ((*forwards)[0].CreatedByName, "");
  EXPECT_EQ((*forwards)[1].FullName, "(deaktivizēts) P1 (Partnera), miza, (10 - 20)");
}

TEST(LogyardStatus, TheFirstFlagSetInTheFixedOrderGivesTheLabel) {
  struct Case {
    const char* flags;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*set)(SourceLogyard&);
    std::string_view label;
  } cases[] = {
      {"none", [](SourceLogyard&) {}, ""},
      {"extra, limited control, contract, container",
       [](SourceLogyard& y) { y.Extra = y.LimitedControl = y.Contract = y.Container = true; }, ""},
      {"preparation", [](SourceLogyard& y) { y.Preparation = true; }, "Sagatave"},
      {"forwarding and preparation", [](SourceLogyard& y) { y.ForwardingComplete = y.Preparation = true; },
       "Pieviešana pabeigta"},
      {"tails and forwarding", [](SourceLogyard& y) { y.Tails = y.ForwardingComplete = true; }, "Astes"},
      {"inaccessible and tails", [](SourceLogyard& y) { y.Inacessible = y.Tails = true; }, "Nevar piebraukt"},
      {"tails and export complete", [](SourceLogyard& y) { y.Tails = y.ExportComplete = true; }, "Izvešana pabeigta"},
      {"all",
       [](SourceLogyard& y) {
         // Six flags are set at once and the branch forwarding label wins, which puts that flag
         // ahead of the other five.
         y.Preparation = y.ForwardingComplete = y.BranchForwardingComplete = y.Tails = y.ExportComplete =
             y.Inacessible = true;
       },
       "Zaru pieviešana pabeigta"},
  };
  for (const Case& c : cases) {
    // A new logyard for each case keeps flags from carrying over; the "none" case relies on a
    // fresh one having no label.
    SourceLogyard y;
    c.set(y);
    EXPECT_EQ(vd::domain::GetSourceLogyardStatus(y), c.label) << c.flags;
  }
}

}  // namespace logyards_test

}  // namespace integration_logyards
