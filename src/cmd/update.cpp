#include "cmd/cmd.h"
#include "preflight/preflight.h"

namespace kel::cmd {

ExitStatus Update(Context& ctx, const Words&) {
  preflight::SigLevelCheck(preflight::kPacmanConf, ctx.report);
  error::Err failed = ctx.runner.Run("sudo", {"pacman", "-Syu"});
  if (!failed && !ctx.runner.Interrupted()) failed = ctx.runner.RunBar("", "flatpak", {"update", "-y"});
  if (failed) ctx.report.Error("update failed: " + failed->message);
  if (ctx.runner.Interrupted()) return ExitStatus::kInterrupted;
  return failed ? ExitStatus::kFailure : ExitStatus::kSuccess;
}

}  // namespace kel::cmd
