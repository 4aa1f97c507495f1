#pragma once

// The connection limit a process can hold: from its open-file limit and its
// memory (the machine's, or its control group's).

#include <cstddef>
#include <cstdint>
#include <string>

namespace vd::http {

// Raises this process's open-file limit (its soft limit) as far as its hard
// limit allows; returns the limit then.
std::size_t raiseOpenFileLimit();

// The machine's memory.
std::uint64_t machineMemory();

// The memory this process may use: the machine's, or less where its control
// group bounds it.
std::uint64_t processMemory();

// The memory a process may use and what bounds it: `machine` bytes, or less
// where its control group (v2's memory.max, v1's memory.limit_in_bytes of the
// memory controller's hierarchy, found through /proc/self/mountinfo) or one
// above it bounds it. The files are read below `root` ("" for this system).
struct MemoryBound {
  enum class From : std::uint8_t { machine, group_v1, group_v2 };
  std::uint64_t bytes = 0;
  From from = From::machine;
};
MemoryBound memoryBound(std::uint64_t machine, const std::string& root = "");

// What one open connection holds at most while it waits for a request (its
// buffers, its TLS state, what the kernel keeps of its socket: measured at
// about 7 KB, 77 KB over TLS) and what it may hold of its own beyond the
// budgets while a request comes (kFreeHeader): the figure the connection
// limit is drawn with.
inline constexpr std::size_t kFreeHeader = 16 << 10;
inline constexpr std::size_t kConnectionBytes = 128 << 10;

// The connections a server can hold with `open_files` descriptors of which
// `kept` serve other things (the database, files, websockets), and `memory`
// bytes: the descriptors left, less an eighth for the connections that are
// closing or waiting for room; and no more than a quarter of the memory at
// kConnectionBytes each. At least 64.
std::size_t connectionsFor(std::size_t open_files, std::size_t kept, std::uint64_t memory);

// What decided connectionsFor(open_files, kept, memory.bytes), for the log:
// the descriptors, or the memory and what bounds it.
std::string connectionLimitReason(std::size_t open_files, std::size_t kept, const MemoryBound& memory);

}  // namespace vd::http
