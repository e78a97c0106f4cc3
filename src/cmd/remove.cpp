#include "cmd/cmd.h"
#include "error/error.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

bool pacmanInstalled(run::Runner& runner, const std::string& name) {
  return !runner.Capture("pacman", {"-Qi", "--", name}).err;
}

bool flatpakInstalled(run::Runner& runner, const std::string& name) {
  return !runner.Capture("flatpak", {"info", "--", name}).err;
}

int reportRemoval(run::Runner& runner, const error::Err& failed, std::ostream& err) {
  if (failed) err << "kel: remove failed: " << failed->message << "\n";
  if (runner.Interrupted()) return kInterrupted;
  return failed ? 1 : 0;
}

}  // namespace

int Remove(run::Runner& runner, const std::string& name, std::ostream& err) {
  if (error::Err bad = validate::Target(name)) {
    err << "kel: " << bad->message << "\n";
    return 2;
  }
  // A pacman package wins: flatpak is not even asked about the name.
  const bool in_pacman = pacmanInstalled(runner, name);
  if (runner.Interrupted()) return kInterrupted;
  if (in_pacman) return reportRemoval(runner, runner.Run("sudo", {"pacman", "-R", "--", name}), err);
  const bool in_flatpak = flatpakInstalled(runner, name);
  if (runner.Interrupted()) return kInterrupted;
  if (!in_flatpak) {
    err << "kel: " << text::Quote(name) << " is not installed (via pacman or flatpak).\n";
    return 1;
  }
  return reportRemoval(runner, runner.RunBar(name, "flatpak", {"uninstall", "-y", "--", name}), err);
}

}  // namespace kel::cmd
