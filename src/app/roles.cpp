// Roles and permissions, users' roles and departments, the company's partner
// roles and the employees of clients.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/roles.hpp"

#include "app/access.hpp"
#include "app/access_rules.hpp"
#include "app/accounts.hpp"
#include "app/auth.hpp"
#include "app/settings.hpp"
#include "platform/http/request.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "store/administration_store.hpp"
#include "store/client_data_store.hpp"
#include "store/client_store.hpp"
#include "store/department_store.hpp"
#include "store/federation_store.hpp"
#include "store/lock_store.hpp"
#include "store/user_store.hpp"

namespace vd::app {

namespace detail_roles {

// Carries out the operations on roles, company partner roles and client employees by calling the
// stores and turning their failures into AppError answers. The helpers in detail_roles hold the
// rules that several operations share: which role ids count as built-in, which roles a caller may
// hand out and how text is folded into names. The employee operations check their input first,
// then change the account, the employee row and the role links in turn, stopping at the first call
// that fails. Changes to partner roles and the creation of employees each run under a lock, which
// has to be held until the operation returns.
constexpr std::string_view kBadRequest = "Bad request";
constexpr std::string_view kAdminUserRole = "system_admin";
constexpr std::string_view kConsumers = "consumers";

// The two groups exclude each other: groupConflict answers 409 when a user who holds a role of one
// is to be given a role of the other. Together they make up the built-in roles.
constexpr std::array<std::string_view, 2> kDriverGroup{"driver", "disp_driver"};
constexpr std::array<std::string_view, 2> kForestGroup{"harvester", "forwarder"};

// Ids are compared byte for byte, so "driver" is in the driver group and "Driver" is not.
bool inGroup(std::span<const std::string_view> group, std::string_view id) {
  return std::find(group.begin(), group.end(), id) != group.end();
}
// Decides which ids skip the permission check in checkEmployeeRoles and which links are removed
// when an employee's roles are replaced. "harvester" is built-in; "system_admin" is not.
bool isBuiltinRole(std::string_view id) { return inGroup(kDriverGroup, id) || inGroup(kForestGroup, id); }

AppError badRequest() { return AppError{std::string(kBadRequest), 400}; }
AppError status400(std::string message) { return AppError{std::move(message), 400}; }

void appendUtf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  // The macro does no range check, so callers must pass a valid code point; they pass results of
  // u_tolower or U+FFFD. One code point fills at most U8_MAX_LENGTH bytes.
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, static_cast<std::size_t>(n));
}

// Lower-cases one code point at a time; bytes that are not UTF-8 become U+FFFD.
std::string lowerEachCodePoint(std::string_view s) {
  std::string out;
  // This is a first estimate only: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  // The header has no increment because U8_NEXT moves i past the sequence it reads, by at least
  // one byte even for bad input, so the loop ends.
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(p, i, length, c);
    // U8_NEXT reports ill-formed bytes as a negative value, which has to be caught before
    // u_tolower. The mapping is one code point to one, without regard to context: U+0130, the
    // dotted capital I, becomes a plain "i".
    appendUtf8(out, c < 0 ? 0xFFFD : u_tolower(c));
  }
  return out;
}

// One half of a generated user name.
std::string reduceNamePart(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // A failure gives an empty half rather than an error, and generateUsername then still returns
  // the dot and the other half.
  if (U_FAILURE(status)) return {};
  // Decomposition splits "é" into "e" and a combining accent, which lets the filter below drop the
  // accent and keep the letter.
  const icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
  if (U_FAILURE(status)) return {};
  std::string out;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // The index counts UTF-16 units, so a code point outside the basic plane moves it by two.
    i += U16_LENGTH(c);
    // Only letters and numbers pass; marks, blanks and punctuation are dropped. "José-Ana 2"
    // becomes "joseana2", while a letter that has no decomposition, such as "ł", stays as it is.
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) appendUtf8(out, u_tolower(c));
  }
  return out;
}

