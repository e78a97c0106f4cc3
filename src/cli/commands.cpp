#include "cli/commands.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kel::cli {

namespace {

constexpr unsigned kPacmanChanges = kNoConfirm | kNeeded | kAsDeps | kAsExplicit;

constexpr Command kCommands[] = {
    {.word = "update",
     .alias = "-Syu",
     .summary = "update everything",
     .run = cmd::Update,
     .operands = Operands::kNone,
     .options = kPacmanChanges,
     .refuses_names = "update takes no package names (it updates everything; to install one, kel install %s)"},
    {.word = "install",
     .alias = "-S",
     .operand = "<name>",
     .summary = "install from repos, aur-mirror, or flatpak",
     .run = cmd::Install,
     .options = kPacmanChanges},
    {.word = "remove",
     .alias = "-R",
     .operand = "<name>",
     .summary = "remove an installed package",
     .run = cmd::Remove,
     .options = kNoConfirm},
    {.word = "search",
     .alias = "-Ss",
     .operand = "<term>",
     .summary = "search repos + aur-mirror + flatpak",
     .run = cmd::Search,
     .operands = Operands::kTerm,
     .options = kJson},
    {.word = "pick",
     .operand = "<term>",
     .summary = "search, then install the hits chosen by number",
     .run = cmd::Pick,
     .operands = Operands::kTerm},
    {.word = "outdated",
     .alias = "-Qu",
     .summary = "list pending updates, changing nothing",
     .run = cmd::Outdated,
     .operands = Operands::kNone,
     .options = kQuiet | kJson,
     .refuses_names = "outdated takes no package names (it lists every pending update; for one package, kel info %s)"},
    {.word = "list",
     .alias = "-Q",
     .summary = "list what is installed",
     .run = cmd::List,
     .operands = Operands::kNone,
     .options = kQuiet | kJson,
     .refuses_names = "list takes no package names (it lists everything installed; for one package, kel info %s)"},
    {.word = "info",
     .alias = "-Si",
     .operand = "<name>",
     .summary = "show what each source offers for a name",
     .run = cmd::Info,
     .options = kJson},
    {.word = "clean",
     .summary = "remove orphans and unused flatpak runtimes",
     .run = cmd::Clean,
     .operands = Operands::kNone,
     .options = kNoConfirm,
     .refuses_names = "clean takes no package names (it removes what nothing needs; to remove one, kel remove %s)"},
    {.word = "mirror",
     .operand = "<sub>",
     .summary = "manage the aur-mirror allowlist (kel mirror --help)",
     .run = cmd::Mirror,
     .operands = Operands::kSub,
     .options = kOffline | kJson | kApprove | kRequirePins | kMinAge},
    {.word = "--version", .summary = "print version", .action = Action::kVersion},
    {.word = "--help", .alias = "-h", .summary = "show this help", .action = Action::kHelp},
    {.word = "help", .action = Action::kHelp},
};

constexpr OptionWord kOptionWords[] = {
    {"--noconfirm", kNoConfirm, true, "ask nothing: pacman takes its default answers"},
    {"--needed", kNeeded, true, "leave alone what is installed and up to date"},
    {"--asdeps", kAsDeps, true, "mark what pacman installs as a dependency"},
    {"--asexplicit", kAsExplicit, true, "mark what pacman installs as explicitly installed"},
    {"-q", kQuiet, false, "names only"},
    {"--quiet", kQuiet, false},
    {"--offline", kOffline, false, "check without asking the AUR"},
    {"--json", kJson, false, "the results as one JSON document"},
    {"--approve", kApprove, false, "move the pins to what review just showed"},
    {"--require-pins", kRequirePins, false, "report every entry that is not pinned"},
    {"--min-age", kMinAge, false, "report approved commits younger than DAYS days"},
};

// pacman's operations that users type from habit. Where kel has the job the
// answer names the command; -Sy alone is refused for what it leads to.
constexpr PacmanWord kPacmanWords[] = {
    {"-Sy",
     "-Sy alone refreshes the databases without upgrading, and the next install from them is a partial "
     "upgrade, which Arch does not support: kel update refreshes and upgrades together"},
    {"-Syy",
     "-Syy alone refreshes the databases without upgrading, and the next install from them is a partial "
     "upgrade, which Arch does not support: kel update refreshes and upgrades together"},
    {"-Syyu", "-Syyu is pacman's; kel update refreshes and upgrades everything"},
    {"-Suy", "-Suy is pacman's; kel update refreshes and upgrades everything"},
    {"-Su", "-Su is pacman's; kel update refreshes and upgrades everything"},
    {"-Qi", "-Qi is pacman's; kel info NAME shows what each source offers"},
    {"-Sii", "-Sii is pacman's; kel info NAME shows what each source offers"},
    {"-Qii", "-Qii is pacman's; kel info NAME shows what each source offers"},
    {"-Qs", "-Qs is pacman's; kel list shows what is installed, kel search TERM what the sources offer"},
    {"-Qe", "-Qe is pacman's; kel list shows what is installed"},
    {"-Qm", "-Qm is pacman's; kel mirror missing lists the foreign packages that the allowlist lacks"},
    {"-Qdt", "-Qdt is pacman's; kel clean removes the orphans and unused flatpak runtimes"},
    {"-Qdtq", "-Qdtq is pacman's; kel clean removes the orphans and unused flatpak runtimes"},
    {"-Qtdq", "-Qtdq is pacman's; kel clean removes the orphans and unused flatpak runtimes"},
    {"-Rs", "-Rs is pacman's; kel remove NAME removes a package, then kel clean what nothing needs any more"},
    {"-Rns", "-Rns is pacman's; kel remove NAME removes a package, then kel clean what nothing needs any more"},
    {"-Rsn", "-Rsn is pacman's; kel remove NAME removes a package, then kel clean what nothing needs any more"},
    {"-Sc", "-Sc is pacman's; kel keeps no package cache of its own to clean (sudo pacman -Sc cleans pacman's)"},
    {"-Scc", "-Scc is pacman's; kel keeps no package cache of its own to clean (sudo pacman -Scc cleans pacman's)"},
    {"-U", "-U is pacman's; kel installs from repositories and flatpak remotes, a package file with sudo pacman -U"},
};

constexpr Subcommand kMirrorSubcommands[] = {
    {"list", "", "list the approved names"},
    {"show", "<name>", "show what add would add"},
    {"add", "<name>", "add packages and the AUR packages they need"},
    {"remove", "<name>", "remove packages and what only they needed"},
    {"review", "<name>", "what the AUR changed since the pin (--approve)"},
    {"check", "", "check every entry (--offline: without the AUR)"},
    {"missing", "", "list foreign packages that the allowlist lacks"},
};

// The usage text's columns: descriptions begin in the 25th.
constexpr std::size_t kDescriptionColumn = 24;

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view word) {
  for (const Command& command : kCommands) {
    if (command.word == word || (!command.alias.empty() && command.alias == word)) return &command;
  }
  return nullptr;
}

