#include "cmd/cmd.h"
#include "cmd/tools.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "io/io.h"
#include "mirror/mirror.h"
#include "preflight/preflight.h"
#include "query/query.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

// The first `flatpak search` row whose display name or id is name, in any
// letter case.
std::optional<query::FlatpakRow> FlatpakApp(std::string_view output, const std::string& name) {
  for (const query::FlatpakRow& row : query::FlatpakRows(output)) {
    if (text::EqualFold(row.display, name) || text::EqualFold(row.id, name)) return row;
  }
  return std::nullopt;
}

// " from REPOSITORY, version VERSION" as far as they are known, "" when
// neither is.
std::string FromWhere(std::string_view repo, std::string_view version) {
  std::string where;
  if (!repo.empty()) where += " from " + Shown(repo);
  if (!version.empty()) where += (where.empty() ? " version " : ", version ") + Shown(version);
  return where;
}

bool PromptForFlatpak(const std::string& name, const PacmanOffer& offer, const query::FlatpakRow& app, std::istream& in,
                      std::ostream& out) {
  // The id comes from a remote's data: one that is no valid id is shown
  // quoted, so that escape sequences in it never reach the terminal.
  const std::string id(app.id);
  const std::string shown = validate::FlatpakID(id) ? text::Quote(id) : id;
  out << text::Quote(name) << " is available from both sources:\n"
      << "  [s] system (pacman/aur-mirror)" << FromWhere(offer.repo, offer.version) << "\n"
      << "  [f] flatpak (" << shown << ")" << FromWhere(app.remote, app.version) << "\n"
      << "Install from? [s/f]: ";
  // The prompt has no line end; the user must see it before typing. A
  // prompt that cannot be shown is answered with the default, unread, and
  // is no failure of the command's results.
  if (!out.flush()) {
    out.clear();
    return false;
  }
  // The reader asks for one byte at a time and stops at the line feed, so what
  // follows the answer stays for pacman or the next prompt.
  io::StreamSource source(in.rdbuf());
  io::LineReader reader(source, "stdin", io::kLineBuffer, 1);
  std::string answer;
  if (!reader.Next(answer)) return false;
  const std::string choice = text::Lower(text::Trim(answer));
  return choice == "f" || choice == "flatpak";
}

ExitStatus Installed(Context& ctx, const run::Ran& step) { return StepStatus(ctx, "install", step); }

ExitStatus InstallPacman(Context& ctx, const std::string& name) { return Installed(ctx, RunPacman(ctx, "-S", {name})); }

// The remote is that of the search row: with it, flatpak never asks which
// of several remotes to use, a question that kel's pipe could not answer.
ExitStatus InstallFlatpak(Context& ctx, const query::FlatpakRow& app) {
  const std::string id(app.id);
  if (error::Err bad = validate::FlatpakID(id)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kFailure;
  }
  Words args = {"install", "-y", "--"};
  if (!app.remote.empty()) args.emplace_back(app.remote);
  args.push_back(id);
  return Installed(ctx, ctx.runner.RunBar(id, "flatpak", args));
}

bool ChooseFlatpak(Context& ctx, const std::string& name, const PacmanOffer& offer, const query::FlatpakRow& app) {
  switch (ctx.Config().prefer) {
    case config::Preference::kFlatpak: return true;
    case config::Preference::kAsk:
      // --noconfirm answers with the default, as pacman's does.
      return !ctx.options.noconfirm && PromptForFlatpak(name, offer, app, ctx.in, ctx.out);
    case config::Preference::kSystem: break;
  }
  return false;
}

// Whether pacman offers name, as a package or as a group of packages.
// offer is the first repository's, where it is a package.
std::optional<ExitStatus> PacmanOffers(Context& ctx, const std::string& name, bool& offered, PacmanOffer& offer) {
  const Asked package = Ask(ctx, "pacman", {"-Si", "--", name}, query::No::kPackageNotFound);
  if (package.stop) return package.stop;
  offered = package.answer.Yes();
  if (offered) {
    const std::vector<PacmanOffer> offers = ParseSi(package.reply.out);
    if (!offers.empty()) offer = offers.front();
    return std::nullopt;
  }
  const Asked group = Ask(ctx, "pacman", {"-Sg", "--", name}, query::No::kNoGroup);
  if (group.stop) return group.stop;
  offered = group.answer.Yes() && !text::Trim(group.reply.out).empty();
  return std::nullopt;
}

bool ApprovedInAllowlist(Context& ctx, const std::string& name) {
  mirror::Allowlist allowlist(ctx.Config().allowlist);
  const error::Outcome<Words> approved = mirror::ApprovedNames(allowlist);
  return !approved.err && std::find(approved.value.begin(), approved.value.end(), name) != approved.value.end();
}

ExitStatus NotOffered(Context& ctx, const std::string& name) {
  if (ApprovedInAllowlist(ctx, name)) {
    ctx.report.Error(text::Quote(name) +
                     " is approved in the allowlist but not yet in [aur-mirror]; push the allowlist and wait for "
                     "the mirror to build it");
  } else {
    ctx.report.Error(text::Quote(name) + " is not in repos, aur-mirror, or flatpak.\n" +
                     "If it is an AUR package, add it to your mirror:\n" + "  kel mirror add " + name);
  }
  return ExitStatus::kFailure;
}

ExitStatus InstallOne(Context& ctx, const std::string& name) {
  if (error::Err bad = validate::Target(name)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kUsage;
  }
  // A tool that could not be asked fails the name: kel never picks the other
  // system for want of an answer.
  bool in_pacman = false;
  PacmanOffer offer;
  if (std::optional<ExitStatus> stop = PacmanOffers(ctx, name, in_pacman, offer)) return *stop;
  const Asked flatpak = Ask(ctx, "flatpak", {"search", "--", name}, query::No::kNever);
  if (flatpak.stop) return *flatpak.stop;
  const std::optional<query::FlatpakRow> app = FlatpakApp(flatpak.reply.out, name);
  if (!in_pacman && !app) return NotOffered(ctx, name);
  if (!app) return InstallPacman(ctx, name);
  if (!in_pacman || ChooseFlatpak(ctx, name, offer, *app)) return InstallFlatpak(ctx, *app);
  return InstallPacman(ctx, name);
}

}  // namespace

ExitStatus Install(Context& ctx, const Words& names) {
  if (names.empty()) {
    ctx.report.Error("install requires a package name (usage: kel install <name>)");
    return ExitStatus::kUsage;
  }
  Audit(ctx);
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  return EachName(ctx, names, InstallOne);
}

}  // namespace kel::cmd
