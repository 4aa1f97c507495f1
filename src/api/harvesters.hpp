#pragma once

// Harvesters assigned to sources, forwarders assigned to logyards, and the
// machine operators' views. The adds check their permission before reading
// the body; the operator views check none.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class Harvesters;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class Harvesters {
 public:
  Harvesters(app::Harvesters& harvesters, app::Access& access) : harvesters_(harvesters), access_(access) {}
  void bind(Bindings& b);

  void addSourceHarvester(http::ResponseWriter& w, http::Request& r);
  void deleteSourceHarvester(http::ResponseWriter& w, http::Request& r);
  void getAssignedSourceHarvesters(http::ResponseWriter& w, http::Request& r);
  void getAvailableSourceHarvesters(http::ResponseWriter& w, http::Request& r);
  void addSourceForwarders(http::ResponseWriter& w, http::Request& r);
  void deleteSourceForwarder(http::ResponseWriter& w, http::Request& r);
  void getAssignedSourceForwarders(http::ResponseWriter& w, http::Request& r);
  void getAvailableSourceForwarders(http::ResponseWriter& w, http::Request& r);
  void getHarvesterMachines(http::ResponseWriter& w, http::Request& r);
  void getForwarderMachines(http::ResponseWriter& w, http::Request& r);
  void getHarvesterMachineSources(http::ResponseWriter& w, http::Request& r);
  void getForwarderMachineSources(http::ResponseWriter& w, http::Request& r);

 private:
  app::Harvesters& harvesters_;
  app::Access& access_;
};

}  // namespace vd::api
