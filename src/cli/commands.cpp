/*
 * Holds kel's command table, its option words and the mirror subcommands as constant arrays, each
 * reached through a span over the whole array. FindCommand scans the command table in order,
 * matching a word against each entry's word or alias. UsageLine builds one usage line from a
 * single entry's operand, summary and alias. Code elsewhere reads all three tables for dispatch,
 * options and usage text.
 */
#include "cli/commands.h"

namespace kel::cli {

namespace {

// Only update and install take this whole set of options that change the system; remove takes just
// kNoConfirm.
constexpr unsigned kPacmanChanges = kNoConfirm | kNeeded | kAsDeps | kAsExplicit;

// Entries that leave out .operands take kNames. The --version, --help and help entries have no run
// function and are told apart only by their action. Because "help" has no summary, it stays out of
// the usage text but is still found by FindCommand.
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
    {.word = "--help", .summary = "show this help", .action = Action::kHelp},
    {.word = "help", .action = Action::kHelp},
};

// Only the four words whose third field is true go on to pacman. Both -q and --quiet set kQuiet.
// --min-age is the only word here that takes a number.
constexpr OptionWord kOptionWords[] = {
    {"--noconfirm", kNoConfirm, true},       {"--needed", kNeeded, true},   {"--asdeps", kAsDeps, true},
    {"--asexplicit", kAsExplicit, true},     {"-q", kQuiet, false},         {"--quiet", kQuiet, false},
    {"--offline", kOffline, false},          {"--json", kJson, false},      {"--approve", kApprove, false},
    {"--require-pins", kRequirePins, false}, {"--min-age", kMinAge, false},
};

// An empty operand, as for list, check and missing, means the subcommand takes no names.
constexpr Subcommand kMirrorSubcommands[] = {
    {"list", "", "list the approved names"},
    {"show", "<name>", "show what add would add"},
    {"add", "<name>", "add packages and the AUR packages they need"},
    {"remove", "<name>", "remove packages and what only they needed"},
    {"review", "<name>", "show what the AUR changed since the pin (--approve)"},
    {"check", "", "check every entry (--offline: without the AUR)"},
    {"missing", "", "list foreign packages that the allowlist lacks"},
};

// The usage text's columns: descriptions begin in the 25th.
constexpr std::size_t kDescriptionColumn = 24;

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view word) {
  // The match is exact and case-sensitive, so "Install" finds nothing. An entry with an empty
  // alias is skipped, so "" matches no alias, and since every word is non-empty it returns null.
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
  // The padding starts every summary in the 25th column. For example, "  kel install <name>" is 20
  // characters and gets 4 spaces. A line of 24 or more characters gets no padding and runs
  // straight into its summary.
  if (line.size() < kDescriptionColumn) line.resize(kDescriptionColumn, ' ');
  line += command.summary;
  // The alias is appended after the summary, so the summaries stay aligned whether or not an entry
  // has one.
  if (!command.alias.empty()) {
    line += " (alias: ";
    line += command.alias;
    line += ')';
  }
  line += '\n';
  return line;
}

std::span<const OptionWord> OptionWords() { return kOptionWords; }

std::span<const Subcommand> MirrorSubcommands() { return kMirrorSubcommands; }

}  // namespace kel::cli
