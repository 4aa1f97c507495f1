// Every guarded row of the route table reaches its handler through the
// running server: a signed-in caller without rights is refused by the
// handler's own check, and the rows open to every signed-in user answer from
// their handlers.

#include <gtest/gtest.h>

#include <string>

#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace integration_server {

namespace route_guards_test {

using vd::testing::HeaderList;
using vd::testing::handlers::callerWith;
using vd::testing::handlers::exec;

// Compared byte for byte, closing newline included, so a 403 that carries any other text still
// fails its row. That is how the test tells this particular refusal from one worded differently.
constexpr const char* kRefused = "jums nav piešķirta pieeja šim resursam\n";

// A row whose body is decoded before the permission check answers 400 to a
// garbled body; 0 leaves that unasked.
struct Guarded {
  const char* method;
  // Sent as it stands, query string included. Segments such as x, k or c stand where an id goes,
  // and this test creates no records for them, so the expected refusal must not depend on the
  // record being found.
  const char* target;
  // Rows that give only a method and a target get 0 here and are asked once. A 400 means the body
  // is decoded before the rights are checked; a 403 means the refusal comes whatever the body
  // holds.
  int garbled_status = 0;
};

// Each row costs one request, or two when it has a garbled_status. For example, the
// consumers/create row must answer 403 to {} and 400 to {not json, while the consumers/c/delete
// row must answer 403 to both. Nothing here derives the rows from the server's own route table, so
// a new guarded route is covered only once a row is added by hand. Rows do not build on one
// another, since every one of them expects a refusal.
constexpr Guarded kGuarded[] = {
    // Certificates.
    {"GET", "/api/fendo/certificates"},
    {"POST", "/api/fendo/certificates/create"},
    {"POST", "/api/fendo/certificates/x/delete"},
    {"POST", "/api/fendo/certificates/x/update"},
    {"GET", "/api/fendo/clients/x/certificates"},
    {"POST", "/api/fendo/clients/x/certificates/create"},
    {"POST", "/api/fendo/clients/x/certificates/y/update"},
    {"POST", "/api/fendo/clients/x/certificates/y/delete"},
    {"POST", "/api/fendo/company/certificates/create"},
    {"GET", "/api/fendo/company/certificates"},
    {"POST", "/api/fendo/company/certificates/x/delete"},
    {"POST", "/api/fendo/company/certificates/x/update"},
    // Clients and products.
    {"POST", "/api/fendo/clients/create"},
    {"GET", "/api/fendo/clients/get?type=forestry"},
    {"POST", "/api/fendo/clients/2/delete/x"},
    {"POST", "/api/fendo/clients/x/update"},
    {"GET", "/api/fendo/clients/x/get"},
    {"POST", "/api/fendo/products/create"},
    {"GET", "/api/fendo/products"},
    {"POST", "/api/fendo/products/x/delete"},
    {"POST", "/api/fendo/products/x/update"},
    {"POST", "/api/fendo/products-attributes/create"},
    {"GET", "/api/fendo/sources/specifications/x/products-attribute"},
    {"GET", "/api/fendo/products-attributes"},
    {"POST", "/api/fendo/products-attributes/x/delete"},
    {"POST", "/api/fendo/products-attributes/x/update"},
    // Consumer contracts.
    {"POST", "/api/fendo/clients/k/contracts/consumers/create", 400},
    {"GET", "/api/fendo/clients/k/contracts/consumers", 403},
    {"POST", "/api/fendo/clients/k/contracts/consumers/c/update", 400},
    {"POST", "/api/fendo/clients/k/contracts/consumers/c/delete", 403},
    {"POST", "/api/fendo/clients/k/contracts/c/details/consumers/create", 400},
    {"GET", "/api/fendo/clients/k/contracts/c/details/consumers", 403},
    {"POST", "/api/fendo/clients/k/contracts/c/details/consumers/d/update", 400},
    {"POST", "/api/fendo/clients/k/contracts/c/details/consumers/d/delete", 403},
    // Fleet, company forms, payment methods, banks and signatures.
    {"POST", "/api/fendo/clients/c/machinery/create"},
    {"GET", "/api/fendo/clients/c/machinery/get?type=harvester"},
    {"POST", "/api/fendo/clients/c/machinery/m/delete"},
    {"POST", "/api/fendo/clients/c/machinery/m/update"},
    {"POST", "/api/fendo/clients/c/transporters/cars/create"},
    {"GET", "/api/fendo/clients/c/transporters/cars"},
    {"POST", "/api/fendo/clients/c/transporters/cars/x/delete"},
    {"POST", "/api/fendo/clients/c/transporters/cars/x/update"},
    {"POST", "/api/fendo/clients/c/transporters/trailers/create"},
    {"GET", "/api/fendo/clients/c/transporters/trailers"},
    {"POST", "/api/fendo/clients/c/transporters/trailers/x/delete"},
    {"POST", "/api/fendo/clients/c/transporters/trailers/x/update"},
    {"POST", "/api/fendo/company-form/create"},
    {"GET", "/api/fendo/company-form/get"},
    {"GET", "/api/fendo/federation-form/get"},
    {"POST", "/api/fendo/company-form/x/delete"},
    {"POST", "/api/fendo/company-form/x/update"},
    {"POST", "/api/fendo/sources/payment/create"},
    {"POST", "/api/fendo/sources/payment/x/delete"},
    {"POST", "/api/fendo/sources/payment/x/update"},
    {"GET", "/api/fendo/banks"},
    {"GET", "/api/fendo/federation-banks"},
    {"POST", "/api/fendo/bank/create"},
    {"POST", "/api/fendo/bank/x/delete"},
    {"POST", "/api/fendo/bank/x/update"},
    {"GET", "/api/fendo/signatures"},
    {"POST", "/api/fendo/signatures/create"},
    {"POST", "/api/fendo/signatures/x/delete"},
    {"POST", "/api/fendo/signatures/x/update"},
    {"GET", "/api/fendo/signatures/user/u"},
    // Harvester and forwarder assignments.
    {"POST", "/api/fendo/sources/s/harvesters/add"},
    {"POST", "/api/fendo/sources/s/harvesters/h/delete"},
    {"GET", "/api/fendo/sources/s/harvesters/assigned"},
    {"GET", "/api/fendo/sources/s/harvesters/available"},
    {"POST", "/api/fendo/sources/s/logyards/l/forwarders/add"},
    {"POST", "/api/fendo/sources/s/logyards/l/forwarders/f/delete"},
    {"GET", "/api/fendo/sources/s/logyards/l/forwarders/assigned"},
    {"GET", "/api/fendo/sources/s/logyards/l/forwarders/available"},
    // Rates, transporter contracts and fuel prices.
    {"POST", "/api/fendo/clients/c/contracts/transporters/create"},
    {"GET", "/api/fendo/clients/c/contracts/transporters"},
    {"POST", "/api/fendo/clients/c/contracts/transporters/k/delete"},
    {"POST", "/api/fendo/clients/c/contracts/transporters/k/update"},
    {"POST", "/api/fendo/clients/c/contracts/k/details/transporters/create"},
    {"GET", "/api/fendo/clients/c/contracts/k/details/transporters"},
    {"POST", "/api/fendo/clients/c/contracts/k/details/transporters/d/delete"},
    {"POST", "/api/fendo/rates/create"},
    {"GET", "/api/fendo/rates"},
    {"GET", "/api/fendo/rates/r"},
    {"POST", "/api/fendo/rates/r/delete"},
    {"POST", "/api/fendo/rates/r/update"},
    {"GET", "/api/fendo/fuel-price"},
    {"POST", "/api/fendo/fuel-price/create"},
    {"POST", "/api/fendo/fuel-price/f/delete"},
    // Route creation.
    {"POST", "/api/fendo/routes/create"},
    {"GET", "/api/fendo/routes/r/waypoints/availability"},
    // Sources, their certificates, seasons and types.
    {"GET", "/api/fendo/sources/s/certificates/local"},
    {"POST", "/api/fendo/sources/s/certificates/create"},
    {"POST", "/api/fendo/sources/s/certificates/c/delete"},
    {"POST", "/api/fendo/sources/create"},
    {"GET", "/api/fendo/sources/get"},
    {"POST", "/api/fendo/sources/s/delete"},
    {"POST", "/api/fendo/sources/s/update"},
    {"GET", "/api/fendo/sources/get/s"},
    {"POST", "/api/fendo/sources/seasons/create"},
    {"GET", "/api/fendo/sources/seasons/get"},
    {"POST", "/api/fendo/sources/seasons/x/delete"},
    {"POST", "/api/fendo/sources/seasons/x/update"},
    {"POST", "/api/fendo/sources/types/create"},
    {"GET", "/api/fendo/sources/types/get"},
    {"GET", "/api/fendo/shared/sources/types/get"},
    {"POST", "/api/fendo/sources/types/x/delete"},
    {"POST", "/api/fendo/sources/types/x/update"},
};

// Runs one server process for the whole table and sends every request to it over HTTP, so routing,
// sign-in and the handler's check are exercised together. The guarded rows come first, with a
// caller who is signed in but lacks the rights; then come routes which that same caller may use,
// some of them asked again without a token to tell a missing sign-in (401) from missing rights
// (403).
TEST(RouteGuards, EveryRowIsServedByItsHandler) {
  // Empties the table before the server starts, so that prices left by other tests cannot
  // influence the fuel-price/latest request further down.
  exec("DELETE FROM fuel_price");
  // Declared before the server because locals are destroyed in reverse order: the process that was
  // given this directory goes first, the directory after it.
  vd::testing::WorkDir dir;
  const int port = vd::testing::freePort();
  vd::testing::ServerProcess server(dir.path(), {"start", "--port", std::to_string(port)});
  // An ASSERT, since without a listening server every row below would fail for the same reason;
  // the server's error output is printed instead.
  ASSERT_TRUE(server.waitForPort(port)) << server.err();
  vd::testing::HttpClient client("127.0.0.1", static_cast<std::uint16_t>(port));
  // The token belongs to a real signed-in caller, which is why the guarded rows expect 403 and not
  // 401.
  const HeaderList nobody{{"Authorization", "Bearer " + callerWith("").token}};

  for (const Guarded& row : kGuarded) {
    // The body {} is valid JSON, so handlers that decode before checking rights get past the
    // decoding and reach the refusal. GET rows are sent it too.
    auto r = client.request(row.method, row.target, "{}", nobody);
    // EXPECT lets the loop go on after a mismatch, so one run reports all failing rows, each named
    // by its method and target.
    EXPECT_EQ(r.status, 403) << row.method << " " << row.target;
    EXPECT_EQ(r.body, kRefused) << row.method << " " << row.target;
    if (row.garbled_status == 0) continue;
    // The same row with a body that cannot be parsed pins the order of decoding and permission
    // check: swapping the two in a handler changes this status even though the request above still
    // gets 403.
    auto garbled = client.request(row.method, row.target, "{not json", nobody);
    EXPECT_EQ(garbled.status, row.garbled_status) << row.target;
  }

  // The rows open to every signed-in user, or to everyone.
  auto groups = client.get("/api/fendo/product-groups", nobody);
  EXPECT_EQ(groups.status, 200);
  // The whole body is compared as text, so key order, spacing and the final newline all count.
  EXPECT_EQ(groups.body, "[{\"id\":1,\"name\":\"koksne\"}]\n");
  EXPECT_EQ(client.get("/api/fendo/sources/payment/get", nobody).status, 200);
  // The same route without a token: open to every signed-in user, but not to callers who have not
  // signed in.
  EXPECT_EQ(client.get("/api/fendo/sources/payment/get").status, 401);
  for (const char* target : {"/api/fendo/harvester/machines", "/api/fendo/forwarder/machines",
                             "/api/fendo/harvester/machines/m/sources", "/api/fendo/forwarder/machines/m/sources"}) {
    auto r = client.get(target, nobody);
    EXPECT_EQ(r.status, 200) << target;
    // Having nothing to list must give an empty array, not null or an error, also for the machine
    // id m, which this test never creates.
    EXPECT_EQ(r.body, "[]\n") << target;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << target;
  }
  auto rates = client.get("/api/fendo/clients/c/transporters/rates", nobody);
  // A 400 with the handler's own message, not the 403 text, shows that the request got past any
  // permission check and into the handler.
  EXPECT_EQ(rates.status, 400);
  EXPECT_EQ(rates.body, "Neizdevās ielādēt pārvadātāja līgumus\n");
  auto latest = client.get("/api/fendo/fuel-price/latest", nobody);
  // Only two answers are ruled out, so the check holds whichever other status the handler chooses
  // for an empty price table.
  EXPECT_NE(latest.status, 501);
  EXPECT_NE(latest.status, 403);
  // This target is also in kGuarded, where a signed-in caller gets 403; without a token the answer
  // is 401, so sign-in is settled before rights.
  EXPECT_EQ(client.get("/api/fendo/routes/r/waypoints/availability").status, 401);
  auto calculator = client.get("/api/public/calculator");
  // Sent with neither token nor parameters: a 400 where a route needing sign-in would give 401
  // shows that the calculator is open to everyone.
  EXPECT_EQ(calculator.status, 400);
  EXPECT_EQ(calculator.body, "Bad request\n");
}

}  // namespace route_guards_test

}  // namespace integration_server
