#include <algorithm>
#include <filesystem>

#include "cmd/cmd.h"
#include "cmd/tools.h"
#include "preflight/preflight.h"
#include "text/text.h"

namespace kel::cmd {

namespace {

// The installed packages named *-keyring, from the directories of pacman's
// local database (NAME-VERSION-RELEASE), without asking pacman.
Words InstalledKeyrings() {
  Words keyrings;
  std::error_code ec;
  const std::string local = text::JoinPath({preflight::PacmanDBPath(preflight::kPacmanConf), "local"});
  for (std::filesystem::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (int dashes = 0; dashes < 2; ++dashes) {
      const std::size_t dash = name.rfind('-');
      name.resize(dash == std::string::npos ? 0 : dash);
    }
    if (name.ends_with("-keyring")) keyrings.push_back(name);
  }
  return keyrings;
}

// The installed keyrings that have an update: they go first, so that the
// rest of the update is checked with the keys it was signed with.
Words PendingKeyrings(Context& ctx) {
  const Words installed = InstalledKeyrings();
  if (installed.empty()) return {};
  Words pending;
  if (PacmanPending(ctx, pending) != ExitStatus::kSuccess) return {};
  std::erase_if(pending, [&](const std::string& name) {
    return std::find(installed.begin(), installed.end(), name) == installed.end();
  });
  return pending;
}

// The system's upgrade: with a keyring pending, that keyring first and
// then the rest, the one partial upgrade that is safe.
run::Ran UpgradePacman(Context& ctx) {
  const Words keyrings = PendingKeyrings(ctx);
  if (keyrings.empty()) return RunPacman(ctx, "-Syu");
  ctx.report.Note("updating " + Shown(text::JoinWords(keyrings, ", ")) +
                  " first, so that the packages signed with newer keys can be checked");
  run::Ran step = RunPacman(ctx, "-Sy", keyrings, true);
  if (step.failure || step.Stopped()) return step;
  return RunPacman(ctx, "-Su");
}

}  // namespace

ExitStatus Update(Context& ctx, const Words&) {
  Audit(ctx);
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  if (std::optional<ExitStatus> stop = ShowNews(ctx)) return *stop;
  run::Ran step = UpgradePacman(ctx);
  if (!step.failure && !step.Stopped()) {
    step = ctx.runner.RunBar("", "flatpak", {"update", "-y"});
    // flatpak is optional: a machine without it is up to date with pacman.
    if (step.not_found && !step.Stopped()) step = {};
  }
  return StepStatus(ctx, "update", step);
}

}  // namespace kel::cmd
