#pragma once

#include <map>
#include <string>
#include <vector>

namespace vd::cmd {

// Flag values of one parsed command: text flags by name, boolean flags as
// "true"/"false". Every declared flag is present (empty text when not given).
struct Flags {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;  // positional arguments after the command

  const std::string& text(const std::string& name) const;
  bool boolean(const std::string& name) const;
};

// A command's run; returns the exit status of the process.
using RunFn = int (*)(const Flags&);

int generateConfig(const Flags&);
int version(const Flags&);
int startServer(const Flags&);
int installApp(const Flags&);
int createToken(const Flags&);
int addServer(const Flags&);
int renameShared(const Flags&);
int backfillInvoiceSnapshot(const Flags&);
int backfillLogyardName(const Flags&);
int addEmail(const Flags&);
int createUser(const Flags&);

// Ends the process at once with the status, after flushing standard output.
// Worker threads may still run, so no static destructors run.
[[noreturn]] void exitProcess(int status);

// The build number printed by `version`.
const char* buildNumber();

}  // namespace vd::cmd
