#include <cstdio>

#include "cmd/commands.hpp"

// Commands whose operations are not part of this build yet.
namespace vd::cmd {

namespace {
int notBuilt(const char* name) {
  std::fprintf(stderr, "Error: the command \"%s\" is not available in this build\n", name);
  return 1;
}
}  // namespace

int backfillInvoiceSnapshot(const Flags&) { return notBuilt("invoice snapshot backfill"); }

}  // namespace vd::cmd