// The text without Unicode white space at either end.
std::string_view trimSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(s.size());
  while (begin < end) {
    // Decoding moves a copy, so begin advances only once the whole character is known to be white
    // space.
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(p, next, end, c);
    // An ill-formed byte counts as text: it stops the trimming and stays in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // For text that is all white space the first loop has already brought begin up to end, so this
  // loop does not run and the result is empty.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c = 0;
    // U8_PREV steps back over one character and takes begin as its lower limit, so it cannot reach
    // into what the first loop trimmed.
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  // The result points into the caller's bytes and must be copied before they go away.
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Roles an employee may be given: the built-in ones, and live stored roles
// whose every permission the caller holds (so nobody hands out rights he
// lacks). Anything else is refused with 400 "Bad request"; a read that the
// database could not serve is answered as that failure (FromStore).
std::expected<void, AppError> checkEmployeeRoles(store::AdministrationStore& administration, Access& access,
                                                 const http::Request& r, const std::vector<std::string>& role_ids) {
  // The caller's grants are read at most once, and only when a stored role turns up; a list of
  // built-in ids never asks for them.
  std::optional<CallerGrants> grants;
  for (const std::string& id : role_ids) {
    if (isBuiltinRole(id)) continue;
    auto role = administration.GetRoleByID(id);
    if (!role) {
      vdlog::plain::Println(role.error().message);
      return std::unexpected(FromStore(role.error(), badRequest()));
    }
    if (role->DeletedAt != 0) return std::unexpected(badRequest());
    if (!grants) {
      auto held = access.callerGrants(r);
      if (!held) return std::unexpected(held.error());
      grants = std::move(*held);
    }
    for (const std::string& permission : role->Permissions) {
      // One permission the caller lacks refuses the whole list: for a role with "a" and "b",
      // holding "a" is not enough. Empty permission strings are ignored, so a role with no others
      // passes.
      if (!permission.empty() && !grants->holds(permission)) return std::unexpected(badRequest());
    }
  }
  return {};
}

// The first pair of a held role and a role to give from different groups.
std::optional<AppError> groupConflict(const std::vector<domain::UserRole>& held,
                                      const std::vector<std::string>& to_give) {
  for (const domain::UserRole& ur : held) {
    for (const std::string& id : to_give) {
      // Only pairs across the groups count. Held "driver" with "harvester" to give is a conflict;
      // held "driver" with "disp_driver" is not, and neither is any pair with a role outside both
      // groups.
      if (inGroup(kDriverGroup, ur.Role.ID) && inGroup(kForestGroup, id)) {
        return AppError{std::string(Roles::kHasDriverRole), 409};
      }
      if (inGroup(kForestGroup, ur.Role.ID) && inGroup(kDriverGroup, id)) {
        return AppError{std::string(Roles::kHasForestRole), 409};
      }
    }
  }
  return std::nullopt;
}

// Removes the user's links to built-in roles (company roles stay) and gives
// it `role_ids`. Errors: 400 "Bad request" (removal), 400 kRoleLinkFailed.
std::expected<void, AppError> replaceBuiltinRoles(store::AdministrationStore& administration, std::string_view user_id,
                                                  const std::vector<domain::UserRole>& held,
                                                  const std::vector<std::string>& role_ids) {
  for (const domain::UserRole& ur : held) {
    if (!isBuiltinRole(ur.Role.ID)) continue;
    // The store wants the id of the link between user and role here, while the test above looks at
    // the id of the role.
    if (auto done = administration.DeleteUserRole(ur.ID); !done) {
      vdlog::plain::Println(done.error().message);
      return std::unexpected(badRequest());
    }
  }
  // The new links come after the removal, so a built-in role that was held and is listed again is
  // linked anew instead of being lost.
  for (const std::string& id : role_ids) {
    if (auto done = administration.UpdateUserRole(user_id, id); !done) {
      vdlog::plain::Println(done.error().message);
      return std::unexpected(status400(std::string(Roles::kRoleLinkFailed)));
    }
  }
  return {};
}

}  // namespace detail_roles

