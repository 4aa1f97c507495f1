#pragma once

// A test suite whose tests talk to fake peers through a home server: the
// home folder has run `federation create` once for the suite, and before
// each test only the peers that test registers are live and calls to peers
// give up after 2 s (1 s to connect).
//
//   class MyPull : public vd::testing::PeerSuite {};
//   TEST_F(MyPull, ...) { FakePeer peer; peer.registerWith(home().string()); ... }

#include <gtest/gtest.h>

#include <filesystem>

#include "support/handlers.hpp"
#include "support/workdir.hpp"

namespace vd::testing {

class PeerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new WorkDir();
    auto created = runVerdane(home_->path(), {"federation", "create"});
    ASSERT_EQ(created.exit_status, 0) << created.err;
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    handlers::exec("UPDATE federation_servers SET deleted_at = 1");
    handlers::exec("DELETE FROM federations");
    auto set = handlers::Env::get().config().UpdateConfig([](domain::ServerConfig& c) {
      c.ServerSettings.PeerRequestTimeoutSeconds = 2;
      c.ServerSettings.PeerConnectTimeoutSeconds = 1;
    });
    ASSERT_TRUE(set);
  }

  static const std::filesystem::path& home() { return home_->path(); }

 private:
  inline static WorkDir* home_ = nullptr;
};

}  // namespace vd::testing