std::string UsageLine(const Command& command) {
  std::string line = "  kel ";
  line += command.word;
  if (!command.operand.empty()) {
    line += ' ';
    line += command.operand;
  }
  if (line.size() < kDescriptionColumn) line.resize(kDescriptionColumn, ' ');
  line += command.summary;
  if (!command.alias.empty()) {
    line += " (alias: ";
    line += command.alias;
    line += ')';
  }
  line += '\n';
  return line;
}

std::span<const OptionWord> OptionWords() { return kOptionWords; }

namespace {

// The command's options, each with its spellings joined by separator.
std::vector<std::pair<std::string, std::string_view>> Spellings(const Command& command, std::string_view separator) {
  std::vector<std::pair<std::string, std::string_view>> options;
  for (const OptionWord& option : kOptionWords) {
    if ((command.options & option.option) == 0) continue;
    if (option.summary.empty() && !options.empty()) {
      options.back().first += separator;
      options.back().first += option.word;
    } else {
      options.emplace_back(std::string(option.word), option.summary);
    }
  }
  return options;
}

}  // namespace

std::string OptionsLine(const Command& command) {
  std::string line;
  for (const auto& [words, summary] : Spellings(command, "|")) {
    if (!line.empty()) line += ' ';
    line += '[' + words + ']';
  }
  return line;
}

std::string CommandHelp(const Command& command) {
  constexpr std::size_t kSummaryColumn = 18;
  std::string text = "Usage: kel ";
  text += command.word;
  if (command.options != 0) text += " [options]";
  if (!command.operand.empty()) {
    text += ' ';
    text += command.operand;
  }
  text += '\n';
  text += command.summary;
  if (!command.alias.empty()) {
    text += " (alias: ";
    text += command.alias;
    text += ')';
  }
  text += '\n';
  const auto options = Spellings(command, ", ");
  if (!options.empty()) text += "\nOptions:\n";
  for (const auto& [words, summary] : options) {
    std::string line = "  " + words;
    line.resize(std::max(line.size() + 2, kSummaryColumn), ' ');
    text += line;
    text += summary;
    text += '\n';
  }
  return text;
}

const PacmanWord* FindPacmanWord(std::string_view word) {
  for (const PacmanWord& pacman : kPacmanWords) {
    if (pacman.word == word) return &pacman;
  }
  return nullptr;
}

std::span<const Subcommand> MirrorSubcommands() { return kMirrorSubcommands; }

}  // namespace kel::cli
