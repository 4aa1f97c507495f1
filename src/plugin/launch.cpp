/*
 * Starts a plug-in program as a child process and ends it again. Launch creates a socket pair,
 * gives one end to the child as descriptor 3 and builds the broker and main RPC client on the
 * other. Kill closes that connection, gives the child time to leave by itself, and reaps it.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin/plugin.hpp"

extern char** environ;

namespace vd::plugin {

Result<std::unique_ptr<PluginClient>> PluginClient::Launch(const std::string& executable,
                                                           const std::vector<std::string>& args,
                                                           const std::vector<std::string>& extra_env) {
  int sv[2];
  // Close-on-exec keeps both ends out of other programs the server starts; a stray copy there
  // would hold the connection open.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return std::unexpected(std::string("socketpair: ") + std::strerror(errno));

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> env_text;
  // An inherited entry is dropped so that the child finds just the value added below.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VD_PLUGIN_FD=", 13) != 0) env_text.emplace_back(*e);
  env_text.emplace_back("VD_PLUGIN_FD=3");
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> envp;
  // The pointers refer into env_text, so they are taken once it has stopped growing.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // After a fork in a threaded process the child may use just async-signal-safe calls until exec,
  // which rules out building strings there.
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(err));
  }
  if (pid == 0) {
    // dup2 clears close-on-exec on the new descriptor.
    if (::dup2(sv[1], 3) < 0) ::_exit(127);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(sv[1]);
  std::unique_ptr<PluginClient> c(new PluginClient());
  c->pid_ = pid;
  auto conn = Connection::make(sv[0]);
  c->broker_ = std::make_shared<MuxBroker>(conn);
  c->main_ = std::make_shared<RpcClient>(conn->mainStream());
  return c;
}

std::unique_ptr<HooksRPC> PluginClient::Hooks(std::shared_ptr<API> apiImpl) {
  auto kind = PluginMap().at("hooks");
  kind.ApiImpl = std::move(apiImpl);
  return kind.Client(broker_, main_);
}

void PluginClient::Kill() {
  // A pid of -1 means nothing is left to end, so the destructor may follow an explicit Kill.
  if (pid_ < 0) return;
  main_->Close();
  broker_->connection()->shutdown();
  // Polls 200 times at 10 ms, about two seconds, before SIGKILL; waitpid also reaps the child so
  // that no zombie remains.
  int status = 0;
  // The plug-in ends when its connection closes; a stuck one is stopped.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    ::usleep(10000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

PluginClient::~PluginClient() { Kill(); }

}  // namespace vd::plugin
