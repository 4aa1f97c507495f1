#pragma once

// One server process for a test binary, started on first use in a working
// folder whose config/services.json names its own fake KPDC service, over the
// binary's database (schema applied first).
//
//   auto& server = vd::testing::KpdcServer::get();
//   auto answer = server.client().get("/api/fendo/kpdc/clients", headers);
//   server.kpdc.requests();

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_kpdc.hpp"
#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/workdir.hpp"

namespace vd::testing {

class KpdcServer {
 public:
  static KpdcServer& get() {
    static KpdcServer server;  // stopped when the binary ends
    return server;
  }
  HttpClient client() const { return HttpClient("127.0.0.1", static_cast<std::uint16_t>(port_)); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  FakeKpdc kpdc;

 private:
  KpdcServer() {
    handlers::db();
    dir_.write("config/services.json", R"({"KpdcSettings":{"BaseURL":")" + kpdc.baseURL() + R"(/"}})");
    port_ = freePort();
    process_ = std::make_unique<ServerProcess>(dir_.path(),
                                               std::vector<std::string>{"start", "--port", std::to_string(port_)});
    EXPECT_TRUE(process_->waitForPort(port_)) << process_->err();
  }

  WorkDir dir_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace vd::testing
