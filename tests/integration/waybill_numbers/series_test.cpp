// The departments' series and the company-wide settings: listings with the
// peers', the series of one source, and the two edits.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "domain/waybill_numbers.hpp"
#include "fixture.hpp"
#include "store/sqlstore/named_lock.hpp"
#include "support/fake_peer.hpp"

namespace integration_waybill_numbers {

namespace waybill_numbers_test {

using vd::domain::InvoiceNumbering;
using vd::testing::FakePeer;

// Exercises the numbering and settings handlers through call(), which gives back status and body,
// and reads the database to see what was really stored. Each test begins with world(), and the
// series tests then replace the whole series table through onlySeries, so exact lists and texts
// can be expected. The setting behind motherDepartmentInvoices is shared state: it decides whether
// a department's own series or its parent's is used, and a test that turns it on has to restore
// it. Two tests also go to the store directly, one for an error text the handler hides and one for
// the lock around prefix writes.
struct SeriesRow {
  std::string id, prefix, department;
  bool mother = false;
  // Text, not a number, because the leading zeros are part of what is printed on an invoice.
  std::string current = "0001";
  // Zero marks a live row; any other value used here makes the series a deleted one.
  std::int64_t deleted_at = 0;
};

// Leaves exactly the given rows in the table. The end date lies far ahead, so expiry plays no part
// in these tests.
inline void onlySeries(std::initializer_list<SeriesRow> rows) {
  exec("DELETE FROM invoice_numbering");
  for (const auto& r : rows)
    seed("invoice_numbering", {{"id", r.id},
                               {"prefix", r.prefix},
                               {"number_start", "0001"},
                               {"number_end", "1000"},
                               {"current_number", r.current},
                               {"department_id", r.department},
                               {"mother_department", r.mother},
                               {"end_date", 4102444800},
                               {"created_at", 1},
                               {"updated_at", 1},
                               {"deleted_at", r.deleted_at}});
}

// Keeps the order of the rows, so comparing the result also checks how the answer was sorted.
inline std::vector<std::string> ids(const std::vector<InvoiceNumbering>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID);
  return out;
}

inline Reply listing(const Caller& who) {
  return call(&WaybillNumbers::getInvoiceNumbering, "GET", "/api/fendo/invoice-numbering/get", who);
}

// The rows differ from each other in one respect at a time: a top department, a sub-department, a
// department that does not exist, a peer's department, the company placeholder, and two deleted
// series.
TEST(InvoiceNumbering, ListingFollowsTheSettingAndAppendsThePeers) {
  world();
  const Caller who = callerWith("view_invoice_numbering");
  onlySeries({{"top", "TOP - ", "dA", true},
              {"sub", "SUB - ", "dSub", false, "0005"},
              {"lost", "LOS - ", "dGone", false},
              {"peer", "PEE - ", "dPeer", false},
              {"comp", "CMP - ", "companyCredentials", false},
              {"compOld", "COX - ", "companyCredentials", false, "0001", 5},
              {"old", "OLD - ", "dB", false, "0001", 5}});
  FakePeer peer;
  onlyPeer(peer.address());
  const std::string path = "/api/federation/invoice-numbering/get";
  // The peer wraps its rows in an object and names its own federation in each; the listing is
  // expected to hand both federation fields on unchanged.
  peer.on("GET", path,
          {.body = R"({"invoiceNumbering":[{"id":"p1","prefix":"P","federation_id":"peerfed",)"
                   R"("federation_name":"Partneris"}]})"});

  motherDepartmentInvoices(false);
  auto off = listing(who);
  ASSERT_EQ(off.status, 200) << off.body;
  auto rows = off.as<std::vector<InvoiceNumbering>>();
  // With the setting off, the top department's series, the peer department's row and both deleted
  // rows drop out. The own rows do not come in the order they were seeded, and the peer's row
  // follows them.
  ASSERT_EQ(ids(rows), (std::vector<std::string>{"comp", "lost", "sub", "p1"}));
  // The placeholder "companyCredentials" comes out as the company's real id, and the name is taken
  // from the company as well.
  EXPECT_EQ(rows[0].DepartmentID, "c0mp");
  EXPECT_EQ(rows[0].DepartmentName, "Mēs SIA");
  // A series whose department cannot be found stays in the list with an empty name instead of
  // being dropped.
  EXPECT_EQ(rows[1].DepartmentName, "");
  EXPECT_EQ(rows[2].DepartmentName, "A-1");
  // The example is the prefix followed by the current counter: "SUB - " and "0005".
  EXPECT_EQ(rows[2].Example, "SUB - 0005");
  EXPECT_EQ(rows[2].FederationID, "");
  EXPECT_EQ(rows[3].FederationID, "peerfed");
  EXPECT_EQ(rows[3].FederationName, "Partneris");
  // Listing also writes: the placeholder is replaced in the table, even on a deleted row that is
  // not itself listed.
  EXPECT_EQ(scalar<std::string>("SELECT department_id FROM invoice_numbering WHERE id = 'compOld'"), "c0mp");

  motherDepartmentInvoices(true);
  auto on = listing(who);
  // Restored before the assertion, because a failing ASSERT leaves the test at once and would hand
  // the changed setting to later tests.
  motherDepartmentInvoices(false);
  ASSERT_EQ(on.status, 200) << on.body;
  // With the setting on, only the mother department's series remains of the own rows; the peer's
  // row is appended either way.
  EXPECT_EQ(ids(on.as<std::vector<InvoiceNumbering>>()), (std::vector<std::string>{"top", "p1"}));

  // A successful answer that cannot be parsed fails the whole listing, while the error status
  // further down only costs the peer's rows.
  peer.on("GET", path, {.body = "<html>"});
  auto unparsable = listing(who);
  EXPECT_EQ(unparsable.status, 500);
  EXPECT_EQ(unparsable.body, "Failed to parse response data\n");

  peer.on("GET", path, {.status = 503, .body = "down"});
  auto without = listing(who);
  ASSERT_EQ(without.status, 200) << without.body;
  EXPECT_EQ(ids(without.as<std::vector<InvoiceNumbering>>()), (std::vector<std::string>{"comp", "lost", "sub"}));

  // The right to edit does not include the right to view.
  EXPECT_EQ(listing(callerWith("update_invoice_numbering")).status, 403);
}

// A source leads to a department, and the setting decides whether that department's series or its
// parent's is returned. The client type says whether the source is looked up locally or among the
// peers' departments.
TEST(InvoiceNumbering, SeriesOfOneSource) {
  world();
  const Caller who = callerWith("view_invoice_numbering");
  onlySeries({{"a", "AAA - ", "dA", true},
              {"sub", "SUB - ", "dSub", false},
              {"psub", "PPS - ", "dPeerSub", false},
              {"ptop", "PPT - ", "dPeer", true}});
  struct Case {
    bool mother;
    const char* source;
    const char* type;
    const char* id;
    const char* name;
    const char* federation_name;
  };
  // With the setting on, sSub leads to dSub, then to its parent dA, and so to series "a". In the
  // same way sPeer moves from "psub" to "ptop". An unknown client type yields an empty series, not
  // an error.
  const Case cases[] = {
      {false, "sA", "local", "a", "A", ""},
      {false, "sSub", "local", "sub", "A-1", ""},
      {false, "sPeer", "federation", "psub", "Partnera-1", "Partneris"},
      {false, "sA", "other", "", "", ""},
      {true, "sSub", "local", "a", "A", ""},
      {true, "sPeer", "federation", "ptop", "Partnera", "Partneris"},
      {true, "sA", "local", "", "", ""},  // a top department has no parent to draw from
  };
  for (const Case& c : cases) {
    motherDepartmentInvoices(c.mother);
    // The handler is called without a router, so the id and client type come from the path values
    // given here and the "x/y" in the path is never matched.
    auto reply = call(&WaybillNumbers::getInvoiceNumberingBySourceID, "GET", "/api/fendo/invoice-numbering/x/y", who,
                      "", {{"id", c.source}, {"clientType", c.type}});
    ASSERT_EQ(reply.status, 200) << c.source << " " << c.type << ": " << reply.body;
    auto series = reply.as<InvoiceNumbering>();
    EXPECT_EQ(series.ID, c.id) << c.source << " " << c.type << " " << c.mother;
    EXPECT_EQ(series.DepartmentName, c.name) << c.source;
    EXPECT_EQ(series.FederationName, c.federation_name) << c.source;
  }
  motherDepartmentInvoices(false);
  // A source that does not exist is refused with 400, unlike the cases above that merely find no
  // series and answer 200.
  auto unknown = call(&WaybillNumbers::getInvoiceNumberingBySourceID, "GET", "/api/fendo/invoice-numbering/x/y", who,
                      "", {{"id", "no-such-source"}, {"clientType", "local"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "Bad request\n");
}

TEST(InvoiceNumbering, EditKeepsPrefixesOfDepartmentsApart) {
  world();
  onlySeries({{"a", "AAA - ", "dA", true}, {"b", "BBB - ", "dB", true}, {"c", "DEL - ", "dC", true, "0001", 5}});
  const Caller who = callerWith("update_invoice_numbering");
  // Only the id and prefix vary; the remaining fields are fixed so that one query after the loop
  // can check them all.
  auto edit = [&](const std::string& id, const std::string& prefix, const Caller& as) {
    const std::string body = R"({"id":")" + id + R"(","prefix":")" + prefix +
                             R"(","suffix":"/X","number_start":"0001","number_end":"5000","current_number":"0042",)"
                             R"("department_id":"dA","end_date":77})";
    return call(&WaybillNumbers::updateInvoiceNumberingSettings, "POST", "/api/fendo/invoice-numbering/settings/update",
                as, body);
  };
  auto prefixOf = [](const char* id) {
    return scalar<std::string>("SELECT prefix FROM invoice_numbering WHERE id = ?", std::string(id));
  };
  struct Case {
    const char* prefix;
    int status;
    const char* stored;
  };
  // The cases run in order on the same row, so each starts from the prefix the one before it left.
  // A comparison that ignored case or trailing spaces would wrongly refuse "bbb - " and "BBB -".
  const Case cases[] = {
      {"AAA - ", 200, "AAA - "},                             // its own prefix
      {"BBB - ", 400, "AAA - "},                             // another department's live prefix
      {"bbb - ", 200, "bbb - "},                             // prefixes compare byte for byte
      {"BBB -", 200, "BBB -"},   {"DEL - ", 200, "DEL - "},  // held only by a deleted series
  };
  for (const Case& c : cases) {
    auto reply = edit("a", c.prefix, who);
    EXPECT_EQ(reply.status, c.status) << c.prefix;
    EXPECT_EQ(reply.body, c.status == 200 ? "null\n" : "Bad request\n") << c.prefix;
    EXPECT_EQ(prefixOf("a"), c.stored) << c.prefix;
  }
  // Read as one text: suffix "/X", end "5000", counter "0042" and end date 77.
  EXPECT_EQ(scalar<std::string>("SELECT CONCAT(suffix, number_end, current_number, end_date) FROM invoice_numbering "
                                "WHERE id = 'a'"),
            "/X5000004277");

  // The handler answers every refusal with "Bad request", so the store is called directly to see
  // the reason. The double space in the message is the prefix's own trailing space plus the one in
  // the sentence.
  InvoiceNumbering taken;
  taken.ID = "a";
  taken.Prefix = "BBB - ";
  taken.DepartmentID = "dA";
  auto refused = Env::get().store().Administration->UpdateInvoiceNumberingSettings(taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invoice numbering with prefix BBB -  already exists");

  // An id without a row still gets the success answer.
  EXPECT_EQ(edit("no-such-series", "NEW - ", who).body, "null\n");
  EXPECT_EQ(call(&WaybillNumbers::updateInvoiceNumberingSettings, "POST", "/", who, "{").status, 400);
  EXPECT_EQ(edit("a", "ZZZ - ", callerWith("view_invoice_numbering")).status, 403);
  // "DEL - " is what the last case of the loop stored, so none of the three calls above changed
  // the row.
  EXPECT_EQ(prefixOf("a"), "DEL - ");
}

// A counter that is not a number is refused before anything is stored.
TEST(InvoiceNumbering, EditRefusesCountersThatAreNotNumbers) {
  world();
  onlySeries({{"a", "AAA - ", "dA", true}});
  const Caller who = callerWith("update_invoice_numbering");
  struct Case {
    const char *start, *end, *current;
    int status;
  } cases[] = {
      {"0001", "1000", "abc", 400}, {"0001", "", "0002", 400},    {"1e3", "1000", "0002", 400},
      {"0001", "1000", "-5", 400},  {"0001", "1000", " 12", 400}, {"0001", "99999", "0042", 200},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"id":"a","prefix":"AAA - ","number_start":")" + std::string(c.start) +
                             R"(","number_end":")" + c.end + R"(","current_number":")" + c.current +
                             R"(","department_id":"dA","end_date":4102444800})";
    auto reply = call(&WaybillNumbers::updateInvoiceNumberingSettings, "POST",
                      "/api/fendo/invoice-numbering/settings/update", who, body);
    EXPECT_EQ(reply.status, c.status) << c.current;
    EXPECT_EQ(reply.body, c.status == 200 ? "null\n" : "Bad request\n") << c.current;
    // The single accepted case comes last, so every refused one before it must still find the
    // seeded "0001".
    EXPECT_EQ(scalar<std::string>("SELECT current_number FROM invoice_numbering WHERE id = 'a'"),
              c.status == 200 ? c.current : "0001")
        << c.current;
  }
}

