/*
 * Gives the assignment tests short calls for each handler and quick ways to prepare data. A source
 * is made through its own handler, while machines and operator links go straight into the tables,
 * which lets a test store them already deleted. A source and its machines are joined by the
 * logger's client id, so sourceOf and addMachine must be given the same one. List answers are
 * reduced to sorted ids, to be compared with expectations sorted in the same way.
 */
#pragma once

// Machine assignments and the operators' views through their handlers, over
// sources made through the source handlers and machines, operator links and
// logyards written with SQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "api/harvesters.hpp"
#include "domain/harvesters.hpp"
#include "integration/sources/fixture.hpp"

namespace integration_harvesters {

namespace harvesters_test {

using namespace integration_sources::sources_test;
using vd::api::Harvesters;
using vd::domain::ForestryMachinery;
using vd::domain::ForwarderSourceView;

// A machine of the client stored directly; returns its id.
inline std::string addMachine(const std::string& client_id, const std::string& type, std::int64_t deleted_at = 0) {
  const std::string id = vd::utils::NewID();
  // The plate and model are the same for all machines made here, and a test compares them as text
  // in a list answer. No operator link is written; link adds one.
  seed("forestry_machinery", {{"id", id},
                              {"client_id", client_id},
                              {"license_plate", "AB-1"},
                              {"model", "Ponsse"},
                              {"type", type},
                              {"created_at", 1},
                              {"updated_at", 1},
                              {"deleted_at", deleted_at}});
  return id;
}

// A link of the operator to the machine.
inline void link(const std::string& machine_id, const std::string& user_id, std::int64_t deleted_at = 0) {
  seed("machinery_users", {{"id", vd::utils::NewID()},
                           {"machinery_id", machine_id},
                           {"user_id", user_id},
                           {"created_at", 1},
                           {"updated_at", 1},
                           {"deleted_at", deleted_at}});
}

// A source made through its handler, with `logger` as its logger.
inline Source sourceOf(const std::string& logger) {
  SourceRequest r = request("Egles");
  // This id is what makes machines available to the source: those stored by addMachine under the
  // same client are the ones its lists offer.
  r.Logger = logger;
  return created(r);
}

// The text starts as "[", so its size exceeds 1 only once an id is in it: {a, b} becomes ["a","b"]
// and an empty list becomes []. Ids are not escaped.
inline std::string idList(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (const std::string& id : ids) out += (out.size() > 1 ? ",\"" : "\"") + id + "\"";
  return out + "]";
}

// The body is passed on as raw text, so tests can vary the case of the key or send a value of the
// wrong type.
inline Reply addHarvesters(const std::string& source_id, const std::string& body, const Caller& who = admin()) {
  return call(&Harvesters::addSourceHarvester, "POST", "/api/fendo/sources/" + source_id + "/harvesters/add", who, body,
              {{"id", source_id}});
}

// The handler is called without a router, so the ids are given twice, in the path and as named
// parameters, and the two must agree.
inline Reply deleteHarvester(const std::string& source_id, const std::string& id, const Caller& who = admin()) {
  return call(&Harvesters::deleteSourceHarvester, "POST",
              "/api/fendo/sources/" + source_id + "/harvesters/" + id + "/delete", who, "",
              {{"id", source_id}, {"harvester_id", id}});
}

// Any word other than "assigned" picks the handler for available machines, while the path takes
// the word as it stands. A misspelt word would thus call the wrong handler without an error here.
inline Reply harvesters(const std::string& source_id, const std::string& which, const Caller& who = admin()) {
  return call(
      which == "assigned" ? &Harvesters::getAssignedSourceHarvesters : &Harvesters::getAvailableSourceHarvesters, "GET",
      "/api/fendo/sources/" + source_id + "/harvesters/" + which, who, "", {{"id", source_id}});
}

// The last part is "add", a list name such as "assigned", or an id followed by "/delete".
inline std::string forwardersPath(const std::string& source_id, const std::string& logyard_id,
                                  const std::string& rest) {
  return "/api/fendo/sources/" + source_id + "/logyards/" + logyard_id + "/forwarders/" + rest;
}

inline Reply addForwarders(const std::string& source_id, const std::string& logyard_id, const std::string& body,
                           const Caller& who = admin()) {
  return call(&Harvesters::addSourceForwarders, "POST", forwardersPath(source_id, logyard_id, "add"), who, body,
              {{"id", source_id}, {"lid", logyard_id}});
}

// The forwarder id goes under fid, whereas the harvester route names its machine harvester_id.
inline Reply deleteForwarder(const std::string& source_id, const std::string& logyard_id, const std::string& id,
                             const Caller& who = admin()) {
  return call(&Harvesters::deleteSourceForwarder, "POST", forwardersPath(source_id, logyard_id, id + "/delete"), who,
              "", {{"id", source_id}, {"lid", logyard_id}, {"fid", id}});
}

// Chooses the handler by the same rule as harvesters, with the logyard as a further parameter.
inline Reply forwarders(const std::string& source_id, const std::string& logyard_id, const std::string& which,
                        const Caller& who = admin()) {
  return call(
      which == "assigned" ? &Harvesters::getAssignedSourceForwarders : &Harvesters::getAvailableSourceForwarders, "GET",
      forwardersPath(source_id, logyard_id, which), who, "", {{"id", source_id}, {"lid", logyard_id}});
}

// The machine ids of a list answer, sorted (repeats kept).
inline std::vector<std::string> idsOf(const Reply& reply) {
  // A wrong status is recorded with the body and the function still goes on to decode it, so one
  // refusal may bring a second failure in the comparison that follows.
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::vector<std::string> ids;
  for (const auto& m : reply.as<std::vector<ForestryMachinery>>()) ids.push_back(m.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Puts expected ids in the order idsOf uses, since the order of fresh ids can't be known when a
// test is written. Repeats are kept, so {f, f} still means two rows.
inline std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace harvesters_test

}  // namespace integration_harvesters