Roles::Roles(store::AdministrationStore& administration, store::DepartmentStore& departments,
             store::FederationStore& federation, store::ClientStore& clients, store::ClientDataStore& client_data,
             store::LockStore& locks, store::UserStore& users, Settings& settings, Access& access, Auth& auth,
             Accounts& accounts)
    : administration_(administration),
      departments_(departments),
      federation_(federation),
      clients_(clients),
      client_data_(client_data),
      locks_(locks),
      users_(users),
      settings_(settings),
      access_(access),
      auth_(auth),
      accounts_(accounts) {}

// --- Names ---------------------------------------------------------------------------

std::string Roles::RoleNameFromDisplayName(std::string_view display_name) {
  std::string blanks_replaced(display_name);
  // Only the plain blank is replaced, one underscore for each: "Shift Lead" ends as "shift_lead",
  // and two blanks give two underscores. Tabs and no-break spaces stay.
  std::replace(blanks_replaced.begin(), blanks_replaced.end(), ' ', '_');
  return detail_roles::lowerEachCodePoint(blanks_replaced);
}

// Each half is reduced on its own, so "Anna-Lena" and "Öst" give "annalena.ost". The dot is there
// even when both halves come out empty, and nothing here looks whether the name is taken.
std::string Roles::generateUsername(std::string_view name, std::string_view lastname) {
  return detail_roles::reduceNamePart(name) + "." + detail_roles::reduceNamePart(lastname);
}

// --- Roles ---------------------------------------------------------------------------

std::expected<domain::Role, AppError> Roles::CreateRole(domain::Role role) {
  // The name follows from the display name, so a Name sent by the caller is overwritten;
  // UpdateRole does the same, which keeps the two in step.
  role.Name = RoleNameFromDisplayName(role.DisplayName);
  auto created = administration_.CreateRole(role);
  if (!created) {
    vdlog::plain::Println(created.error().message);
    return std::unexpected(detail_roles::badRequest());
  }
  return std::move(*created);
}

std::expected<std::vector<domain::Role>, AppError> Roles::GetRolesWithDefaults() {
  auto stored = administration_.GetRoles();
  if (!stored) {
    vdlog::plain::Println(stored.error().message);
    return std::unexpected(detail_roles::badRequest());
  }
  // The built-in roles come from code and stand first, followed by the stored ones in the store's
  // order; entries are not compared for duplicates.
  std::vector<domain::Role> out = domain::DefaultRoles();
  out.insert(out.end(), std::make_move_iterator(stored->begin()), std::make_move_iterator(stored->end()));
  return out;
}

std::expected<domain::Role, AppError> Roles::GetRole(std::string_view id) {
  auto role = administration_.GetRoleByID(id);
  if (!role) {
    vdlog::plain::Println(role.error().message);
    return std::unexpected(detail_roles::badRequest());
  }
  return std::move(*role);
}

std::expected<void, AppError> Roles::UpdateRole(domain::Role role) {
  role.Name = RoleNameFromDisplayName(role.DisplayName);
  if (auto done = administration_.UpdateRole(role); !done) {
    vdlog::plain::Println(done.error().message);
    // The answer carries the store's own message here, where CreateRole hides it behind "Bad
    // request".
    return std::unexpected(detail_roles::status400(done.error().message));
  }
  return {};
}

std::expected<void, AppError> Roles::DeleteRole(std::string_view id) {
  if (auto done = administration_.DeleteRole(id); !done) {
    vdlog::plain::Println(done.error().message);
    return std::unexpected(detail_roles::status400(done.error().message));
  }
  return {};
}

// --- The caller's own roles ----------------------------------------------------------

std::expected<std::vector<domain::UserRole>, AppError> Roles::GetMyRoles(const domain::User& user) {
  auto roles = administration_.GetUserRoles(user.ID);
  if (!roles) {
    vdlog::plain::Println(roles.error().message);
    return std::unexpected(detail_roles::badRequest());
  }
  return std::move(*roles);
}

