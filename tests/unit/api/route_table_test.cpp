#include "api/route_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace unit_api {

namespace route_table_test {
using namespace vd;
using namespace vd::api;

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool isVariable(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// A template segment in braces matches one non-empty segment; others match literally.
bool templateMatches(std::string_view tmpl, std::string_view path) {
  auto t = splitPath(tmpl);
  auto p = splitPath(path);
  if (t.size() != p.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (isVariable(t[i]) ? p[i].empty() : t[i] != p[i]) return false;
  }
  return true;
}

bool methodAllowed(RouteMethod allowed, std::string_view method) {
  return allowed == RouteMethod::Any || routeMethodName(allowed) == method;
}

constexpr int kMethodNotAllowed = -405;
constexpr int kNoRoute = 0;

// The dispatch rule the router follows: groups in creation order, rows of a
// group in row order, first full match wins; a template match with the wrong
// method is remembered and answers 405 only when no later row matches fully.
int dispatch(std::string_view method, std::string_view path) {
  bool method_mismatch = false;
  for (RouteGroup group : groupCreationOrder()) {
    for (const RouteRow& row : routeTable()) {
      if (row.group != group || !templateMatches(row.full_path, path)) continue;
      if (methodAllowed(row.method, method)) return row.number;
      method_mismatch = true;
    }
  }
  return method_mismatch ? kMethodNotAllowed : kNoRoute;
}

const RouteRow& row(int number) { return routeTable()[static_cast<std::size_t>(number - 1)]; }

TEST(RouteTable, RowsAreNumberedInOrderAndGroupsAreContiguousInRegistrationOrder) {
  auto table = routeTable();
  ASSERT_EQ(table.size(), 341u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].number, static_cast<int>(i + 1));
    if (i > 0) {
      EXPECT_LE(table[i - 1].group, table[i].group) << "row " << table[i].number;
    }
  }
}

TEST(RouteTable, MethodCounts) {
  std::map<RouteMethod, int> counts;
  for (const RouteRow& r : routeTable()) ++counts[r.method];
  EXPECT_EQ(counts[RouteMethod::Get], 147);
  EXPECT_EQ(counts[RouteMethod::Post], 189);
  EXPECT_EQ(counts[RouteMethod::Put], 2);
  EXPECT_EQ(counts[RouteMethod::Delete], 1);
  EXPECT_EQ(counts[RouteMethod::Any], 2);
  EXPECT_EQ(row(6).method, RouteMethod::Any);
  EXPECT_EQ(row(9).method, RouteMethod::Any);
}

TEST(RouteTable, GroupsCountsPrefixesAndMiddleware) {
  struct Expected {
    RouteGroup group;
    int first_row;
    int rows;
    std::string_view prefix;
    GroupMiddleware middleware;
  };
  const Expected expected[] = {
      {RouteGroup::Auth, 1, 2, "/api/auth", GroupMiddleware::Session},
      {RouteGroup::Res, 3, 2, "/api/res", GroupMiddleware::None},
      {RouteGroup::AuthOpen, 5, 1, "/api/auth", GroupMiddleware::None},
      {RouteGroup::Notifications, 6, 4, "/api/notifications", GroupMiddleware::Session},
      {RouteGroup::Settings, 10, 12, "/api/settings", GroupMiddleware::Session},
      {RouteGroup::SettingsOpen, 22, 3, "/api/settings", GroupMiddleware::None},
      {RouteGroup::Users, 25, 21, "/api/users", GroupMiddleware::Session},
      {RouteGroup::Federation, 46, 15, "/api/federation", GroupMiddleware::FederationToken},
      {RouteGroup::Fendo, 61, 279, "/api/fendo", GroupMiddleware::Session},
      {RouteGroup::Public, 340, 2, "/api/public", GroupMiddleware::None},
  };
  ASSERT_EQ(routeGroups().size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.prefix);
    EXPECT_EQ(routeGroup(e.group).group, e.group);
    EXPECT_EQ(routeGroup(e.group).prefix, e.prefix);
    EXPECT_EQ(routeGroup(e.group).middleware, e.middleware);
    int count = 0;
    int first = 0;
    for (const RouteRow& r : routeTable()) {
      if (r.group != e.group) continue;
      if (count++ == 0) first = r.number;
    }
    EXPECT_EQ(count, e.rows);
    EXPECT_EQ(first, e.first_row);
  }

  const std::vector<RouteGroup> creation(groupCreationOrder().begin(), groupCreationOrder().end());
  const std::vector<RouteGroup> expected_creation = {
      RouteGroup::Users,      RouteGroup::Notifications, RouteGroup::Settings, RouteGroup::Auth,
      RouteGroup::Federation, RouteGroup::Fendo,         RouteGroup::Public,   RouteGroup::Res,
      RouteGroup::AuthOpen,   RouteGroup::SettingsOpen,
  };
  EXPECT_EQ(creation, expected_creation);
}

