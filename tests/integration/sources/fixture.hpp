/*
 * Gives the source tests two kinds of helpers: some write or read rows straight in the database,
 * others call a source handler in-process and hand back its reply. A test usually sets the company
 * and the federation token first, since sharing a source depends on them, then creates a source
 * and hangs logyards or mirror copies off its id. The company and the token are rows that all
 * tests share, and each setter replaces what was there, so a test should set what it relies on and
 * not count on an earlier one.
 */
#pragma once

// The source handlers called in-process, with the company's row, the
// server's federation identity and the logyards (whose own handlers come
// later) set up by each test with SQL.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/sources.hpp"
#include "domain/sources.hpp"
#include "support/handlers.hpp"

namespace integration_sources {

namespace sources_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Sources;
using vd::domain::Source;
using vd::domain::SourceRequest;

// Also expected as the federation name on the mirror rows that this server writes for its own
// shared sources.
inline constexpr const char* kCompanyName = "Meža SIA";
// The tests never give this id to the server itself, so rows stamped with it count as another
// server's.
inline constexpr const char* kPartner = "partnerfederation000000000000001";

// Clears the table first, so that exactly one company is left whatever ran before.
inline void setCompany() {
  exec("DELETE FROM company");
  seed("company", {{"id", "c0mpany"}, {"name", kCompanyName}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
}

// This server's federation identity: a live token with this id, or none.
inline void setFederationToken(const std::string& id) {
  // Every earlier token goes, even when a new one follows, so at most one identity exists. With an
  // empty id none is left, and sharing a source is then refused.
  exec("DELETE FROM federation_access_tokens");
  if (!id.empty())
    seed("federation_access_tokens", {{"id", id}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
}

// A company and a federation identity of its own; returns the federation id.
inline std::string federated() {
  setCompany();
  // A new id on each call keeps mirror rows stamped in earlier tests from counting as this
  // server's own.
  const std::string id = vd::utils::NewID();
  setFederationToken(id);
  return id;
}

// Code and logger get random parts, so a test can find its own source by code and sources of
// different tests do not share a logger. The source is unshared unless asked for, which spares
// most callers a federation identity.
inline SourceRequest request(const std::string& property, bool shared = false) {
  SourceRequest r;
  r.Code = "C-" + vd::utils::NewID().substr(0, 6);
  r.Property = property;
  r.Logger = "logger" + vd::utils::NewID().substr(0, 8);
  r.Department = "dep";
  r.DateFrom = 100;
  r.Shared = shared;
  return r;
}

// Takes raw text instead of a request, so that malformed bodies can be sent too.
inline Reply createSource(const std::string& body, const Caller& who = admin()) {
  return call(&Sources::createSource, "POST", "/api/fendo/sources/create", who, body);
}

// Creates the source as an administrator and returns the answer.
inline Source created(const SourceRequest& r) {
  Reply reply = createSource(vd::json::encode(r).value());
  // ASSERT_EQ does not compile in a function that returns a value, so a refused creation is
  // reported here and the test goes on.
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.as<Source>();
}

// The path always says "x", so the source to change is named by the ID in the body alone.
inline Reply updateSource(const Source& s, const Caller& who = admin()) {
  return call(&Sources::updateSource, "POST", "/api/fendo/sources/x/update", who, vd::json::encode(s).value(),
              {{"id", "x"}});
}

inline Reply deleteSource(const std::string& id, const Caller& who = admin()) {
  return call(&Sources::deleteSource, "POST", "/api/fendo/sources/" + id + "/delete", who, "", {{"id", id}});
}

// `source` is the page that asks, and it decides which permission is checked; left empty,
// view_sources is needed.
inline Reply getSource(const std::string& id, const std::string& source = "", const Caller& who = admin()) {
  return call(&Sources::getSourceByID, "GET", "/api/fendo/sources/get/" + id + "?source=" + source, who, "",
              {{"id", id}});
}

// A logyard of the source stored directly; returns its id.
inline std::string addLogyard(const std::string& source_id, const std::string& name, std::int64_t created_at,
                              std::int64_t deleted_at = 0, const std::string& id = vd::utils::NewID()) {
  // `created_at` sets the logyard's place in the numbering, and a caller can pass its own id to
  // settle the order of equal times. A `deleted_at` other than 0 stores the logyard as already
  // deleted.
  seed("source_logyards", {{"id", id},
                           {"name", name},
                           {"location", "{\"lat\":56.9,\"lng\":24.1}"},
                           {"source_id", source_id},
                           {"assortment_id", "a"},
                           {"last_driver", "d"},
                           {"driver_notes", "notes"},
                           {"access_road", 1},
                           {"waypoints", "null"},
                           {"created_at", created_at},
                           {"updated_at", created_at},
                           {"deleted_at", deleted_at},
                           {"code", "L1"}});
  return id;
}

// A copy of a logyard in the mirror under that federation.
inline void addLogyardCopy(const std::string& id, const std::string& source_id, const std::string& federation,
                           std::int64_t deleted_at, const std::string& name = "copy") {
  // The same logyard id can be stored once per federation, which lets a test put a partner's copy
  // beside this server's own and see which one changes.
  seed("shared_source_logyards", {{"id", id},
                                  {"name", name},
                                  {"location", "{}"},
                                  {"source_id", source_id},
                                  {"waypoints", "null"},
                                  {"federation_id", federation},
                                  {"federation_name", "Someone"},
                                  {"created_at", 1},
                                  {"updated_at", 1},
                                  {"deleted_at", deleted_at}});
}

// Reads the name whether or not the logyard is deleted, so it can also show that a deleted one was
// not renamed.
inline std::string logyardName(const std::string& id) {
  return scalar<std::string>("SELECT name FROM source_logyards WHERE id = ?", id);
}

// The id alone would be ambiguous, as several federations may hold a copy of the same logyard.
inline std::int64_t copyDeletedAt(const std::string& id, const std::string& federation) {
  return scalar("SELECT deleted_at FROM shared_source_logyards WHERE id = ? AND federation_id = ?", id, federation);
}

}  // namespace sources_test

}  // namespace integration_sources