std::expected<std::vector<std::string>, AppError> Roles::GetMyPermissions(const domain::User& user) {
  auto roles = GetMyRoles(user);
  // GetMyRoles has already logged the failure and chosen the answer, so it is only passed on.
  if (!roles) return std::unexpected(roles.error());
  std::vector<std::string> out;
  for (domain::UserRole& ur : *roles) {
    // Permissions are joined role by role without removing repeats: roles with "a", "b" and with
    // "b" give "a", "b", "b". The strings are moved out, which is fine because the roles are not
    // used afterwards.
    out.insert(out.end(), std::make_move_iterator(ur.Role.Permissions.begin()),
               std::make_move_iterator(ur.Role.Permissions.end()));
  }
  return out;
}

// --- Users' roles and departments ----------------------------------------------------

std::expected<void, AppError> Roles::UpdateUserRolesAndDepartments(std::string_view user_id,
                                                                   const std::vector<std::string>& role_ids,
                                                                   const std::vector<std::string>& department_ids) {
  namespace d = detail_roles;
  using vdlog::plain::Println;
  // Look everything up first: an unknown id refuses the whole request.
  std::vector<std::string> found_roles;
  // Empty lists pass through both loops, so a request without ids reaches the replacement with two
  // empty sets.
  for (const std::string& id : role_ids) {
    auto role = administration_.GetRoleByID(id);
    if (!role) {
      Println(role.error().message);
      return std::unexpected(d::badRequest());
    }
    // A soft-deleted role can no longer be linked.
    if (role->DeletedAt != 0) return std::unexpected(d::status400(std::string(kRoleLinkFailed)));
    found_roles.push_back(std::move(role->ID));
  }
  std::vector<std::string> found_departments;
  for (const std::string& id : department_ids) {
    auto department = departments_.GetDepartmentByID(id);
    if (!department) {
      Println(department.error().message);
      return std::unexpected(d::badRequest());
    }
    found_departments.push_back(std::move(department->ID));
  }

  // One transaction, the user's row locked first: concurrent replacements
  // follow one another and the last one's set is what stays.
  if (auto done = administration_.ReplaceUserRolesAndDepartments(user_id, found_roles, found_departments); !done) {
    Println(done.error().message);
    // A role deleted since it was looked up can no longer be linked.
    if (done.error().isNoRows()) return std::unexpected(d::status400(std::string(kRoleLinkFailed)));
    // Every other failure gets the general text; only the lost role above is told apart.
    return std::unexpected(d::badRequest());
  }
  return {};
}

