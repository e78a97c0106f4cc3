#include "cmd/cmd.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

bool pacmanInstalled(run::Runner& runner, const std::string& name) {
  return !runner.Capture("pacman", {"-Qi", "--", name}).err;
}

bool flatpakInstalled(run::Runner& runner, const std::string& name) {
  return !runner.Capture("flatpak", {"info", "--", name}).err;
}

ExitStatus removed(Context& ctx, const error::Err& failed) {
  if (failed) ctx.report.Error("remove failed: " + failed->message);
  if (ctx.runner.Interrupted()) return ExitStatus::kInterrupted;
  return failed ? ExitStatus::kFailure : ExitStatus::kSuccess;
}

ExitStatus removeOne(Context& ctx, const std::string& name) {
  if (error::Err bad = validate::Target(name)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kUsage;
  }
  // A pacman package wins: flatpak is not even asked about the name.
  const bool in_pacman = pacmanInstalled(ctx.runner, name);
  if (ctx.runner.Interrupted()) return ExitStatus::kInterrupted;
  if (in_pacman) return removed(ctx, ctx.runner.Run("sudo", {"pacman", "-R", "--", name}));
  const bool in_flatpak = flatpakInstalled(ctx.runner, name);
  if (ctx.runner.Interrupted()) return ExitStatus::kInterrupted;
  if (!in_flatpak) {
    ctx.report.Error(text::Quote(name) + " is not installed (via pacman or flatpak).");
    return ExitStatus::kFailure;
  }
  return removed(ctx, ctx.runner.RunBar(name, "flatpak", {"uninstall", "-y", "--", name}));
}

}  // namespace

ExitStatus Remove(Context& ctx, const Words& names) {
  if (names.empty()) {
    ctx.report.Error("remove requires a package name (usage: kel remove <name>)");
    return ExitStatus::kUsage;
  }
  return EachName(ctx, names, removeOne);
}

}  // namespace kel::cmd
