/*
 * Runs a Python mail server as a child process and reads back what it received. The two sides
 * share a temporary folder: the script's output, a ready marker, one .eml file with a .meta file
 * beside it per message, and a log of logins. Starting waits for the marker, and the reading
 * methods look at the folder anew on each call. Stopping deletes the folder, so messages have to
 * be read before that.
 */
#include "smtp_sink.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vd::testing {

namespace detail_smtp_sink {

std::filesystem::path sourceDir() { return std::filesystem::path(VD_SOURCE_DIR); }

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binding with port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed so that the child can bind the number itself.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The casts matter because tolower is undefined for negative values, which a plain char above 127
// can have.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace detail_smtp_sink

// Returns the first header of that name, or an empty string. Folded lines are joined by dropping
// the line break but keeping their leading blank: "Subject: a" followed by the line " b" gives "a
// b".
std::string SinkMessage::header(const std::string& name) const {
  std::size_t end = data.find("\r\n\r\n");
  // Two bytes past the match keep the line break of the last header but leave out the blank line.
  // Data without a blank line is treated as headers throughout.
  std::string head = data.substr(0, end == std::string::npos ? data.size() : end + 2);
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped, and so are continuation lines of other headers unless
    // their text before a colon equals the name.
    if (colon == std::string::npos || !detail_smtp_sink::iequals(line.substr(0, colon), name)) continue;
    std::string value = line.substr(colon + 1);
    // folded continuation lines
    while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t')) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      value += head.substr(pos, next - pos);
      pos = next + 2;
    }
    std::size_t first = value.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first);
  }
  return {};
}

// The body starts after the four bytes of the blank-line separator; without one it is empty.
std::string SinkMessage::body() const {
  std::size_t end = data.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : data.substr(end + 4);
}

std::filesystem::path SmtpSink::caFile() { return detail_smtp_sink::sourceDir() / "tests/fixtures/tls/ca.pem"; }

SmtpSink::SmtpSink(Options options) : options_(std::move(options)) {}

SmtpSink::~SmtpSink() { stop(); }

bool SmtpSink::start() {
  namespace d = detail_smtp_sink;
  const char* tmp = std::getenv("VD_TEST_TMP");
  std::string pattern =
      (tmp && *tmp ? std::string(tmp) : std::filesystem::temp_directory_path().string()) + "/smtp-sink.XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  // On failure dir_ stays empty and stop has nothing to remove.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a folder for the sink";
    return false;
  }
  dir_ = pattern;
  port_ = d::freeLoopbackPort();

  const auto tls = d::sourceDir() / "tests/fixtures/tls";
  // These strings and the log path are built before the fork, and the child passes pointers into
  // them to execv.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (d::sourceDir() / "tests/support/smtp_sink.py").string(),
                                   "--port",
                                   std::to_string(port_),
                                   "--dir",
                                   dir_.string(),
                                   "--mode",
                                   options_.mode == Mode::Plain      ? "plain"
                                   : options_.mode == Mode::StartTls ? "starttls"
                                                                     : "tls",
                                   "--cert",
                                   (tls / "server.pem").string(),
                                   "--key",
                                   (tls / "server.key").string(),
                                   "--user",
                                   options_.user,
                                   "--password",
                                   options_.password};
  const std::string log = (dir_ / "sink.log").string();

  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // Both output streams of the child go to the log, which is where the error texts below get the
    // reason for a failed start.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // execv wants an array ended by a null pointer. It returns only on failure, and _exit then
    // ends the child without running the exit handlers or flushing the buffers copied from the
    // test process.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }

  // Polls for up to 300 x 50 ms, about 15 seconds plus the time of the checks.
  for (int i = 0; i < 300; ++i) {
    if (std::filesystem::exists(dir_ / "ready")) return true;
    int status = 0;
    // A child that ended early has been reaped by this call. Clearing pid_ keeps stop from
    // signalling a process number that may since belong to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the SMTP sink ended: " + d::readFile(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The log has to be read before stop, which deletes the folder it lies in.
  error_ = "the SMTP sink did not start: " + d::readFile(log);
  stop();
  return false;
}

// Asks the child to end, waits up to 100 x 20 ms, about 2 seconds, then kills it and waits until
// it is reaped. Both pid_ and dir_ are reset, so a second call, such as the one from the
// destructor, does nothing.
void SmtpSink::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    // With an error code, a file that cannot be removed does not throw, which matters because the
    // destructor comes through here.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::vector<SinkMessage> SmtpSink::messages() const {
  namespace d = detail_smtp_sink;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A folder that cannot be opened gives an empty range through the error code, and so an empty
  // list.
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  // Directory entries come in no particular order; sorting by path makes the result depend on the
  // file names alone.
  std::sort(files.begin(), files.end());
  std::vector<SinkMessage> out;
  for (const auto& file : files) {
    SinkMessage m;
    m.data = d::readFile(file);
    // A missing .meta file reads as empty text, and the message keeps its default envelope fields.
    std::istringstream meta(d::readFile(std::filesystem::path(file).replace_extension(".meta")));
    for (std::string line; std::getline(meta, line);) {
      // Splits at the first colon and space, so a value may contain the same pair again.
      // Recipients are collected because rcpt_to can appear on several lines; for the other keys
      // the last line wins.
      std::size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon), value = line.substr(colon + 2);
      if (key == "mail_from") m.mail_from = value;
      if (key == "rcpt_to") m.rcpt_to.push_back(value);
      if (key == "auth") m.auth = value;
      if (key == "tls") m.tls = value == "yes";
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Gives one entry per line of the log, in file order, and an empty list while the log does not
// exist.
std::vector<std::string> SmtpSink::authAttempts() const {
  std::vector<std::string> out;
  std::istringstream in(detail_smtp_sink::readFile(dir_ / "auth.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Returns true as soon as at least count messages are there, so more than count also passes.
bool SmtpSink::waitForMessages(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (messages().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look catches a message that arrived during the final sleep, and makes a limit of zero
  // a single check.
  return messages().size() >= count;
}

}  // namespace vd::testing
