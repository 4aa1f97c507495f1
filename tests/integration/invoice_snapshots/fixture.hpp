/*
 * Fills the test database with a connected set of waybill master rows and gives tests short
 * helpers for the rows that vary. The master rows have fixed, readable ids, and the defaults of
 * the row structs name them, so a test overrides only the field it is about. The helpers chain by
 * id: addRoute feeds addCargo, addCargo feeds addFeedback, and storedSnapshot reads that feedback
 * row back. The master rows are written on the first call of world(), which addRoute makes itself;
 * a test that starts from addCargo or addFeedback must call world() first if it needs them.
 */
#pragma once

// The master data behind a waybill, written with SQL once per binary: the
// own company, a consumer, a transporter with a car and a trailer, a
// driver, a source with its department, logyard, supplier and papers, an own
// destination, a warehouse with a client link, a rate, and a peer with its
// company details, destination, logyard, source and department in the mirror
// tables. Routes, cargo and feedback rows are added per test.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "api/feedback_edit.hpp"
#include "api/invoice_snapshots.hpp"
#include "domain/feedback.hpp"
#include "support/handlers.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::FeedbackEdit;
using vd::api::InvoiceSnapshots;

// The reference points into the store held by the shared Env, so the caller owns nothing.
inline vd::store::RouteStore& routes() { return *Env::get().store().Routes; }

// Ids of the master data.
struct World {
  // Comes from addUser at run time, so it has to be carried here; the other master ids are
  // literals that tests can write out.
  std::string driver;
};

