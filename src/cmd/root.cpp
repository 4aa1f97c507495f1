/*
 * Turns the process arguments into one command run or a help text. A static table describes the
 * whole command tree by space-separated paths; the lookup, the child lists and the usage texts are
 * all derived from it. Execute stores the build number, follows the leading words down the tree,
 * and then either prints help for a group or hands the remaining arguments to runLeaf, which
 * parses the flags and calls the command's function. Usage errors go to standard error with status
 * 1, help goes to standard output with status 0.
 */
#include "cmd/root.hpp"

#include <CLI/CLI.hpp>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/commands.hpp"

namespace vd::cmd {

namespace {

// A short_name of 0 means the flag has no one-letter form. `required` is enforced for text flags
// only; a boolean flag that is not given simply reads as "false".
struct FlagSpec {
  std::string_view name;
  char short_name = 0;
  bool boolean = false;
  std::string_view help;
  bool required = false;
};

// The path is both the lookup key and the place in the tree, so its words must be joined by single
// spaces, and each parent path needs an entry of its own for Execute to walk through it.
struct CommandSpec {
  std::string_view path;  // words below the root, "" for the root
  std::string_view short_help;
  std::vector<FlagSpec> flags;
  std::string_view example;
  RunFn run = nullptr;  // null for a group
};

// Only the pointer is kept, so the text handed to Execute must stay valid for as long as commands
// run.
const char* g_build_number = "";

constexpr std::string_view kRootName = "verdane";
constexpr std::string_view kRootLong =
    "verdane is the back-office server of a timber logistics business: it keeps\n"
    "sources, transport routes, receivers' feedback and waybills, and exchanges\n"
    "documents with the delivery-documentation service and with partner servers.";

// Built on the first call and never changed afterwards, so the pointers to its entries that
// findCommand and childrenOf hand out stay valid.
const std::vector<CommandSpec>& commandTable() {
  static const std::vector<CommandSpec> table = {
      {"", "Timber logistics back-office server", {{"toggle", 't', true, "Help message for toggle"}}, "", nullptr},
      {"config", "Generates configuration for verdane server", {}, "", generateConfig},
      {"federation", "Federation management", {}, "", nullptr},
      {"federation create", "Create a token", {}, "create", createToken},
      {"federation add",
       "Add federation server",
       {{"server", 0, false, "Server address", true}, {"token", 0, false, "Server access token", true}},
       "add --server \"https://partner.example.com\" --token \"3f9a...\"",
       addServer},
      {"federation rename-shared",
       "Refresh federation_name on our own shared destinations and logyards after renaming the company",
       {},
       "rename-shared",
       renameShared},
      {"install", "Set up application", {}, "", installApp},
      {"invoice", "Invoice management", {}, "", nullptr},
      {"invoice snapshot", "Invoice snapshot management", {}, "", nullptr},
      {"invoice snapshot backfill",
       "Build and save invoice snapshots for existing invoices that don't have one yet",
       {{"dry-run", 0, true, "Only report how many invoices would be updated, without writing anything"}},
       "invoice snapshot backfill --dry-run",
       backfillInvoiceSnapshot},
      {"logyard", "Logyard management", {}, "", nullptr},
      {"logyard name", "Logyard name management", {}, "", nullptr},
      {"logyard name backfill",
       "Regenerate logyard names for every local source from its property",
       {{"dry-run", 0, true, "Only report how many logyards would be renamed, without writing anything"}},
       "logyard name backfill --dry-run",
       backfillLogyardName},
      {"settings", "Settings management", {}, "", nullptr},
      {"settings email",
       "Add email server",
       {{"username", 0, false, "email or username", true},
        {"password", 0, false, "password", true},
        {"server", 0, false, "server address", true},
        {"port", 0, false, "server port", true}},
       "email --username info@example.com --password secret --server smtp.example.com --port 465",
       addEmail},
      {"start",
       "Starts verdane server",
       {{"port", 0, false, "Port number"},
        {"cert", 0, false, "Path to certificate"},
        {"key", 0, false, "Required if cert flag is set. Path to key"}},
       "",
       startServer},
      {"user", "User management", {}, "", nullptr},
      {"user create",
       "Create user",
       {{"username", 0, false, "Required. Username for the new user account.", true},
        {"email", 0, false, "Required. The email address for the new user account.", true},
        {"password", 0, false, "Required. The password for the new user account.", true},
        {"firstname", 0, false, "Required. The first name for the new user account.", true},
        {"lastname", 0, false, "Required. The last name for the new user account.", true},
        {"role", 0, false, "Required. Role for user [system_user/system_admin]", true}},
       "create --username jdoe --email jdoe@example.com --password secret --firstname John --lastname Doe "
       "--role [user/admin]",
       createUser},
      {"version", "Returns server version", {}, "", version},
  };
  return table;
}

std::string lastWord(std::string_view path) {
  auto pos = path.rfind(' ');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string fullName(const CommandSpec& c) {
  return c.path.empty() ? std::string(kRootName) : std::string(kRootName) + " " + std::string(c.path);
}

// Direct children of a command, alphabetically (the table is kept sorted).
std::vector<const CommandSpec*> childrenOf(const CommandSpec& parent) {
  std::vector<const CommandSpec*> out;
  for (const auto& c : commandTable()) {
    if (c.path.empty() || c.path == parent.path) continue;
    std::string_view rest = c.path;
    if (!parent.path.empty()) {
      // The character after the prefix must be a space; otherwise a command whose name merely
      // begins with the parent's would count as its child.
      if (!rest.starts_with(parent.path) || rest.size() <= parent.path.size() || rest[parent.path.size()] != ' ')
        continue;
      rest.remove_prefix(parent.path.size() + 1);
    }
    // What is left must be a single word. Under "invoice", the path "invoice snapshot" leaves
    // "snapshot" and is kept, while "invoice snapshot backfill" leaves two words and belongs one
    // level deeper.
    if (rest.find(' ') == std::string_view::npos) out.push_back(&c);
  }
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return lastWord(a->path) < lastWord(b->path); });
  return out;
}

const CommandSpec* findCommand(std::string_view path) {
  for (const auto& c : commandTable())
    if (c.path == path) return &c;
  return nullptr;
}

std::string usageText(const CommandSpec& c) {
  std::string out = "Usage:\n";
  auto children = childrenOf(c);
  if (c.run != nullptr || !c.flags.empty() || c.path.empty()) out += "  " + fullName(c) + " [flags]\n";
  if (!children.empty()) out += "  " + fullName(c) + " [command]\n";
  if (!c.example.empty()) out += "\nExamples:\n  " + std::string(c.example) + "\n";
  if (!children.empty()) {
    out += "\nAvailable Commands:\n";
    // Starts at the length of "help", a row that is added below without being in the table. The
    // padding therefore cannot go below two spaces: under "federation" the longest name is
    // "rename-shared" with 13 characters, so "add" is followed by 13 + 2 - 3 = 12.
    std::size_t width = 4;
    for (auto* ch : children) width = std::max(width, lastWord(ch->path).size());
    std::vector<std::pair<std::string, std::string>> rows;
    for (auto* ch : children) rows.emplace_back(lastWord(ch->path), std::string(ch->short_help));
    rows.emplace_back("help", "Help about any command");
    std::sort(rows.begin(), rows.end());
    for (auto& [name, help] : rows) out += "  " + name + std::string(width + 2 - name.size(), ' ') + help + "\n";
  }
  std::vector<std::pair<std::string, std::string>> flag_rows;
  for (const auto& f : c.flags) {
    // Flags without a short form get four spaces, the width of "-t, ", so that the long names line
    // up.
    std::string left = f.short_name ? std::string("-") + f.short_name + ", " : std::string("    ");
    left += "--" + std::string(f.name) + (f.boolean ? "" : " string");
    flag_rows.emplace_back(left, std::string(f.help));
  }
  flag_rows.emplace_back("-h, --help", "help for " + (c.path.empty() ? std::string(kRootName) : lastWord(c.path)));
  // Rows are compared from the "--" on, so that neither the short form nor the leading spaces
  // affect the order. Each row contains "--", which keeps the substr position valid.
  std::sort(flag_rows.begin(), flag_rows.end(), [](const auto& a, const auto& b) {
    return a.first.substr(a.first.find("--")) < b.first.substr(b.first.find("--"));
  });
  std::size_t fw = 0;
  for (auto& [l, h] : flag_rows) fw = std::max(fw, l.size());
  out += "\nFlags:\n";
  for (auto& [l, h] : flag_rows) out += "  " + l + std::string(fw + 3 - l.size(), ' ') + h + "\n";
  if (!children.empty())
    out += "\nUse \"" + fullName(c) + " [command] --help\" for more information about a command.\n";
  return out;
}

void printHelp(const CommandSpec& c) {
  std::string text = c.path.empty() ? std::string(kRootLong) : std::string(c.short_help);
  text += "\n\n" + usageText(c);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

int failWithUsage(const CommandSpec& c, const std::string& message) {
  std::string text = "Error: " + message + "\n" + usageText(c) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

int unknownCommand(const CommandSpec& parent, const std::string& word) {
  std::string text = "Error: unknown command \"" + word + "\" for \"" + fullName(parent) + "\"\nRun '" +
                     fullName(parent) + " --help' for usage.\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

// Parses the leaf's flags with CLI11 and maps its complaints to the
// messages this tool has always printed.
int runLeaf(const CommandSpec& c, std::vector<std::string> args) {
  // Help is looked for before parsing, so it wins over missing or unknown flags, and even over a
  // "-h" standing where a flag's value is expected.
  for (const auto& a : args)
    if (a == "-h" || a == "--help") {
      printHelp(c);
      return 0;
    }
  CLI::App app{std::string(c.short_help), fullName(c)};
  // Unknown arguments are collected instead of refused by CLI11, so the loop over remaining() can
  // word the messages itself. The empty set_help_flag call removes CLI11's own help flag, as help
  // is handled above.
  app.allow_extras(true);
  app.set_help_flag();
  Flags flags;
  // Sized before any option is registered: CLI11 keeps references to these elements, and a vector
  // that grew later would leave them dangling.
  std::vector<std::string> text_values(c.flags.size());
  std::vector<std::int64_t> bool_counts(c.flags.size(), 0);
  std::vector<CLI::Option*> options;
  for (std::size_t i = 0; i < c.flags.size(); ++i) {
    const auto& f = c.flags[i];
    std::string names = "--" + std::string(f.name);
    if (f.short_name) names = std::string("-") + f.short_name + "," + names;
    if (f.boolean) {
      options.push_back(app.add_flag(names, bool_counts[i]));
    } else {
      options.push_back(app.add_option(names, text_values[i]));
    }
  }
  // CLI11's vector overload of parse takes the arguments from the back, so they must be given in
  // reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    // Only the part before the first colon is kept, the flag's name in a message that starts with
    // "--port: ". This handler must stay ahead of the one for ParseError, the base class, which
    // would otherwise catch the mismatch too.
    std::string what = e.what();
    return failWithUsage(c, "flag needs an argument: " + what.substr(0, what.find(':')));
  } catch (const CLI::ParseError& e) {
    return failWithUsage(c, e.what());
  }
  for (const auto& extra : app.remaining()) {
    if (extra.starts_with("--")) {
      // The value is cut off before the name is reported: "--colour=red" is named as "--colour".
      auto name = extra.substr(0, extra.find('='));
      bool known = false;
      for (const auto& f : c.flags) known = known || name == "--" + std::string(f.name);
      if (known) return failWithUsage(c, "flag needs an argument: " + name);
      return failWithUsage(c, "unknown flag: " + name);
    }
    // A lone "-" is let through as a positional argument. For "-xy" the message names 'x' as the
    // unknown letter and quotes the whole word.
    if (extra.starts_with("-") && extra.size() > 1)
      return failWithUsage(c, std::string("unknown shorthand flag: '") + extra[1] + "' in " + extra);
    flags.args.push_back(extra);
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < c.flags.size(); ++i) {
    const auto& f = c.flags[i];
    if (f.boolean) {
      flags.values[std::string(f.name)] = bool_counts[i] > 0 ? "true" : "false";
      continue;
    }
    flags.values[std::string(f.name)] = text_values[i];
    // Counts occurrences rather than testing the text, so a flag given with an empty value is not
    // reported as missing.
    if (f.required && options[i]->count() == 0) missing.emplace_back(f.name);
  }
  if (!missing.empty()) {
    // Sorted so that the message does not depend on table order: with both flags missing,
    // "federation add" reports "server", "token".
    std::sort(missing.begin(), missing.end());
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "\"" : ", \"") + m + "\"";
    return failWithUsage(c, "required flag(s) " + names + " not set");
  }
  return c.run(flags);
}

}  // namespace

// An undeclared name yields a shared empty text instead of an error, so a misspelt flag name in a
// command reads as not given, and as false through boolean().
const std::string& Flags::text(const std::string& name) const {
  static const std::string empty;
  auto it = values.find(name);
  return it == values.end() ? empty : it->second;
}

bool Flags::boolean(const std::string& name) const { return text(name) == "true"; }

const char* buildNumber() { return g_build_number; }

void exitProcess(int status) {
  // _Exit does not flush the C streams, so buffered output would be lost without this call.
  std::fflush(nullptr);
  std::_Exit(status);
}

int version(const Flags&) {
  std::string line = std::string(g_build_number) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

int Execute(int argc, char** argv, const char* build_number) {
  g_build_number = build_number;
  // A peer that closes its socket must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Skips the program name, but only if there is one: with argc at 0 the range is empty rather
  // than reversed.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // `help [command...]` prints the help of that command.
  bool help_mode = !args.empty() && args.front() == "help";
  if (help_mode) args.erase(args.begin());

  const CommandSpec* current = findCommand("");
  std::string path;
  std::size_t i = 0;
  // Goes as deep as the words match and stops at the first flag. For "invoice snapshot backfill
  // --dry-run" it ends with i = 3, leaving only "--dry-run" for the command.
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.starts_with("-")) break;
    std::string next = path.empty() ? word : path + " " + word;
    const CommandSpec* child = findCommand(next);
    if (child == nullptr) {
      if (help_mode) {
        std::string text = "Unknown help topic [`" + word + "`]\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        printHelp(*current);
        return 0;
      }
      // Only the root refuses an unknown word. Deeper down the walk just stops: a command receives
      // the word as a positional argument, and a group ignores it and prints its help.
      if (current->run == nullptr && (current->path.empty())) return unknownCommand(*current, word);
      break;
    }
    current = child;
    path = next;
  }
  if (help_mode) {
    printHelp(*current);
    return 0;
  }
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (current->run == nullptr) {
    // A group (or the root): only flags of its own, then its help.
    for (const auto& a : rest) {
      // Any group accepts the root's toggle flag, which has no effect beyond showing the help.
      if (a == "-h" || a == "--help" || a == "-t" || a == "--toggle") continue;
      if (a.starts_with("-")) return failWithUsage(*current, "unknown flag: " + a.substr(0, a.find('=')));
    }
    printHelp(*current);
    return 0;
  }
  return runLeaf(*current, std::move(rest));
}

}  // namespace vd::cmd