TEST(RouteTable, PathsAreWellFormedAndJoinTheirGroupPrefix) {
  for (const RouteRow& r : routeTable()) {
    SCOPED_TRACE(r.number);
    const std::string_view prefix = routeGroup(r.group).prefix;
    EXPECT_EQ(std::string(prefix) + std::string(r.path), r.full_path);
    auto segments = splitPath(r.path);
    ASSERT_GE(segments.size(), 2u);
    EXPECT_TRUE(segments.front().empty()) << "relative path must start with '/'";
    std::set<std::string_view> variables;
    for (std::size_t i = 1; i < segments.size(); ++i) {
      std::string_view s = segments[i];
      EXPECT_FALSE(s.empty()) << r.full_path;  // no doubled or trailing slash
      if (isVariable(s)) {
        EXPECT_TRUE(variables.insert(s).second) << "variable twice in " << r.full_path;
      } else {
        EXPECT_EQ(s.find_first_of("{} ?#"), s.npos) << r.full_path;
      }
    }
    EXPECT_FALSE(r.handler.empty());
  }
}

TEST(RouteTable, NoMethodAndPathTwiceAndOnlyTwoHandlersUnderTwoPaths) {
  std::set<std::pair<RouteMethod, std::string_view>> seen;
  std::map<std::string_view, std::vector<int>> by_handler;
  for (const RouteRow& r : routeTable()) {
    EXPECT_TRUE(seen.insert({r.method, r.full_path}).second) << "row " << r.number;
    by_handler[r.handler].push_back(r.number);
  }
  std::map<std::string_view, std::vector<int>> shared;
  for (const auto& [handler, rows] : by_handler) {
    if (rows.size() > 1) shared[handler] = rows;
  }
  const std::map<std::string_view, std::vector<int>> expected = {
      {"createDestination", {125, 141}},
      {"getRoutingData", {194, 341}},
  };
  EXPECT_EQ(shared, expected);
}

// Every pair of rows in one group with a method in common whose templates can
// match the same path. Either the earlier row is covered entirely by the later
// one (the earlier, more literal row wins on its own paths), or they only
// meet where a variable equals a fixed word of the other. No later row may be
// covered entirely by an earlier one: it would never be reached.
TEST(RouteTable, OverlappingTemplates) {
  auto sharesMethod = [](RouteMethod a, RouteMethod b) {
    return a == b || a == RouteMethod::Any || b == RouteMethod::Any;
  };
  auto covers = [](std::string_view general, std::string_view specific) {
    auto g = splitPath(general);
    auto s = splitPath(specific);
    if (g.size() != s.size()) return false;
    for (std::size_t i = 0; i < g.size(); ++i) {
      if (!isVariable(g[i]) && g[i] != s[i]) return false;
    }
    return true;
  };
  auto meet = [](std::string_view a, std::string_view b) {
    auto x = splitPath(a);
    auto y = splitPath(b);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!isVariable(x[i]) && !isVariable(y[i]) && x[i] != y[i]) return false;
    }
    return true;
  };

  std::vector<std::pair<int, int>> earlier_covered;
  int partial = 0;
  auto table = routeTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      const RouteRow& a = table[i];
      const RouteRow& b = table[j];
      if (a.group != b.group || !sharesMethod(a.method, b.method) || !meet(a.path, b.path)) continue;
      EXPECT_FALSE(covers(a.path, b.path)) << "row " << b.number << " hidden by row " << a.number;
      if (covers(b.path, a.path)) {
        earlier_covered.emplace_back(a.number, b.number);
      } else {
        ++partial;
      }
    }
  }
  const std::vector<std::pair<int, int>> expected = {
      {153, 155}, {154, 156}, {162, 169}, {163, 169}, {164, 169}, {165, 169}, {174, 176}, {178, 179}, {314, 315},
  };
  EXPECT_EQ(earlier_covered, expected);
  EXPECT_EQ(partial, 43);
}

