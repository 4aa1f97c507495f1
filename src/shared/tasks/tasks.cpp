/*
 * Runs task bodies so that an exception becomes a log line instead of spreading, either on the
 * caller's thread or on a detached one.
 */
#include "shared/tasks/tasks.hpp"

#include <exception>
#include <thread>

#include "shared/vdlog/vdlog.hpp"

namespace vd::tasks {

std::optional<std::string> RunGuarded(std::string_view name, const std::function<void()>& body) {
  std::string failure;
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // Logging may throw as well; on a thread started by Go, an exception escaping here would
  // terminate the process.
  try {
    vdlog::Error("%s: %s", std::string(name), failure);
  } catch (...) {
  }
  return failure;
}

bool Go(std::string name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] { RunGuarded(name, body); }).detach();
    return true;
  } catch (const std::exception& e) {
    vdlog::Error("%s: cannot start: %s", name, std::string(e.what()));
    return false;
  }
}

}  // namespace vd::tasks
