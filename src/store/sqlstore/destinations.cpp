// destinationRepository: the own delivery places (`destinations`).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/json/record.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/sqlstore/sqlstore.hpp"

namespace vd::sqlstore {

namespace detail_destinations {

constexpr std::string_view kSelectLiveDestinationByID =
    "SELECT id, name, address, working_days, working_hours_start, working_hours_end, loading_hours_start, "
    "loading_hours_end, location, printables, access_road, waypoints, kpdc, shared, created_at, updated_at, "
    "deleted_at FROM destinations WHERE id = ? AND deleted_at = 0";
// The link row's own deleted_at is not looked at.
constexpr std::string_view kSelectLiveDestinationIDsOfClient =
    "SELECT DISTINCT d.id FROM destinations d JOIN destination_clients dc ON dc.destination_id = d.id "
    "WHERE dc.client_id = ? AND d.deleted_at = 0";

// The seventeen columns of `destinations`, the four JSON ones as text.
struct DestinationRow {
  std::string id, name, address, working_days, working_hours_start, working_hours_end, loading_hours_start,
      loading_hours_end, location, printables;
  bool access_road = false;
  std::string waypoints;
  std::int64_t kpdc = 0;
  bool shared = false;
  std::int64_t created_at = 0, updated_at = 0, deleted_at = 0;

  static constexpr auto fields() {
    using R = DestinationRow;
    return std::tuple{
        json::field("id", &R::id),
        json::field("name", &R::name),
        json::field("address", &R::address),
        json::field("working_days", &R::working_days),
        json::field("working_hours_start", &R::working_hours_start),
        json::field("working_hours_end", &R::working_hours_end),
        json::field("loading_hours_start", &R::loading_hours_start),
        json::field("loading_hours_end", &R::loading_hours_end),
        json::field("location", &R::location),
        json::field("printables", &R::printables),
        json::field("access_road", &R::access_road),
        json::field("waypoints", &R::waypoints),
        json::field("kpdc", &R::kpdc),
        json::field("shared", &R::shared),
        json::field("created_at", &R::created_at),
        json::field("updated_at", &R::updated_at),
        json::field("deleted_at", &R::deleted_at),
    };
  }

  // The destination with its JSON columns decoded; a column that does not
  // decode is logged and fails the whole row.
  store::Result<domain::Destination> toDestination() && {
    domain::Destination d;
    const struct {
      const char* what;
      const std::string& text;
      std::expected<void, std::string> (*decode)(std::string_view, domain::Destination&);
    } columns[] = {
        {"location", location, [](std::string_view t, domain::Destination& x) { return json::decode(t, x.Location); }},
        {"days", working_days, [](std::string_view t, domain::Destination& x) { return json::decode(t, x.Days); }},
        {"printables", printables,
         [](std::string_view t, domain::Destination& x) { return json::decode(t, x.Printables); }},
        {"waypoints", waypoints,
         [](std::string_view t, domain::Destination& x) { return json::decode(t, x.WayPoints); }},
    };
    for (const auto& column : columns) {
      if (auto decoded = column.decode(column.text, d); !decoded) {
        vdlog::plain::Println(std::string("Error unmarshalling ") + column.what + ":", decoded.error());
        return std::unexpected(store::Error{decoded.error(), 0});
      }
    }
    d.ID = std::move(id);
    d.Name = std::move(name);
    d.Address = std::move(address);
    d.WorkingHoursStart = std::move(working_hours_start);
    d.WorkingHoursEnd = std::move(working_hours_end);
    d.LoadingHoursStart = std::move(loading_hours_start);
    d.LoadingHoursEnd = std::move(loading_hours_end);
    d.AccessRoad = access_road;
    d.Kpdc = kpdc;
    d.Shared = shared;
    d.CreatedAt = created_at;
    d.UpdatedAt = updated_at;
    d.DeletedAt = deleted_at;
    return d;
  }
};

class destinationRepository final : public store::DestinationStore {
 public:
  explicit destinationRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  // ---- Reads of own destinations

  store::Result<domain::Destination> GetDestinationByID(std::string_view id) override {
    auto row = Db->single<DestinationRow>(kSelectLiveDestinationByID, id);
    if (!row) {
      vdlog::plain::Println("Error querying destination by ID:", id, row.error().message);
      return std::unexpected(row.error());
    }
    return std::move(*row).toDestination();
  }

  store::Result<std::vector<std::string>> GetDestinationsIDsByClientID(std::string_view client_id) override {
    return Db->query<std::string>(kSelectLiveDestinationIDsOfClient, client_id);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_destinations

std::shared_ptr<store::DestinationStore> NewDestinationRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_destinations::destinationRepository>(std::move(db));
}

}  // namespace vd::sqlstore
