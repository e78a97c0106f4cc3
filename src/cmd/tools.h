// What the commands share when they ask pacman and flatpak something or
// have pacman change the system: the answer with the tool's error lines,
// how a tool that could not answer is reported, the program put before
// pacman, and outside text made safe for the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cmd.h"
#include "run/run.h"
#include "text/text.h"

namespace kel::cmd {

// Reports a tool that could not answer as "kel: TOOL: TEXT", TEXT being the
// first error line it wrote, or else the runner's message (its exit
// status); the stop status when kel was told to stop.
ExitStatus ToolFailed(Context& ctx, std::string_view tool, const run::Captured& answer);

// Whether a query that ends with 1 and says nothing when nothing matches
// (pacman -Qu, -Qe, -Qdtq) could not answer.
bool CouldNotAnswer(const run::Captured& answer);

// Whether flatpak is installed at all: without it kel works with pacman
// alone and says nothing about flatpak.
bool HaveFlatpak();

// Refuses a sudo setting that is no bare program name, before anything
// runs: "kel: invalid sudo program %q (from SOURCE)", kUsage.
std::optional<ExitStatus> CheckSudo(Context& ctx);

// The audit before pacman changes the system: pacman.conf, then the
// mirror's signing key when the settings name one.
void Audit(Context& ctx);

// Runs SUDO pacman OPERATION, the pacman options given to the command
// (with --needed when needed is set), and "--" with names when there are
// any, on the terminal.
run::Ran RunPacman(Context& ctx, std::string_view operation, const Words& names = {}, bool needed = false);

// Before an update: the news items that are new since the last one shown,
// and on a terminal without --noconfirm the question whether to go on;
// the status to end with when the user says no. A feed that cannot be had
// is one warning.
std::optional<ExitStatus> ShowNews(Context& ctx);

// The names of pacman's pending updates, from the private copy of its
// databases that kel outdated refreshes; a failure is reported.
ExitStatus PacmanPending(Context& ctx, Words& names);

// One repository's offer of a package, from `pacman -Si`.
struct PacmanOffer {
  std::string repo, name, version, desc;
};

// The blocks of "Key : value" lines that `pacman -Si` prints, one per
// repository that carries the name.
std::vector<PacmanOffer> ParseSi(std::string_view si);

// Outside text as the terminal may show it.
inline std::string Shown(std::string_view text) { return text::EscapeControls(text); }

}  // namespace kel::cmd
