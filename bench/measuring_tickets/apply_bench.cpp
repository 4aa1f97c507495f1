// Sharing one measuring ticket's volumes over a cargo of 20 lines: the
// in-process part of applying a ticket (its writes are one statement per
// line in each line table and one per answer).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "domain/measuring_tickets.hpp"

namespace {

void BM_ShareTwentyLines(benchmark::State& state) {
  std::vector<vd::domain::FeedbackAssortment> lines(20);
  for (int i = 0; i < 20; ++i) {
    lines[i].PapinetCode = "C" + std::to_string(i % 8);
    lines[i].PapinetAltCodes = {"A" + std::to_string(i % 5)};
    lines[i].AmountLoaded = 1.5 + i;
  }
  std::vector<vd::domain::TpAnswer> answers(12);
  for (int i = 0; i < 12; ++i) {
    answers[i].PapinetCode = (i % 3 == 0 ? "A" : "C") + std::to_string(i % 10);
    answers[i].Amount = 2.25 + i;
  }
  for (auto _ : state) {
    auto l = lines;
    auto a = answers;
    vd::domain::ShareMeasuredVolumes(l, a);
    benchmark::DoNotOptimize(l.data());
  }
}
BENCHMARK(BM_ShareTwentyLines);

}  // namespace
