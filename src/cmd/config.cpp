#include "config/config.hpp"
#include "cmd/commands.hpp"

namespace vd::cmd {

// Loading creates, completes and rewrites config/config.json.
int generateConfig(const Flags&) {
  config::NewConfig();
  return 0;
}

}  // namespace vd::cmd
