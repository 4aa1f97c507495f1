// clientDataRepository: employees of the company's business partners and
// the end of a user's transporter-car links.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "store/sqlstore/fleet.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/peer_exports.hpp"
#include "store/sqlstore/kpdc_car_sync.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_client_data {

constexpr std::string_view kInsertEmployee = "INSERT INTO employees VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kSoftDeleteEmployee = "UPDATE employees SET deleted_at = ? WHERE id = ? AND client_id = ?";
constexpr std::string_view kSelectLiveEmployeeOfUser =
    "SELECT id, client_id, user_id, phone, created_at, updated_at, deleted_at FROM employees "
    "WHERE user_id = ? AND deleted_at = 0 ORDER BY created_at, id LIMIT 1";
constexpr std::string_view kSelectLiveEmployee =
    "SELECT id, client_id, user_id, phone, created_at, updated_at, deleted_at FROM employees "
    "WHERE id = ? AND client_id = ? AND deleted_at = 0";
constexpr std::string_view kSelectLiveEmployeesOfClient =
    "SELECT e.id, e.client_id, e.user_id, e.phone, e.created_at, e.updated_at, e.deleted_at, "
    "COALESCE(u.name, ''), COALESCE(u.lastname, ''), COALESCE(u.email, '') "
    "FROM employees e LEFT JOIN users u ON u.id = e.user_id "
    "WHERE e.client_id = ? AND e.deleted_at = 0 ORDER BY e.created_at, e.id";
// The role links of the users of a client's live employees, oldest first.
constexpr std::string_view kSelectRoleLinksOfClientEmployees =
    "SELECT ur.user_id, ur.role_id FROM user_roles ur "
    "WHERE ur.deleted_at = 0 AND ur.user_id IN "
    "(SELECT e.user_id FROM employees e WHERE e.client_id = ? AND e.deleted_at = 0) "
    "ORDER BY ur.created_at, ur.id";
constexpr std::string_view kUpdateEmployeePhone =
    "UPDATE employees SET phone = ?, updated_at = ? WHERE id = ? AND client_id = ?";
constexpr std::string_view kEndCarLinksOfUser = "UPDATE car_users SET deleted_at = ? WHERE user_id = ?";

using EmployeeRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::int64_t,
                               std::int64_t>;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

domain::Employee toEmployee(EmployeeRow&& row) {
  auto& [id, client_id, user_id, phone, created_at, updated_at, deleted_at] = row;
  domain::Employee e;
  e.ID = std::move(id);
  e.ClientID = std::move(client_id);
  e.UserID = std::move(user_id);
  e.Phone = std::move(phone);
  e.CreatedAt = created_at;
  e.UpdatedAt = updated_at;
  e.DeletedAt = deleted_at;
  return e;
}

class clientDataRepository final : public store::ClientDataStore {
 public:
  explicit clientDataRepository(std::shared_ptr<mysql::Pool> db) : Db(std::move(db)) {}

  store::Result<domain::Employee> CreateEmployee(std::string_view client_id, std::string_view user_id,
                                                 std::string_view phone) override {
    domain::Employee e;
    e.ID = utils::NewID();
    e.ClientID = client_id;
    e.UserID = user_id;
    e.Phone = phone;
    e.CreatedAt = e.UpdatedAt = nowSeconds();
    auto r = Db->exec(kInsertEmployee, e.ID, e.ClientID, e.UserID, e.Phone, e.CreatedAt, e.UpdatedAt, std::int64_t{0});
    if (!r) return std::unexpected(r.error());
    return e;
  }

  store::Result<void> DeleteEmployee(std::string_view id, std::string_view client_id) override {
    if (auto r = Db->exec(kSoftDeleteEmployee, nowSeconds(), id, client_id); !r) {
      return std::unexpected(store::Error{std::string(store::kEmployeeBadRequest), 0});
    }
    return {};
  }

