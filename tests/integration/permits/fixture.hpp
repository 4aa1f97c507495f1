/*
 * Runs a server process for the test program and gives the tests short calls to reach it as a
 * chosen caller, decode its JSON answers and find what it left in the database and on disk. The
 * first request or path lookup goes through Server::get(), which starts the process and waits for
 * its port; later calls share that process and its folder. Rows therefore outlive a single test,
 * so tests keep apart by using fresh ids.
 */
#pragma once

// Permits, licences and documents through one running server, whose working
// folder holds the three file folders; rows and files are looked at
// directly, and the source repository is also called in-process.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/permits.hpp"
#include "support/handlers.hpp"
#include "support/http_client.hpp"
#include "support/multipart.hpp"
#include "support/workdir.hpp"

namespace integration_permits {

namespace permits_test {

using namespace vd;
using namespace vd::testing::handlers;
using vd::testing::FormBody;
using vd::testing::HttpResponse;

inline const std::string kPdf = "%PDF-1.4\nscanned permit";
inline const std::string kOtherPdf = "%PDF-1.5\nanother scan";

class Server {
 public:
  static Server& get() {
    static Server server;
    return server;
  }
  vd::testing::HttpClient client() const {
    return vd::testing::HttpClient("127.0.0.1", static_cast<std::uint16_t>(port_));
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  Server() {
    db();
    for (const char* folder : {"permits", "licenses", "documents"}) {
      std::filesystem::create_directories(dir_.path() / "data" / folder);
    }
    port_ = vd::testing::freePort();
    process_ = std::make_unique<vd::testing::ServerProcess>(
        dir_.path(), std::vector<std::string>{"start", "--port", std::to_string(port_)});
    // A constructor cannot hold a fatal assertion, so a failed start is recorded here with the
    // server's error output and the test runs on.
    EXPECT_TRUE(process_->waitForPort(port_)) << process_->err();
  }

  // Declared before process_, so the process object is destroyed first and the folder after it.
  vd::testing::WorkDir dir_;
  int port_ = 0;
  std::unique_ptr<vd::testing::ServerProcess> process_;
};

inline vd::testing::HeaderList bearer(const Caller& who) { return {{"Authorization", "Bearer " + who.token}}; }

inline HttpResponse postForm(const std::string& target, const FormBody& form, const Caller& who) {
  const std::string boundary = "f0rm" + vd::utils::NewID();
  auto headers = bearer(who);
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  return Server::get().client().post(target, vd::testing::multipartBody(form, boundary), headers);
}

inline HttpResponse get(const std::string& target, const Caller& who) {
  return Server::get().client().get(target, bearer(who));
}

inline HttpResponse post(const std::string& target, const Caller& who) {
  return Server::get().client().post(target, "", bearer(who));
}

// A body that does not decode is a non-fatal failure; the caller still gets a value, so check
// sizes before indexing.
template <class T>
T decoded(const HttpResponse& r) {
  T value{};
  EXPECT_TRUE(vd::json::decode(r.body, value)) << r.body;
  return value;
}

// Where the server keeps the file of that record.
inline std::filesystem::path storedFile(const std::string& file_id) {
  // Needs the file_cache row, so take the path before a request that removes the record.
  const std::string path = scalar<std::string>("SELECT path FROM file_cache WHERE id = ?", file_id);
  const std::string name = scalar<std::string>("SELECT name FROM file_cache WHERE id = ?", file_id);
  return Server::get().dir() / path / name;
}

inline std::int64_t fileRows(const std::string& file_id) {
  return scalar("SELECT COUNT(*) FROM file_cache WHERE id = ?", file_id);
}

inline vd::store::SourceStore& sources() { return *Env::get().store().Sources; }

}  // namespace permits_test

}  // namespace integration_permits
