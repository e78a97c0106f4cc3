#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "buildinfo.h"
#include "cli/commands.h"
#include "cmd/cmd.h"
#include "cmd/leftovers.h"
#include "io/io.h"
#include "preflight/preflight.h"
#include "report/report.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cli {

namespace {

using report::ExitStatus;

constexpr std::string_view kVersion = KEL_VERSION;

std::string Usage() {
  std::string text = "kel -- one front door for pacman + flatpak\n\nUsage:\n";
  for (const Command& command : Commands()) {
    if (!command.summary.empty()) text += UsageLine(command);
  }
  return text;
}

std::string MirrorUsage() {
  constexpr std::size_t kDescriptionColumn = 30;
  std::string text = "kel mirror -- curate the aur-mirror allowlist\n\nUsage:\n";
  for (const Subcommand& sub : MirrorSubcommands()) {
    std::string line = "  kel mirror ";
    line += sub.word;
    if (!sub.operand.empty()) {
      line += ' ';
      line += sub.operand;
    }
    line.resize(std::max(line.size() + 1, kDescriptionColumn), ' ');
    text += line;
    text += sub.summary;
    text += '\n';
  }
  return text;
}

bool IsMirrorSubcommand(std::string_view word) {
  const auto subs = MirrorSubcommands();
  return std::any_of(subs.begin(), subs.end(), [&](const Subcommand& sub) { return sub.word == word; });
}

// Edits between a and b, a swap of two neighbours counting as one.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The command word one or two edits away from a mistyped word, if any.
std::optional<std::string_view> CloseCommand(std::string_view word) {
  constexpr std::size_t kMostEdits = 2;
  std::optional<std::string_view> best;
  std::size_t best_distance = kMostEdits + 1;
  for (const Command& command : Commands()) {
    const std::size_t edits = Distance(word, command.word);
    if (edits < best_distance) best = command.word, best_distance = edits;
  }
  return best;
}

ExitStatus UnknownCommand(report::Reporter& report, const std::string& word) {
  std::string message = "unknown command " + text::Quote(word) + " (try `kel --help`)";
  if (std::optional<std::string_view> close = CloseCommand(word)) {
    message += " (did you mean `kel " + std::string(*close) + "`?)";
  }
  report.Error(message);
  return ExitStatus::kUsage;
}

// A help word anywhere after a command asks for the usage text and nothing
// else: kel update --help must never update.
bool AsksForHelp(const Words& words) {
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "-h" || w == "--help"; });
}

const OptionWord* FindOption(std::string_view word) {
  for (const OptionWord& option : OptionWords()) {
    if (option.word == word) return &option;
  }
  return nullptr;
}

// What the words after a command say: its options apart, the rest as they
// stand. No package name begins with a dash, so any other such word is a
// mistake, refused before anything runs; a search term keeps every word.
struct Parsed {
  cmd::Options options;
  Words rest;
  std::optional<std::string> unknown;    // the first word that is no option of the command
  std::string unknown_for;               // the command it was given to
  std::optional<std::string> bad_value;  // why an option's value is refused
};

std::optional<long> Days(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->size() > 5) return std::nullopt;
  if (value->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stol(*value);
}

Parsed Parse(const Command& command, const Words& words) {
  Parsed parsed;
  if (command.operands == Operands::kTerm) {
    // Only the command's own option words leave the term.
    for (const std::string& word : words) {
      const OptionWord* option = FindOption(word);
      if (option != nullptr && (command.options & option->option) != 0) {
        if (option->option == kJson) parsed.options.json = true;
      } else {
        parsed.rest.push_back(word);
      }
    }
    return parsed;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with('-')) {
      parsed.rest.push_back(word);
      continue;
    }
    std::string_view bare = word;
    std::optional<std::string> value;
    if (const std::size_t eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
      bare = std::string_view(word).substr(0, eq);
      value = word.substr(eq + 1);
    }
    const OptionWord* option = FindOption(bare);
    if (option != nullptr && option->option != kMinAge && value) option = nullptr;
    if (option == nullptr || (command.options & option->option) == 0) {
      parsed.unknown = word;
      parsed.unknown_for = std::string(command.word);
      if (command.operands == Operands::kSub && i > 0 && IsMirrorSubcommand(words[0])) {
        parsed.unknown_for += " " + words[0];
      }
      return parsed;
    }
    if (option->for_pacman) parsed.options.pacman.emplace_back(word);
    if (option->option == kNoConfirm) parsed.options.noconfirm = true;
    if (option->option == kQuiet) parsed.options.quiet = true;
    if (option->option == kOffline) parsed.options.offline = true;
    if (option->option == kJson) parsed.options.json = true;
    if (option->option == kApprove) parsed.options.approve = true;
    if (option->option == kRequirePins) parsed.options.require_pins = true;
    if (option->option == kMinAge) {
      if (!value && i + 1 < words.size()) value = words[++i];
      parsed.options.min_age = Days(value);
      if (!parsed.options.min_age) {
        parsed.bad_value = "--min-age takes a whole number of days, not " + text::Quote(value.value_or(""));
        return parsed;
      }
    }
  }
  return parsed;
}

