// The stock balance of a peer's warehouse: invoices and lines pulled from
// a fake peer, the peer's EUDR codes stored in the mirror.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "support/fake_peer.hpp"
#include "support/peer_suite.hpp"

namespace integration_warehouses {

namespace warehouses_test {
namespace {

using vd::testing::FakePeer;

// Drives the warehouse balance handler against a fake peer that answers over the federation paths.
// The local mirror rows name the partner that owns the warehouse and the timber attribute, while
// the amounts come from the peer's answers. The handler first asks for the client's invoice list,
// then for the lines of each listed invoice, and sums those lines per attribute. The single test
// follows that chain once to the end and once with an unusable list.
class PeerWarehouse : public vd::testing::PeerSuite {};

TEST_F(PeerWarehouse, InvoicesAndLinesComeFromThePeers) {
  FakePeer peer;
  // Registration has to work before anything else runs, since the handler could otherwise not
  // reach the fake peer.
  ASSERT_FALSE(peer.registerWith(home().string(), "peer-token").empty());
  const std::string partner = "partner-" + fresh().substr(0, 8);
  // The slash is deliberate: a warehouse id put into the path unescaped would split into two
  // segments and miss the answer set up below.
  const std::string warehouse = "w/" + fresh().substr(0, 8);  // ids travel percent-encoded
  const std::string client = fresh();
  seed("shared_destinations", {{"id", warehouse},
                               {"working_days", "null"},
                               {"location", "null"},
                               {"printables", "null"},
                               {"waypoints", "null"},
                               {"federation_id", partner}});
  seed("shared_destination_clients",
       {{"id", fresh()}, {"destination_id", warehouse}, {"client_id", client}, {"federation_id", partner}});
  const std::string product = fresh(), attribute = fresh();
  seed("shared_timbers", {{"id", product}, {"code", "P"}, {"description", "Priede"}, {"federation_id", partner}});
  seed("shared_timber_attributes", {{"id", attribute},
                                    {"timber_id", product},
                                    {"timber_properties", "ievadīt garumu"},
                                    {"length", 300},
                                    {"min_diameter", 10},
                                    {"max_diameter", 20},
                                    {"federation_id", partner}});

  // Only the part after "w/" is appended, because the slash is already written here as %2F. An id
  // of "w/1a2b3c4d" gives the segment "w%2F1a2b3c4d".
  const std::string invoices_path =
      "/api/federation/warehouse/w%2F" + warehouse.substr(2) + "/client/" + client + "/warehouse-invoices/get";
  // The second code leaves out is_active and the warehouse, client and invoice ids, which shows
  // that a sparse entry is accepted too.
  peer.on("GET", invoices_path,
          {200, R"({"incomingInvoice":[{"id":"inv 1","invoice_nr":"N1"}],"eudr":[{"id":"e1","warehouse_id":")" +
                    warehouse + R"(","client_id":")" + client +
                    R"(","warehouse_invoice_id":"inv 1","eudr_nr":"E5","eudr_amount":3,"is_active":true},)"
                    R"({"id":"e2","eudr_nr":"E6"}],"federation_id":")" +
                    partner + R"(","federation_name":"Partner SIA"})"});
  // The space in "inv 1" travels as %20. Both lines name the same attribute, and one amount has a
  // decimal comma.
  peer.on("GET", "/api/federation/warehouse-assortment/invoice/inv%201",
          {200, R"({"attribute":[{"attribute_id":")" + attribute + R"(","amount":"7,5"},{"attribute_id":")" +
                    attribute + R"(","amount":"1"}]})"});

  Reply r = call(&Warehouses::getWarehouseBalance, "GET", "/x", boss(), "", {{"id", warehouse}, {"cid", client}});
  ASSERT_EQ(r.status, 200) << r.body;
  // "7,5" is read as 7.5, and adding 1 gives the single balance 8.5. The name is built from the
  // mirrored code, description, length and diameters.
  EXPECT_EQ(r.body, "[{\"attribute_id\":\"" + attribute +
                        "\",\"balance\":8.5,\"full_name\":\"P (Priede), 300 cm (10 - 20)\"}]\n");
  EXPECT_EQ(scalar("SELECT is_active FROM shared_warehouse_eudr_codes WHERE id = 'e1' AND federation_id = ?", partner),
            1);
  // An is_active the peer did not send stays NULL and is not turned into 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM shared_warehouse_eudr_codes WHERE id = 'e2' AND is_active IS NULL"), 1);
  // Reading the balance leaves no sync state behind for the invoice endpoint.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM federation_sync_state WHERE endpoint LIKE ?", "%warehouse-invoices%"), 0);

  // The list is now a string, so the whole request must fail instead of showing an empty balance.
  peer.on("GET", invoices_path, {200, R"({"incomingInvoice":"nav saraksts","federation_id":")" + partner + "\"}"});
  Reply broken = call(&Warehouses::getWarehouseBalance, "GET", "/x", boss(), "", {{"id", warehouse}, {"cid", client}});
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "Failed to parse response data\n");
}

}  // namespace
}  // namespace warehouses_test

}  // namespace integration_warehouses