std::expected<std::optional<std::vector<Roles::UserWithRoles>>, AppError> Roles::GetAllUserRoles() {
  using vdlog::plain::Printf;
  // All five lists are read before anything is joined, and each failure names the list that was
  // missing. The joining then works on maps in memory, with no store call per user.
  auto assignments = administration_.GetAllUserRoles();
  if (!assignments) {
    Printf("GetAllUserRoles error: %v", assignments.error().message);
    return std::unexpected(AppError{"Failed to fetch user roles", 400});
  }
  auto links = departments_.GetAllUserDepartmnets();
  if (!links) {
    Printf("GetAllUserDepartments error: %v", links.error().message);
    return std::unexpected(AppError{"Failed to fetch user departments", 400});
  }
  Printf("Loaded %d user-department links", links->size());
  for (const domain::UserDepartment& l : *links) {
    Printf("UserDepartment: user_id=%s department_id=%s deleted_at=%d", l.UserID, l.DepartmentID, l.DeletedAt);
  }
  auto departments = departments_.Get(false);
  if (!departments) {
    Printf("GetDepartments error: %v", departments.error().message);
    return std::unexpected(AppError{"Failed to fetch departments", 400});
  }
  Printf("Loaded %d total departments", departments->size());
  for (const domain::Department& dep : *departments) {
    Printf("Department: id=%s name=%s deleted_at=%d", dep.ID, dep.Name, dep.DeletedAt);
  }
  auto users = accounts_.GetUsers();
  if (!users) {
    Printf("GetUsers error: %v", users.error().message);
    return std::unexpected(AppError{"Failed to fetch users", 400});
  }
  auto stored_roles = administration_.GetRoles();
  if (!stored_roles) {
    Printf("GetRoles error: %v", stored_roles.error().message);
    return std::unexpected(AppError{"Failed to fetch roles", 400});
  }

  std::map<std::string, std::string, std::less<>> role_name;
  for (const domain::Role& role : domain::DefaultRoles()) role_name[role.ID] = role.Name;
  // Stored roles are entered after the defaults, so for an id found in both the stored name wins.
  for (const domain::Role& role : *stored_roles) role_name[role.ID] = role.Name;
  std::map<std::string, std::string, std::less<>> department_name;
  for (const domain::Department& dep : *departments) department_name[dep.ID] = dep.Name;
  std::map<std::string, std::vector<std::string>, std::less<>> roles_of;
  // Links are grouped by user in the order the store gave them, which is also the order of the ids
  // in the answer.
  for (const domain::UserRole& ur : *assignments) roles_of[ur.UserID].push_back(ur.RoleID);
  std::map<std::string, std::vector<std::string>, std::less<>> departments_of;
  for (const domain::UserDepartment& l : *links) departments_of[l.UserID].push_back(l.DepartmentID);

  // Turns an empty list into no value, so a user without roles or departments has no list at all.
  auto nonEmpty = [](std::vector<std::string> v) {
    return v.empty() ? std::nullopt : std::optional<std::vector<std::string>>(std::move(v));
  };
  std::vector<UserWithRoles> out;
  for (const domain::User& u : *users) {
    // Deactivated accounts are left out, even if they still have links.
    if (u.DeactivatedAt != 0) continue;
    std::vector<std::string> role_ids, role_names, dep_ids, dep_names;
    if (auto it = roles_of.find(u.ID); it != roles_of.end()) role_ids = it->second;
    for (const std::string& id : role_ids) {
      // An id without a known name stays in the ids but adds no name. With r2 unknown, the ids r1,
      // r2, r3 stand beside two names, so the lists must not be matched by position.
      if (auto found = role_name.find(id); found != role_name.end()) role_names.push_back(found->second);
    }
    Printf("User: id=%s name=%s", u.ID, u.Name);
    if (auto it = departments_of.find(u.ID); it != departments_of.end()) dep_ids = it->second;
    for (const std::string& id : dep_ids) {
      if (auto found = department_name.find(id); found != department_name.end()) {
        Printf("Resolved department for user %s: id=%s name=%s", u.ID, id, found->second);
        dep_names.push_back(found->second);
      } else {
        // As with roles, the id is kept and the name left out, but here the gap is logged.
        Printf("WARNING: Department name not found for user %s department_id=%s", u.ID, id);
      }
    }
    UserWithRoles line;
    line.UserID = u.ID;
    // Trimming removes the joining blank when one part is empty: "" and "Berg" give "Berg". The
    // copy into a string is needed because trimSpace returns a view of a temporary.
    line.UserName = std::string(detail_roles::trimSpace(u.Name + " " + u.LastName));
    line.RoleIDs = nonEmpty(std::move(role_ids));
    line.RoleNames = nonEmpty(std::move(role_names));
    line.DepIDs = nonEmpty(std::move(dep_ids));
    line.DepNames = nonEmpty(std::move(dep_names));
    out.push_back(std::move(line));
  }
  // No active user gives no value rather than an empty list.
  if (out.empty()) return std::optional<std::vector<UserWithRoles>>{};
  return std::optional<std::vector<UserWithRoles>>(std::move(out));
}

