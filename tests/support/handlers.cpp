/*
 * Builds the one application object from a working folder; a failed configuration or store throws.
 */
#include "support/handlers.hpp"

#include <stdexcept>
#include <utility>

namespace vd::testing::handlers {

Env::Env() {
  // Called for its effect: the first use applies the schema.
  db();
  vd::utils::setBcryptCostForTests(4);
  auto cfg = vd::config::LoadConfig(dir_.path());
  if (!cfg) throw std::runtime_error("configuration: " + cfg.error());
  auto st = vd::store::NewNewStore(*(*cfg)->Get());
  if (!st) throw std::runtime_error("store: " + st.error().message);
  app_ = vd::testing::makeApp(std::move(*st), std::move(*cfg));
  api_ = std::make_unique<vd::api::API>(*app_);
}

}  // namespace vd::testing::handlers
