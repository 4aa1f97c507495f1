/*
 * Compares two ways of turning the same 1000 users into JSON text: toValue followed by write, and
 * encode alone. Both benchmarks take the list from users(), which builds it once before the timed
 * loop starts. Each one reports its throughput from the size of the text it produced.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "domain/user.hpp"
#include "platform/json/record.hpp"

// The answer of the user list: 1000 users written through the Value tree and
// straight from the record description.

namespace {

const std::vector<vd::domain::User>& users() {
  static const std::vector<vd::domain::User> list = [] {
    const char* names[] = {"Jānis", "Anna", "Kārlis", "Līga", "Mārtiņš", "Ilze", "Ēriks", "Zane"};
    const char* last[] = {"Bērziņš", "Kalniņa", "Ozols", "Liepa", "Kļaviņš", "Šmits", "Zariņa", "Vītols"};
    std::vector<vd::domain::User> out;
    for (int i = 0; i < 1000; ++i) {
      vd::domain::User u;
      // 10000000 + i keeps eight digits for the whole loop, so each ID is 32 characters long.
      u.ID = std::string(24, 'a') + std::to_string(10000000 + i);
      u.Email = "user" + std::to_string(i) + "@meza-logistika.example.lv";
      u.Role = i % 10 == 0 ? "system_admin" : "system_user";
      u.Password = "$2a$14$abcdefghijklmnopqrstuv";
      u.Username = "user" + std::to_string(i);
      u.Name = names[i % 8];
      // The last name moves on after every eight users while the first name changes each time, so
      // user 9 is Anna Kalniņa and the pairs repeat after 64 users.
      u.LastName = last[(i / 8) % 8];
      u.Quota = "5 GB";
      u.Photo = i % 3 == 0 ? "" : "photo-" + std::to_string(i) + ".png";
      u.Timezone = vd::json::StringMap{
          {"automaticTimezone", "Europe/Riga"}, {"manualTimezone", ""}, {"useAutomaticTimezone", "true"}};
      u.MfaActive = i % 4 == 0;
      // Every 17th user, starting with 0, gets a nonzero time; user 17 gets 1700000017.
      u.DeactivatedAt = i % 17 == 0 ? 1700000000 + i : 0;
      out.push_back(std::move(u));
    }
    return out;
  }();
  return list;
}

void BM_EncodeUsersThroughValueTree(benchmark::State& state) {
  const auto& list = users();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = vd::json::write(vd::json::toValue(list));
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  // The list doesn't change between iterations, so the size of the last text stands for all of
  // them.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_EncodeUsersDirect(benchmark::State& state) {
  const auto& list = users();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = vd::json::encode(list);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

}  // namespace

BENCHMARK(BM_EncodeUsersThroughValueTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeUsersDirect)->Unit(benchmark::kMicrosecond);
