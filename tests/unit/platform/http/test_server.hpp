#pragma once

// A Server on a free loopback port, served on its own thread for one test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/http/server.hpp"
#include "support/http_client.hpp"

namespace vd::http::testing {

class RunningServer {
 public:
  explicit RunningServer(Handler handler, ServerOptions options = {}, std::optional<TlsFiles> tls = std::nullopt)
      : server_(std::move(handler), options) {
    auto ok = server_.listen("127.0.0.1:0", std::move(tls));
    if (!ok) throw std::runtime_error(ok.error());
    thread_ = std::thread([this] { server_.start(); });
  }
  ~RunningServer() { stop(std::chrono::seconds(5)); }

  std::expected<void, std::string> stop(std::chrono::milliseconds deadline) {
    if (!thread_.joinable()) return {};
    auto result = server_.shutdown(deadline);
    thread_.join();
    return result;
  }

  vd::testing::HttpClient client(bool tls = false) const { return {"127.0.0.1", server_.port(), tls}; }
  Server& server() { return server_; }

 private:
  Server server_;
  std::thread thread_;
};

// A fresh folder under the system temp folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vd-http-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& rel, const std::string& content) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vd::http::testing