// Because the function is inline, the static inside it is one object for the whole binary, even
// when several test files include this header. A per-file copy would insert the same fixed ids
// again.
inline const World& world() {
  // Nothing in this lambda may call world() or addRoute, which calls world(): re-entering the
  // initialisation of a static is undefined behaviour.
  static const World w = [] {
    World w;
    // The bank is referenced by row id here, while the consumer and the peer below hold a bank
    // code instead.
    seed("company", {{"id", "c0mpany"},
                     {"name", "Meža SIA"},
                     {"vat_nr", "LV400"},
                     {"line1", "Meža iela 1"},
                     {"city", "Rīga"},
                     {"zip_code", "LV-1010"},
                     {"county", "Rīgas"},
                     {"country", "LV"},
                     {"bank_id", "b-swed"},
                     {"account", "LV00SWED"},
                     {"global_id", "G-1"},
                     {"created_at", 1},
                     {"updated_at", 1}});
    seed("federation_access_tokens", {{"id", "ownfed"}, {"token", "secret"}, {"created_at", 1}, {"updated_at", 1}});
    seed("company_forms", {{"id", "f-sia"}, {"name", "SIA"}});
    seed("banks", {{"id", "b-swed"}, {"name", "Swedbank"}, {"code", "HABALV22"}});
    seed("banks", {{"id", "b-seb"}, {"name", "SEB"}, {"code", "UNLALV2X"}});
    // The bank_id is the SEB row's code in lower case, not its id "b-seb". Keep it so: neither a
    // lookup by id nor a case-sensitive match on "UNLALV2X" finds this value.
    seed("clients", {{"id", "cons"},
                     {"company_form_id", "f-sia"},
                     {"vat_nr", "LV500"},
                     {"name", "Zāģētava"},
                     {"line1", "Zāģu iela 3"},
                     {"city", "Liepāja"},
                     {"country", "LV"},
                     {"bank_id", "unlalv2x"},
                     {"account", "LV11UNLA"},
                     {"reg_no", "500"},
                     {"global_id", "G-5"}});
    // Has a company form but no address line, bank or account, so it stands for a party with
    // partial details.
    seed("clients", {{"id", "trans"},
                     {"company_form_id", "f-sia"},
                     {"vat_nr", "LV600"},
                     {"name", "Vedējs"},
                     {"city", "Cēsis"},
                     {"country", "LV"},
                     {"reg_no", "600"}});
    // Has no company form, unlike the consumer and the transporter.
    seed("clients", {{"id", "supp"}, {"vat_nr", "LV700"}, {"name", "Piegādātājs"}, {"reg_no", "700"}});
    // Shares its id with the company row, so the own company can also be referenced as a client.
    // The registration number is given only here, not in the company row.
    seed("clients", {{"id", "c0mpany"}, {"vat_nr", "LV400"}, {"name", "Meža SIA"}, {"reg_no", "400"}});
    seed("transporter_cars", {{"id", "car1"}, {"client_id", "trans"}, {"license_plate", "AB-123"}});
    seed("transporter_cars", {{"id", "car2"}, {"client_id", "trans"}, {"license_plate", "CD-456"}});
    // Belongs to the own company's client row. A route with car_id "car-own" and transporter_id
    // "c0mpany" is therefore one driven by the own company.
    seed("transporter_cars", {{"id", "car-own"}, {"client_id", "c0mpany"}, {"license_plate", "OWN-1"}});
    seed("transporter_trailers", {{"id", "tr1"}, {"client_id", "trans"}, {"license_plate", "TR-9"}});
    // The generated address keeps the user unique. The trailing space in "Koks " is part of the
    // data, so expected driver names depend on how the code under test treats it.
    w.driver = addUser(vd::utils::NewID() + "@driver.lv", "system_user", 0, "Jānis", "Koks ");
    // The payment texts differ between departments (14 days here, 7 for dep2, 30 for the peer's),
    // so the text in a snapshot shows which department it was taken from.
    seed("departments",
         {{"id", "dep1"}, {"name", "Centrs"}, {"payment_order", "14 dienas"}, {"invoice_footer", "Paldies"}});
    seed("departments",
         {{"id", "dep2"}, {"name", "Noliktava"}, {"payment_order", "7 dienas"}, {"invoice_footer", "Kājene"}});
    seed("departments", {{"id", "dep-gone"}, {"name", "Slēgta"}, {"deleted_at", 4}});
    // The default cargo leads here: ly1 belongs to src1, which names supplier supp and department
    // dep1.
    seed("sources", {{"id", "src1"},
                     {"code", "S-7"},
                     {"property", "Mežs"},
                     {"cadastre_nr", "8000-1"},
                     {"county", "Rīga"},
                     {"parish", "Centrs"},
                     {"supplier_id", "supp"},
                     {"department_id", "dep1"}});
    // A deleted source whose department is still live; ly-del leads to it.
    seed("sources", {{"id", "src-del"}, {"code", "S-8"}, {"department_id", "dep1"}, {"deleted_at", 5}});
    // The opposite case: the source is live but its department is deleted. It is reached through
    // ly-gd.
    seed("sources", {{"id", "src-gd"}, {"code", "S-9"}, {"department_id", "dep-gone"}});
    seed("source_logyards",
         {{"id", "ly1"}, {"name", "Krautuve"}, {"location", "{}"}, {"source_id", "src1"}, {"waypoints", "null"}});
    seed("source_logyards",
         {{"id", "ly-del"}, {"name", "Dzēstā"}, {"location", "{}"}, {"source_id", "src-del"}, {"waypoints", "null"}});
    seed(
        "source_logyards",
        {{"id", "ly-gd"}, {"name", "Bez nodaļas"}, {"location", "{}"}, {"source_id", "src-gd"}, {"waypoints", "null"}});
    // No date_to is given, so the licence has a start of 100 and no stated end.
    seed("source_licenses", {{"id", "lic-open"},
                             {"source_id", "src1"},
                             {"license_nr", "L-1"},
                             {"forestry", "Rīgas"},
                             {"forestry_department", "Centra"},
                             {"cadastres", "[{\"cadastre_nr\":\"8000-1\",\"blocks\":null}]"},
                             {"date_from", 100},
                             {"created_at", 1},
                             {"updated_at", 1}});
    // Starts earlier than lic-open and belongs to the same source, but is marked deleted.
    seed("source_licenses", {{"id", "lic-gone"},
                             {"source_id", "src1"},
                             {"license_nr", "L-2"},
                             {"cadastres", "[]"},
                             {"date_from", 1},
                             {"created_at", 1},
                             {"updated_at", 1},
                             {"deleted_at", 9}});
    // Its period, 1 to 2, ends before lic-open starts at 100, so no date falls within both papers.
    seed("source_permits", {{"id", "per-old"},
                            {"source_id", "src1"},
                            {"permit_nr", "P-1"},
                            {"county", "A"},
                            {"parish", "B"},
                            {"cadastre_nr", "C"},
                            {"property", "D"},
                            {"date_from", 1},
                            {"date_to", 2},
                            {"created_at", 1},
                            {"updated_at", 1}});
    // The "null" values are JSON text, not SQL NULL.
    seed("destinations", {{"id", "dest1"},
                          {"name", "Osta"},
                          {"address", "Ostas iela 1"},
                          {"working_days", "null"},
                          {"location", "{}"},
                          {"printables", "null"},
                          {"waypoints", "null"},
                          {"created_at", 1},
                          {"updated_at", 1}});
    // A warehouse is stored in the same table as the delivery destinations; the client links below
    // are what set it apart from dest1.
    seed("destinations", {{"id", "wh1"},
                          {"name", "Noliktava A"},
                          {"address", "Noliktavu iela 2"},
                          {"working_days", "null"},
                          {"location", "{}"},
                          {"printables", "null"},
                          {"waypoints", "null"},
                          {"created_at", 1},
                          {"updated_at", 1}});
    // Ties the consumer to the warehouse under dep2, while src1 uses dep1, so the two ways to a
    // department give different results.
    seed("destination_clients",
         {{"id", "dc1"}, {"destination_id", "wh1"}, {"client_id", "cons"}, {"department_id", "dep2"}});
    // A deleted link for the same warehouse, with another client and department.
    seed("destination_clients", {{"id", "dc-gone"},
                                 {"destination_id", "wh1"},
                                 {"client_id", "trans"},
                                 {"department_id", "dep1"},
                                 {"deleted_at", 3}});
    seed("rates", {{"id", "rate1"}, {"name", "Stundas"}, {"hourly_rate", 60}});

    // The peer: its company details, destination, logyard, source and department.
    seed("federations", {{"id", "fedrow"},
                         {"federation_local_id", "srv1"},
                         {"federation_id", "peerfed"},
                         {"federation_name", "Partneris"},
                         {"federation_online", 1},
                         {"federation_color", "#c"},
                         {"federation_info", R"({"id":"peerco","name":"Partneris SIA","vat_nr":"LV900",)"
                                             R"("bank_id":"HABALV22"})"}});
    seed("shared_clients", {{"id", "peerco"},
                            {"company_form_id", "f-sia"},
                            {"vat_nr", "LV900"},
                            {"name", "Partneris SIA"},
                            {"reg_no", "900"},
                            {"federation_id", "peerfed"},
                            {"federation_name", "Partneris"}});
    seed("shared_destinations", {{"id", "peerdest"},
                                 {"name", "Partnera osta"},
                                 {"address", "Tālā iela 5"},
                                 {"working_days", "null"},
                                 {"location", "{}"},
                                 {"printables", "null"},
                                 {"waypoints", "null"},
                                 {"federation_id", "peerfed"},
                                 {"federation_name", "Partneris"},
                                 {"created_at", 1},
                                 {"updated_at", 1}});
    // Follows the same chain as the local data, inside the mirror tables: peerly leads to peersrc,
    // which leads to peerdep. The rows share federation_id "peerfed", which has to stay equal to
    // the one in federations.
    seed("shared_source_logyards", {{"id", "peerly"},
                                    {"name", "Partnera krautuve"},
                                    {"location", "{}"},
                                    {"source_id", "peersrc"},
                                    {"waypoints", "null"},
                                    {"federation_id", "peerfed"},
                                    {"federation_name", "Partneris"}});
    seed("shared_sources", {{"id", "peersrc"},
                            {"code", "PS-1"},
                            {"property", "Sils"},
                            {"cadastre_nr", "9000-1"},
                            {"department_id", "peerdep"},
                            {"federation_id", "peerfed"},
                            {"federation_name", "Partneris"}});
    // Has no invoice footer, unlike dep1 and dep2.
    seed("shared_departments", {{"id", "peerdep"},
                                {"name", "Partnera nodaļa"},
                                {"payment_order", "30 dienas"},
                                {"federation_id", "peerfed"},
                                {"federation_name", "Partneris"}});
    seed("shared_destination_clients", {{"id", "sdc1"},
                                        {"destination_id", "peerdest"},
                                        {"client_id", "peerco"},
                                        {"federation_id", "peerfed"},
                                        {"federation_name", "Partneris"},
                                        {"department_id", "peerdep"}});
    return w;
  }();
  return w;
}

