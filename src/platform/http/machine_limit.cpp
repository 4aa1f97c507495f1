#include "platform/http/machine_limit.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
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

namespace detail_server {

// The path of `path` below `root` (both absolute), "" for `root` itself, or
// nothing when it is not below it.
std::optional<std::string> below(const std::string& path, const std::string& root) {
  if (root == "/") return path == "/" ? std::string() : path;
  if (path == root) return std::string();
  if (path.starts_with(root) && path[root.size()] == '/') return path.substr(root.size());
  return std::nullopt;
}

// The lowest bound that `file` sets in the group at `path` (from `top`, the
// hierarchy's own folder) and in the groups above it.
std::optional<std::uint64_t> boundUpwards(const std::string& top, std::string path, const std::string& file) {
  std::optional<std::uint64_t> lowest;
  for (;;) {
    if (auto bound = groupBytes(top + path + "/" + file)) lowest = std::min(lowest.value_or(*bound), *bound);
    const auto up = path.rfind('/');
    if (path.empty() || up == std::string::npos) break;
    path.resize(up);
  }
  return lowest;
}

// Where the cgroup-v1 hierarchy of the memory controller is mounted (under
// `root`), and the folder of that hierarchy the mount shows.
struct V1Mount {
  std::string point;
  std::string shown;
};
std::optional<V1Mount> memoryHierarchy(const std::string& root) {
  std::ifstream mounts(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream in(line);
    std::string id, parent, device, shown, point, skip;
    if (!(in >> id >> parent >> device >> shown >> point)) continue;
    while (in >> skip && skip != "-") {
    }
    std::string type, source, options;
    if (!(in >> type >> source >> options) || type != "cgroup") continue;
    std::istringstream list(options);
    for (std::string option; std::getline(list, option, ',');)
      if (option == "memory") return V1Mount{root + point, shown};
  }
  return std::nullopt;
}

}  // namespace detail_server

MemoryBound memoryBound(std::uint64_t machine, const std::string& root) {
  MemoryBound out{machine, MemoryBound::From::machine};
  auto lower = [&out](std::optional<std::uint64_t> bound, MemoryBound::From from) {
    if (bound && *bound < out.bytes) out = {*bound, from};
  };
  // The control group of the process and those above it may bound it lower:
  // v2's memory.max, or v1's memory.limit_in_bytes in the memory controller's
  // hierarchy.
  std::ifstream groups(root + "/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.starts_with("0::")) {
      lower(detail_server::boundUpwards(root + "/sys/fs/cgroup", line.substr(3), "memory.max"),
            MemoryBound::From::group_v2);
      continue;
    }
    // hierarchy-id:controllers:path
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    bool memory = false;
    std::istringstream controllers(line.substr(first + 1, second - first - 1));
    for (std::string c; std::getline(controllers, c, ',');) memory = memory || c == "memory";
    if (!memory) continue;
    auto mount = detail_server::memoryHierarchy(root);
    if (!mount) continue;
    // Inside a container the mount shows the group's own folder as its top.
    auto path = detail_server::below(line.substr(second + 1), mount->shown);
    if (!path) continue;
    lower(detail_server::boundUpwards(mount->point, *path, "memory.limit_in_bytes"), MemoryBound::From::group_v1);
  }
  return out;
}

std::uint64_t machineMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                               : std::uint64_t{1} << 30;
}

std::uint64_t processMemory() { return memoryBound(machineMemory()).bytes; }

namespace detail_server {

// How the limit is drawn: the descriptors kept for the rest of the process
// (all that were asked for, or half of them where that leaves fewer than as
// many for connections), those left for connections less an eighth (closing,
// or waiting for room), and a quarter of the memory at kConnectionBytes each.
struct LimitDrawn {
  std::size_t kept = 0;
  std::uint64_t by_files = 0, by_memory = 0;
};
LimitDrawn drawLimit(std::size_t open_files, std::size_t kept, std::uint64_t memory) {
  const std::size_t left = open_files > 2 * kept ? open_files - kept : open_files / 2;
  return {open_files - left, left - left / 8, memory / 4 / kConnectionBytes};
}

}  // namespace detail_server

std::size_t connectionsFor(std::size_t open_files, std::size_t kept, std::uint64_t memory) {
  const auto drawn = detail_server::drawLimit(open_files, kept, memory);
  return static_cast<std::size_t>(std::max<std::uint64_t>(64, std::min(drawn.by_files, drawn.by_memory)));
}

std::string connectionLimitReason(std::size_t open_files, std::size_t kept, const MemoryBound& memory) {
  const auto drawn = detail_server::drawLimit(open_files, kept, memory.bytes);
  std::string reason;
  if (std::min(drawn.by_files, drawn.by_memory) < 64) reason = "at least 64; ";
  if (drawn.by_files <= drawn.by_memory) {
    return reason + "from the descriptors: " + std::to_string(open_files) + " open files, " +
           std::to_string(drawn.kept) +
           " kept for the rest of the process, an eighth of the others for connections closing or waiting for room";
  }
  const char* whose = memory.from == MemoryBound::From::group_v1   ? "its control group's (v1)"
                      : memory.from == MemoryBound::From::group_v2 ? "its control group's (v2)"
                                                                   : "the machine's";
  return reason + "from the memory: a quarter of " + whose + " " + std::to_string(memory.bytes >> 20) + " MiB at " +
         std::to_string(kConnectionBytes >> 10) + " KiB a connection";
}

}  // namespace vd::http
