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

#include "platform/mysql/table.hpp"
#include "store/sqlstore/federation_mirror_upserts.hpp"
#include "store/sqlstore/fleet.hpp"
#include "store/sqlstore/kpdc_car_sync.hpp"
#include "store/sqlstore/peer_exports.hpp"
#include "store/sqlstore/publishing.hpp"
#include "store/sqlstore/sqlstore.hpp"
#include "utils/id.hpp"

namespace vd::sqlstore {

namespace detail_client_data {

using domain::Employee;

// The name and address are the user's; the roles are the user's role links.
constexpr auto kEmployees = mysql::Table<Employee>::of("employees")
                                .without(&Employee::Name, &Employee::Lastname, &Employee::Email, &Employee::Roles);
// The column list comes from kEmployees, so the insert never writes Name, Lastname, Email or
// Roles. CreateEmployee has to bind its values through the same table object to keep columns and
// placeholders in step.
const std::string kInsertEmployee = kEmployees.insert();
// Employees are soft-deleted: the row stays and deleted_at takes a timestamp, while 0 marks a live
// row. Matching client_id as well as id means an id that belongs to another client changes
// nothing.
constexpr std::string_view kSoftDeleteEmployee = "UPDATE employees SET deleted_at = ? WHERE id = ? AND client_id = ?";
// A user may have several live employee rows, for example one per client. The oldest created_at
// wins, and id breaks ties between rows created in the same second, so repeated calls pick the
// same row.
const std::string kSelectLiveEmployeeOfUser =
    kEmployees.select() + " WHERE user_id = ? AND deleted_at = 0 ORDER BY created_at, id LIMIT 1";
const std::string kSelectLiveEmployee = kEmployees.select() + " WHERE id = ? AND client_id = ? AND deleted_at = 0";
// Adds the three user columns back for the listing query. Their order here has to stay the same as
// in the SELECT below, which puts u.name, u.lastname and u.email after the employee columns.
constexpr auto kNamedEmployees = kEmployees.with(&Employee::Name, &Employee::Lastname, &Employee::Email);
// The LEFT JOIN keeps an employee whose user row is missing, and COALESCE turns the resulting
// NULLs into empty strings. An inner join would drop that employee from the list.
const std::string kSelectLiveEmployeesOfClient =
    "SELECT " + kEmployees.list("e") +
    ", COALESCE(u.name, ''), COALESCE(u.lastname, ''), COALESCE(u.email, '') "
    "FROM employees e LEFT JOIN users u ON u.id = e.user_id "
    "WHERE e.client_id = ? AND e.deleted_at = 0 ORDER BY e.created_at, e.id";
// The role links of the users of a client's live employees, oldest first.
constexpr std::string_view kSelectRoleLinksOfClientEmployees =
    "SELECT ur.user_id, ur.role_id FROM user_roles ur "
    "WHERE ur.deleted_at = 0 AND ur.user_id IN "
    "(SELECT e.user_id FROM employees e WHERE e.client_id = ? AND e.deleted_at = 0) "
    "ORDER BY ur.created_at, ur.id";
// Narrows the update to the phone and its timestamp, so no other employee column can be changed
// through UpdateEmployee.
constexpr auto kEmployeePhone = kEmployees.only(&Employee::Phone, &Employee::UpdatedAt);
const std::string kUpdateEmployeePhone = kEmployeePhone.update() + " WHERE id = ? AND client_id = ?";
// Filters by user alone, so one statement covers the user's links to all cars.
constexpr std::string_view kEndCarLinksOfUser = "UPDATE car_users SET deleted_at = ? WHERE user_id = ?";

// Whole seconds since the Unix epoch, with the fraction cut off: 1.9 seconds gives 1. The result
// is stored in the created, updated and deleted columns, where 0 in deleted_at means live.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Employee and car-link methods run the SQL above directly, while the fleet, export, KPDC and
// mirror methods forward to free functions. The pool is the only state, so nothing is cached
// between calls.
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
    // One clock reading fills both fields, so a new row starts with equal timestamps.
    e.CreatedAt = e.UpdatedAt = nowSeconds();
    auto r = Db->exec(kInsertEmployee, kEmployees.values(e));
    if (!r) return std::unexpected(r.error());
    // Returns the object built here, without reading the row back. Name, Lastname, Email and Roles
    // are not filled in, because they belong to the user.
    return e;
  }

  store::Result<void> DeleteEmployee(std::string_view id, std::string_view client_id) override {
    if (auto r = Db->exec(kSoftDeleteEmployee, nowSeconds(), id, client_id); !r) {
      // The database error is replaced by the fixed kEmployeeBadRequest message with code 0,
      // unlike the other employee methods, which pass the original error on.
      return std::unexpected(store::Error{std::string(store::kEmployeeBadRequest), 0});
    }
    return {};
  }

