#include "cmd/cmd.h"
#include "cmd/tools.h"
#include "preflight/preflight.h"

namespace kel::cmd {

ExitStatus Update(Context& ctx, const Words&) {
  preflight::SigLevelCheck(preflight::kPacmanConf, ctx.report);
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  run::Ran step = RunPacman(ctx, "-Syu");
  if (!step.failure && !step.Stopped()) {
    step = ctx.runner.RunBar("", "flatpak", {"update", "-y"});
    // flatpak is optional: a machine without it is up to date with pacman.
    if (step.not_found && !step.Stopped()) step = {};
  }
  return StepStatus(ctx, "update", step);
}

}  // namespace kel::cmd
