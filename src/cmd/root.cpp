#include "cmd/root.hpp"

#include <cstdio>

namespace vd::cmd {

int Execute(int, char**, const char* build_number) {
  std::printf("%s\n", build_number);
  return 0;
}

}  // namespace vd::cmd
