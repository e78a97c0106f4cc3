#include "cmd/cmd.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

bool pacmanInstalled(run::Runner& runner, const std::string& name) {
  return !runner.Capture("pacman", {"-Qi", "--", name}).err;
}

bool flatpakInstalled(run::Runner& runner, const std::string& name) {
  return !runner.Capture("flatpak", {"info", "--", name}).err;
}

int reportRemoval(const text::Err& failed, std::ostream& err) {
  if (!failed) return 0;
  err << "kel: remove failed: " << failed->message << "\n";
  return 1;
}

}  // namespace

int Remove(run::Runner& runner, const std::string& name, std::ostream& err) {
  if (text::Err bad = validate::Target(name)) {
    err << "kel: " << bad->message << "\n";
    return 2;
  }
  // A pacman package wins: flatpak is not even asked about the name.
  if (pacmanInstalled(runner, name)) return reportRemoval(runner.Run("sudo", {"pacman", "-R", "--", name}), err);
  if (!flatpakInstalled(runner, name)) {
    err << "kel: " << text::Quote(name) << " is not installed (via pacman or flatpak).\n";
    return 1;
  }
  return reportRemoval(runner.RunBar(name, "flatpak", {"uninstall", "-y", "--", name}), err);
}

}  // namespace kel::cmd
