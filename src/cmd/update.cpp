#include "cmd/cmd.h"

namespace kel::cmd {

text::Err Update(run::Runner& runner) {
  if (text::Err failed = runner.Run("sudo", {"pacman", "-Syu"})) return failed;
  return runner.RunBar("", "flatpak", {"update", "-y"});
}

}  // namespace kel::cmd
