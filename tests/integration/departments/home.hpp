/*
 * Gives the department tests a running server and direct access to its database. Home starts the
 * process and hands out HTTP clients for its port, while db() and count() let a test compare
 * answers with the stored rows.
 */
#pragma once

// The server under test for one suite: a working folder on this binary's
// database and `verdane start` running in it (which applies the migrations).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/mysql/pool.hpp"
#include "support/http_client.hpp"
#include "support/seed.hpp"
#include "support/test_env.hpp"
#include "support/workdir.hpp"

namespace integration_departments {

using vd::testing::seed;

namespace departments_test {

inline std::shared_ptr<vd::mysql::Pool> db() {
  // One pool for the whole test binary, opened on the first call.
  static auto pool = *vd::mysql::Pool::open(vd::testing::dataSource());
  return pool;
}

struct Home {
  vd::testing::WorkDir dir;
  int port = vd::testing::freePort();
  // Declared after dir, so the server object is destroyed before the working folder it runs in.
  std::unique_ptr<vd::testing::ServerProcess> server;

  ::testing::AssertionResult start() {
    server = std::make_unique<vd::testing::ServerProcess>(
        dir.path(), std::vector<std::string>{"start", "--port", std::to_string(port)});
    if (!server->waitForPort(port)) return ::testing::AssertionFailure() << server->err() << server->out();
    return ::testing::AssertionSuccess();
  }
  vd::testing::HttpClient client() const {
    return vd::testing::HttpClient("127.0.0.1", static_cast<std::uint16_t>(port));
  }
};

// A failed query is reported and gives -1, which can't match a real count.
inline std::int64_t count(const std::shared_ptr<vd::mysql::Pool>& pool, const std::string& sql,
                          const std::string& arg) {
  auto n = pool->scalar<std::int64_t>(sql, arg);
  EXPECT_TRUE(n) << (n ? "" : n.error().message);
  return n ? *n : -1;
}

}  // namespace departments_test

}  // namespace integration_departments
