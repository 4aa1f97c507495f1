/*
 * Builds a temporary folder with the files the server needs and runs the server binary in it as a
 * child process. The child's output goes to two files in the temporary root, outside the working
 * folder, and these are read again from the start at each request. Waiting for a port, a text or
 * the exit is done by polling, and each poll goes through running(), which also collects the exit
 * status. A one-shot run is the same process object, waited for and then destroyed.
 */
#include "support/workdir.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_env.hpp"

namespace fs = std::filesystem;

namespace vd::testing {

namespace {

fs::path tempRoot() {
  const char* t = std::getenv("VD_TEST_TMP");
  return t != nullptr && *t != '\0' ? fs::path(t) : fs::temp_directory_path();
}

std::string randomHex(int n) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += digits[rng() % 16];
  return s;
}

// Escapes quotes and backslashes only, so the input must hold no control characters: a"b becomes
// "a\"b".
std::string jsonQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A file that cannot be opened reads as empty, so output can be polled before the child has
// created its files.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

WorkDir::WorkDir(bool write_config) {
  path_ = tempRoot() / ("work-" + randomHex(12));
  fs::create_directories(path_);
  fs::path src = VD_SOURCE_DIR;
  fs::copy(src / "migrations", path_ / "migrations", fs::copy_options::recursive);
  // Templates and the font are optional, but a missing migrations folder or index.html makes the
  // copy throw and the constructor fail.
  if (fs::exists(src / "templates")) fs::copy(src / "templates", path_ / "templates", fs::copy_options::recursive);
  fs::create_directories(path_ / "frontend/dist");
  fs::copy_file(src / "frontend/dist/index.html", path_ / "frontend/dist/index.html");
  fs::create_directories(path_ / "fonts");
  const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (fs::exists(font)) fs::create_symlink(font, path_ / "fonts/DejaVuSans.ttf");
  if (write_config) writeConfig();
}

WorkDir::~WorkDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WorkDir::writeConfig(const std::map<std::string, std::map<std::string, std::string>>& overrides) {
  std::map<std::string, std::map<std::string, std::string>> groups = {
      {"SqlSettings", {{"DataSource", jsonQuote(dataSource())}, {"DriverName", "\"mysql\""}}},
      {"RedisSettings", {{"Address", jsonQuote(redisAddress())}, {"Password", jsonQuote(redisPassword())}}},
  };
  // Merges key by key: overriding only DriverName in SqlSettings keeps the default DataSource.
  // Values go into the file as they are, so a string must bring its own JSON quotes.
  for (const auto& [g, kv] : overrides)
    for (const auto& [k, v] : kv) groups[g][k] = v;
  std::string text = "{";
  bool first_group = true;
  for (const auto& [g, kv] : groups) {
    text += (first_group ? "" : ",") + jsonQuote(g) + ":{";
    first_group = false;
    bool first = true;
    for (const auto& [k, v] : kv) {
      text += (first ? "" : ",") + jsonQuote(k) + ":" + v;
      first = false;
    }
    text += "}";
  }
  text += "}";
  write("config/config.json", text);
  // The file holds the database and Redis passwords, so only its owner may read it.
  fs::permissions(path_ / "config/config.json", fs::perms::owner_read | fs::perms::owner_write);
}

std::string WorkDir::read(const std::string& rel) const { return readFile(path_ / rel); }

void WorkDir::write(const std::string& rel, const std::string& content) const {
  fs::create_directories((path_ / rel).parent_path());
  std::ofstream out(path_ / rel, std::ios::binary | std::ios::trunc);
  out << content;
}

int freePort() {
  // Below the kernel's range for outgoing connections (32768 and up by
  // default), so no client socket of this or another test takes the port
  // between this check and the server's bind; a random start keeps test
  // processes that run at once apart.
  constexpr int kFirst = 20000, kCount = 12000;
  // Shared by all threads, so calls that follow each other try different ports. A counter at 12005
  // gives 12005 % 12000 = 5 and so port 20005; unsigned overflow just wraps.
  static std::atomic<unsigned> next{static_cast<unsigned>(std::random_device{}())};
  for (int attempt = 0; attempt < kCount; ++attempt) {
    const int port = kFirst + static_cast<int>(next.fetch_add(1) % kCount);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A successful bind shows that the port is free, but closing the socket gives it up again:
    // nothing is reserved for the caller. When no port can be bound the result is 0.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

namespace {

// Returns the child's pid to the parent. The child never returns: it becomes the server or exits
// with 127 when the folder or the binary cannot be used. The output paths are opened after chdir,
// so relative ones would land inside dir.
int spawn(const fs::path& dir, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const fs::path& out_path, const fs::path& err_path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Added to the inherited environment, replacing variables of the same name.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> argv_s = {VD_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_s, which must not change from here on; execv
    // needs the closing null.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(VD_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

int decodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

RunResult runVerdane(const fs::path& dir, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, std::chrono::seconds limit) {
  ServerProcess p(dir, args, env);
  RunResult r;
  // On a time-out this is -1 and the process still runs; the destructor of p kills it. The output
  // must be read before that, as the destructor also deletes the files.
  r.exit_status = p.wait(limit);
  r.out = p.out();
  r.err = p.err();
  return r;
}

ServerProcess::ServerProcess(const fs::path& dir, std::vector<std::string> args,
                             const std::map<std::string, std::string>& env) {
  std::string tag = randomHex(8);
  out_path_ = tempRoot() / ("proc-" + tag + ".out");
  err_path_ = tempRoot() / ("proc-" + tag + ".err");
  pid_ = spawn(dir, args, env, out_path_, err_path_);
}

ServerProcess::~ServerProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Collects the killed child so that no zombie stays behind.
    wait(std::chrono::seconds(5));
  }
  std::error_code ec;
  fs::remove(out_path_, ec);
  fs::remove(err_path_, ec);
}

bool ServerProcess::running() {
  // -2 means not collected yet; -1 already stands for death by signal. Once waitpid has collected
  // the child its pid may be reused, so the stored status answers from then on and no signal is
  // sent to that pid.
  if (status_ != -2) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decodeStatus(st);
    return false;
  }
  return true;
}

bool ServerProcess::waitForPort(int port, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // A server that died at startup ends the wait at once instead of using up the limit.
    if (!running()) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool ServerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
    // The process may have written the text between the look above and its exit, so the files are
    // searched once more.
    if (!running()) return out().find(text) != std::string::npos || err().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void ServerProcess::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

int ServerProcess::wait(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (running()) {
    // A time-out leaves status_ untouched, so the caller can wait again or send a signal.
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string ServerProcess::out() const { return readFile(out_path_); }
std::string ServerProcess::err() const { return readFile(err_path_); }

}  // namespace vd::testing
