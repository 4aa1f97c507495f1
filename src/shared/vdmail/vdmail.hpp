#pragma once

// Mail sending over SMTP (libcurl).
//
// `ConnectionSecurity` "TLS" opens the session with TLS from the first byte,
// "STARTTLS" upgrades a plain session (and fails when the server cannot),
// anything else stays unencrypted. Server certificates are verified for the
// server's host name. With `EnableSMTPAuth` the client authenticates with
// AUTH PLAIN, but only over an encrypted session or to a server on this
// machine: credentials never travel in clear over the network.
//
// Sending is synchronous; callers run it on a task of their own.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vd::vdmail {

struct SMTPConfig {
  std::string ConnectionSecurity;
  std::string Server;
  std::string Port;
  std::string Username;  // also the sender address
  std::string Password;
  bool EnableSMTPAuth = true;

  // Limits on connecting and on the whole exchange.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // A PEM file of trusted certificates used instead of the system's roots
  // (a private CA); empty means the system's roots.
  std::string ca_file;
};

// An SMTP session prepared from a configuration: the checks are done and the
// settings are fixed; the connection, TLS and authentication happen with the
// first command.
class SmtpClient {
 public:
  SmtpClient(SmtpClient&&) noexcept;
  SmtpClient& operator=(SmtpClient&&) noexcept;
  ~SmtpClient();  // ends the session with QUIT when it was opened

  // MAIL FROM, RCPT TO, DATA with `data` (CR LF line ends, dots are stuffed here).
  std::expected<void, std::string> send(std::string_view from, std::string_view to, std::string_view data);
  // NOOP.
  std::expected<void, std::string> noop();

  struct Impl;

 private:
  friend std::expected<SmtpClient, std::string> newSMTPClient(const SMTPConfig& config);
  explicit SmtpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::expected<SmtpClient, std::string> newSMTPClient(const SMTPConfig& config);

// Sends `message` (header lines, a blank line and the body, as BuildHtmlMessage
// makes it) to `to`, from the configured user name. From, To and Date header
// lines are put in front; line ends go out as CR LF.
std::expected<void, std::string> SendEmail(const SMTPConfig& config, std::string_view to, std::string_view message);

// Opens a session and sends NOOP: true when the server answered it.
std::expected<bool, std::string> TestConnection(const SMTPConfig& config);

// The message text of an HTML mail: the Subject line (RFC 2047 encoded when
// it is not plain printable ASCII), the MIME lines and the body.
std::string BuildHtmlMessage(std::string_view subject, std::string_view html);

// `text` as a header value: unchanged when it is printable ASCII, otherwise
// as folded "=?UTF-8?B?...?=" words.
std::string EncodeHeaderText(std::string_view text);

// An address fit for an envelope and a header (no display name, no
// white space, control characters or angle brackets, one '@').
bool IsValidAddress(std::string_view address);

// True for "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

}  // namespace vd::vdmail
