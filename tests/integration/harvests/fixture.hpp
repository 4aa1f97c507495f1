/*
 * Turns each handler call into one function that builds the path, parameters and body and returns
 * the raw reply, so a test can examine refusals as well as results. A second layer expects status
 * 200 and decodes the body. The remaining helpers insert cargo and assortments directly, in the
 * own tables or the mirrored ones. A balance test usually starts with `site()`, adds forwards,
 * then a cargo under the logyard's ID and assortments under the cargo's ID, and finally reads the
 * balance. These IDs are the only link between the rows, so they must match.
 */
#pragma once

// Harvests, felling forecasts, logyard assortments and balances through
// their handlers, over sources, logyards, specifications and forwards made
// through their own handlers, and route cargo and partners' rows seeded
// straight into the tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/harvests.hpp"
#include "domain/harvests.hpp"
#include "integration/logyards/fixture.hpp"

namespace integration_harvests {

namespace harvests_test {

using namespace integration_logyards::logyards_test;
using vd::api::Harvests;
using vd::domain::LogyardAssortment;
using vd::domain::SourceBalance;
using vd::domain::SourceFellingForecast;
using vd::domain::SourceHarvests;

// The amount goes through the JSON encoder, which keeps its precision, while the specification ID
// is pasted in as it is and must need no escaping. The reply is returned unchecked.
inline Reply addHarvest(const std::string& source_id, const std::string& spec_id, double amount,
                        const Caller& who = boss()) {
  return call(&Harvests::addSourceHarvests, "POST", "/api/fendo/sources/" + source_id + "/harvests/add", who,
              R"({"specification":")" + spec_id + R"(","amount":)" + vd::json::encode(amount).value() + "}",
              {{"id", source_id}});
}

// Uses EXPECT because the function returns a value, which a fatal assertion does not allow. After
// a refusal the test is marked failed, and decoding is still attempted.
inline SourceHarvests addedHarvest(const std::string& source_id, const std::string& spec_id, double amount) {
  Reply reply = addHarvest(source_id, spec_id, amount);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.as<SourceHarvests>();
}

// The `harvests` list (with this server's copies) or the `allharvests` list.
inline Reply listHarvests(const std::string& source_id, bool with_copies, const std::string& page = "",
                          const Caller& who = boss()) {
  // An empty page sends no `source` parameter at all, which differs from sending an empty one. The
  // text is not escaped.
  const std::string query = page.empty() ? "" : "?source=" + page;
  // The flag picks both the handler and the matching path ending, so one helper covers the two
  // lists.
  return with_copies ? call(&Harvests::getSourceHarvests, "GET",
                            "/api/fendo/sources/" + source_id + "/harvests" + query, who, "", {{"id", source_id}})
                     : call(&Harvests::getSourceHarvestsMap, "GET",
                            "/api/fendo/sources/" + source_id + "/allharvests" + query, who, "", {{"id", source_id}});
}

// Meant for tests that care about the rows; use `listHarvests` to examine a refusal, a page or
// another caller.
inline std::vector<SourceHarvests> harvestsOf(const std::string& source_id, bool with_copies) {
  Reply reply = listHarvests(source_id, with_copies);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.as<std::vector<SourceHarvests>>();
}

// The whole record travels in the body, while the path holds placeholders unless `path_id` is
// given. By default the path therefore names another harvest than the body does, and a test can
// choose whether the two agree.
inline Reply updateHarvest(const SourceHarvests& h, const std::string& path_id = "x", const Caller& who = boss()) {
  return call(&Harvests::updateSourceHarvests, "POST", "/api/fendo/sources/x/harvests/" + path_id + "/update", who,
              vd::json::encode(h).value(), {{"id", "x"}, {"harvests_id", path_id}});
}

// Both IDs appear in the path and again as parameters; no body is sent.
inline Reply deleteHarvest(const std::string& source_id, const std::string& id, const Caller& who = boss()) {
  return call(&Harvests::deleteSourceHarvests, "POST",
              "/api/fendo/sources/" + source_id + "/harvests/" + id + "/delete", who, "",
              {{"id", source_id}, {"harvests_id", id}});
}

// The source ID is a fixed placeholder that matches no source made here. The balances still come
// out right, so they depend on the logyard and not on the source in the path.
inline Reply sourceBalance(const std::string& logyard_id, const Caller& who = boss()) {
  return call(&Harvests::getSourceBalance, "GET", "/api/fendo/sources/s/logyards/" + logyard_id + "/balance", who, "",
              {{"id", "s"}, {"logyard_id", logyard_id}});
}

// The federation is passed as text and not as a flag, so tests can try spellings other than
// "true". A page, if given, becomes the `source` query value.
inline Reply mapBalance(const std::string& logyard_id, const std::string& federation, const std::string& page,
                        const Caller& who = boss()) {
  const std::string query = page.empty() ? "" : "?source=" + page;
  return call(&Harvests::getLogyardBalance, "GET",
              "/api/fendo/logyards/" + logyard_id + "/federation/" + federation + "/balance" + query, who, "",
              {{"logyard_id", logyard_id}, {"federation", federation}});
}

// Takes a reply and not an ID, so it serves the source's balance and the map's alike.
inline std::vector<SourceBalance> balanceRows(const Reply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.as<std::vector<SourceBalance>>();
}

// Here the source ID matters, unlike in the balance: specifications and harvests are looked up by
// source, forwards by logyard.
inline Reply assortmentOf(const std::string& source_id, const std::string& logyard_id, const Caller& who = boss()) {
  return call(&Harvests::getLogyardAssortment, "GET",
              "/api/fendo/sources/" + source_id + "/logyards/" + logyard_id + "/assortment", who, "",
              {{"id", source_id}, {"logyard_id", logyard_id}});
}

// Cargo loaded at the logyard, in `route_cargo` or, under the federation,
// in `shared_route_cargo`.
inline void addCargo(const std::string& id, const std::string& logyard_id, std::int64_t created_at = 1,
                     std::int64_t deleted_at = 0) {
  // Route, destination and consumer are fixed texts for which no rows are made here. A
  // `deleted_at` of 0 means live, any other value used by the tests means deleted, and
  // `created_at` matters to the dated balance.
  seed("route_cargo", {{"id", id},
                       {"route_id", "route"},
                       {"logyard_id", logyard_id},
                       {"destination_id", "dest"},
                       {"consumer_id", "cons"},
                       {"created_at", created_at},
                       {"updated_at", created_at},
                       {"deleted_at", deleted_at}});
}
inline void addCargoCopy(const std::string& id, const std::string& logyard_id, const std::string& federation,
                         std::int64_t deleted_at = 0) {
  // Passing the ID of a row made with `addCargo` gives the same cargo in both tables; a new ID
  // gives one known only to the mirror. The creation time is fixed at 1.
  seed("shared_route_cargo", {{"id", id},
                              {"route_id", "route"},
                              {"logyard_id", logyard_id},
                              {"destination_id", "dest"},
                              {"consumer_id", "cons"},
                              {"federation_id", federation},
                              {"federation_name", "Kāds"},
                              {"created_at", 1},
                              {"updated_at", 1},
                              {"deleted_at", deleted_at}});
}

// An assortment of a cargo: planned, loaded and accepted volumes.
inline void addAssortment(const std::string& id, const std::string& cargo_id, const std::string& spec_id,
                          double planned, double loaded, double accepted, std::int64_t created_at = 1,
                          std::int64_t deleted_at = 0) {
  // Pass -1 for a loaded or accepted volume that is not known yet; 0 is a real volume. For
  // example, 8 planned with -1 and -1 reserves 8, while 8 planned with 0 and -1 reserves nothing.
  // The price is a fixed filler.
  seed("route_cargo_assortments", {{"id", id},
                                   {"cargo_id", cargo_id},
                                   {"specification_id", spec_id},
                                   {"amount", planned},
                                   {"amount_loaded", loaded},
                                   {"amount_accepted", accepted},
                                   {"price", 12.5},
                                   {"created_at", created_at},
                                   {"updated_at", created_at},
                                   {"deleted_at", deleted_at}});
}
inline void addAssortmentCopy(const std::string& id, const std::string& cargo_id, const std::string& spec_id,
                              double planned, double loaded, double accepted, const std::string& federation,
                              std::int64_t deleted_at = 0) {
  // The federation comes before `deleted_at`, and there is no creation time to pass. Reusing the
  // ID of a local assortment sets up the case where the local row has to win.
  seed("shared_route_cargo_assortments", {{"id", id},
                                          {"cargo_id", cargo_id},
                                          {"specification_id", spec_id},
                                          {"amount", planned},
                                          {"amount_loaded", loaded},
                                          {"amount_accepted", accepted},
                                          {"price", 12.5},
                                          {"federation_id", federation},
                                          {"federation_name", "Kāds"},
                                          {"created_at", 1},
                                          {"updated_at", 1},
                                          {"deleted_at", deleted_at}});
}

// A source with one logyard and one specification of a fresh attribute.
struct Site {
  Source source;
  SourceLogyard logyard;
  SourceSpecification spec;
};

// The property names both the source and the attribute, which is why it shows up in names such as
// "S1 (Egles), 300 cm (14 - 40)". Giving each site its own property makes its rows easy to
// recognise.
inline Site site(const std::string& property, bool shared = false) {
  Site s;
  // The source has to be made first, because the specification and the logyard are both created
  // under its ID.
  s.source = created(request(property, shared));
  s.spec = addedSpecification(s.source.ID, addAttribute("S1", property));
  s.logyard = createdLogyard(s.source.ID);
  return s;
}

}  // namespace harvests_test

}  // namespace integration_harvests
