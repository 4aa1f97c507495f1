// The driver links of cars and the operator links of machines: rewritten or
// ended only through a vehicle of the client named, and one live link per
// user and vehicle.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/fleet.hpp"
#include "fixture.hpp"

namespace integration_fleet {

namespace fleet_test {

// Vehicles and links are written straight into the tables, so a test knows the exact state before
// the handler runs. Cars and machines get matching helpers, which lets one table of cases drive
// both.
class VehicleLinks : public ::testing::Test {
 protected:
  // A car's create and update look its plate up at KPDC, and a create is refused without an
  // answer, so the service has to work even though links are the subject here.
  void SetUp() override { companyAtKpdc(kpdc); }

  // A car or machine of `client` stored directly, linked to `users`.
  static std::string seedCar(const std::string& client, const std::vector<std::string>& users) {
    const std::string id = vd::utils::NewID();
    seed("transporter_cars", {{"id", id},
                              {"client_id", client},
                              {"license_plate", "LV-1234"},
                              {"weight", 1},
                              {"created_at", 1},
                              {"updated_at", 1}});
    // One live link is stored per listed user; an empty list gives a vehicle without links.
    for (const std::string& u : users) {
      seed("car_users",
           {{"id", vd::utils::NewID()}, {"car_id", id}, {"user_id", u}, {"created_at", 1}, {"updated_at", 1}});
    }
    return id;
  }
  static std::string seedMachine(const std::string& client, const std::vector<std::string>& users) {
    const std::string id = vd::utils::NewID();
    seed("forestry_machinery", {{"id", id},
                                {"client_id", client},
                                {"license_plate", "M-1"},
                                {"model", "Ponsse"},
                                {"type", "harvester"},
                                {"created_at", 1},
                                {"updated_at", 1}});
    for (const std::string& u : users) {
      seed("machinery_users",
           {{"id", vd::utils::NewID()}, {"machinery_id", id}, {"user_id", u}, {"created_at", 1}, {"updated_at", 1}});
    }
    return id;
  }

  // "user:deleted_at" of every link of the vehicle, in user order.
  static std::string links(const char* table, const char* vehicle_column, const std::string& id) {
    // GROUP_CONCAT gives NULL when there are no rows, which COALESCE turns into an empty text. Two
    // live links read as "b:0,c:0", and an ended one shows its time in place of 0. The fixed order
    // makes texts taken before and after comparable.
    return scalar<std::string>(std::string("SELECT COALESCE(GROUP_CONCAT(CONCAT(user_id, ':', deleted_at) "
                                           "ORDER BY user_id, deleted_at), '') FROM ") +
                                   table + " WHERE " + vehicle_column + " = ?",
                               id);
  }
  static std::string carLinks(const std::string& id) { return links("car_users", "car_id", id); }
  static std::string machineLinks(const std::string& id) { return links("machinery_users", "machinery_id", id); }

  // updateCar builds the path and the body from this record, so passing another client here makes
  // the whole request speak for that client.
  static Reply updateCarOf(const std::string& id, const std::string& client, const std::vector<std::string>& users) {
    vd::domain::TransporterCar car;
    car.ID = id;
    car.ClientID = client;
    car.LicensePlate = "LV-1234";
    car.UserID = users;
    return updateCar(car);
  }
  static Reply updateMachineOf(const std::string& id, const std::string& client,
                               const std::vector<std::string>& users) {
    vd::domain::ForestryMachinery m;
    m.ID = id;
    m.ClientID = client;
    m.Type = "harvester";
    m.UserID = users;
    return call(&Fleet::updateForestryMachinery, "POST", path(client, "/machinery/" + id + "/update"), admin(),
                vd::json::encode(m).value(), {{"id", client}, {"mid", id}});
  }