TEST(InvoiceNumbering, EditWaitsForThePrefixLockOfOtherPrefixWrites) {
  world();
  onlySeries({{"a", "AAA - ", "dA", true}});
  // The test takes the lock on a connection of its own, standing in for a second writer.
  auto conn = Env::get().store().db->connection();
  ASSERT_TRUE(conn) << conn.error().message;
  // Another prefix write (a department being created) holds the lock.
  std::optional<vd::sqlstore::NamedLock> held;
  // Kept in an optional so that the lock can be released in the middle of the test.
  held.emplace(*conn, std::string(vd::sqlstore::kSeriesPrefixLock), "busy");
  ASSERT_TRUE(held->acquire());
  InvoiceNumbering series;
  series.ID = "a";
  series.Prefix = "NEW - ";
  series.DepartmentID = "dA";
  // Runs on another thread because the call blocks until the lock is free.
  auto edit = std::async(std::launch::async,
                         [&] { return Env::get().store().Administration->UpdateInvoiceNumberingSettings(series); });
  // Still running after 300 ms means the edit is waiting. EXPECT is used because leaving the test
  // here would destroy the future first, and a std::async future waits for its thread while the
  // lock is still held.
  EXPECT_EQ(edit.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(scalar<std::string>("SELECT prefix FROM invoice_numbering WHERE id = 'a'"), "AAA - ");
  // Must come before get(), which would otherwise wait for an edit that is itself waiting for this
  // lock.
  held.reset();
  auto done = edit.get();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(scalar<std::string>("SELECT prefix FROM invoice_numbering WHERE id = 'a'"), "NEW - ");
}

TEST(InvoiceSettings, ReadAndEdit) {
  world();
  const Caller viewer = callerWith("view_invoice_numbering");
  const Caller editor = callerWith("update_invoice_numbering");
  auto get = [&](const Caller& who) {
    return call(&WaybillNumbers::getInvoiceSettings, "GET", "/api/fendo/invoice-settings/get", who);
  };
  auto update = [&](const Caller& who, const std::string& body) {
    return call(&WaybillNumbers::updateInvoiceSettings, "POST", "/api/fendo/invoice-numbering/update", who, body);
  };
  auto before = get(viewer);
  ASSERT_EQ(before.status, 200) << before.body;
  // The whole text is compared, so key order and the closing newline are fixed too.
  EXPECT_EQ(before.body,
            "{\"id\":\"invoice-settings\",\"mother_department_invoices\":false,\"allow_join_invoices\":false,"
            "\"updated_at\":0}\n");

  // The id sent by the client is ignored; the answer below still carries "invoice-settings".
  auto edited = update(editor, R"({"id":"other","mother_department_invoices":true,"allow_join_invoices":true})");
  EXPECT_EQ(edited.status, 200);
  EXPECT_EQ(edited.body, "null\n");
  auto after = get(viewer).as<vd::domain::InvoiceSettings>();
  EXPECT_EQ(after.ID, "invoice-settings");
  EXPECT_TRUE(after.MotherDepartmentInvoices);
  EXPECT_TRUE(after.AllowJoinInvoices);
  EXPECT_GT(after.UpdatedAt, 0);

  // Viewing and editing are separate rights, and neither includes the other.
  EXPECT_EQ(update(viewer, "{}").status, 403);
  EXPECT_EQ(get(editor).status, 403);
  EXPECT_EQ(update(editor, "[").body, "Bad request\n");

  // Without the settings row an edit still reports success but creates nothing, so the following
  // read fails.
  exec("DELETE FROM invoice_settings");
  EXPECT_EQ(update(editor, R"({"mother_department_invoices":true})").body, "null\n");
  EXPECT_EQ(get(viewer).status, 400);
  // Puts the row back, since the edit above did not create one.
  seed("invoice_settings", {{"id", "invoice-settings"}});
}

}  // namespace waybill_numbers_test

}  // namespace integration_waybill_numbers