  store::Result<domain::Employee> GetEmployeeByUserID(std::string_view user_id) override {
    // Reads with kEmployees, so the user's name, email and roles are not loaded; GetEmployees is
    // the method that fills those.
    return Db->single(kEmployees.columns(), kSelectLiveEmployeeOfUser, user_id);
  }

  store::Result<std::optional<domain::Employee>> GetLiveEmployee(std::string_view id,
                                                                 std::string_view client_id) override {
    return Db->optional(kEmployees.columns(), kSelectLiveEmployee, id, client_id);
  }

  // Uses two queries and joins them in memory: employees with their names first, then the role
  // links of the same client's live employees. A failure in either one fails the whole call, so a
  // list without its roles is never returned as a success.
  store::Result<std::vector<domain::Employee>> GetEmployees(std::string_view client_id) override {
    auto employees = Db->query(kNamedEmployees.columns(), kSelectLiveEmployeesOfClient, client_id);
    if (!employees) return std::unexpected(employees.error());
    auto links = Db->query<std::tuple<std::string, std::string>>(kSelectRoleLinksOfClientEmployees, client_id);
    if (!links) return std::unexpected(links.error());

    std::map<std::string, std::vector<std::string>, std::less<>> roles_of;
    // Appending keeps the query's oldest-first order within each user. Rows (u1, r1), (u2, r2),
    // (u1, r3) become u1: [r1, r3] and u2: [r2].
    for (auto& [user_id, role_id] : *links) roles_of[user_id].push_back(std::move(role_id));

    for (domain::Employee& e : *employees) {
      // The roles are copied, not moved, because two employee rows can share a user and the second
      // would otherwise get an emptied list. An employee without role links is left untouched.
      if (auto it = roles_of.find(e.UserID); it != roles_of.end()) e.Roles = it->second;
    }
    return employees;
  }

  store::Result<domain::Employee> UpdateEmployee(const domain::Employee& employee) override {
    // The result is the caller's employee with a fresh UpdatedAt, not a reread row. Only Phone and
    // UpdatedAt reach the database; the other copied fields are echoed back as given.
    domain::Employee out;
    out.ID = employee.ID;
    out.ClientID = employee.ClientID;
    out.UserID = employee.UserID;
    out.Phone = employee.Phone;
    out.CreatedAt = employee.CreatedAt;
    out.UpdatedAt = nowSeconds();
    out.DeletedAt = employee.DeletedAt;
    // Values bind in placeholder order: first the columns of the SET list, then id and client_id
    // for the WHERE clause.
    auto r = Db->exec(kUpdateEmployeePhone, kEmployeePhone.values(out), out.ID, out.ClientID);
    if (!r) return std::unexpected(r.error());
    return out;
  }

  store::Result<void> DeleteTransporterCarUser(std::string_view user_id) override {
    auto r = Db->exec(kEndCarLinksOfUser, nowSeconds(), user_id);
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // ---- Fleet: transporter cars and trailers, forestry machinery (sqlstore/fleet.cpp)

  store::Result<domain::TransporterCar> CreateTransporterCar(
      std::string_view client_id, std::string_view license_plate, std::int64_t weight, std::int64_t kpdc_id, bool crane,
      const std::optional<std::vector<std::string>>& user_ids) override {
    // The fleet functions borrow the pool by reference, and their results and errors are returned
    // unchanged. The optional user_ids is passed on whole, so an absent list stays distinct from
    // an empty one.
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
    // The upsert runs on the q that ReceiveMirror hands in, not on the pool directly as the other
    // forwarding calls do. The lambda captures cars and both string views by reference, so it must
    // finish before this method returns.
    return ReceiveMirror(*Db, [&](mysql::Queries& q) {
      return mirror_upserts::UpdateFederationTransporterCars(q, cars, federation_id, federation_name);
    });
  }

 private:
  // Shared ownership keeps the pool alive as long as the repository. Methods dereference it
  // without a check, so it must not be null.
  std::shared_ptr<mysql::Pool> Db;
};

}  // namespace detail_client_data

// Callers get only the ClientDataStore interface; the concrete class stays inside the detail
// namespace.
std::shared_ptr<store::ClientDataStore> NewClientDataRepository(std::shared_ptr<mysql::Pool> db) {
  return std::make_shared<detail_client_data::clientDataRepository>(std::move(db));
}

}  // namespace vd::sqlstore
