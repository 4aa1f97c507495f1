#pragma once

// The source report and its list of sources (api/source_report.cpp).

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class ReportsSource;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class ReportsSource {
 public:
  ReportsSource(app::ReportsSource& reports_source, app::Access& access, app::Auth& auth)
      : reports_source_(reports_source), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void getSourcesForReport(http::ResponseWriter& w, http::Request& r);
  void getSourceReportData(http::ResponseWriter& w, http::Request& r);

 private:
  app::ReportsSource& reports_source_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