// A route of the transporter with car, trailer, driver and rate.
struct RouteRow {
  // The defaults belong together: car1 and tr1 are both owned by trans. Change the car along with
  // the transporter unless a mismatch is what the test wants.
  std::string car_id = "car1", rate_id = "rate1", transporter_id = "trans", trailer_id = "tr1";
  // Independent of trailer_id: setting only this to false still stores "tr1" in the row.
  bool trailer = true;
  std::int64_t closed_at = 0, deleted_at = 0;
};

// Calling world() for the driver also seeds the master data on first use. The route number is the
// same for each row, so only the returned id tells routes apart.
inline std::string addRoute(const RouteRow& r = {}) {
  const std::string id = vd::utils::NewID();
  seed("routes", {{"id", id},
                  {"car_id", r.car_id},
                  {"rate_id", r.rate_id},
                  {"number", "20261201-0001"},
                  {"route", "null"},
                  {"waypoints", "null"},
                  {"transporter_id", r.transporter_id},
                  {"driver_id", world().driver},
                  {"trailer", r.trailer},
                  {"trailer_id", r.trailer_id},
                  {"closed_at", r.closed_at},
                  {"deleted_at", r.deleted_at}});
  return id;
}

struct CargoRow {
  // By default the cargo goes from logyard ly1 straight to dest1 for consumer cons, with the
  // warehouse fields and the parent invoice left empty. For a load out of the warehouse, clear
  // logyard_id as well as setting warehouse_id, or the row names both.
  std::string logyard_id = "ly1", warehouse_id, destination_id = "dest1", consumer_id = "cons", warehouse_client_id,
              invoice_nr = "W-1", parent_invoice;
  // The default of 0 lies before the start of the seeded licences and the permit; a value such as
  // 150 lies after lic-open's start and past the permit's end.
  std::int64_t date = 0;
};

