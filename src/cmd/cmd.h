// The commands: one function per command word, each given the words after
// it and one Context. A command writes results on the context's output
// stream and "kel: " lines through its reporter, starts programs only
// through its runner, and ends with an exit status.
#pragma once

#include <ctime>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "query/answer.h"
#include "report/report.h"
#include "run/run.h"
#include "text/text.h"

namespace kel::cmd {

using report::ExitStatus;

// The options given among a command's words.
struct Options {
  // pacman's own (--needed, --noconfirm, --asdeps, --asexplicit), in the
  // order given, for pacman before its "--".
  Words pacman;
  // Also answers kel's own question with the default.
  bool noconfirm = false;
  // Names only (-q).
  bool quiet = false;
  // No resolver run (kel mirror check --offline).
  bool offline = false;
  // One JSON document in place of the listing's lines (--json).
  bool json = false;
  // kel mirror review --approve: move the pins to what was shown.
  bool approve = false;
  // kel mirror check: every entry must be pinned (--require-pins), and its
  // pinned commit at least this many days old (--min-age DAYS).
  bool require_pins = false;
  std::optional<long> min_age;
};

// What every command works with.
class Context {
 public:
  Context(run::Runner& runner, std::istream& in, std::ostream& out, report::Reporter& report, bool colour_out = false)
      : runner(runner), in(in), out(out), report(report), colour_out(colour_out) {}

  run::Runner& runner;
  std::istream& in;
  std::ostream& out;
  report::Reporter& report;
  // Search results in pacman's colours.
  bool colour_out;
  Options options;
  // When the first pacman step that changes the system started, and whether
  // one succeeded: what it left in /etc is told at the end.
  std::optional<std::timespec> pacman_since;
  bool pacman_changed = false;
  // Standard input is a terminal: a person may answer kel's own questions.
  bool terminal_in = false;

  // kel's settings, read on first use; their mistakes are said once, as
  // they are read.
  const config::Config& Config() {
    if (!config_) {
      config_ = config::Load();
      for (const std::string& warning : config_->warnings) report.Warning(warning);
    }
    return *config_;
  }

 private:
  std::optional<config::Config> config_;
};

// The status of a finished step: "WHAT failed: REASON" when it failed,
// then the stop status when kel was told to stop, else 1 or 0.
ExitStatus StepStatus(Context& ctx, std::string_view what, const run::Ran& step);

// A question to pacman or flatpak, and what it came to.
struct Asked {
  run::Captured reply;
  query::Answer answer;
  // The status to end with at once: the stop status, or 1 when the tool
  // could not answer.
  std::optional<ExitStatus> stop;
};

// Asks tool through the runner and tells the user what it warned of, or
// why it could not answer. flatpak is optional: when it is not installed,
// its answer is absent; pacman is not.
Asked Ask(Context& ctx, const std::string& tool, const Words& args, query::No no);

// Handles every name in order, whatever became of the earlier ones, and
// returns the status of the last one that failed; stops after an interrupt.
ExitStatus EachName(Context& ctx, const Words& names, ExitStatus (*handle)(Context&, const std::string&));

// kel install NAME...: each name from pacman or flatpak, whichever offers
// it; the prefer setting decides when both do.
ExitStatus Install(Context& ctx, const Words& names);

// kel remove NAME...: each name from pacman if it is installed there, else
// from flatpak.
ExitStatus Remove(Context& ctx, const Words& names);

// kel update: the whole system with pacman, then every flatpak (not after a
// failed or interrupted pacman). It takes no names.
ExitStatus Update(Context& ctx, const Words& words);

// kel search TERM...: the hits of pacman and flatpak for the words joined
// into one term.
ExitStatus Search(Context& ctx, const Words& words);

// kel pick TERM...: search's hits numbered, and those the user chooses
// installed, each from the system its line names.
ExitStatus Pick(Context& ctx, const Words& words);

// kel outdated: the pending updates of pacman and flatpak, without root and
// without touching the system's sync databases.
ExitStatus Outdated(Context& ctx, const Words& words);

// kel list: the explicitly installed pacman packages, then the flatpak apps.
ExitStatus List(Context& ctx, const Words& words);

// kel info NAME...: what each system offers for each name, and what install
// would do with it.
ExitStatus Info(Context& ctx, const Words& names);

// kel clean: pacman's orphans, then flatpak's unused runtimes.
ExitStatus Clean(Context& ctx, const Words& words);

// kel mirror SUB NAME...: the allowlist's list, show, add and remove.
ExitStatus Mirror(Context& ctx, const Words& words);

}  // namespace kel::cmd
