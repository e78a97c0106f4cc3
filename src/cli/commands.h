// The one table of kel's commands: each word with its pacman-style alias,
// its line in the usage text, the options it takes and the function that
// runs it. Dispatch, alias rewriting, the usage text and the completion
// scripts' command words all come from here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cmd/cmd.h"

namespace kel::cli {

// What a command word does when it is not a command of its own.
enum class Action { kRun, kHelp, kVersion };

// What the words after a command are.
enum class Operands {
  kNames,  // package names, with the command's options among them
  kNone,   // options only: names are refused with the command's message
  kTerm,   // a search term, every word of it, dashes and all, but for the command's options
  kSub,    // a mirror subcommand and its names
};

// The options that a command takes, as a set of bits.
enum Option : unsigned {
  kNoConfirm = 1u << 0,
  kNeeded = 1u << 1,
  kAsDeps = 1u << 2,
  kAsExplicit = 1u << 3,
  kQuiet = 1u << 4,
  kOffline = 1u << 5,
  kJson = 1u << 6,
  kApprove = 1u << 7,
  kRequirePins = 1u << 8,
  kMinAge = 1u << 9,  // takes a number of days: --min-age DAYS or --min-age=DAYS
};

struct Command {
  std::string_view word = {};
  std::string_view alias = {};    // "" when it has none
  std::string_view operand = {};  // shown after the word in its usage line
  std::string_view summary = {};  // the usage line's description; "" keeps it out of the usage text
  Action action = Action::kRun;
  cmd::ExitStatus (*run)(cmd::Context&, const Words&) = nullptr;
  Operands operands = Operands::kNames;
  unsigned options = 0;
  // For Operands::kNone: the message for names given anyway, %s standing
  // for the first of them.
  std::string_view refuses_names = {};
};

// Every command, in the order of the usage text.
std::span<const Command> Commands();

// The command of this word or alias, or null.
const Command* FindCommand(std::string_view word);

// The command's line in the usage text, with its line feed.
std::string UsageLine(const Command& command);

// One option word, the bit it stands for, and whether it goes on to pacman.
struct OptionWord {
  std::string_view word;
  Option option;
  bool for_pacman;
};
std::span<const OptionWord> OptionWords();

// The subcommands of kel mirror, in the order of its usage text.
struct Subcommand {
  std::string_view word;
  std::string_view operand;
  std::string_view summary;
};
std::span<const Subcommand> MirrorSubcommands();

}  // namespace kel::cli
