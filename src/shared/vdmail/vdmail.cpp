/*
 * Sends mail and tests SMTP settings through one libcurl handle per client. A configuration is
 * checked and turned into a URL and session settings first; nothing connects until a command is
 * performed. Each command first resets the handle and applies the session settings, then adds its
 * own options, and runs to its end on the calling thread. Sending puts the sender, recipient and
 * date lines before the caller's message and converts the whole to CR LF before libcurl reads it.
 * Failures come back as text, preferably libcurl's detailed message.
 */
#include "shared/vdmail/vdmail.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>

#include "shared/vdlog/vdlog.hpp"

namespace vd::vdmail {

namespace detail_vdmail {

// Clients may be made on several threads at once; the flag lets one of them initialise libcurl
// while the others wait for it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host is pasted into a URL, so characters that would change the URL's structure, such as '/',
// '@' or '?', are refused. The colon is allowed for IPv6 addresses, which must come without
// brackets.
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
  });
}

// At most five digits reach the conversion, so it can neither throw nor overflow; "99999" is then
// refused by the range.
bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  int n = std::stoi(std::string(port));
  return n >= 1 && n <= 65535;
}

// Bare LF and bare CR become CR LF.
std::string toCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      // Skipping the LF of a CR LF pair keeps it one line break; text that already has CR LF ends
      // comes out unchanged.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// RFC 5322 date in local time, "Mon, 02 Jan 2006 15:04:05 -0700", whatever the locale.
std::string mailDate(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&now, &tm);
  // The offset is in seconds and is reduced to minutes. The sign is taken off before the split
  // into hours and minutes: -12600 gives -210, then '-' with 210, printed as "-0330".
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                offset % 60);
  return buf;
}

// The read position within the message while libcurl fetches it in pieces. The view does not own
// the text, which must outlive the transfer.
struct Reader {
  std::string_view data;
  std::size_t pos = 0;
};

// Copies no more than the buffer holds or the text has left. At the end it returns 0, which tells
// libcurl that the upload is complete.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<Reader*>(user);
  std::size_t n = std::min(size * count, r->data.size() - r->pos);
  std::copy_n(r->data.data() + r->pos, n, buffer);
  r->pos += n;
  return n;
}

// Reporting the full size counts as success; a smaller number would make libcurl abort the
// transfer. Without this callback the server's replies would go to standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace detail_vdmail

// Lives on the heap behind the client's pointer, so moving a client leaves the error buffer at the
// address the handle was given.
struct SmtpClient::Impl {
  CURL* handle = nullptr;
  std::string url;
  std::string username;
  std::string password;
  bool auth = false;
  bool starttls = false;
  SMTPConfig config;
  char error_text[CURL_ERROR_SIZE] = {0};

  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);  // sends QUIT on an open session
  }

  // Applies the session settings; the command-specific ones follow.
  void prepare() {
    // The reset clears the options of the previous command but keeps the open connection, so a
    // later command can reuse the session.
    curl_easy_reset(handle);
    // Cleared so that a failure without a message of its own does not report the text of an
    // earlier one.
    error_text[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which would disturb other threads of the
    // process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, config.ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_USE_SSL,
                     starttls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    // The "*" matches every host, so proxy settings from the environment are ignored.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, detail_vdmail::discard);
    if (auth) {
      curl_easy_setopt(handle, CURLOPT_USERNAME, username.c_str());
      curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
      curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
    }
  }

  // The error buffer is preferred because it can carry details of this attempt; the general text
  // of the code is used when it is empty.
  std::expected<void, std::string> perform() {
    CURLcode rc = curl_easy_perform(handle);
    if (rc == CURLE_OK) return {};
    return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc)));
  }
};

// These members are defined here because destroying the pointer needs the complete Impl. A
// moved-from client holds no Impl and must not be given commands.
SmtpClient::SmtpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SmtpClient::SmtpClient(SmtpClient&&) noexcept = default;
SmtpClient& SmtpClient::operator=(SmtpClient&&) noexcept = default;
SmtpClient::~SmtpClient() = default;