std::expected<std::int64_t, AppError> Roles::UpdateCompanyRole(const std::vector<std::string>& words) {
  namespace d = detail_roles;
  // The roles and the company's published row change under the lock that
  // the change of the company's details takes too.
  auto turn = settings_.HoldCompanyPublication();
  // The lock belongs to turn, which must stay in scope until the function returns so that the
  // published row is changed under it as well.
  if (!turn) return std::unexpected(turn.error());
  using vdlog::plain::Println;
  // A word named twice is one partner role.
  std::vector<std::string> unique;
  for (const std::string& w : words) {
    // The first mention keeps its place: "a", "b", "a" becomes "a", "b".
    if (std::find(unique.begin(), unique.end(), w) == unique.end()) unique.push_back(w);
  }
  // This result is what the operation returns at the end, once the published row has been brought
  // in line.
  auto t = administration_.UpdateCompanyRoles(unique);
  if (!t) {
    Println(t.error().message);
    return std::unexpected(d::badRequest());
  }
  // Read after the update, so the loop further down goes by the stored roles and not by the words
  // of the request.
  auto all = administration_.GetAllCompanyRoles();
  if (!all) {
    Println(all.error().message);
    return std::unexpected(d::badRequest());
  }
  auto token = federation_.GetAccessToken();
  if (!token) {
    Println(token.error().message);
    return std::unexpected(d::badRequest());
  }
  // The read can succeed and still find no identity; without its id there is no published row to
  // address.
  if (!*token) {
    Println("this server has no federation identity");
    return std::unexpected(d::badRequest());
  }
  // This refers into token, which therefore has to outlive every use below.
  const std::string& federation_id = (*token)->ID;
  auto company = settings_.GetCompanyDetails();
  if (!company) return std::unexpected(d::badRequest());
  // Asked before any row is added, since the answer decides whether one has to be.
  auto exists = clients_.ClientsExists(company->ID, federation_id);
  if (!exists) {
    Println(exists.error().message);
    return std::unexpected(d::badRequest());
  }
  const store::CompanyMap map = Settings::CompanyToMap(*company);
  const bool consumers = std::find(unique.begin(), unique.end(), d::kConsumers) != unique.end();

  // A row is added only when consumers is among the words and none exists yet. When the stored
  // roles include consumers, the new row also goes through the update in the loop below.
  if (consumers && !*exists) {
    if (auto done = clients_.AddCompanyToShareClients(map, federation_id, company->Name); !done) {
      Println(done.error().message);
      return std::unexpected(d::badRequest());
    }
  }
  for (const domain::CompanyRole& row : *all) {
    if (row.Role != d::kConsumers) continue;
    if (auto done = clients_.UpdateCompanyShareClients(map, federation_id, company->Name, 0); !done) {
      Println(done.error().message);
      return std::unexpected(d::badRequest());
    }
  }
  // Without consumers among the words the row is withdrawn, and the call is made whether or not
  // one was found above.
  if (!consumers) {
    if (auto done = clients_.RemoveCompanyFromShareClients(company->ID, federation_id); !done) {
      Println(done.error().message);
      return std::unexpected(d::badRequest());
    }
  }
  return *t;
}

// --- Employees of clients ------------------------------------------------------------

