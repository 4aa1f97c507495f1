#pragma once

namespace vd::cmd {

// Parses the arguments against the command tree and runs the chosen command.
// Returns the process exit status.
int Execute(int argc, char** argv, const char* build_number);

}  // namespace vd::cmd
