// routesRepository: the fuel price history (`fuel_price`).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_routes {

// ---- fuel prices
constexpr std::string_view kSelectFuelPrices =
    "SELECT id, price, created_at FROM fuel_price ORDER BY created_at DESC, id DESC";
constexpr std::string_view kSelectCurrentFuelPrice =
    "SELECT id, price, created_at FROM fuel_price ORDER BY created_at DESC, id DESC LIMIT 1";
constexpr std::string_view kInsertFuelPrice = "INSERT INTO fuel_price VALUES (?, ?, ?)";
constexpr std::string_view kDeleteFuelPrice = "DELETE FROM fuel_price WHERE id = ?";

class routesRepository final : public store::RouteStore {
 public:
  explicit routesRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Fuel prices

  store::Result<std::vector<domain::FuelPrice>> GetFuelPriceList() override {
    return Db->query<domain::FuelPrice>(kSelectFuelPrices);
  }

  store::Result<domain::FuelPrice> GetCurrentFuelPrice() override {
    auto current = Db->optional<domain::FuelPrice>(kSelectCurrentFuelPrice);
    if (!current) {
      return std::unexpected(store::Error{"failed to scan row: " + current.error().message, current.error().code});
    }
    if (!*current) return std::unexpected(store::Error{"no fuel price found", 0});
    return std::move(**current);
  }

  store::Result<domain::FuelPrice> AddFuelPrice(double price) override {
    domain::FuelPrice entry{utils::NewID(), price, unixNow()};
    auto r = Db->exec(kInsertFuelPrice, entry.ID, entry.Price, entry.CreatedAt);
    if (!r) return std::unexpected(r.error());
    return entry;
  }

  store::Result<void> DeleteFuelPrice(std::string_view id) override {
    if (auto r = Db->exec(kDeleteFuelPrice, id); !r) {
      return std::unexpected(store::Error{"failed to delete fuel price: " + r.error().message, r.error().code});
    }
    return {};
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_routes

std::shared_ptr<store::RouteStore> NewRouteRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_routes::routesRepository>(std::move(db));
}

}  // namespace vd::sqlstore