std::expected<SmtpClient, std::string> newSMTPClient(const SMTPConfig& config) {
  namespace d = detail_vdmail;
  d::globalInit();
  // The host part of "Server:Port" names the server for TLS and for authentication.
  const std::string& host = config.Server;
  if (host.empty()) return std::unexpected(std::string("SMTP server is not set"));
  if (!d::validHost(host)) return std::unexpected("invalid SMTP server \"" + host + "\"");
  if (!d::validPort(config.Port)) return std::unexpected("invalid SMTP port \"" + config.Port + "\"");

  vdlog::Info("config.ConnectionSecurity: %s", config.ConnectionSecurity);
  auto impl = std::make_unique<SmtpClient::Impl>();
  impl->config = config;
  // The comparison is exact, including case: "tls" selects neither mode and leaves the session
  // unencrypted.
  const bool implicit_tls = config.ConnectionSecurity == "TLS";
  impl->starttls = config.ConnectionSecurity == "STARTTLS";
  if (!implicit_tls) {
    vdlog::Info("Connecting to SMTP server without TLS");
    if (impl->starttls) vdlog::Info("Upgrading connection to TLS");
  }
  const std::string url_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  impl->url = std::string(implicit_tls ? "smtps://" : "smtp://") + url_host + ":" + config.Port;

  if (config.EnableSMTPAuth) {
    // AUTH PLAIN sends the password as it is: only inside TLS or to this machine.
    if (!implicit_tls && !impl->starttls && !IsLoopbackHost(host))
      return std::unexpected(std::string("unencrypted connection"));
    impl->auth = true;
    impl->username = config.Username;
    impl->password = config.Password;
  }
  // Created after all the checks, so a refused configuration leaves a null handle, which the
  // destructor skips.
  impl->handle = curl_easy_init();
  if (impl->handle == nullptr) return std::unexpected(std::string("cannot create an SMTP session"));
  return SmtpClient(std::move(impl));
}

std::expected<void, std::string> SmtpClient::send(std::string_view from, std::string_view to, std::string_view data) {
  if (!IsValidAddress(from)) return std::unexpected(std::string("invalid sender address"));
  if (!IsValidAddress(to)) return std::unexpected(std::string("invalid recipient address"));
  // Must come before the options below, because its reset would wipe them.
  impl_->prepare();
  const std::string mail_from = "<" + std::string(from) + ">";
  const std::string rcpt = "<" + std::string(to) + ">";
  curl_slist* rcpts = curl_slist_append(nullptr, rcpt.c_str());
  if (rcpts == nullptr) return std::unexpected(std::string("out of memory"));
  // The reader, the recipient list and the caller's data are used by libcurl in place, so they
  // must stay alive until the transfer returns.
  detail_vdmail::Reader reader{data};
  CURL* h = impl_->handle;
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpts);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, detail_vdmail::onRead);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  auto result = impl_->perform();
  // The handle outlives this call and still points to the list, so the pointer is taken out before
  // the list is freed.
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, nullptr);
  curl_slist_free_all(rcpts);
  return result;
}

std::expected<void, std::string> SmtpClient::noop() {
  impl_->prepare();
  // With no recipient or upload set, this replaces the command libcurl would send by default. The
  // next reset removes it again.
  curl_easy_setopt(impl_->handle, CURLOPT_CUSTOMREQUEST, "NOOP");
  return impl_->perform();
}

std::expected<void, std::string> SendEmail(const SMTPConfig& config, std::string_view to, std::string_view message) {
  // Addresses are checked before anything is sent: a CR or LF in one would
  // otherwise add header lines of its own.
  if (!IsValidAddress(config.Username)) return std::unexpected(std::string("invalid sender address"));
  if (!IsValidAddress(to)) return std::unexpected(std::string("invalid recipient address"));
  auto client = newSMTPClient(config);
  if (!client) return std::unexpected(client.error());
  // The message must begin with its own header lines, since these three run straight into it with
  // no blank line between.
  std::string data = "From: <" + config.Username + ">\n";
  data += "To: <" + std::string(to) + ">\n";
  data += "Date: " + detail_vdmail::mailDate(std::time(nullptr)) + "\n";
  data += message;
  // The conversion covers the added lines and the message together. The client lasts only for this
  // call, so each mail has its own session.
  return client->send(config.Username, to, detail_vdmail::toCrlf(data));
}

// A failure arrives as an error and never as false. With authentication enabled the login comes
// before NOOP, so wrong credentials are reported here too.
std::expected<bool, std::string> TestConnection(const SMTPConfig& config) {
  auto client = newSMTPClient(config);
  if (!client) return std::unexpected(client.error());
  if (auto ok = client->noop(); !ok) return std::unexpected(ok.error());
  return true;
}

}  // namespace vd::vdmail
