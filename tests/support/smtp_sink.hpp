#pragma once

// A local SMTP server for tests (tests/support/smtp_sink.py under Debian's
// python3 with aiosmtpd): plain, STARTTLS or implicit TLS on a free loopback
// port, with the test certificate of tests/fixtures/tls. Every mail it gets
// is kept in a folder of its own and can be read back with messages().

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vd::testing {

struct SinkMessage {
  std::string mail_from;
  std::vector<std::string> rcpt_to;
  std::string auth;  // the user name the session authenticated as, or empty
  bool tls = false;  // the session was encrypted when the mail came
  std::string data;  // as received, CR LF line ends, dots unstuffed

  // The unfolded value of the first header of that name (letter case ignored), or empty.
  std::string header(const std::string& name) const;
  // Everything after the blank line that ends the header.
  std::string body() const;
};

class SmtpSink {
 public:
  enum class Mode { Plain, StartTls, Tls };
  struct Options {
    Mode mode = Mode::Plain;
    // AUTH PLAIN/LOGIN succeeds with exactly these (also on plain sessions).
    std::string user;
    std::string password;
  };

  explicit SmtpSink(Options options);
  SmtpSink() : SmtpSink(Options{}) {}
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  // Starts the server and waits until it accepts connections. False (with
  // the reason in error()) when it could not start.
  bool start();
  void stop();
  int port() const { return port_; }
  const std::string& error() const { return error_; }

  // The mails received so far, in arrival order.
  std::vector<SinkMessage> messages() const;
  // One line per AUTH attempt: "MECHANISM login tls=True|False ok=True|False".
  std::vector<std::string> authAttempts() const;
  // Waits until at least `count` mails have arrived.
  bool waitForMessages(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

  // The CA that issued the sink's certificate.
  static std::filesystem::path caFile();

 private:
  Options options_;
  std::filesystem::path dir_;
  int pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace vd::testing
