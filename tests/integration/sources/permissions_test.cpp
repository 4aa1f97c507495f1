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

TEST(SourcePermissions, EachPageValueChoosesItsPermission) {
  const std::vector<std::string> candidates = {
      "view_routes",          "view_sources",          "view_source_certificates",
      "view_source_seasons",  "view_source_types",     "view_report_invoices",
      "view_report_invoices_short", "view_report_invoices_detailed", "view_report_invoices_transporter",
  };
  std::map<std::string, Caller> holders;
  for (const auto& p : candidates) holders.emplace(p, callerWith(p));

  struct Case {
    const char* handler;
    vd::testing::handlers::Handler method;
    std::vector<std::string> sources;  // "" stands for no query at all
    const char* permission;
  } cases[] = {
      {"getSourceByID", &API::getSourceByID, {"routes", "new-route", "copy-route", "routes-data", "update-route"},
       "view_routes"},
      {"getSourceByID", &API::getSourceByID, {"sources", "source-data", ""}, "view_sources"},
      {"getSourceCertificates", &API::getSourceCertificates,
       {"routes", "new-route", "copy-route", "routes-data", "update-route"}, "view_routes"},
      {"getSourceCertificates", &API::getSourceCertificates, {"sources", "logyard-edit", ""},
       "view_source_certificates"},
      {"getSourceSeasons", &API::getSourceSeasons, {"sources"}, "view_sources"},
      {"getSourceSeasons", &API::getSourceSeasons, {"seasons", "routes", ""}, "view_source_seasons"},
      {"getSourceTypes", &API::getSourceTypes, {"sources"}, "view_sources"},
      {"getSourceTypes", &API::getSourceTypes, {"invoices"}, "view_report_invoices"},
      {"getSourceTypes", &API::getSourceTypes, {"invoices-short"}, "view_report_invoices_short"},
      {"getSourceTypes", &API::getSourceTypes, {"invoices-detailed"}, "view_report_invoices_detailed"},
      {"getSourceTypes", &API::getSourceTypes, {"invoices-transporter"}, "view_report_invoices_transporter"},
      {"getSourceTypes", &API::getSourceTypes, {"types", "routes", ""}, "view_source_types"},
      {"getSharedSourceTypes", &API::getSharedSourceTypes, {"sources", "invoices", "types", "routes", ""},
       "view_report_invoices"},
      {"getSharedSourceTypes", &API::getSharedSourceTypes, {"invoices-short"}, "view_report_invoices_short"},
      {"getSharedSourceTypes", &API::getSharedSourceTypes, {"invoices-detailed"}, "view_report_invoices_detailed"},
      {"getSharedSourceTypes", &API::getSharedSourceTypes, {"invoices-transporter"},
       "view_report_invoices_transporter"},
  };
  for (const Case& c : cases) {
    for (const std::string& source : c.sources) {
      const std::string target = "/api/fendo/list" + (source.empty() ? "" : "?source=" + source);
      for (const auto& [permission, who] : holders) {
        Reply r = call(c.method, "GET", target, who, "", {{"id", "s"}, {"type", "local"}});
        const bool allowed = permission == c.permission;
        EXPECT_EQ(r.status != 403, allowed) << c.handler << " source=" << source << " held " << permission << ": "
                                            << r.status << " " << r.body;
      }
    }
  }
}

}  // namespace sources_test

}  // namespace integration_sources