  vd::testing::FakeKpdc kpdc;
};

// An id that names no vehicle of the path's or body's client changes no
// link, even when it names another client's vehicle.
TEST_F(VehicleLinks, AVehicleOfAnotherClientKeepsItsLinks) {
  const std::string owner = vd::utils::NewID(), other = vd::utils::NewID();
  // The letter in front of each id shows in a failure's output which user a link belongs to.
  const std::string b = "b" + vd::utils::NewID(), c = "c" + vd::utils::NewID(), a = "a" + vd::utils::NewID();
  struct Case {
    const char* what;
    // Together the three functions hide whether a case is about a car or a machine: seed stores
    // it, links reads its links and act sends the request.
    std::function<std::string(const std::string&, const std::vector<std::string>&)> seed;
    std::function<std::string(const std::string&)> links;
    std::function<Reply(const std::string&)> act;
  } cases[] = {
      {"car update", seedCar, carLinks, [&](const std::string& id) { return updateCarOf(id, other, {a}); }},
      {"car delete", seedCar, carLinks,
       [&](const std::string& id) {
         // The client in the path and in its id value is the other one, while the vehicle id
         // belongs to the owner.
         return call(&Fleet::deleteTransporterCar, "POST", path(other, "/transporters/cars/" + id + "/delete"), admin(),
                     "", {{"id", other}, {"car_id", id}});
       }},
      {"machine update", seedMachine, machineLinks,
       [&](const std::string& id) { return updateMachineOf(id, other, {a}); }},
      {"machine delete", seedMachine, machineLinks,
       [&](const std::string& id) {
         return call(&Fleet::deleteForestryMachinery, "POST",
                     path(other, "/machinery/" + id + "/delete?type=harvester"), admin(), "",
                     {{"id", other}, {"mid", id}});
       }},
  };
  for (const Case& k : cases) {
    // The vehicle starts with b and c, and the updates send a. A wrongly applied update would add
    // a or end b and c, and a wrongly applied delete would end both.
    const std::string id = k.seed(owner, {b, c});
    const std::string before = k.links(id);
    Reply r = k.act(id);
    // The mismatch is answered with 200 like a success, so the status says nothing about the links
    // and only the comparison below can show a change.
    EXPECT_EQ(r.status, 200) << k.what << ": " << r.body;
    EXPECT_EQ(k.links(id), before) << k.what;
  }
}

// A user listed twice gets one live link, on create and on update.
TEST_F(VehicleLinks, AUserListedTwiceIsLinkedOnce) {
  const std::string client = vd::utils::NewID();
  const std::string a = "a" + vd::utils::NewID();
  // Builds a JSON array holding the same id twice, for the two create bodies.
  const std::string twice = R"([")" + a + R"(",")" + a + R"("])";
  struct Case {
    const char* what;
    // Each case returns the id so that the check after it can read the links of the vehicle it
    // made or changed.
    std::function<std::string()> act;  // the vehicle's id
    std::function<std::string(const std::string&)> links;
  } cases[] = {
      {"car create",
       [&] {
         Reply r = createCar(client, R"({"LicensePlate":"LV-1234","UserID":)" + twice + "}");
         EXPECT_EQ(r.status, 200) << r.body;
         return r.as<vd::domain::TransporterCar>().ID;
       },
       carLinks},
      {"car update",
       [&] {
         // The car starts without links, so the one found afterwards comes from the update.
         const std::string id = seedCar(client, {});
         EXPECT_EQ(updateCarOf(id, client, {a, a}).status, 200);
         return id;
       },
       carLinks},
      {"machine create",
       [&] {
         Reply r = call(&Fleet::createForestryMachinery, "POST", path(client, "/machinery/create"), admin(),
                        R"({"LicensePlate":"M-1","Type":"harvester","UserID":)" + twice + "}", {{"id", client}});
         EXPECT_EQ(r.status, 200) << r.body;
         return r.as<vd::domain::ForestryMachinery>().ID;
       },
       machineLinks},
      {"machine update",
       [&] {
         // As with the car, no link exists before the update.
         const std::string id = seedMachine(client, {});
         EXPECT_EQ(updateMachineOf(id, client, {a, a}).status, 200);
         return id;
       },
       machineLinks},
  };
  for (const Case& k : cases) {
    // The comparison is exact, so it rules out a second live link, which would read "a:0,a:0", and
    // also a duplicate that was stored and then ended.
    EXPECT_EQ(k.links(k.act()), a + ":0") << k.what;
  }
}

}  // namespace fleet_test

}  // namespace integration_fleet
