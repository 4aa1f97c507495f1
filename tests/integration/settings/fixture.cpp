/*
 * Prepares the migrated database and the application object that the settings tests run against.
 * The first use of the pool applies the migrations, once per process. Building an application then
 * writes a configuration into its own folder, loads it back, opens the store from it and hands
 * both over; a failed load or store throws.
 */
#include "fixture.hpp"

#include <mutex>
#include <stdexcept>

#include "config/config.hpp"
#include "platform/migrate/runner.hpp"
#include "store/store.hpp"
#include "support/test_env.hpp"

namespace integration_settings {

namespace settings_test {

namespace {

// Migration files may hold several statements, so this pool, separate from the shared one, allows
// them in one call.
void applySchema() {
  auto pool = vd::mysql::Pool::open(vd::testing::dataSource() + "?multiStatements=true");
  ASSERT_TRUE(pool) << pool.error().message;
  auto runner = vd::migrate::Runner::New(*pool, std::string("file://") + VD_SOURCE_DIR + "/migrations");
  ASSERT_TRUE(runner) << runner.error().message;
  auto up = runner->up();
  ASSERT_TRUE(up) << up.error().message;
}

}  // namespace

std::shared_ptr<vd::mysql::Pool> db() {
  static std::once_flag once;
  std::call_once(once, applySchema);
  static auto pool = *vd::mysql::Pool::open(vd::testing::dataSource());
  return pool;
}

void sql(const std::string& statement) {
  auto r = db()->exec(statement);
  ASSERT_TRUE(r) << statement << ": " << r.error().message;
}

LocalApp::LocalApp(const std::map<std::string, std::map<std::string, std::string>>& settings) : dir_(false) {
  auto merged = settings;
  // The value carries its own quotes and a trailing slash, and replaces a BrandDir passed by the
  // caller.
  merged["FileSettings"]["BrandDir"] = "\"" + (dir_.path() / "brand").string() + "/\"";
  dir_.writeConfig(merged);
  std::filesystem::create_directories(dir_.path() / "brand");
  db();  // the schema
  auto cfg = vd::config::LoadConfig(dir_.path());
  if (!cfg) throw std::runtime_error("configuration: " + cfg.error());
  auto st = vd::store::NewNewStore(*(*cfg)->Get());
  if (!st) throw std::runtime_error("store: " + st.error().message);
  app_ = vd::testing::makeApp(std::move(*st), std::move(*cfg));
}

LocalApp::~LocalApp() = default;

}  // namespace settings_test

}  // namespace integration_settings
