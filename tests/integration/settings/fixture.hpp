#pragma once

// Shared pieces of the settings tests: this binary's database with the
// schema applied, and an application object built in-process over a working
// folder of its own (configuration file, brand folder).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/settings.hpp"
#include "config/config.hpp"
#include "platform/mysql/pool.hpp"
#include "store/store.hpp"
#include "support/app.hpp"
#include "support/seed.hpp"
#include "support/workdir.hpp"

namespace integration_settings {

using vd::testing::seed;

namespace settings_test {

// A pool on this binary's database; the schema is applied on first use.
std::shared_ptr<vd::mysql::Pool> db();

// Runs a statement and fails the test when it fails.
void sql(const std::string& statement);

// A working folder with a configuration file (extra settings merged in) and
// an App whose configuration and store are loaded from it, as the server
// does at start-up. Its brand folder is <folder>/brand/, made here.
class LocalApp {
 public:
  explicit LocalApp(const std::map<std::string, std::map<std::string, std::string>>& settings = {});
  ~LocalApp();

  vd::app::Settings& settings() { return vd::testing::operations<vd::app::Settings>(*app_); }
  vd::store::Store& store() { return vd::testing::storeOf(*app_); }
  vd::config::ConfigStore& config() { return vd::testing::configOf(*app_); }
  const vd::testing::WorkDir& dir() const { return dir_; }
  std::filesystem::path brand() const { return dir_.path() / "brand"; }
  std::string configText() const { return dir_.read("config/config.json"); }

 private:
  vd::testing::WorkDir dir_;
  vd::testing::AppPtr app_;
};

}  // namespace settings_test

}  // namespace integration_settings
