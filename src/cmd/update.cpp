#include "cmd/cmd.h"
#include "preflight/preflight.h"

namespace kel::cmd {

ExitStatus Update(Context& ctx, const Words&) {
  preflight::SigLevelCheck(preflight::kPacmanConf, ctx.report);
  run::Ran step = ctx.runner.Run("sudo", {"pacman", "-Syu"});
  if (!step.failure && !step.Stopped()) step = ctx.runner.RunBar("", "flatpak", {"update", "-y"});
  return StepStatus(ctx, "update", step);
}

}  // namespace kel::cmd
