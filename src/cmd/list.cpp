/*
 * Lists the explicitly installed pacman packages and the installed flatpak apps, as plain lines
 * or, under --json, as one array holding both. pacman's names come from -Qe and their repositories
 * from -Sl; flatpak's rows come from flatpak list, with two more columns under --json. List runs
 * pacman first, stops at once on a stop status from either, and otherwise returns pacman's failure
 * ahead of flatpak's.
 */
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cmd/cmd.h"
#include "cmd/json.h"
#include "cmd/tools.h"
#include "text/text.h"

namespace kel::cmd {

namespace {

// One package or app as views into a tool's captured output, so each Installed must not outlive
// the text it was parsed from.
struct Installed {
  std::string_view name;
  std::string_view version;
  std::string_view where;        // the repository, or flatpak's installation
  std::string_view remote = {};  // flatpak's origin, under --json
  std::string_view branch = {};  // under --json
};

// "name version" lines, as pacman -Q prints them.
std::vector<Installed> ParseQ(std::string_view q) {
  std::vector<Installed> packages;
  for (std::string_view line : text::SplitViews(q, '\n')) {
    std::string_view rest = line;
    const std::string_view name = text::NextField(rest);
    // A blank line gives an empty name and is skipped.
    if (!name.empty()) packages.push_back({name, text::NextField(rest), {}});
  }
  return packages;
}

// Each package's repository: the first sync database that carries its
// name, in pacman's order (`pacman -Sl`), else "local".
void FindRepositories(std::vector<Installed>& packages, std::string_view sl) {
  std::unordered_map<std::string_view, std::string_view> repos;
  std::unordered_set<std::string_view> wanted;
  for (const Installed& p : packages) wanted.insert(p.name);
  for (std::string_view line : text::SplitViews(sl, '\n')) {
    std::string_view rest = line;
    const std::string_view repo = text::NextField(rest);
    const std::string_view name = text::NextField(rest);
    // emplace keeps the first repository seen for a name: with core listed before extra, a package
    // in both gets core.
    if (wanted.contains(name)) repos.emplace(name, repo);
  }
  for (Installed& p : packages) {
    const auto repo = repos.find(p.name);
    p.where = repo != repos.end() ? repo->second : "local";
  }
}

// Under --json the rows go into rows instead of onto the output stream.
ExitStatus ListPacman(Context& ctx, Json& rows) {
  // pacman -Qe ends with 1 when nothing matches; only what it says on its
  // error stream is a failure.
  const run::Captured qe = ctx.runner.Capture("pacman", {"-Qe"});
  if (CouldNotAnswer(qe)) {
    return ToolFailed(ctx, "pacman", qe);
  }
  std::vector<Installed> packages = ParseQ(qe.out);
  if (packages.empty()) return ExitStatus::kSuccess;
  std::string text;
  // Plain quiet output prints names only and needs no repository, so pacman -Sl is never run for
  // it; --json takes precedence over quiet.
  if (ctx.options.quiet && !ctx.options.json) {
    for (const Installed& p : packages) text += Shown(p.name) + "\n";
    ctx.out << text;
    return ExitStatus::kSuccess;
  }
  const run::Captured sl = ctx.runner.Capture("pacman", {"-Sl"});
  if (sl.failure || sl.Stopped()) return ToolFailed(ctx, "pacman", sl);
  FindRepositories(packages, sl.out);
  if (ctx.options.json) {
    for (const Installed& p : packages) {
      rows.push_back(
          ToJson(PacmanPackage{.repo = p.where, .name = p.name, .version = p.version, .installed = p.version}));
    }
    return ExitStatus::kSuccess;
  }
  for (const Installed& p : packages) {
    text += "[" + Shown(p.where) + "] " + Shown(p.name) + " " + Shown(p.version) + "\n";
  }
  ctx.out << text;
  return ExitStatus::kSuccess;
}

// The rows of `flatpak list --columns=application,version,installation`.
std::vector<Installed> ParseApps(std::string_view listing) {
  std::vector<Installed> apps;
  for (std::string_view line : text::SplitViews(listing, '\n')) {
    const std::vector<std::string_view> columns = text::SplitViews(line, '\t');
    const std::string_view id = text::Trim(columns[0]);
    if (id.empty()) continue;
    // A missing column becomes empty, which Known turns to null under --json; without --json only
    // three columns are asked for, so remote and branch stay empty.
    const auto column = [&](std::size_t i) { return columns.size() > i ? text::Trim(columns[i]) : std::string_view(); };
    apps.push_back({id, column(1), column(2), column(3), column(4)});
  }
  return apps;
}

ExitStatus ListFlatpak(Context& ctx, Json& rows) {
  if (!HaveFlatpak()) return ExitStatus::kSuccess;
  // Scripts get the remote and branch too.
  const std::string columns = ctx.options.json ? "--columns=application,version,installation,origin,branch"
                                               : "--columns=application,version,installation";
  const run::Captured list = ctx.runner.Capture("flatpak", {"list", "--app", columns});
  if (list.failure || list.Stopped()) return ToolFailed(ctx, "flatpak", list);
  const std::vector<Installed> apps = ParseApps(list.out);
  if (ctx.options.json) {
    for (const Installed& app : apps) {
      rows.push_back(ToJson(FlatpakApp{.remote = Known(app.remote),
                                       .installation = Known(app.where),
                                       .id = app.name,
                                       .branch = Known(app.branch),
                                       .version = Known(app.version),
                                       .installed = app.version}));
    }
    return ExitStatus::kSuccess;
  }
  // The installation is named only where it tells apps apart.
  bool several = false;
  // several turns true once any app's installation differs from the first app's; with every app in
  // one installation it stays false and no installation is printed.
  for (const Installed& app : apps) several = several || app.where != apps.front().where;
  std::string text;
  for (const Installed& app : apps) {
    if (ctx.options.quiet) {
      text += Shown(app.name) + "\n";
      continue;
    }
    text += "[flatpak] " + Shown(app.name);
    if (!app.version.empty()) text += " " + Shown(app.version);
    if (several) text += " (" + Shown(app.where) + ")";
    text += "\n";
  }
  ctx.out << text;
  return ExitStatus::kSuccess;
}

}  // namespace

ExitStatus List(Context& ctx, const Words&) {
  Json rows = Json::array();
  const ExitStatus pacman = ListPacman(ctx, rows);
  // A stop status from pacman ends the command before flatpak runs or any JSON is printed.
  if (report::IsStop(pacman)) return pacman;
  const ExitStatus flatpak = ListFlatpak(ctx, rows);
  if (report::IsStop(flatpak)) return flatpak;
  // The array is printed even when both listings are empty, as [].
  if (ctx.options.json) PrintJson(ctx, rows);
  return pacman != ExitStatus::kSuccess ? pacman : flatpak;
}

}  // namespace kel::cmd