std::expected<domain::Employee, AppError> Roles::CreateEmployeeWithRoles(const domain::CreateEmployeeInput& input,
                                                                         const http::Request& r) {
  namespace d = detail_roles;
  // Done before the lock is taken, so a request refused for its roles does not keep other
  // creations waiting.
  if (auto ok = d::checkEmployeeRoles(administration_, access_, r, input.Roles); !ok)
    return std::unexpected(ok.error());
  // Without any roles the employee becomes a driver. That role is built-in, so it needs no
  // permission check.
  const std::vector<std::string> to_give = input.Roles.empty() ? std::vector<std::string>{"driver"} : input.Roles;

  // Creations take turns from the user look-up to the last role, so that
  // two for one address never both make an account or both pass the test
  // of another client's employee row.
  auto turn = locks_.Hold("employees", "employees are locked by another writer", 30);
  // As long as turn is in scope the lock is held, so it must live to the end of the function.
  if (!turn) return std::unexpected(d::status400(turn.error().message));

  std::optional<domain::User> user;
  if (auto found = users_.FindByEmail(input.Email); found && !found->ID.empty()) user = std::move(*found);

  // Every refusal comes before the first change.
  std::vector<domain::UserRole> held;
  if (user) {
    // This looks at the account's own role, not at the linked roles that are read further down.
    if (user->Role == d::kAdminUserRole) return std::unexpected(AppError{std::string(kAdminNotEmployee), 409});
    // Only an active account is tied to its client. A deactivated one, as DeleteClientEmployee
    // leaves behind, may be taken on by another client.
    if (user->DeactivatedAt == 0) {
      auto row = client_data_.GetEmployeeByUserID(user->ID);
      if (row && row->ClientID != input.ClientID) {
        return std::unexpected(AppError{std::string(kEmployeeOfOtherCompany), 409});
      }
    }
    auto roles = administration_.GetUserRoles(user->ID);
    if (!roles) return std::unexpected(d::status400(roles.error().message));
    held = std::move(*roles);
    // Tested before the account is activated, so a conflict leaves a deactivated account as it
    // was.
    if (auto conflict = d::groupConflict(held, to_give)) return std::unexpected(std::move(*conflict));
    if (user->DeactivatedAt != 0) {
      // DeactivateUser switches the state, so for an account that is deactivated it activates it.
      // Without the test above, an active account would be switched off.
      auto active = accounts_.DeactivateUser(user->ID);
      if (!active) return std::unexpected(active.error());
      user = std::move(*active);
    }
  } else {
    // A new account has no links yet: held stays empty and the removal loop below has nothing to
    // do.
    domain::NewUser fresh;
    fresh.Email = input.Email;
    fresh.Username = input.Username;
    fresh.Name = input.Name;
    fresh.LastName = input.Lastname;
    fresh.Role = "system_user";
    fresh.ClockDisplay = "24h";
    fresh.Quota = "Unlimited";
    auto created = accounts_.CreateUser(std::move(fresh), HashingKey::Of(r));
    if (!created) return std::unexpected(created.error());
    user = std::move(*created);
  }

  // Built-in links make way for the new roles while company roles stay. Held "driver" with
  // "disp_driver" to give leaves only the latter of the two.
  for (const domain::UserRole& ur : held) {
    if (!d::isBuiltinRole(ur.Role.ID)) continue;
    if (auto done = administration_.DeleteUserRole(ur.ID); !done) {
      return std::unexpected(d::status400(done.error().message));
    }
  }
  // Both branches above have set user by now, to the existing account or the new one.
  auto row = client_data_.CreateEmployee(input.ClientID, user->ID, input.Phone);
  if (!row) return std::unexpected(d::status400(row.error().message));
  for (const std::string& id : to_give) {
    if (auto done = administration_.UpdateUserRole(user->ID, id); !done) {
      return std::unexpected(d::status400(done.error().message));
    }
  }

  domain::Employee out;
  out.ID = row->ID;
  out.ClientID = row->ClientID;
  out.Phone = row->Phone;
  out.CreatedAt = row->CreatedAt;
  out.UserID = user->ID;
  // Name and address come from the account, so for an existing user the answer shows the stored
  // name and not the one in the input.
  out.Name = user->Name;
  out.Lastname = user->LastName;
  out.Email = user->Email;
  out.Roles = to_give;
  return out;
}

std::expected<std::vector<domain::Employee>, AppError> Roles::GetClientEmployees(std::string_view client_id) {
  auto list = client_data_.GetEmployees(client_id);
  if (!list) {
    vdlog::plain::Println(list.error().message);
    return std::unexpected(detail_roles::badRequest());
  }
  return std::move(*list);
}

namespace detail_roles {

// Whether the live employee `id` of the client belongs to `user_id`.
std::expected<void, AppError> checkEmployeeUser(store::ClientDataStore& client_data, std::string_view id,
                                                std::string_view client_id, std::string_view user_id) {
  auto row = client_data.GetLiveEmployee(id, client_id);
  if (!row) {
    vdlog::plain::Println(row.error().message);
    return std::unexpected(badRequest());
  }
  // Employee, client and user must belong together. A missing row and a row of another user get
  // the same answer, so the caller cannot tell which it was.
  if (!*row || (*row)->UserID != user_id) return std::unexpected(badRequest());
  return {};
}

}  // namespace detail_roles

