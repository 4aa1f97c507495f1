// The permission that each list of sources, source certificates, seasons and
// types checks for the page named by the query value `source`: only a user
// holding exactly that permission gets past the check.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace integration_sources {

namespace sources_test {

// Tries each page value of each handler with one user per permission. Exactly one of the nine
// users may get past the check each time, so a page that accepts too much fails just as one that
// accepts too little.
TEST(SourcePermissions, EachPageValueChoosesItsPermission) {
  // Each permission named in the table below has to be listed here. Otherwise no user would hold
  // it, and its rows would check nothing but refusals.
  const std::vector<std::string> candidates = {
      "view_routes",
      "view_sources",
      "view_source_certificates",
      "view_source_seasons",
      "view_source_types",
      "view_report_invoices",
      "view_report_invoices_short",
      "view_report_invoices_detailed",
      "view_report_invoices_transporter",
  };
  // The users are made once and reused for all requests, which keeps the number of rows written
  // small.
  std::map<std::string, Caller> holders;
  for (const auto& p : candidates) holders.emplace(p, callerWith(p));

  // A handler has one row per permission it may ask for, and the same page can mean different
  // things to different handlers: "routes" needs view_routes for a source by id, but
  // view_source_seasons for the seasons. Pages such as "routes" in the seasons and types rows
  // stand for values without a rule of their own, which are treated like a missing query.
  struct Case {
    const char* handler;
    vd::testing::handlers::Handler method;
    std::vector<std::string> sources;  // "" stands for no query at all
    const char* permission;
  } cases[] = {
      {"getSourceByID",
       &Sources::getSourceByID,
       {"routes", "new-route", "copy-route", "routes-data", "update-route"},
       "view_routes"},
      {"getSourceByID", &Sources::getSourceByID, {"sources", "source-data", ""}, "view_sources"},
      {"getSourceCertificates",
       &Sources::getSourceCertificates,
       {"routes", "new-route", "copy-route", "routes-data", "update-route"},
       "view_routes"},
      {"getSourceCertificates",
       &Sources::getSourceCertificates,
       {"sources", "logyard-edit", ""},
       "view_source_certificates"},
      {"getSourceSeasons", &Sources::getSourceSeasons, {"sources"}, "view_sources"},
      {"getSourceSeasons", &Sources::getSourceSeasons, {"seasons", "routes", ""}, "view_source_seasons"},
      {"getSourceTypes", &Sources::getSourceTypes, {"sources"}, "view_sources"},
      {"getSourceTypes", &Sources::getSourceTypes, {"invoices"}, "view_report_invoices"},
      {"getSourceTypes", &Sources::getSourceTypes, {"invoices-short"}, "view_report_invoices_short"},
      {"getSourceTypes", &Sources::getSourceTypes, {"invoices-detailed"}, "view_report_invoices_detailed"},
      {"getSourceTypes", &Sources::getSourceTypes, {"invoices-transporter"}, "view_report_invoices_transporter"},
      {"getSourceTypes", &Sources::getSourceTypes, {"types", "routes", ""}, "view_source_types"},
      {"getSharedSourceTypes",
       &Sources::getSharedSourceTypes,
       {"sources", "invoices", "types", "routes", ""},
       "view_report_invoices"},
      {"getSharedSourceTypes", &Sources::getSharedSourceTypes, {"invoices-short"}, "view_report_invoices_short"},
      {"getSharedSourceTypes", &Sources::getSharedSourceTypes, {"invoices-detailed"}, "view_report_invoices_detailed"},
      {"getSharedSourceTypes",
       &Sources::getSharedSourceTypes,
       {"invoices-transporter"},
       "view_report_invoices_transporter"},
  };
  for (const Case& c : cases) {
    for (const std::string& source : c.sources) {
      // "sources" becomes "/api/fendo/list?source=sources", and "" leaves the query off
      // altogether. The path itself can be the same for every handler, because the handlers are
      // called directly and not through the routes.
      const std::string target = "/api/fendo/list" + (source.empty() ? "" : "?source=" + source);
      for (const auto& [permission, who] : holders) {
        // The id and the type are passed to every handler, though just some of them read these.
        Reply r = call(c.method, "GET", target, who, "", {{"id", "s"}, {"type", "local"}});
        const bool allowed = permission == c.permission;
        // Anything but 403 counts as past the check, since what follows may still fail: a source
        // that cannot be found, for example, is answered with 400. The comparison works in both
        // directions, so a 403 for the right holder fails as well.
        EXPECT_EQ(r.status != 403, allowed)
            << c.handler << " source=" << source << " held " << permission << ": " << r.status << " " << r.body;
      }
    }
  }
}

}  // namespace sources_test

}  // namespace integration_sources
