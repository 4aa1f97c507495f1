// The price computation of a route of 20 lines: the standard and the ladder
// base price, and the distance curve across its stretches.

#include <benchmark/benchmark.h>

#include <expected>
#include <string>

#include "domain/route_price.hpp"

namespace {

// Builds four cargoes of five lines each. Both benchmarks of the base price use this route, so
// their times differ by the rate and not by the cargo.
vd::domain::Route twentyLines() {
  vd::domain::Route r;
  r.FuelPrice = 1.62;
  r.DistanceEmpty = 48.5;
  r.DistanceLoaded = 93.2;
  // Cargo starts out empty and has to be given a value before emplace_back can reach through it;
  // the same goes for RouteCargoAssortments below.
  r.Cargo.emplace();
  for (int c = 0; c < 4; ++c) {
    auto& cargo = r.Cargo->emplace_back();
    cargo.RouteCargoAssortments.emplace();
    for (int l = 0; l < 5; ++l) {
      auto& line = cargo.RouteCargoAssortments->emplace_back();
      line.SpecificationID = "s";
      line.Amount = 3.5 + l;
      line.AmountLoaded = l % 2 == 0 ? -1 : 4.1;
      line.AmountAccepted = l % 3 == 0 ? 3.9 : -1;
    }
  }
  return r;
}

void BM_BasePriceStandard(benchmark::State& state) {
  const vd::domain::Route route = twentyLines();
  vd::domain::Rate rate;
  rate.RateType = "default";
  rate.BasePriceFuel = 1.45;
  rate.PriceChangeKm = 0.12;
  rate.PriceChangeM3 = 0.08;
  rate.BasePricePerKmEmpty = 0.9;
  rate.BasePricePerKmLoaded = 1.4;
  // A constant answer keeps any lookup of the unloading rate out of the measured time.
  const vd::domain::UnloadingRateOf unloading = []() -> std::expected<double, std::string> { return 2.35; };
  for (auto _ : state) benchmark::DoNotOptimize(vd::domain::CalculateBasePrice(route, rate, unloading));
}
BENCHMARK(BM_BasePriceStandard);

void BM_BasePriceLadder(benchmark::State& state) {
  const vd::domain::Route route = twentyLines();
  vd::domain::Rate rate;
  rate.RateType = "ladder";
  // Makes 20 steps, from 10 with 2.1 up to 200 with 4.0.
  for (int km = 10; km <= 200; km += 10) rate.Steps.push_back({static_cast<double>(km), 2.0 + km / 100.0});
  const vd::domain::UnloadingRateOf unloading = []() -> std::expected<double, std::string> { return 0; };
  for (auto _ : state) benchmark::DoNotOptimize(vd::domain::CalculateBasePrice(route, rate, unloading));
}
BENCHMARK(BM_BasePriceLadder);

// One call per stretch of the curve; the polynomial stretch dominates.
void BM_CalculateValue(benchmark::State& state) {
  double km = static_cast<double>(state.range(0));
  for (auto _ : state) {
    // Makes the compiler treat km as unknown in each iteration, so it can't work out the result
    // ahead of the loop.
    benchmark::DoNotOptimize(km);
    benchmark::DoNotOptimize(vd::domain::calculateValue(km));
  }
}
BENCHMARK(BM_CalculateValue)->Arg(1)->Arg(5)->Arg(15)->Arg(40)->Arg(120)->Arg(300);

}  // namespace
