#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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
    // The server picks its own port and names it in its output ("ACCEPT [::]:<port>"): a port chosen
    // here and freed before the server binds it can meanwhile become another test's connection's port.
    const std::string cert = (dir() / "server.pem").string(), key = (dir() / "server.key").string();
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::freopen("/dev/null", "w", stderr);
      ::execlp("openssl", "openssl", "s_server", "-accept", "0", "-cert", cert.c_str(), "-key", key.c_str(), "-www",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
    std::string line;  // the ACCEPT line, after what the server says of its parameters
    for (char c; ::read(output_, &c, 1) == 1;) {
      if (c != '\n') {
        line += c;
      } else if (line.starts_with("ACCEPT")) {
        break;
      } else {
        line.clear();
      }
    }
    const std::size_t accept = line.find("ACCEPT"), colon = line.rfind(':');
    if (accept != std::string::npos && colon != std::string::npos && colon > accept)
      port_ = std::atoi(line.c_str() + colon + 1);
    // Ready once it answers at all (the system's roots do not know the test CA).
    for (int i = 0; port_ > 0 && i < 200 && !ready_; ++i) {
      auto r = Send({.url = url("localhost"), .ca_file = caFile()});
      ready_ = r.has_value();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_) + "/"; }
  static std::filesystem::path dir() { return std::filesystem::path(VD_SOURCE_DIR) / "tests/fixtures/tls"; }
  static std::string caFile() { return (dir() / "ca.pem").string(); }

 private:
  int port_ = 0;
  int pid_ = -1;
  int output_ = -1;  // kept open: the server stops when its output has no reader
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
