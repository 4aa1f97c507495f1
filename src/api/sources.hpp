#pragma once

// Forest sources with their certificate links, and the seasons and types of
// sources. Creates and updates decode the body before the permission check;
// updates take the row from the body, not the path.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Sources;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Sources {
 public:
  Sources(app::Sources& sources, app::Access& access, app::Auth& auth)
      : sources_(sources), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void createSource(http::ResponseWriter& w, http::Request& r);
  void getSources(http::ResponseWriter& w, http::Request& r);
  void getSourceByID(http::ResponseWriter& w, http::Request& r);
  void updateSource(http::ResponseWriter& w, http::Request& r);
  void deleteSource(http::ResponseWriter& w, http::Request& r);
  void createSourceCertificates(http::ResponseWriter& w, http::Request& r);
  void getSourceCertificates(http::ResponseWriter& w, http::Request& r);
  void deleteSourceCertificates(http::ResponseWriter& w, http::Request& r);
  void createSourceSeason(http::ResponseWriter& w, http::Request& r);
  void getSourceSeasons(http::ResponseWriter& w, http::Request& r);
  void updateSourceSeason(http::ResponseWriter& w, http::Request& r);
  void deleteSourceSeason(http::ResponseWriter& w, http::Request& r);
  void createSourceType(http::ResponseWriter& w, http::Request& r);
  void getSourceTypes(http::ResponseWriter& w, http::Request& r);
  void getSharedSourceTypes(http::ResponseWriter& w, http::Request& r);
  void updateSourceType(http::ResponseWriter& w, http::Request& r);
  void deleteSourceType(http::ResponseWriter& w, http::Request& r);

 private:
  app::Sources& sources_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
