/*
 * Builds rates and contracts, sends them to the handlers as JSON and gives back either the raw
 * reply or the decoded object. A test shapes a rate with rateOf, stores it with created and then
 * uses the answered id to read, update or delete it; contractOf likewise yields the id that
 * addLine needs. Helpers returning a Reply leave the status to the caller, whereas created and
 * contractOf expect 200 themselves. Two helpers go past the handlers: lineRates reads the table
 * directly, and together runs a store call on several threads.
 */
#pragma once

// Rates and transporter contracts through their handlers, called in-process.
// Every test names its tariffs and carriers uniquely, so tests share one
// database without seeing each other's chains.

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "api/rates.hpp"
#include "api/transporter_contracts.hpp"
#include "domain/rates.hpp"
#include "domain/transporter_contracts.hpp"
#include "support/handlers.hpp"

namespace integration_rates {

namespace rates_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::api::Rates;
using vd::api::TransporterContracts;
using vd::domain::Rate;
using vd::domain::TransporterContract;
using vd::domain::TransporterContractDetails;

// In seconds, the unit of the dates here; dividing by it and multiplying back rounds a time down
// to midnight.
inline constexpr std::int64_t kDay = 86400;

// Today 00:00 UTC.
inline std::int64_t today() { return now() / kDay * kDay; }

// Overlaps are judged among versions of the same name, so a name reused between tests would bring
// refusals or hand-overs from the other's rows.
inline std::string unique(const std::string& stem) { return stem + " " + vd::utils::NewID().substr(0, 10); }

// Leaves the ID unset, as the answer to the creation supplies it. For the kind "fixed" the caller
// still has to fill in both destinations, the distance and the price, or the creation is refused.
inline Rate rateOf(const std::string& name, std::int64_t from, std::int64_t to, const std::string& kind = "default") {
  Rate r;
  r.Name = name;
  r.RateType = kind;
  r.DateFrom = from;
  r.DateTo = to;
  r.BaseUnloadingOver = 2.5;
  r.HourlyRate = 30;
  return r;
}

// Takes the body as raw text, so that a test can send broken JSON or members of the wrong type.
inline Reply createRate(const std::string& body, const Caller& who = admin()) {
  return call(&Rates::createRate, "POST", "/api/fendo/rates/create", who, body);
}
inline Reply createRate(const Rate& rate) { return createRate(vd::json::encode(rate).value()); }

// Creates the version as an administrator and returns it as answered.
inline Rate created(const Rate& rate) {
  // EXPECT is used because an ASSERT cannot stand in a function that returns a value; after a
  // refusal the body is therefore still decoded.
  Reply r = createRate(rate);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<Rate>();
}

inline Reply getRate(const std::string& id) {
  return call(&Rates::getRateByID, "GET", "/api/fendo/rates/" + id, admin(), "", {{"id", id}});
}

// The ID picks the version to change, through the URL and the path value, so it must be set before
// the call.
inline Reply updateRate(const Rate& rate) {
  return call(&Rates::updateRate, "POST", "/api/fendo/rates/" + rate.ID + "/update", admin(),
              vd::json::encode(rate).value(), {{"id", rate.ID}});
}

inline Reply deleteRate(const std::string& id) {
  return call(&Rates::deleteRate, "POST", "/api/fendo/rates/" + id + "/delete", admin(), "", {{"id", id}});
}

// Contracts made here share one number, so tests tell them apart by carrier and ID.
inline Reply createContract(const std::string& carrier, std::int64_t from, std::int64_t to,
                            const Caller& who = admin()) {
  TransporterContract c;
  c.ContractNr = "L-1";
  c.DateFrom = from;
  c.DateTo = to;
  return call(&TransporterContracts::createTransporterContract, "POST",
              "/api/fendo/clients/" + carrier + "/contracts/transporters/create", who, vd::json::encode(c).value(),
              {{"id", carrier}});
}

inline TransporterContract contractOf(const std::string& carrier, std::int64_t from, std::int64_t to) {
  Reply r = createContract(carrier, from, to);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.as<TransporterContract>();
}

// The line itself names just the rate; the carrier and the contract come from the path.
inline Reply addLine(const std::string& carrier, const std::string& contract_id, const std::string& rate_id) {
  TransporterContractDetails line;
  line.RateID = rate_id;
  return call(&TransporterContracts::createTransporterContractDetails, "POST",
              "/api/fendo/clients/" + carrier + "/contracts/" + contract_id + "/details/transporters/create", admin(),
              vd::json::encode(line).value(), {{"id", carrier}, {"cid", contract_id}});
}

// The rate ids of the contract's live lines, in line order.
inline std::vector<std::string> lineRates(const std::string& contract_id) {
  std::vector<std::string> out;
  auto rows = db().query<std::string>(
      "SELECT rate_id FROM transporter_contracts_details WHERE contract_id = ? AND deleted_at = 0 "
      "ORDER BY created_at, id",
      contract_id);
  EXPECT_TRUE(rows) << rows.error().message;
  if (rows) out = *rows;
  return out;
}

// Runs `write` (answering a store result) on `n` threads released at one
// moment; returns each call's error text, empty for a success.
template <class Write>
std::vector<std::string> together(int n, Write write) {
  // Sized before any thread starts: each thread writes its own element, which needs no lock as
  // long as the vector does not grow.
  std::vector<std::string> errors(n);
  // Counts the n threads themselves, so the first to arrive waits until the last one has started.
  std::latch start(n);
  std::vector<std::jthread> threads;
  for (int i = 0; i < n; ++i) {
    // i is copied because the loop goes on changing it; the rest can be shared by reference since
    // the threads are joined before this function returns.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = write();
      errors[i] = r ? "" : r.error().message;
    });
  }
  // Joining here, and not when the vector leaves its scope, has all the elements written before
  // errors is returned.
  threads.clear();  // joins
  return errors;
}

}  // namespace rates_test

}  // namespace integration_rates
