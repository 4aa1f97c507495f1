#pragma once

// Services of the integration tests. scripts/test starts a throwaway MariaDB
// and Redis and exports where they are (VD_TEST_DB_HOST, VD_TEST_DB_PORT,
// VD_TEST_DB_USER, VD_TEST_DB_PASSWORD, VD_TEST_REDIS_ADDR,
// VD_TEST_REDIS_PASSWORD, VD_TEST_TMP). Each integration binary works in a
// database of its own, created before its first test and dropped after its last.

#include <gtest/gtest.h>

#include <string>

namespace vd::testing {

// Global environment of the integration binaries: creates and drops the database.
::testing::Environment* makeDatabaseEnvironment();

// Name of this binary's database (vdtest_<hex>).
const std::string& databaseName();

// "user:pass@tcp(host:port)/vdtest_<hex>": the data source of this binary's database.
std::string dataSource();

// The same server without a current database ("user:pass@tcp(host:port)/").
std::string serverDataSource();

// Redis address ("127.0.0.1:port") and password. All binaries share Redis
// database 0 (the only one the server configuration knows), so tests put
// redisKeyPrefix() in front of every key they make: "vdtest_<hex>:".
std::string redisAddress();
std::string redisPassword();
const std::string& redisKeyPrefix();

// A scratch folder below VD_TEST_TMP (or the system's temporary folder).
std::string tmpDir();

}  // namespace vd::testing
