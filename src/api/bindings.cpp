#include "api/api.hpp"

namespace vd::api {

// Handler name (as the route table spells it) -> the method that serves it.
// Building a handler means adding its line here.
const BindingMap& handlerBindings() {
  static const BindingMap bindings = [] {
    BindingMap m;
    addSourcesBindings(m);
    addLogyardsBindings(m);
    addPermitsBindings(m);
    addHarvestersBindings(m);
    addHarvestsBindings(m);
    addDestinationsBindings(m);
    addEudrBindings(m);
    addAssortmentsBindings(m);
    addWarehousesBindings(m);
    addMeasuringTicketsBindings(m);
    addReportsInvoiceCostBindings(m);
    addReportsSourceBindings(m);
    addBalanceTablesBindings(m);
    return m;
  }();
  return bindings;
}

}  // namespace vd::api
