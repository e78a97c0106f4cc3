#include "cmd/cmd.h"
#include "error/error.h"

namespace kel::cmd {

error::Err Update(run::Runner& runner) {
  error::Err failed = runner.Run("sudo", {"pacman", "-Syu"});
  if (failed || runner.Interrupted()) return failed;
  return runner.RunBar("", "flatpak", {"update", "-y"});
}

}  // namespace kel::cmd