// Ids are written as given with no check here, so a test can point a cargo at deleted or peer
// rows, for example logyard "ly-gd" or "peerly".
inline std::string addCargo(const std::string& route_id, const CargoRow& c = {}) {
  const std::string id = vd::utils::NewID();
  seed("route_cargo", {{"id", id},
                       {"route_id", route_id},
                       {"logyard_id", c.logyard_id},
                       {"warehouse_id", c.warehouse_id},
                       {"destination_id", c.destination_id},
                       {"consumer_id", c.consumer_id},
                       {"warehouse_client_id", c.warehouse_client_id},
                       {"invoice_nr", c.invoice_nr},
                       {"parent_invoice", c.parent_invoice},
                       {"date", c.date}});
  return id;
}

// A live feedback row of the cargo with this stored snapshot (NULL when none).
inline std::string addFeedback(const std::string& cargo_id, const std::optional<std::string>& snapshot = {},
                               std::int64_t deleted_at = 0) {
  // With deleted_at left at 0 the row is live; a nonzero value stores a feedback that is already
  // deleted.
  const std::string id = vd::utils::NewID();
  seed("route_cargo_feedback", {{"id", id},
                                {"cargo_id", cargo_id},
                                {"tdu_id", ""},
                                {"created_at", 1},
                                {"updated_at", 1},
                                {"deleted_at", deleted_at},
                                {"invoice_snapshot", snapshot}});
  return id;
}

// Reads the column with plain SQL, so a test sees what was really stored and not what an API call
// returns.
inline std::optional<std::string> storedSnapshot(const std::string& feedback_id) {
  auto r = db().scalar<std::optional<std::string>>("SELECT invoice_snapshot FROM route_cargo_feedback WHERE id = ?",
                                                   feedback_id);
  // A failed query is reported without stopping the test, and the function then returns nullopt,
  // just as for a NULL column. An expectation of "no snapshot" can thus hold while the test still
  // fails here.
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : std::nullopt;
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