TEST(RouteTable, DispatchOutcomes) {
  struct Case {
    std::string_view method;
    std::string_view path;
    int outcome;  // row number, kMethodNotAllowed or kNoRoute
  };
  const Case cases[] = {
      // The literal row wins over a later row with a variable.
      {"GET", "/api/fendo/roles/users", 153},
      {"GET", "/api/fendo/roles/abc", 155},
      {"POST", "/api/fendo/roles/company/update", 154},
      {"POST", "/api/fendo/roles/abc/update", 156},
      {"GET", "/api/fendo/routes/get", 162},
      {"GET", "/api/fendo/routes/ready-to-close", 163},
      {"GET", "/api/fendo/routes/ready-to-auto-close", 164},
      {"GET", "/api/fendo/routes/closed", 165},
      {"GET", "/api/fendo/routes/abc", 169},
      {"POST", "/api/fendo/routes/feedback/invoice/create", 174},
      {"POST", "/api/fendo/routes/feedback/abc/create", 176},
      {"GET", "/api/fendo/routes/feedback/federation/get", 178},
      {"GET", "/api/fendo/routes/feedback/abc/get", 179},
      {"POST", "/api/fendo/warehouse/invoice/eudr/update", 314},
      {"POST", "/api/fendo/warehouse/invoice/abc/update", 315},
      // Row 159 allows POST only, but row 169 matches the path fully for GET.
      {"GET", "/api/fendo/routes/create", 169},
      // Partial overlaps: the earlier row wins where they meet.
      {"GET", "/api/fendo/routes/federation/assortments", 167},
      {"GET", "/api/fendo/routes/federation/abc", 170},
      {"GET", "/api/fendo/federation-servers/warehouse-data/get", 63},
      {"GET", "/api/fendo/c1/warehouse-data/abc", 310},
      {"GET", "/api/fendo/c1/warehouse-balance/abc", 318},
      // Same path, different methods, across the session and open settings groups.
      {"GET", "/api/settings/appearances", 22},
      {"POST", "/api/settings/appearances", 10},
      {"DELETE", "/api/settings/appearances", kMethodNotAllowed},
      {"DELETE", "/api/settings/appearances/image", 12},
      {"GET", "/api/settings/appearances/image/logo", 23},
      {"GET", "/api/users/me/preferences", 39},
      {"POST", "/api/users/me/preferences", 40},
      // The two auth groups.
      {"POST", "/api/auth/login", 5},
      {"POST", "/api/auth/logout", 1},
      {"GET", "/api/auth/login", kMethodNotAllowed},
      // Any-method rows.
      {"PUT", "/api/notifications/user-notifications", 6},
      {"GET", "/api/notifications/ws/notifications", 9},
      // Method mismatch only, and no match at all.
      {"GET", "/api/users/create-user", kMethodNotAllowed},
      {"HEAD", "/api/users/get-users", kMethodNotAllowed},
      {"GET", "/api/users/nosuch", kNoRoute},
      {"GET", "/api/users/get-users/", kNoRoute},
      {"GET", "/api/res/", kNoRoute},
      {"GET", "/api/res/t0k", 3},
      {"POST", "/api/public/routing/ors", 341},
      {"POST", "/api/fendo/routeengine/ors/get", 194},
      {"GET", "/api/federation/f1/download/d1", 57},
      {"GET", "/api/federation/destinations/download/clients", 52},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch(c.method, c.path), c.outcome) << c.method << ' ' << c.path;
  }
}

// Paths that other parts of the system (front end links, peers, mails) rely on.
TEST(RouteTable, WellKnownPathsReachTheirHandlers) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::string_view handler;
  };
  const Case cases[] = {
      {"POST", "/api/auth/login", "signIn"},
      {"GET", "/api/res/0123456789012345678901234567890123456789", "isValidLink"},
      {"POST", "/api/res/abc/set-password", "resetPassword"},
      {"GET", "/api/users/photo/u1", "getUserPhoto"},
      {"GET", "/api/notifications/ws/notifications", "wsNotifications"},
      {"GET", "/api/fendo/download/f1", "downloadFile"},
      {"GET", "/api/fendo/federation/fed1/file-request/f1", "federationFileRequest"},
      {"GET", "/api/federation/fed1/download/f1", "downloadFederationFile"},
      {"POST", "/api/fendo/routes/create", "createRoute"},
      {"POST", "/api/fendo/routes/r1/delete", "deleteRoute"},
      {"GET", "/api/fendo/routes/feedback/get", "getRoutesFeedback"},
  };
  for (const Case& c : cases) {
    const int outcome = dispatch(c.method, c.path);
    ASSERT_GT(outcome, 0) << c.method << ' ' << c.path;
    EXPECT_EQ(row(outcome).handler, c.handler) << c.method << ' ' << c.path;
  }
}

TEST(RouteTable, MiddlewareOfRowsThatShareAHandlerOrAPrefix) {
  struct Case {
    int row;
    std::string_view handler;
    GroupMiddleware middleware;
  };
  const Case cases[] = {
      {194, "getRoutingData", GroupMiddleware::Session},
      {341, "getRoutingData", GroupMiddleware::None},
      {24, "getPasswordPolicy", GroupMiddleware::None},
      {23, "getCustomBrandImage", GroupMiddleware::None},
      {20, "getCompanyDetails", GroupMiddleware::Session},
      {5, "signIn", GroupMiddleware::None},
      {2, "sessionLogin", GroupMiddleware::Session},
      {57, "downloadFederationFile", GroupMiddleware::FederationToken},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row(c.row).handler, c.handler);
    EXPECT_EQ(routeGroup(row(c.row).group).middleware, c.middleware) << "row " << c.row;
  }
}

// Each row takes the body its handler reads: the routes that need no sign-in
// only small ones, the same handler behind a session an ordinary write's.
TEST(RouteTable, BodyLimitsOfOpenAndSignedInRows) {
  struct Case {
    int row;
    std::size_t limit;
  };
  const Case cases[] = {
      {5, 4u << 10},     // sign-in
      {4, 4u << 10},     // a reset link's new password
      {24, 4u << 10},    // an open read
      {341, 16u << 10},  // the open routing call
      {194, 1u << 20},   // the same call behind a session
      {34, 11u << 20},   // an upload
      {48, 1u << 20},    // a peer's write
  };
  for (const Case& c : cases) EXPECT_EQ(bodyLimit(row(c.row)), c.limit) << "row " << c.row << " " << row(c.row).handler;
}

}  // namespace route_table_test

}  // namespace unit_api
