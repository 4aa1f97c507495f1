#pragma once

// Harvests of sources, felling forecasts, and a logyard's assortment and
// balance. The harvest update decodes its body before the permission and
// takes the row from the body, not the path; the forecast routes check no
// permission beyond the session.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Auth;
class Harvests;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Harvests {
 public:
  Harvests(app::Harvests& harvests, app::Access& access, app::Auth& auth)
      : harvests_(harvests), access_(access), auth_(auth) {}
  void bind(Bindings& b);

  void addSourceHarvests(http::ResponseWriter& w, http::Request& r);
  void getSourceHarvests(http::ResponseWriter& w, http::Request& r);
  void getSourceHarvestsMap(http::ResponseWriter& w, http::Request& r);
  void deleteSourceHarvests(http::ResponseWriter& w, http::Request& r);
  void updateSourceHarvests(http::ResponseWriter& w, http::Request& r);
  void getSourceFellingForecasts(http::ResponseWriter& w, http::Request& r);
  void upsertSourceFellingForecast(http::ResponseWriter& w, http::Request& r);
  void deleteSourceFellingForecast(http::ResponseWriter& w, http::Request& r);
  void getSourceBalance(http::ResponseWriter& w, http::Request& r);
  void getLogyardAssortment(http::ResponseWriter& w, http::Request& r);
  void getLogyardBalance(http::ResponseWriter& w, http::Request& r);

 private:
  app::Harvests& harvests_;
  app::Access& access_;
  app::Auth& auth_;
};

}  // namespace vd::api
