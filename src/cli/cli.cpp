#include "cli/cli.h"

#include <map>

#include "buildinfo.h"

#include "cmd/cmd.h"
#include "config/config.h"
#include "error/error.h"
#include "preflight/preflight.h"
#include "query/query.h"
#include "text/text.h"

namespace kel::cli {

namespace {

using Words = std::vector<std::string>;

// The audit always reads pacman's own configuration, wherever kel runs.
constexpr const char* kPacmanConf = "/etc/pacman.conf";

int searchBranch(const Words& words, run::Runner& runner, std::ostream& out, std::ostream& err) {
  const std::string term(text::Trim(text::JoinWords(words, " ")));
  if (term.empty()) {
    err << "kel: search requires a term (usage: kel search <term>)\n";
    return 2;
  }
  const std::vector<query::Result> results = query::Search(runner, term);
  if (runner.Interrupted()) return cmd::kInterrupted;
  out << query::Format(results);
  return 0;
}

int mirrorBranch(const Words& words, run::Runner& runner, std::ostream& out, std::ostream& err) {
  const config::Config config = config::Load();
  return cmd::Mirror(runner, config, words, out, err);
}

int installBranch(const Words& names, run::Runner& runner, std::istream& in, std::ostream& out, std::ostream& err) {
  if (names.empty()) {
    err << "kel: install requires a package name (usage: kel install <name>)\n";
    return 2;
  }
  preflight::SigLevelCheck(kPacmanConf, err);
  const config::Config config = config::Load();
  int status = 0;
  for (const std::string& name : names) {
    if (int code = cmd::Install(runner, config.Prefer, name, in, out, err)) status = code;
    if (status == cmd::kInterrupted) break;
  }
  return status;
}

int removeBranch(const Words& names, run::Runner& runner, std::ostream& err) {
  if (names.empty()) {
    err << "kel: remove requires a package name (usage: kel remove <name>)\n";
    return 2;
  }
  int status = 0;
  for (const std::string& name : names) {
    if (int code = cmd::Remove(runner, name, err)) status = code;
    if (status == cmd::kInterrupted) break;
  }
  return status;
}

int updateBranch(run::Runner& runner, std::ostream& err) {
  preflight::SigLevelCheck(kPacmanConf, err);
  const error::Err failed = cmd::Update(runner);
  if (failed) err << "kel: update failed: " << failed->message << "\n";
  if (runner.Interrupted()) return cmd::kInterrupted;
  return failed ? 1 : 0;
}

bool isCommand(const std::string& word) {
  return word == "update" || word == "install" || word == "remove" || word == "search" || word == "mirror";
}

// A help word anywhere after a command asks for the usage text and nothing
// else: kel update --help must never update.
bool asksForHelp(const Words& words) {
  for (const std::string& word : words) {
    if (word == "-h" || word == "--help") return true;
  }
  return false;
}

}  // namespace

const std::string_view kVersion = KEL_VERSION;

const std::string_view kUsage =
    "kel -- one front door for pacman + flatpak\n"
    "\n"
    "Usage:\n"
    "  kel update            update everything (alias: -Syu)\n"
    "  kel install <name>    install from repos, aur-mirror, or flatpak (alias: -S)\n"
    "  kel remove <name>     remove an installed package (alias: -R)\n"
    "  kel search <term>     search repos + aur-mirror + flatpak (alias: -Ss)\n"
    "  kel mirror <sub>      manage the aur-mirror allowlist (add|remove|show|list)\n"
    "  kel --version         print version\n"
    "  kel --help            show this help\n";

std::vector<std::string> normalize(const std::vector<std::string>& args) {
  static const std::map<std::string_view, std::string_view> aliases = {
      {"-S", "install"}, {"-R", "remove"}, {"-Ss", "search"}, {"-Syu", "update"}};
  if (args.empty()) return args;
  auto alias = aliases.find(args[0]);
  if (alias == aliases.end()) return args;
  std::vector<std::string> rewritten = args;
  rewritten[0] = alias->second;
  return rewritten;
}

int Run(const std::vector<std::string>& raw, run::Runner& runner, std::istream& in, std::ostream& out,
        std::ostream& err) {
  const std::vector<std::string> args = normalize(raw);
  if (args.empty()) {
    out << kUsage;
    return 0;
  }
  const std::string& command = args[0];
  if (command == "help" || command == "--help") {
    out << kUsage;
    return 0;
  }
  if (command == "--version") {
    out << "kel " << kVersion << "\n";
    return 0;
  }
  const Words words(args.begin() + 1, args.end());
  if (isCommand(command) && asksForHelp(words)) {
    out << kUsage;
    return 0;
  }
  if (command == "update") return updateBranch(runner, err);
  if (command == "install") return installBranch(words, runner, in, out, err);
  if (command == "remove") return removeBranch(words, runner, err);
  if (command == "search") return searchBranch(words, runner, out, err);
  if (command == "mirror") return mirrorBranch(words, runner, out, err);
  err << "kel: unknown command " << text::Quote(command) << " (try `kel --help`)\n";
  return 2;
}

}  // namespace kel::cli
