#pragma once

// Logyards of sources, the specifications of sources and the volumes
// forwarded to logyards. Logyard creates and updates decode the body and
// check its code before the permission; updates take the row from the body,
// not the path.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Logyards;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Logyards {
 public:
  Logyards(app::Logyards& logyards, app::Access& access, app::Auth& auth)
      : logyards_(logyards), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void createSourceLogyard(http::ResponseWriter& w, http::Request& r);
  void getSourceLogyards(http::ResponseWriter& w, http::Request& r);
  void updateSourceLogyard(http::ResponseWriter& w, http::Request& r);
  void deleteSourceLogyard(http::ResponseWriter& w, http::Request& r);
  void addSourceSpecification(http::ResponseWriter& w, http::Request& r);
  void getSourceSpecifications(http::ResponseWriter& w, http::Request& r);
  void deleteSourceSpecification(http::ResponseWriter& w, http::Request& r);
  void updateSourceSpecification(http::ResponseWriter& w, http::Request& r);
  void addSourceForward(http::ResponseWriter& w, http::Request& r);
  void getSourceForwards(http::ResponseWriter& w, http::Request& r);

 private:
  app::Logyards& logyards_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