// The message for names given to a command that takes none; a name that
// would not pass as one is not repeated.
std::string Refusal(const Command& command, const std::string& name) {
  const std::string shown = validate::Target(name) ? "<name>" : name;
  std::string message(command.refuses_names);
  if (const std::size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, shown);
  return message;
}

// kel colours as pacman does: on a terminal, when pacman.conf asks for
// Color and NO_COLOR does not forbid it.
Terminal Colours(Terminal terminal) {
  if (!terminal.out && !terminal.err) return {};
  if (const char* no_colour = std::getenv("NO_COLOR"); no_colour != nullptr && *no_colour != '\0') return {};
  if (!preflight::WantsColour(preflight::kPacmanConf)) return {};
  return terminal;
}

ExitStatus RunCommand(const Command& command, const Words& words, run::Runner& runner, std::istream& in,
                      std::ostream& out, std::ostream& err, Terminal terminal, Terminal& coloured) {
  if (AsksForHelp(words)) {
    out << (command.operands == Operands::kSub ? MirrorUsage() : Usage());
    return ExitStatus::kSuccess;
  }
  Parsed parsed = Parse(command, words);
  if (parsed.unknown) {
    report::Reporter(err).Error("unknown option " + text::Quote(*parsed.unknown) + " for " + parsed.unknown_for +
                                " (try kel --help)");
    return ExitStatus::kUsage;
  }
  if (parsed.bad_value) {
    report::Reporter(err).Error(*parsed.bad_value);
    return ExitStatus::kUsage;
  }
  if (command.operands == Operands::kNone && !parsed.rest.empty()) {
    report::Reporter(err).Error(Refusal(command, parsed.rest[0]));
    return ExitStatus::kUsage;
  }
  coloured = Colours(terminal);
  report::Reporter reporter(err, coloured.err);
  cmd::Context ctx(runner, in, out, reporter, coloured.out);
  ctx.options = std::move(parsed.options);
  ctx.terminal_in = terminal.in;
  const ExitStatus status = command.run(ctx, parsed.rest);
  if (ctx.pacman_changed)
    cmd::TellLeftovers(reporter, preflight::PacmanRootDir(preflight::kPacmanConf), *ctx.pacman_since);
  // A mirror without a subcommand it knows is answered with the list of them.
  if (command.operands == Operands::kSub && (words.empty() || !IsMirrorSubcommand(words[0]))) err << MirrorUsage();
  return status;
}

// The status once the results are out: results that cannot be written fail
// the command, unless it failed already. A reader that went away is no
// failure of kel's, as for pacman.
ExitStatus Delivered(std::ostream& out, report::Reporter& reporter, ExitStatus status) {
  const int failed = io::WriteError(out);
  if (failed == 0 || failed == EPIPE) return status;
  reporter.Error("write error: " + io::Reason(failed));
  return status == ExitStatus::kSuccess ? ExitStatus::kFailure : status;
}

// Runs the request; coloured tells which streams its lines were coloured on.
ExitStatus Dispatch(const Words& args, run::Runner& runner, std::istream& in, std::ostream& out, std::ostream& err,
                    Terminal terminal, Terminal& coloured) {
  if (args.empty()) {
    out << Usage();
    return ExitStatus::kSuccess;
  }
  // A command word counts only in first place, and so does an alias.
  const Command* command = FindCommand(args[0]);
  if (command == nullptr) {
    // Nothing else happens for a word that is no command: not even the
    // look at pacman.conf that colour takes.
    report::Reporter reporter(err);
    return UnknownCommand(reporter, args[0]);
  }
  switch (command->action) {
    case Action::kHelp: out << Usage(); return ExitStatus::kSuccess;
    case Action::kVersion: out << "kel " << kVersion << "\n"; return ExitStatus::kSuccess;
    case Action::kRun: break;
  }
  const Words words(args.begin() + 1, args.end());
  return RunCommand(*command, words, runner, in, out, err, terminal, coloured);
}

}  // namespace

int Run(const Words& args, run::Runner& runner, std::istream& in, std::ostream& out, std::ostream& err,
        Terminal terminal) {
  Terminal coloured;
  const ExitStatus status = Dispatch(args, runner, in, out, err, terminal, coloured);
  report::Reporter reporter(err, coloured.err);
  return report::Code(Delivered(out, reporter, status));
}

}  // namespace kel::cli
