// What the commands share when they ask pacman and flatpak something or
// have pacman change the system: the answer with the tool's error lines,
// how a tool that could not answer is reported, the program put before
// pacman, and outside text made safe for the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/cmd.h"

namespace kel::cmd {

// What a tool answered when kel asked it something.
struct Answer {
  std::string out;
  std::string errors;  // what it wrote on its error stream
  error::Err failure;
  bool interrupted = false;
};

Answer Ask(Context& ctx, const std::string& program, const run::Args& args);

// Reports a tool that could not answer as "kel: TOOL: TEXT", TEXT being the
// first error line it wrote, or else the runner's message (its exit
// status); kInterrupted after an interrupt.
ExitStatus ToolFailed(Context& ctx, std::string_view tool, const Answer& answer);

// Whether flatpak is installed at all: without it kel works with pacman
// alone and says nothing about flatpak.
bool HaveFlatpak();

// Refuses a sudo setting that is no bare program name, before anything
// runs: "kel: invalid sudo program %q (from SOURCE)", kUsage.
std::optional<ExitStatus> CheckSudo(Context& ctx);

// Runs SUDO pacman OPERATION, the pacman options given to the command,
// and "--" with names when there are any, on the terminal.
error::Err RunPacman(Context& ctx, std::string_view operation, const Words& names = {});

// Outside text as the terminal may show it: control characters, C1
// controls and bytes that are not UTF-8 escaped as %q escapes them.
std::string Shown(std::string_view text);

}  // namespace kel::cmd
