// The commands behind the front end's branches. Each writes only to the
// streams it is given, starts programs only through its Runner, and returns
// the exit status: 0, 1 or 2, or kInterrupted.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"
#include "error/error.h"
#include "run/run.h"
#include "text/text.h"

namespace kel::cmd {

// The status after the user interrupted kel while a child ran, as a shell
// reports a command ended by Ctrl-C.
constexpr int kInterrupted = 130;

// kel install, for one name: from pacman or flatpak, whichever offers it;
// prefer decides ("flatpak", or "ask" to prompt on out and read the answer
// from in) when both do.
int Install(run::Runner& runner, const std::string& prefer, const std::string& name, std::istream& in,
            std::ostream& out, std::ostream& err);

// kel remove, for one name: from pacman if it is installed there, else from
// flatpak.
int Remove(run::Runner& runner, const std::string& name, std::ostream& err);

// kel update: the whole system with pacman, then every flatpak (not after
// an interrupted pacman). Writes nothing itself; the caller reports the
// error.
error::Err Update(run::Runner& runner);

// kel mirror: args are the subcommand (add, show, remove or list) and then
// the package names.
int Mirror(run::Runner& runner, const config::Config& config, const std::vector<std::string>& args, std::ostream& out,
           std::ostream& err);

}  // namespace kel::cmd