std::expected<void, AppError> Roles::DeleteClientEmployee(std::string_view client_id, std::string_view employee_id,
                                                          std::string_view user_id) {
  namespace d = detail_roles;
  using vdlog::plain::Println;
  // This has to come first: most of the later calls go by user_id alone, and nothing after it ties
  // that user to the client.
  if (auto ok = d::checkEmployeeUser(client_data_, employee_id, client_id, user_id); !ok)
    return std::unexpected(ok.error());
  if (auto done = client_data_.DeleteEmployee(employee_id, client_id); !done) {
    Println(done.error().message);
    return std::unexpected(d::status400(done.error().message));
  }
  auto held = administration_.GetUserRoles(user_id);
  if (!held) {
    Println(held.error().message);
    return std::unexpected(d::badRequest());
  }
  // All links go, company roles included, unlike the other employee operations, which remove only
  // built-in ones.
  for (const domain::UserRole& ur : *held) {
    if (auto done = administration_.DeleteUserRole(ur.ID); !done) {
      Println(done.error().message);
      return std::unexpected(d::badRequest());
    }
  }
  if (auto done = client_data_.DeleteTransporterCarUser(user_id); !done) {
    Println(done.error().message);
    return std::unexpected(d::badRequest());
  }

  // The account ends up deactivated and signed out; a deactivated account is
  // left as it is (switching it would activate it again).
  const AppError failed{"Error", 400};
  auto user = users_.FindUserByID(user_id);
  // Two cases are refused alike: the read failed, or it worked and found no user. Only the log
  // tells them apart.
  if (!user || !*user) {
    Println(user ? std::string("no user with this id") : user.error().message);
    return std::unexpected(failed);
  }
  if ((*user)->DeactivatedAt == 0) {
    if (auto done = accounts_.DeactivateUser(user_id); !done) {
      Println(done.error().message);
      return std::unexpected(failed);
    }
  }
  // Runs for an account that was already deactivated too, so sessions left over from before are
  // ended in either case.
  if (auto done = auth_.DeleteUserSessions(**user); !done) {
    Println(done.error().message);
    return std::unexpected(failed);
  }
  return {};
}

std::expected<domain::Employee, AppError> Roles::UpdateClientEmployee(const domain::Employee& employee,
                                                                      const http::Request& r) {
  namespace d = detail_roles;
  using vdlog::plain::Println;
  if (auto ok = d::checkEmployeeUser(client_data_, employee.ID, employee.ClientID, employee.UserID); !ok) {
    return std::unexpected(ok.error());
  }
  // A missing list and an empty one are treated alike: both leave the roles as they are.
  const std::vector<std::string> roles = employee.Roles.value_or(std::vector<std::string>{});
  // Checked before the account and the employee row are written, so a role the caller may not give
  // changes nothing.
  if (auto ok = d::checkEmployeeRoles(administration_, access_, r, roles); !ok) return std::unexpected(ok.error());

  domain::User user;
  user.ID = employee.UserID;
  user.Email = employee.Email;
  user.Name = employee.Name;
  user.LastName = employee.Lastname;
  if (auto done = accounts_.UpdateUser(user); !done) {
    // The error of UpdateUser is itself the text, not a store error with a message field.
    Println(done.error());
    return std::unexpected(d::status400(done.error()));
  }
  auto updated = client_data_.UpdateEmployee(employee);
  if (!updated) {
    Println(updated.error().message);
    return std::unexpected(d::badRequest());
  }
  if (!roles.empty()) {
    auto held = administration_.GetUserRoles(employee.UserID);
    if (!held) {
      Println(held.error().message);
      return std::unexpected(d::badRequest());
    }
    // There is no test for conflicting groups because the old built-in links are removed first:
    // going from "driver" to "harvester" works here, where CreateEmployeeWithRoles answers 409.
    if (auto done = d::replaceBuiltinRoles(administration_, employee.UserID, *held, roles); !done) {
      return std::unexpected(done.error());
    }
  }

  domain::Employee out;
  out.ID = employee.ID;
  out.Name = employee.Name;
  out.Lastname = employee.Lastname;
  out.ClientID = employee.ClientID;
  out.UserID = employee.UserID;
  out.Email = employee.Email;
  // The roles are returned as they were sent, so a request without a list gets none back, even if
  // the user holds roles.
  out.Roles = employee.Roles;
  out.CreatedAt = employee.CreatedAt;
  // The phone is the one value taken from the updated row; the other fields repeat the request.
  out.Phone = updated->Phone;
  return out;
}

}  // namespace vd::app
