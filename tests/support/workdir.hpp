#pragma once

// A throwaway working folder laid out as the server expects it, and the
// server binary started inside it.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vd::testing {

// Makes a fresh folder under VD_TEST_TMP (or the system temp folder) holding
// config/config.json (pointing at this binary's test database and Redis),
// migrations/ (a copy of the repository's), frontend/dist/index.html,
// templates/ and fonts/. Removed again on destruction.
class WorkDir {
 public:
  explicit WorkDir(bool write_config = true);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  // Writes config/config.json with these groups merged over the test defaults
  // (group -> key -> raw JSON value text).
  void writeConfig(const std::map<std::string, std::map<std::string, std::string>>& overrides = {});
  std::string read(const std::string& rel) const;
  void write(const std::string& rel, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int exit_status = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `verdane ARGS...` in `dir` to completion (with a time limit).
RunResult runVerdane(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::seconds limit = std::chrono::seconds(120));

// A free TCP port on 127.0.0.1.
int freePort();

// `verdane start` running in the background.
class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& dir, std::vector<std::string> args,
                const std::map<std::string, std::string>& env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until the port accepts connections; false when the process ended
  // first or the limit passed.
  bool waitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits until standard error or output contains `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60));
  void signal(int sig);
  // Waits for the exit; returns the exit status (-1 on signal death or time-out).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool running();
  int pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

 private:
  int pid_ = -1;
  int status_ = -2;
  std::filesystem::path out_path_, err_path_;
};

}  // namespace vd::testing
