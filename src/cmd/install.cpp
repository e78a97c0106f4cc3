#include "cmd/cmd.h"
#include "cmd/tools.h"

#include <optional>
#include <vector>

#include "io/io.h"
#include "preflight/preflight.h"
#include "query/query.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

// The application id of the first `flatpak search` row whose display name
// or id is name, in any letter case.
std::optional<std::string> flatpakAppID(const std::string& output, const std::string& name) {
  // A failed search still counts for what it printed.
  for (const query::FlatpakRow& row : query::FlatpakRows(output)) {
    if (text::EqualFold(row.Display, name) || text::EqualFold(row.ID, name)) return std::string(row.ID);
  }
  return std::nullopt;
}

bool promptForFlatpak(const std::string& name, const std::string& id, std::istream& in, std::ostream& out) {
  // The id comes from a remote's data: one that is no valid id is shown
  // quoted, so that escape sequences in it never reach the terminal.
  const std::string shown = validate::FlatpakID(id) ? text::Quote(id) : id;
  out << text::Quote(name) << " is available from both sources:\n"
      << "  [s] system (pacman/aur-mirror)\n"
      << "  [f] flatpak (" << shown << ")\n"
      << "Install from? [s/f]: ";
  // The prompt has no line end; the user must see it before typing.
  out.flush();
  // The reader asks for one byte at a time and stops at the line feed, so what
  // follows the answer stays for pacman or the next prompt.
  io::StreamSource source(in.rdbuf());
  io::LineReader reader(source, "stdin", io::kLineBuffer, 1);
  std::string answer;
  if (!reader.Next(answer)) return false;
  const std::string choice = text::Lower(text::Trim(answer));
  return choice == "f" || choice == "flatpak";
}

ExitStatus installed(Context& ctx, const run::Ran& step) { return StepStatus(ctx, "install", step); }

ExitStatus installPacman(Context& ctx, const std::string& name) {
  return installed(ctx, RunPacman(ctx, "-S", {name}));
}

ExitStatus installFlatpak(Context& ctx, const std::string& id) {
  if (error::Err bad = validate::FlatpakID(id)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kFailure;
  }
  return installed(ctx, ctx.runner.RunBar(id, "flatpak", {"install", "-y", "--", id}));
}

bool chooseFlatpak(Context& ctx, const std::string& name, const std::string& id) {
  switch (ctx.Config().Prefer) {
    case config::Preference::kFlatpak:
      return true;
    case config::Preference::kAsk:
      // --noconfirm answers with the default, as pacman's does.
      return !ctx.options.noconfirm && promptForFlatpak(name, id, ctx.in, ctx.out);
    case config::Preference::kSystem:
      break;
  }
  return false;
}

ExitStatus installOne(Context& ctx, const std::string& name) {
  if (error::Err bad = validate::Target(name)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kUsage;
  }
  const run::Captured pacman = ctx.runner.Capture("pacman", {"-Si", "--", name});
  if (pacman.Stopped()) return report::StopStatus(pacman.stop_signal);
  const bool in_pacman = !pacman.failure;
  const run::Captured flatpak = ctx.runner.Capture("flatpak", {"search", "--", name});
  if (flatpak.Stopped()) return report::StopStatus(flatpak.stop_signal);
  const std::optional<std::string> id = flatpakAppID(flatpak.out, name);
  if (!in_pacman && !id) {
    ctx.report.Error(text::Quote(name) + " is not in repos, aur-mirror, or flatpak.\n" +
                     "If it is an AUR package, add it to your mirror:\n" + "  kel mirror add " + name);
    return ExitStatus::kFailure;
  }
  if (!id) return installPacman(ctx, name);
  if (!in_pacman || chooseFlatpak(ctx, name, *id)) return installFlatpak(ctx, *id);
  return installPacman(ctx, name);
}

}  // namespace

ExitStatus Install(Context& ctx, const Words& names) {
  if (names.empty()) {
    ctx.report.Error("install requires a package name (usage: kel install <name>)");
    return ExitStatus::kUsage;
  }
  preflight::SigLevelCheck(preflight::kPacmanConf, ctx.report);
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  return EachName(ctx, names, installOne);
}

}  // namespace kel::cmd
