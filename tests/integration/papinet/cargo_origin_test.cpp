// The origin of a cargo as its delivery documents read it from the records.

#include "app/delivery.hpp"
#include "fixture.hpp"

namespace integration_papinet {

// Reads the origin of stored cargo directly through the delivery operations, without sending a
// document. SetUp gives the source its names and permits, origin() loads the cargo and passes the
// own company as the local party, and the tests check the collected data or the reason for a
// refusal. A consumer certificate is not part of SetUp; tests that need one add it.
class CargoOriginReads : public ShipmentStatusTest {
 protected:
  void SetUp() override {
    ShipmentStatusTest::SetUp();
    for (const char* table : {"source_permits", "source_licenses", "client_certificates", "destination_clients"})
      exec(std::string("DELETE FROM ") + table);
    exec("UPDATE sources SET property = 'Lejas & Kalni <A>', county = 'Kuldīgas', parish = 'Rendas' WHERE id = 'src'");
    exec("UPDATE source_logyards SET code = 'LY-01' WHERE id = 'ly1'");
    const std::int64_t later = now() + 86400 * 30;
    int k = 0;
    // The first and third permit share a cadastre, so the three permits should give three
    // documents but only two sequences.
    for (const char* cadastre : {"80960010001", "80960010002", "80960010001"}) {
      seed("source_permits", {{"id", "p" + std::to_string(k)},
                              {"source_id", "src"},
                              {"permit_nr", "P-" + std::to_string(k)},
                              {"cadastre_nr", std::string(cadastre)},
                              {"date_from", 1},
                              {"date_to", later + k}});
      ++k;
    }
  }

  // Returns the origin or the text of the error's cause, and leaves in status_ the status of the
  // answer attached to the error.
  std::expected<vd::app::CargoOrigin, std::string> origin(const std::string& cargo_id) {
    auto cargo = Env::get().store().Routes->GetRouteCargoByID(cargo_id);
    EXPECT_TRUE(cargo);
    vd::domain::PapinetParties p;
    p.local = true;
    p.own_federation_id = kIdentity;
    p.own_org.Global_ID = kOwnGln;
    auto got = Env::get().operations<vd::app::Delivery>().cargoOrigin(*cargo, p);
    // The status is 200 on success and also when a failure carries no answer of its own.
    status_ = !got && got.error().answer ? got.error().answer->status : 200;
    if (!got) return std::unexpected(got.error().cause);
    return std::move(*got);
  }

  int status_ = 0;
};

TEST_F(CargoOriginReads, LogyardCargoSequencesDocumentsAndLocation) {
  seed("client_certificates", {{"id", "cc1"}, {"client_id", "cust"}, {"cert_number", "N-1"}});
  auto got = origin(addCargo({}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->warehouse);
  EXPECT_EQ(got->sequences, (std::vector<std::string>{"80960010001", "80960010002"}));
  ASSERT_EQ(got->documents.size(), 3u);
  EXPECT_EQ(got->documents[0].Number, "P-0");
  EXPECT_EQ(got->location_name, "Lejas & Kalni <A>");
  EXPECT_EQ(got->location_code_line, "LY-01");
  EXPECT_EQ(got->location_code, "S-1");
  EXPECT_EQ(got->county, "Kuldīgas");
  EXPECT_EQ(got->parish, "Rendas");
  EXPECT_EQ(got->supplier_party, kOwnGln);
  EXPECT_EQ(got->cadastre_info.size(), 2u);
}

TEST_F(CargoOriginReads, RefusalsWithoutAReply) {
  // A consumer without any certificate.
  auto logyard = origin(addCargo({}));
  ASSERT_FALSE(logyard);
  EXPECT_EQ(logyard.error(), "no certificates found for consumer ID cust");

  // A warehouse cargo whose client is not linked to the warehouse.
  seed("client_certificates", {{"id", "cc1"}, {"client_id", "cust"}, {"cert_number", "N-1"}});
  // The certificate is now present, so the refusal comes from the missing destination_clients row.
  // The message calls the warehouse wh1 a source.
  Cargo c;
  c.logyard = "warehouse";
  c.warehouse = "wh1";
  auto warehouse = origin(addCargo(c));
  ASSERT_FALSE(warehouse);
  EXPECT_EQ(warehouse.error(), "no certificates found for source ID wh1");
  // Shows that the error carries no ready 400 answer.
  EXPECT_NE(status_, 400);
}

}  // namespace integration_papinet
