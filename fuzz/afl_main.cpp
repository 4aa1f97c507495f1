// The afl++ entry of the request-path target; afl++'s driver supplies main()
// (persistent mode, and replay of files given as arguments).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "request_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vd::fuzz::requestPath(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
