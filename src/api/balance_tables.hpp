#pragma once

// The logyard and warehouse balance tables and the EUDR balance report.

#include "platform/http/handler.hpp"

namespace vd::app {
class Access;
class BalanceTables;
}  // namespace vd::app

namespace vd::api {

class Bindings;

class BalanceTables {
 public:
  BalanceTables(app::BalanceTables& balance_tables, app::Access& access)
      : balance_tables_(balance_tables), access_(access) {}
  void bind(Bindings& b);

  void getLogyardsTableData(http::ResponseWriter& w, http::Request& r);
  void getWarehousesTableData(http::ResponseWriter& w, http::Request& r);
  void getEudrTableData(http::ResponseWriter& w, http::Request& r);

 private:
  app::BalanceTables& balance_tables_;
  app::Access& access_;
};

}  // namespace vd::api
