/*
 * Gives the waybill number tests a fixed set of rows to stand on and small helpers to add and read
 * back the rest. A test calls world() first, then sets up a series or a peer, adds a route and a
 * cargo on it, and calls a handler. Afterwards numberOf() and counter() show what was written. All
 * helpers work on the one database behind Env, so rows outlive the test that wrote them: series()
 * and onlyPeer() therefore delete old rows before they insert.
 */
#pragma once

// Departments with their sources, logyards and a warehouse client link,
// this server's federation token and a peer's logyard and warehouse in the
// mirror tables, written once per binary. Series, routes and cargo are added
// per test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/waybill_numbers.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "support/handlers.hpp"

namespace integration_waybill_numbers {

namespace waybill_numbers_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::WaybillNumbers;

inline vd::store::RouteStore& routes() { return *Env::get().store().Routes; }

// Safe to call at the start of every test: the rows are inserted on the first call only. The ids
// are fixed texts, so tests can name them directly, and their own rows must not reuse them.
inline void world() {
  // The static of an inline function exists once in the program, so several test files that
  // include this header share it and the lambda runs a single time. Seeding again would insert the
  // same ids twice.
  static const bool done = [] {
    // "ownfed" is the id by which this server appears in mirror rows. A row with another
    // federation_id, such as "peerfed", belongs to a peer.
    seed("federation_access_tokens", {{"id", "ownfed"}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
    seed("departments", {{"id", "dA"}, {"name", "A"}});
    seed("departments", {{"id", "dB"}, {"name", "B"}});
    // The only own department with a parent. A cargo from its logyard can be numbered from its own
    // series or from that of dA, depending on the settings.
    seed("departments", {{"id", "dSub"}, {"parent_id", "dA"}, {"name", "A-1"}});
    seed("departments", {{"id", "dC"}, {"name", "C"}});
    seed("sources", {{"id", "sA"}, {"code", "S-A"}, {"department_id", "dA"}});
    seed("sources", {{"id", "sB"}, {"code", "S-B"}, {"department_id", "dB"}});
    seed("sources", {{"id", "sSub"}, {"code", "S-S"}, {"department_id", "dSub"}});
    seed("sources", {{"id", "sC"}, {"code", "S-C"}, {"department_id", "dC"}});
    // A logyard leads to its department through its source: lA to sA to dA. That chain decides
    // whose series numbers a cargo loaded there.
    seed("source_logyards",
         {{"id", "lA"}, {"name", "A"}, {"location", "{}"}, {"source_id", "sA"}, {"waypoints", "null"}});
    seed("source_logyards",
         {{"id", "lB"}, {"name", "B"}, {"location", "{}"}, {"source_id", "sB"}, {"waypoints", "null"}});
    seed("source_logyards",
         {{"id", "lSub"}, {"name", "S"}, {"location", "{}"}, {"source_id", "sSub"}, {"waypoints", "null"}});
    seed("source_logyards",
         {{"id", "lC"}, {"name", "C"}, {"location", "{}"}, {"source_id", "sC"}, {"waypoints", "null"}});
    // A warehouse origin finds its department through the client link instead. For warehouse "wh"
    // and client "cl" that is dB.
    seed("destination_clients",
         {{"id", "dc1"}, {"destination_id", "wh"}, {"client_id", "cl"}, {"department_id", "dB"}});
    // A deleted link to the same warehouse. It names another department, so using it by mistake
    // would show up as a draw from dA.
    seed("destination_clients",
         {{"id", "dc2"}, {"destination_id", "wh"}, {"client_id", "gone"}, {"department_id", "dA"}, {"deleted_at", 3}});
    // The own logyard as this server's own peer export lists it: not a peer's.
    seed("shared_source_logyards", {{"id", "lA"},
                                    {"name", "A"},
                                    {"location", "{}"},
                                    {"source_id", "sA"},
                                    {"waypoints", "null"},
                                    {"federation_id", "ownfed"},
                                    {"federation_name", "Mēs"}});
    // Owned by "peerfed" and absent from source_logyards, so a number for cargo loaded here has to
    // be asked of the peer.
    seed("shared_source_logyards", {{"id", "lPeer"},
                                    {"name", "P"},
                                    {"location", "{}"},
                                    {"source_id", "sP"},
                                    {"waypoints", "null"},
                                    {"federation_id", "peerfed"},
                                    {"federation_name", "Partneris"}});
    // The company's id differs from the federation id "ownfed", which lets tests tell which of the
    // two an answer carries.
    seed("company", {{"id", "c0mp"}, {"name", "Mēs SIA"}, {"vat_nr", "LV1"}, {"created_at", 1}, {"updated_at", 1}});
    seed("shared_departments", {{"id", "dPeer"},
                                {"name", "Partnera"},
                                {"federation_id", "peerfed"},
                                {"federation_name", "Partneris"},
                                {"created_at", 1},
                                {"updated_at", 1}});
    // The peer's departments form a tree too, with the mirrored source sPeer in the lower one.
    seed("shared_departments", {{"id", "dPeerSub"},
                                {"parent_id", "dPeer"},
                                {"name", "Partnera-1"},
                                {"federation_id", "peerfed"},
                                {"federation_name", "Partneris"},
                                {"created_at", 1},
                                {"updated_at", 1}});
    seed("shared_sources", {{"id", "sPeer"},
                            {"code", "S-P"},
                            {"department_id", "dPeerSub"},
                            {"federation_id", "peerfed"},
                            {"updated_at", 1}});
    // The peer's warehouse exists only in the mirror. Together with a warehouse client it serves
    // as an origin that has no logyard.
    seed("shared_destinations", {{"id", "whPeer"},
                                 {"name", "P"},
                                 {"working_days", "null"},
                                 {"location", "{}"},
                                 {"printables", "null"},
                                 {"waypoints", "null"},
                                 {"federation_id", "peerfed"},
                                 {"federation_name", "Partneris"},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
    return true;
  }();
  (void)done;
}

// The department's one live series, "ABC - " + counter.
inline void series(const std::string& department, const std::string& current, const std::string& end,
                   std::int64_t end_date = 4102444800) {
  // Every earlier row of the department goes, deleted ones included, so a series left by another
  // test cannot be drawn from.
  exec("DELETE FROM invoice_numbering WHERE department_id = ?", department);
  seed("invoice_numbering", {{"id", vd::utils::NewID()},
                             {"prefix", "ABC - "},
                             {"number_start", "0001"},
                             {"number_end", end},
                             {"current_number", current},
                             {"department_id", department},
                             {"end_date", end_date},
                             {"created_at", 1},
                             {"updated_at", 1}});
}

// A FakePeer as this server's only peer, with its federation row.
inline void onlyPeer(const std::string& address) {
  exec("DELETE FROM federation_servers");
  exec("DELETE FROM federations");
  // The token "tok" is the one this server then sends to the peer as its bearer token.
  auto added = vd::sqlstore::NewFederationRepository(Env::get().store().db)->CreateServer(address, "tok");
  ASSERT_TRUE(added) << added.error().message;
  // This row ties the server entry just created to "peerfed", the federation id on the mirrored
  // rows. Without the tie, the owner of lPeer could not be matched to an address.
  seed("federations", {{"id", "fedrow"},
                       {"federation_local_id", added->ID},
                       {"federation_id", "peerfed"},
                       {"federation_name", "Partneris"},
                       {"federation_online", 1},
                       {"federation_color", "#c"},
                       {"federation_info", "{}"}});
}

// Expects one live row for the department, which series() provides. It returns the bare number
// without the prefix, for example "0002".
inline std::string counter(const std::string& department) {
  return scalar<std::string>("SELECT current_number FROM invoice_numbering WHERE department_id = ? AND deleted_at = 0",
                             department);
}

// A closed_at of 0 means the route is open; with any other value tests get a closed route. Routes
// share one number here, so tell them apart by the returned id.
inline std::string addRoute(std::int64_t closed_at = 0) {
  const std::string id = vd::utils::NewID();
  seed("routes",
       {{"id", id}, {"number", "20261201-0001"}, {"route", "null"}, {"waypoints", "null"}, {"closed_at", closed_at}});
  return id;
}

// Where a cargo is loaded: a logyard, or a warehouse with its client. The default is the own
// logyard lA, so a warehouse origin has to set logyard_id to empty explicitly.
struct Origin {
  std::string logyard_id = "lA", warehouse_id, warehouse_client_id;
};

// An unnumbered cargo with its mirror row.
inline std::string addCargo(const std::string& route_id, const Origin& o = {}) {
  const std::string id = vd::utils::NewID();
  seed("route_cargo", {{"id", id},
                       {"route_id", route_id},
                       {"logyard_id", o.logyard_id},
                       {"warehouse_id", o.warehouse_id},
                       {"warehouse_client_id", o.warehouse_client_id},
                       {"invoice_nr", "not-set"}});
  seed("shared_route_cargo", {{"id", id},
                              {"route_id", route_id},
                              {"logyard_id", o.logyard_id},
                              {"federation_id", "ownfed"},
                              {"invoice_nr", "not-set"}});
  return id;
}

// A table name cannot be bound as a parameter, so it is joined into the statement. Pass fixed
// names only: the default or "shared_route_cargo".
inline std::string numberOf(const std::string& cargo_id, const char* table = "route_cargo") {
  return scalar<std::string>(std::string("SELECT invoice_nr FROM ") + table + " WHERE id = ?", cargo_id);
}

// Changes the settings that are already there and inserts none. The value stays for later tests,
// so a test that turns it on should turn it off again.
inline void motherDepartmentInvoices(bool on) {
  exec("UPDATE invoice_settings SET mother_department_invoices = ?", on);
}

}  // namespace waybill_numbers_test

}  // namespace integration_waybill_numbers
