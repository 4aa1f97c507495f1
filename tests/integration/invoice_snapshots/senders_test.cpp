// The sender department of a cargo: by the logyard's source, or by the
// warehouse client's link, from the own tables or only from the mirror.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"

namespace integration_invoice_snapshots {

namespace invoice_snapshots_test {

// The logyard goes in twice, in the URL and as the path value "id", so both places must change
// together if the route does.
inline Reply senderOf(const std::string& logyard, const std::string& type, const Caller& who) {
  return call(&InvoiceSnapshots::getRouteSenderInfo, "GET",
              "/api/fendo/driver/routes/sender/" + logyard + "/get/" + type, who, "",
              {{"id", logyard}, {"type", type}});
}

// Here "id" is the warehouse and the client travels as "cid", while senderOf uses "id" for the
// logyard.
inline Reply warehouseSenderOf(const std::string& warehouse, const std::string& client, const std::string& type,
                               const Caller& who) {
  return call(&InvoiceSnapshots::getRouteWarehouseSenderInfo, "GET",
              "/api/fendo/driver/routes/warehouse/" + warehouse + "/client/" + client + "/get/" + type, who, "",
              {{"id", warehouse}, {"cid", client}, {"type", type}});
}

TEST(SenderDepartments, LogyardSenderFromOwnOrOnlyFromMirrorTables) {
  world();
  const Caller who = callerWith("view_routes");
  struct Case {
    const char* logyard;
    const char* type;
    int status;
    const char* department;  // the answered name, or the error body
  };
  // The type picks the tables and there is no second try: "ly1" answers for "local" but not for
  // "federation", and "peerly" the other way round. The match is case-sensitive, since
  // "Federation" finds nothing for "peerly".
  const Case cases[] = {
      {"ly1", "local", 200, "Centrs"},
      {"ly-del", "local", 200, "Centrs"},  // a soft-deleted source still names its department
      {"peerly", "federation", 200, "Partnera nodaļa"},
      {"ly1", "federation", 400, "Bad request\n"},     // no fall-back to the own tables
      {"peerly", "Federation", 400, "Bad request\n"},  // any other word reads the own tables only
      {"ly-gd", "local", 400, "Bad request\n"},        // deleted department
      {"nope", "local", 400, "Bad request\n"},
  };
  for (const Case& c : cases) {
    auto reply = senderOf(c.logyard, c.type, who);
    // A wrong status ends the test here, because the steps below read the body as either an error
    // text or a department.
    ASSERT_EQ(reply.status, c.status) << c.logyard << " " << c.type << ": " << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(reply.body, c.department);
      continue;
    }
    const auto department = reply.as<vd::domain::Department>();
    EXPECT_EQ(department.Name, c.department) << c.logyard;
    // The raw text is searched because a decoded struct would show false for a key that was left
    // out as well.
    EXPECT_NE(reply.body.find(R"("admin_department":false)"), std::string::npos) << reply.body;
  }
  // A department from the mirror also carries the id of the federation it came from.
  EXPECT_NE(senderOf("peerly", "federation", who).body.find(R"("federation_id":"peerfed")"), std::string::npos);
  // The two sender endpoints do not share a permission: the one that opens the warehouse look-up
  // is refused here, and view_routes is refused there.
  EXPECT_EQ(senderOf("ly1", "local", callerWith("get_route_sender_info")).status, 403);
}

TEST(SenderDepartments, WarehouseSenderNeedsItsPermissionAndALiveClientLink) {
  world();
  const Caller who = callerWith("get_route_sender_info");
  struct Case {
    const char* warehouse;
    const char* client;
    const char* type;
    int status;
    const char* department;
  };
  // Each pair that succeeds is asked again with the other type and fails, so neither type falls
  // back to the other's tables. "wh1" with "trans" fails although "wh1" with "cons" succeeds, so
  // the warehouse alone is not enough.
  const Case cases[] = {
      {"wh1", "cons", "local", 200, "Noliktava"}, {"peerdest", "peerco", "federation", 200, "Partnera nodaļa"},
      {"wh1", "trans", "local", 400, ""},  // the link is deleted
      {"wh1", "cons", "federation", 400, ""},     {"peerdest", "peerco", "local", 400, ""},
  };
  for (const Case& c : cases) {
    auto reply = warehouseSenderOf(c.warehouse, c.client, c.type, who);
    ASSERT_EQ(reply.status, c.status) << c.warehouse << " " << c.type << ": " << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.as<vd::domain::Department>().Name, c.department);
    } else {
      // Refusals share one body, so the department column stays empty for them and is not read.
      EXPECT_EQ(reply.body, "Bad request\n");
    }
  }
  EXPECT_EQ(warehouseSenderOf("wh1", "cons", "local", callerWith("view_routes")).status, 403);
}

}  // namespace invoice_snapshots_test

}  // namespace integration_invoice_snapshots
