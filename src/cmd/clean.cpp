#include <optional>
#include <string_view>

#include "cmd/cmd.h"
#include "cmd/tools.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

// flatpak's table of the refs a transaction involves: " 1.\t...\tREF..."
bool ListsRefs(std::string_view output) {
  for (std::string_view line : text::SplitViews(output, '\n')) {
    line = text::Trim(line);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > 0 && digits < line.size() && line[digits] == '.') return true;
  }
  return false;
}

// Whether flatpak has runtimes that nothing uses. flatpak has no dry run:
// asked without -y and with no one to answer, it lists them, takes the end
// of its input as a no and ends with 1; with none it says so and ends with 0.
std::optional<bool> FlatpakUnused(Context& ctx, ExitStatus& status) {
  if (!HaveFlatpak()) return false;
  const run::Captured unused = ctx.runner.Capture("flatpak", {"uninstall", "--unused"});
  if (unused.Stopped()) {
    status = report::StopStatus(unused.stop_signal);
    return std::nullopt;
  }
  if (ListsRefs(unused.out)) return true;
  if (!unused.failure) return false;
  status = ToolFailed(ctx, "flatpak", unused);
  return std::nullopt;
}

// pacman's orphans: packages installed as dependencies that nothing needs.
// pacman -Qdtq ends with 1 when there is none.
std::optional<Words> Orphans(Context& ctx, ExitStatus& status) {
  const Asked qdtq = Ask(ctx, "pacman", {"-Qdtq"}, query::No::kSilent);
  if (qdtq.stop) {
    status = *qdtq.stop;
    return std::nullopt;
  }
  Words names;
  for (std::string_view line : text::SplitViews(qdtq.reply.out, '\n')) {
    const std::string name(text::Trim(line));
    if (name.empty()) continue;
    if (error::Err bad = validate::InstalledPkgName(name)) {
      ctx.report.Error("pacman: " + bad->message);
      status = ExitStatus::kFailure;
      return std::nullopt;
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

ExitStatus Clean(Context& ctx, const Words&) {
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  ExitStatus status = ExitStatus::kSuccess;
  const std::optional<Words> names = Orphans(ctx, status);
  if (!names) return status;
  const std::optional<bool> unused = FlatpakUnused(ctx, status);
  if (!unused) return status;
  if (names->empty() && !*unused) {
    ctx.report.Note("nothing to clean");
    return ExitStatus::kSuccess;
  }
  // pacman shows the orphans and asks; a no stops before flatpak, as in update.
  run::Ran step;
  if (!names->empty()) step = RunPacman(ctx, "-Rns", *names);
  if (!step.failure && !step.Stopped() && *unused)
    step = ctx.runner.RunBar("", "flatpak", {"uninstall", "--unused", "-y"});
  return StepStatus(ctx, "clean", step);
}

}  // namespace kel::cmd
