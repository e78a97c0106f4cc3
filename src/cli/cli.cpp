#include "cli/cli.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>

#include "buildinfo.h"
#include "cmd/cmd.h"
#include "io/io.h"
#include "preflight/preflight.h"
#include "report/report.h"
#include "text/text.h"

namespace kel::cli {

namespace {

using cmd::Words;
using report::ExitStatus;

constexpr std::string_view kVersion = KEL_VERSION;

constexpr std::string_view kUsage =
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

using Command = ExitStatus (*)(cmd::Context&, const Words&);

const std::map<std::string_view, Command>& commands() {
  static const std::map<std::string_view, Command> table = {
      {"update", cmd::Update}, {"install", cmd::Install}, {"remove", cmd::Remove},
      {"search", cmd::Search}, {"mirror", cmd::Mirror},
  };
  return table;
}

// Rewrites a leading pacman-style alias (-S, -R, -Ss, -Syu) into its command.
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

// A help word anywhere after a command asks for the usage text and nothing
// else: kel update --help must never update.
bool asksForHelp(const Words& words) {
  for (const std::string& word : words) {
    if (word == "-h" || word == "--help") return true;
  }
  return false;
}

// kel colours as pacman does: on a terminal, when pacman.conf asks for
// Color and NO_COLOR does not forbid it.
Terminal colours(Terminal terminal) {
  if (!terminal.out && !terminal.err) return {};
  if (const char* no_colour = std::getenv("NO_COLOR"); no_colour != nullptr && *no_colour != '\0') return {};
  if (!preflight::WantsColour(preflight::kPacmanConf)) return {};
  return terminal;
}

// The status once the results are out: results that cannot be written fail
// the command, unless it failed already. A reader that went away is no
// failure of kel's, as for pacman.
ExitStatus delivered(std::ostream& out, report::Reporter& reporter, ExitStatus status) {
  const int failed = io::WriteError(out);
  if (failed == 0 || failed == EPIPE) return status;
  reporter.Error("write error: " + io::Reason(failed));
  return status == ExitStatus::kSuccess ? ExitStatus::kFailure : status;
}

// Runs the request; coloured tells which streams its lines were coloured on.
ExitStatus dispatch(const std::vector<std::string>& args, run::Runner& runner, std::istream& in, std::ostream& out,
                    std::ostream& err, Terminal terminal, Terminal& coloured) {
  if (args.empty()) {
    out << kUsage;
    return ExitStatus::kSuccess;
  }
  const std::string& word = args[0];
  if (word == "help" || word == "--help") {
    out << kUsage;
    return ExitStatus::kSuccess;
  }
  if (word == "--version") {
    out << "kel " << kVersion << "\n";
    return ExitStatus::kSuccess;
  }
  const auto command = commands().find(word);
  if (command == commands().end()) {
    // Nothing else happens for a word that is no command: not even the
    // look at pacman.conf that colour takes.
    report::Reporter(err).Error("unknown command " + text::Quote(word) + " (try `kel --help`)");
    return ExitStatus::kUsage;
  }
  const Words words(args.begin() + 1, args.end());
  if (asksForHelp(words)) {
    out << kUsage;
    return ExitStatus::kSuccess;
  }
  coloured = colours(terminal);
  report::Reporter reporter(err, coloured.err);
  cmd::Context ctx(runner, in, out, reporter, coloured.out);
  return command->second(ctx, words);
}

}  // namespace

int Run(const std::vector<std::string>& raw, run::Runner& runner, std::istream& in, std::ostream& out,
        std::ostream& err, Terminal terminal) {
  Terminal coloured;
  const ExitStatus status = dispatch(normalize(raw), runner, in, out, err, terminal, coloured);
  report::Reporter reporter(err, coloured.err);
  return report::Code(delivered(out, reporter, status));
}

}  // namespace kel::cli
