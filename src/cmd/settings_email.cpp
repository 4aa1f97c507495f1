#include "cmd/commands.hpp"
#include "config/config.hpp"
#include "shared/vdlog/vdlog.hpp"

namespace vd::cmd {

// Replaces the mail server settings; every other setting stays as it was.
int addEmail(const Flags& flags) {
  auto cfg = config::NewConfig();
  auto saved = cfg->UpdateConfig([&](domain::ServerConfig& c) {
    auto& e = c.EmailSettings;
    e.SMTPUsername = flags.text("username");
    e.SMTPPassword = flags.text("password");
    e.SMTPServer = flags.text("server");
    e.SMTPPort = flags.text("port");
    e.ConnectionSecurity = "TLS";
    e.EnableSMTPAuth = true;
  });
  if (!saved) {
    vdlog::Error("failed to add email server: %s", saved.error());
    exitProcess(1);
  }
  return 0;
}

}  // namespace vd::cmd
