#pragma once

// An application object over a store that a test has assembled.

#include <filesystem>
#include <memory>
#include <utility>

#include "app/app.hpp"
#include "config/config.hpp"
#include "store/store.hpp"

namespace vd::testing {

// The application over `store` with `config`, or with the default settings
// (never written) when none is given.
inline std::unique_ptr<vd::app::App> makeApp(vd::store::Store store,
                                             std::unique_ptr<vd::config::ConfigStore> config = nullptr) {
  if (!config)
    config = std::make_unique<vd::config::ConfigStore>(std::filesystem::temp_directory_path() / "vd-unused-config.json",
                                                       vd::domain::ServerConfig{});
  return std::make_unique<vd::app::App>(std::move(config), std::move(store));
}

}  // namespace vd::testing
