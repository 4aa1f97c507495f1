#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "fake_server.hpp"
#include "platform/httpclient/client.hpp"

namespace unit_platform_httpclient {

namespace tls_test {
using namespace vd;
using namespace vd::httpclient;

// `openssl s_server -www` with the test certificate (issued for localhost
// and 127.0.0.1 by tests/fixtures/tls/ca.pem).
class TlsServer {
 public:
  TlsServer() {
    {
      FakeHttpServer probe([](const SeenRequest&) { return Answer{}; });
      port_ = probe.port();
    }
    const std::string port = std::to_string(port_);
    const std::string cert = (dir() / "server.pem").string(), key = (dir() / "server.key").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      ::execlp("openssl", "openssl", "s_server", "-accept", port.c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
               "-www", "-quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it answers at all (the system's roots do not know the test CA).
    for (int i = 0; i < 200 && !ready_; ++i) {
      auto r = Send({.url = url("localhost"), .ca_file = caFile()});
      ready_ = r.has_value();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TlsServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_) + "/"; }
  static std::filesystem::path dir() { return std::filesystem::path(VD_SOURCE_DIR) / "tests/fixtures/tls"; }
  static std::string caFile() { return (dir() / "ca.pem").string(); }

 private:
  int port_ = 0;
  int pid_ = -1;
  bool ready_ = false;
};

TEST(HttpClientTls, CertificatesAreAlwaysVerified) {
  TlsServer server;
  ASSERT_TRUE(server.ready());

  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto trusted = Send({.url = server.url(host), .ca_file = TlsServer::caFile()});
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->status, 200);
  }

  auto unknown_ca = Send({.url = server.url("localhost")});
  ASSERT_FALSE(unknown_ca);
  EXPECT_EQ(unknown_ca.error().kind, Error::Kind::Tls) << unknown_ca.error().message;

  // 127.0.0.2 reaches the same server, but the certificate does not name it.
  auto wrong_name = Send({.url = server.url("127.0.0.2"), .ca_file = TlsServer::caFile()});
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().kind, Error::Kind::Tls) << wrong_name.error().message;
}

}  // namespace tls_test

}  // namespace unit_platform_httpclient
