#include "cmd/cmd.h"
#include "cmd/tools.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

ExitStatus removed(Context& ctx, const run::Ran& step) { return StepStatus(ctx, "remove", step); }

ExitStatus removeOne(Context& ctx, const std::string& name) {
  if (error::Err bad = validate::Target(name)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kUsage;
  }
  // A pacman package wins: flatpak is not even asked about the name.
  const run::Captured in_pacman = ctx.runner.Capture("pacman", {"-Qi", "--", name});
  if (in_pacman.Stopped()) return report::StopStatus(in_pacman.stop_signal);
  if (!in_pacman.failure) return removed(ctx, RunPacman(ctx, "-R", {name}));
  const run::Captured in_flatpak = ctx.runner.Capture("flatpak", {"info", "--", name});
  if (in_flatpak.Stopped()) return report::StopStatus(in_flatpak.stop_signal);
  if (in_flatpak.failure) {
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
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  return EachName(ctx, names, removeOne);
}

}  // namespace kel::cmd
