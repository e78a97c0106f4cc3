#include "cmd/cmd.h"

namespace kel::cmd {

text::Err Update(run::Runner& runner) {
  text::Err failed = runner.Run("sudo", {"pacman", "-Syu"});
  if (failed || runner.Interrupted()) return failed;
  return runner.RunBar("", "flatpak", {"update", "-y"});
}

}  // namespace kel::cmd