  store::Result<domain::Employee> GetEmployeeByUserID(std::string_view user_id) override {
    auto row = Db->single<EmployeeRow>(kSelectLiveEmployeeOfUser, user_id);
    if (!row) return std::unexpected(row.error());
    return toEmployee(std::move(*row));
  }

  store::Result<std::optional<domain::Employee>> GetLiveEmployee(std::string_view id,
                                                                 std::string_view client_id) override {
    auto row = Db->optional<EmployeeRow>(kSelectLiveEmployee, id, client_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<domain::Employee>{};
    return std::optional<domain::Employee>{toEmployee(std::move(**row))};
  }

  store::Result<std::vector<domain::Employee>> GetEmployees(std::string_view client_id) override {
    using JoinedRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::int64_t,
                                 std::int64_t, std::string, std::string, std::string>;
    auto rows = Db->query<JoinedRow>(kSelectLiveEmployeesOfClient, client_id);
    if (!rows) return std::unexpected(rows.error());
    auto links = Db->query<std::tuple<std::string, std::string>>(kSelectRoleLinksOfClientEmployees, client_id);
    if (!links) return std::unexpected(links.error());

    std::map<std::string, std::vector<std::string>, std::less<>> roles_of;
    for (auto& [user_id, role_id] : *links) roles_of[user_id].push_back(std::move(role_id));

    std::vector<domain::Employee> out;
    out.reserve(rows->size());
    for (JoinedRow& j : *rows) {
      domain::Employee e = toEmployee(EmployeeRow{std::move(std::get<0>(j)), std::move(std::get<1>(j)),
                                                  std::move(std::get<2>(j)), std::move(std::get<3>(j)),
                                                  std::get<4>(j), std::get<5>(j), std::get<6>(j)});
      e.Name = std::move(std::get<7>(j));
      e.Lastname = std::move(std::get<8>(j));
      e.Email = std::move(std::get<9>(j));
      if (auto it = roles_of.find(e.UserID); it != roles_of.end()) e.Roles = it->second;
      out.push_back(std::move(e));
    }
    return out;
  }

  store::Result<domain::Employee> UpdateEmployee(const domain::Employee& employee) override {
    const std::int64_t now = nowSeconds();
    auto r = Db->exec(kUpdateEmployeePhone, employee.Phone, now, employee.ID, employee.ClientID);
    if (!r) return std::unexpected(r.error());
    domain::Employee out;
    out.ID = employee.ID;
    out.ClientID = employee.ClientID;
    out.UserID = employee.UserID;
    out.Phone = employee.Phone;
    out.CreatedAt = employee.CreatedAt;
    out.UpdatedAt = now;
    out.DeletedAt = employee.DeletedAt;
    return out;
  }

  store::Result<void> DeleteTransporterCarUser(std::string_view user_id) override {
    auto r = Db->exec(kEndCarLinksOfUser, nowSeconds(), user_id);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // ---- Fleet: transporter cars and trailers, forestry machinery (sqlstore/fleet.cpp)

  store::Result<domain::TransporterCar> CreateTransporterCar(
      std::string_view client_id, std::string_view license_plate, std::int64_t weight, std::int64_t kpdc_id,
      bool crane, const std::optional<std::vector<std::string>>& user_ids) override {
    return fleet::CreateTransporterCar(*Db, client_id, license_plate, weight, kpdc_id, crane, user_ids);
  }
  store::Result<std::vector<domain::TransporterCar>> GetClientTransporterCars(std::string_view client_id) override {
    return fleet::GetClientTransporterCars(*Db, client_id);
  }
  store::Result<domain::TransporterCar> GetClientTransporterCarByID(std::string_view id) override {
    return fleet::GetClientTransporterCarByID(*Db, id);
  }
  store::Result<std::vector<domain::TransporterCar>> GetAllTransporterCars(bool federation) override {
    return fleet::GetAllTransporterCars(*Db, federation);
  }
  store::Result<domain::TransporterCar> UpdateTransporterCar(const domain::TransporterCar& car) override {
    return fleet::UpdateTransporterCar(*Db, car);
  }
  store::Result<void> DeleteTransporterCar(std::string_view id, std::string_view client_id) override {
    return fleet::DeleteTransporterCar(*Db, id, client_id);
  }
  store::Result<domain::TransporterTrailer> CreateTransporterTrailer(std::string_view client_id,
                                                                     std::string_view license_plate) override {
    return fleet::CreateTransporterTrailer(*Db, client_id, license_plate);
  }
  store::Result<std::vector<domain::TransporterTrailer>> GetTransporterTrailers(std::string_view client_id) override {
    return fleet::GetTransporterTrailers(*Db, client_id);
  }
  store::Result<domain::TransporterTrailer> GetTransporterTrailerByID(std::string_view id) override {
    return fleet::GetTransporterTrailerByID(*Db, id);
  }
  store::Result<domain::TransporterTrailer> UpdateTransporterTrailer(const domain::TransporterTrailer& t) override {
    return fleet::UpdateTransporterTrailer(*Db, t);
  }
  store::Result<void> DeleteTransporterTrailer(std::string_view id, std::string_view client_id) override {
    return fleet::DeleteTransporterTrailer(*Db, id, client_id);
  }
  store::Result<domain::ForestryMachinery> CreateForestryMachinery(
      std::string_view client_id, std::string_view license_plate, std::string_view model, std::string_view type,
      const std::optional<std::vector<std::string>>& user_ids) override {
    return fleet::CreateForestryMachinery(*Db, client_id, license_plate, model, type, user_ids);
  }
  store::Result<std::vector<domain::ForestryMachinery>> GetClientForestryMachinery(std::string_view client_id,
                                                                                  std::string_view type) override {
    return fleet::GetClientForestryMachinery(*Db, client_id, type);
  }
  store::Result<std::vector<domain::ForestryMachinery>> GetMachineryByUserID(std::string_view user_id,
                                                                            std::string_view type) override {
    return fleet::GetMachineryByUserID(*Db, user_id, type);
  }
  store::Result<std::optional<std::string>> GetForestryMachineryType(std::string_view id,
                                                                     std::string_view client_id) override {
    return fleet::GetForestryMachineryType(*Db, id, client_id);
  }
  store::Result<domain::ForestryMachinery> UpdateClientForestryMachinery(const domain::ForestryMachinery& m) override {
    return fleet::UpdateClientForestryMachinery(*Db, m);
  }
  store::Result<void> DeleteClientForestryMachinery(std::string_view id, std::string_view client_id) override {
    return fleet::DeleteClientForestryMachinery(*Db, id, client_id);
  }

  // ---- Peer map data (federation exports)

  store::Result<std::vector<domain::TransporterCar>> GetAllFederationTransporterCars(std::int64_t since) override {
    return peer_exports::GetAllFederationTransporterCars(*Db, since);
  }

  // ---- Car sync with KPDC

  store::Result<std::vector<std::string>> BulkUpdateKPDCID(const std::vector<domain::CarUpdate>& updates) override {
    return kpdc_car_sync::BulkUpdateKPDCID(*Db, updates);
  }

  // ---- Map-data pull: mirror upserts (sqlstore/federation_mirror_upserts.cpp)
  store::Result<void> UpdateFederationTransporterCars(const std::vector<domain::TransporterCar>& cars,
                                                      std::string_view federation_id,
                                                      std::string_view federation_name) override {
    return mirror_upserts::UpdateFederationTransporterCars(*Db, cars, federation_id, federation_name);
  }

 private:
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_client_data

std::shared_ptr<store::ClientDataStore> NewClientDataRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_client_data::clientDataRepository>(std::move(db));
}

}  // namespace vd::sqlstore
