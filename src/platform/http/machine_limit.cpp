#include "platform/http/machine_limit.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace vd::http {

std::size_t raiseOpenFileLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 1024;
  if (l.rlim_cur != l.rlim_max) {
    rlimit raised = l;
    raised.rlim_cur = l.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) l = raised;
  }
  return l.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(l.rlim_cur);
}

namespace detail_server {

// A number of bytes in a control group's file ("max" or none: none).
std::optional<std::uint64_t> groupBytes(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace detail_server

std::uint64_t processMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t memory = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                                               : std::uint64_t{1} << 30;
  // The control group (v2) of the process and those above it may bound it lower.
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (!line.starts_with("0::")) continue;
    std::string path = line.substr(3);
    for (;;) {
      if (auto bound = detail_server::groupBytes("/sys/fs/cgroup" + path + "/memory.max"))
        memory = std::min(memory, *bound);
      const auto up = path.rfind('/');
      if (path.empty() || path == "/" || up == std::string::npos) break;
      path.resize(up);
    }
  }
  return memory;
}

std::size_t connectionsFor(std::size_t open_files, std::size_t kept, std::uint64_t memory) {
  const std::size_t left = open_files > 2 * kept ? open_files - kept : open_files / 2;
  const std::uint64_t by_files = left - left / 8;
  const std::uint64_t by_memory = memory / 4 / kConnectionBytes;
  return static_cast<std::size_t>(std::max<std::uint64_t>(64, std::min(by_files, by_memory)));
}

}  // namespace vd::http
