/*
 * Prepares rows and sends requests for the logyard and specification tests. Seeding helpers insert
 * products, attributes and partners' rows directly and return the new id. Request helpers build a
 * path, its parameters and a JSON body, then pass them to one Logyards handler under a given
 * caller, with a shared administrator as the usual default. The helpers that return a decoded
 * object expect status 200 first, which lets a test chain them: a source id leads to a logyard, an
 * attribute id to a specification, and both results go into a forward.
 */
#pragma once

// Logyards, specifications and forwards through their handlers and the
// source repository, over sources made through the source handlers and
// products, attributes and partners' rows written with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/logyards.hpp"
#include "domain/logyards.hpp"
#include "integration/sources/fixture.hpp"

namespace integration_logyards {

namespace logyards_test {

using namespace integration_sources::sources_test;
using vd::api::Logyards;
using vd::domain::SourceForwards;
using vd::domain::SourceLogyard;
using vd::domain::SourceSpecification;

// A product and one attribute of it; returns the attribute's id.
inline std::string addAttribute(const std::string& code, const std::string& description,
                                const std::string& properties = "ievadīt garumu", std::int64_t disabled_at = 0) {
  // The product goes in first and the attribute refers to it through timber_id. A specification's
  // name is later put together from both rows.
  const std::string product = vd::utils::NewID(), attribute = vd::utils::NewID();
  seed("timbers", {{"id", product},
                   {"code", code},
                   {"description", description},
                   {"group_id", 1},
                   {"papinet_alt_codes", "null"},
                   {"created_at", 1},
                   {"updated_at", 1}});
  // These numbers show up in the expected names. With the default properties the length is
  // printed, as in "A1 (apse), 300 cm (14 - 40)"; with other text, such as "taisns", that text
  // stands in its place: "O1 (ozols), taisns, (14 - 40)".
  seed("timber_attributes", {{"id", attribute},
                             {"timber_id", product},
                             {"timber_properties", properties},
                             {"length", 300},
                             {"min_diameter", 14},
                             {"max_diameter", 40},
                             {"disabled_at", disabled_at},
                             {"created_at", 1},
                             {"updated_at", 1}});
  return attribute;
}

// A partner's product and attribute in the mirror tables; returns the attribute's id.
inline std::string addPartnerAttribute(const std::string& code, std::int64_t disabled_at = 0) {
  const std::string product = vd::utils::NewID(), attribute = vd::utils::NewID();
  seed("shared_timbers", {{"id", product},
                          {"code", code},
                          {"description", "Partnera"},
                          {"group_id", 1},
                          {"papinet_alt_codes", "null"},
                          {"federation_id", kPartner},
                          {"federation_name", "Partner SIA"},
                          {"created_at", 1},
                          {"updated_at", 1}});
  // No length is set here, and a non-zero disabled_at marks the attribute as disabled, as in the
  // own table.
  seed("shared_timber_attributes", {{"id", attribute},
                                    {"timber_id", product},
                                    {"timber_properties", "miza"},
                                    {"min_diameter", 10},
                                    {"max_diameter", 20},
                                    {"disabled_at", disabled_at},
                                    {"federation_id", kPartner},
                                    {"federation_name", "Partner SIA"},
                                    {"created_at", 1},
                                    {"updated_at", 1}});
  return attribute;
}

// A partner's source in the mirror; returns its id.
inline std::string addPartnerSource(std::int64_t date_finished, const std::string& federation = kPartner) {
  // The row exists in the mirror table alone, so a lookup among this server's own sources does not
  // find it.
  const std::string id = vd::utils::NewID();
  seed("shared_sources", {{"id", id},
                          {"code", "P"},
                          {"property", "Partnera īpašums"},
                          {"date_from", 1},
                          {"date_to", 2},
                          {"date_finished", date_finished},
                          {"federation_id", federation},
                          {"federation_name", "Partner SIA"},
                          {"created_at", 1},
                          {"updated_at", 1}});
  return id;
}

// The static is filled on the first call and kept, so admin() runs once per process and the
// default callers share one user_id.
inline const Caller& boss() {
  static const Caller c = admin();
  return c;
}

// The "x" in the path is a dummy: the source is taken from the SourceID in the body.
inline Reply createLogyard(const SourceLogyard& y, const Caller& who = boss()) {
  return call(&Logyards::createSourceLogyard, "POST", "/api/fendo/sources/x/logyards/create", who,
              vd::json::encode(y).value(), {{"id", "x"}});
}

// Here too both path ids are dummies, and the body's ID and SourceID decide which row is changed.
inline Reply updateLogyard(const SourceLogyard& y, const Caller& who = boss()) {
  return call(&Logyards::updateSourceLogyard, "POST", "/api/fendo/sources/x/logyards/y/update", who,
              vd::json::encode(y).value(), {{"id", "x"}, {"logyard_id", "y"}});
}

// Deleting works the other way round: there is no body, so the ids in the path are what counts,
// and both have to fit the row.
inline Reply deleteLogyard(const std::string& source_id, const std::string& id, const Caller& who = boss()) {
  return call(&Logyards::deleteSourceLogyard, "POST", "/api/fendo/sources/" + source_id + "/logyards/" + id + "/delete",
              who, "", {{"id", source_id}, {"logyard_id", id}});
}

// Leaves ID and Name unset, as the server fills them in. Location takes the latitude first, then
// the longitude.
inline SourceLogyard logyardOf(const std::string& source_id, const std::string& code = "K1") {
  SourceLogyard y;
  y.SourceID = source_id;
  y.Code = code;
  y.Location = {56.95, 24.1};
  return y;
}

// Creates the logyard as the administrator and returns the answer.
inline SourceLogyard createdLogyard(const std::string& source_id, const std::string& code = "K1") {
  // A wrong status is recorded with the answer's text but does not stop the test, since ASSERT_EQ
  // cannot be used in a function that returns a value.
  Reply reply = createLogyard(logyardOf(source_id, code));
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.as<SourceLogyard>();
}

inline Reply addSpecification(const std::string& source_id, const std::string& attribute_id,
                              const Caller& who = boss()) {
  // The "id" in the body is the attribute's, not the specification's, which the server makes. It
  // is pasted in without escaping, which is fine for generated ids.
  return call(&Logyards::addSourceSpecification, "POST", "/api/fendo/sources/" + source_id + "/specifications/add", who,
              R"({"id":")" + attribute_id + R"(","description":"apraksts"})", {{"id", source_id}});
}

inline SourceSpecification addedSpecification(const std::string& source_id, const std::string& attribute_id) {
  Reply reply = addSpecification(source_id, attribute_id);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.as<SourceSpecification>();
}

inline Reply deleteSpecification(const std::string& source_id, const std::string& id, const Caller& who = boss()) {
  return call(&Logyards::deleteSourceSpecification, "POST",
              "/api/fendo/sources/" + source_id + "/specifications/" + id + "/delete", who, "",
              {{"id", source_id}, {"spec_id", id}});
}

// The page is sent as the query parameter "source" and decides which permission is asked for, so
// the caller has no default here. An empty page leaves the parameter out altogether.
inline Reply listSpecifications(const std::string& source_id, const std::string& page, const Caller& who) {
  const std::string query = page.empty() ? "" : "?source=" + page;
  return call(&Logyards::getSourceSpecifications, "GET", "/api/fendo/sources/" + source_id + "/specifications" + query,
              who, "", {{"id", source_id}});
}

// As with logyards, the path ids are dummies and the body names the specification to change.
inline Reply updateSpecification(const SourceSpecification& spec, const Caller& who = boss()) {
  return call(&Logyards::updateSourceSpecification, "POST", "/api/fendo/sources/x/specifications/y/update", who,
              vd::json::encode(spec).value(), {{"id", "x"}, {"spec_id", "y"}});
}

// The logyard comes from the path, the specification and amount from the body. The amount goes
// through the JSON encoder so that fractions and negative values are written as valid numbers.
inline Reply addForward(const std::string& source_id, const std::string& logyard_id, const std::string& spec_id,
                        double amount, const Caller& who = boss()) {
  return call(&Logyards::addSourceForward, "POST",
              "/api/fendo/sources/" + source_id + "/logyards/" + logyard_id + "/forwards/add", who,
              R"({"Specification":")" + spec_id + R"(","Amount":)" + vd::json::encode(amount).value() + "}",
              {{"id", source_id}, {"logyard_id", logyard_id}});
}

// The "s" stands for no real source: the list is chosen by the logyard id alone.
inline std::vector<SourceForwards> forwardsAt(const std::string& logyard_id) {
  Reply reply = call(&Logyards::getSourceForwards, "GET", "/api/fendo/sources/s/logyards/" + logyard_id + "/forwards",
                     boss(), "", {{"id", "s"}, {"logyard_id", logyard_id}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.as<std::vector<SourceForwards>>();
}

// A deleted_at of 0 means live. The count includes the zero forwards that the server adds by
// itself.
inline std::int64_t liveForwards(const std::string& logyard_id) {
  return scalar("SELECT COUNT(*) FROM source_forwards WHERE logyard_id = ? AND deleted_at = 0", logyard_id);
}

}  // namespace logyards_test

}  // namespace integration_logyards
