#pragma once

// An application object over a store that a test has assembled, and what
// tests reach inside one. Only the application's own .cpp sees its class:
// a test that calls an area's operations includes that area's header alone,
// so an edit to one area rebuilds the tests of that area, not all of them.
//
//   auto app = vd::testing::makeApp(store);
//   auto& files = vd::testing::operations<vd::app::Files>(*app);  // with app/files.hpp

#include <memory>

#include "config/config.hpp"
#include "domain/services.hpp"
#include "store/store.hpp"

namespace vd::app {
class App;
class JobClock;
}  // namespace vd::app
namespace vd::store {
class FileCacheStore;
}

namespace vd::testing {

struct AppDeleter {
  void operator()(vd::app::App* app) const;
};
using AppPtr = std::unique_ptr<vd::app::App, AppDeleter>;

// The application over `store` with `config`, or with the default settings
// (never written) when none is given.
AppPtr makeApp(vd::store::Store store, std::unique_ptr<vd::config::ConfigStore> config = nullptr);

// The operations object of one area of `app`, by its class. The areas tests
// reach are listed in support/app.cpp.
template <class Area>
Area& operations(vd::app::App& app);

vd::store::Store& storeOf(vd::app::App& app);
vd::config::ConfigStore& configOf(vd::app::App& app);
// The outside services' addresses the operations read.
vd::domain::ServicesConfig& servicesOf(vd::app::App& app);
// The file_cache repository of the uploaded documents (the server makes it at start).
void setFileCache(vd::app::App& app, std::shared_ptr<vd::store::FileCacheStore> cache);

// Fills the nightly jobs as the server does and runs the job loop on `clock`.
void runNightlyJobs(vd::app::App& app, vd::app::JobClock& clock);

}  // namespace vd::testing
