/*
 * Removes each named target with pacman when pacman has it installed, else with flatpak. Remove
 * rejects an empty list and a bad sudo setting, then hands the names to EachName with RemoveOne.
 * RemoveOne validates the name and asks pacman -Qi; when that says no, RemoveFlatpak asks flatpak
 * info and lists the installed apps with their installations, then takes the name as an id or as a
 * single display name. Uninstall runs flatpak uninstall once for each installation that holds the
 * app. Each run's outcome goes through Removed, so it is reported under "remove".
 */
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "cmd/cmd.h"
#include "cmd/tools.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

ExitStatus Removed(Context& ctx, const run::Ran& step) { return StepStatus(ctx, "remove", step); }

// One installed flatpak app: a row of `flatpak list`.
struct InstalledApp {
  std::string id;
  std::string name;
  std::string installation;
};

// Rows with fewer than three tab-separated columns, such as a blank last line, are skipped, and
// each column is trimmed; "org.example.App\tApp\tsystem" gives id org.example.App, name App and
// installation system.
std::vector<InstalledApp> InstalledApps(std::string_view listing) {
  std::vector<InstalledApp> apps;
  for (std::string_view line : text::SplitViews(listing, '\n')) {
    const std::vector<std::string_view> columns = text::SplitViews(line, '\t');
    if (columns.size() < 3) continue;
    apps.push_back({std::string(text::Trim(columns[0])), std::string(text::Trim(columns[1])),
                    std::string(text::Trim(columns[2]))});
  }
  return apps;
}

// The flag that picks an installation.
std::string InstallationFlag(const std::string& installation) {
  if (installation == "system") return "--system";
  if (installation == "user") return "--user";
  // Any installation other than system or user is named to flatpak, so "extra" becomes
  // --installation=extra.
  return "--installation=" + installation;
}

Words InstallationsOf(const std::vector<InstalledApp>& apps, const std::string& id) {
  Words flags;
  for (const InstalledApp& app : apps) {
    if (app.id != id) continue;
    std::string flag = InstallationFlag(app.installation);
    // An id listed twice in one installation yields its flag once, so no installation is
    // uninstalled from twice.
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(std::move(flag));
  }
  // The system installation first, the others as flatpak lists them.
  std::stable_sort(flags.begin(), flags.end(),
                   [](const std::string& a, const std::string& b) { return (a == "--system") > (b == "--system"); });
  return flags;
}

// Uninstalls id (or the ref as typed) from each installation that holds it:
// flatpak would otherwise ask which one, and kel's pipe cannot answer.
ExitStatus Uninstall(Context& ctx, const std::string& id, const std::vector<InstalledApp>& apps) {
  const Words flags = InstallationsOf(apps, id);
  // With one installation, or none in the list (a ref typed in full may not appear among the
  // apps), flatpak gets no flag, since it has no choice to ask about.
  if (flags.size() < 2) return Removed(ctx, ctx.runner.RunBar(id, "flatpak", {"uninstall", "-y", "--", id}));
  for (const std::string& flag : flags) {
    // The first installation whose uninstall does not succeed ends the loop with its status; the
    // installations after it are not tried.
    if (ExitStatus status = Removed(ctx, ctx.runner.RunBar(id, "flatpak", {"uninstall", "-y", flag, "--", id}));
        status != ExitStatus::kSuccess) {
      return status;
    }
  }
  return ExitStatus::kSuccess;
}

// The ids of the installed apps whose display name is name in any case.
Words ByDisplayName(const std::vector<InstalledApp>& apps, const std::string& name) {
  Words ids;
  for (const InstalledApp& app : apps) {
    // EqualFold ignores case, so "app" matches "App"; an id installed in several installations is
    // counted once.
    if (!text::EqualFold(app.name, name)) continue;
    if (std::find(ids.begin(), ids.end(), app.id) == ids.end()) ids.push_back(app.id);
  }
  return ids;
}

ExitStatus NotInstalled(Context& ctx, const std::string& name) {
  ctx.report.Error(text::Quote(name) + " is not installed (via pacman or flatpak).");
  return ExitStatus::kFailure;
}

ExitStatus Ambiguous(Context& ctx, const std::string& name, const Words& ids) {
  std::string message = text::Quote(name) + " is the name of several installed flatpaks; remove one by its id:";
  for (const std::string& id : ids) message += "\n  " + text::EscapeControls(id);
  ctx.report.Error(message);
  return ExitStatus::kFailure;
}

ExitStatus RemoveFlatpak(Context& ctx, const std::string& name) {
  const Asked info = Ask(ctx, "flatpak", {"info", "--", name}, query::No::kFlatpakError);
  if (info.stop) return *info.stop;
  // An absent verdict from info ends here; a yes means the name itself is an installed id or ref.
  if (info.answer.verdict == query::Verdict::kAbsent) return NotInstalled(ctx, name);
  // The list serves both paths: it gives the installations for an id and the display names to
  // match against.
  const Asked list =
      Ask(ctx, "flatpak", {"list", "--app", "--columns=application,name,installation"}, query::No::kNever);
  if (list.stop) return *list.stop;
  const std::vector<InstalledApp> apps = InstalledApps(list.reply.out);
  if (info.answer.Yes()) return Uninstall(ctx, name, apps);
  const Words ids = ByDisplayName(apps, name);
  // No display name matches means not installed; more than one means the user is shown the ids and
  // must pick one.
  if (ids.empty()) return NotInstalled(ctx, name);
  if (ids.size() > 1) return Ambiguous(ctx, name, ids);
  // The id comes from flatpak's listing and is validated before it becomes an argument to flatpak
  // uninstall.
  if (error::Err bad = validate::FlatpakID(ids.front())) {
    ctx.report.Error(bad->message);
    return ExitStatus::kFailure;
  }
  return Uninstall(ctx, ids.front(), apps);
}

ExitStatus RemoveOne(Context& ctx, const std::string& name) {
  // A name that fails validation is a usage error, and neither tool is asked about it.
  if (error::Err bad = validate::Target(name)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kUsage;
  }
  // A pacman package wins: flatpak is not even asked about the name.
  const Asked pacman = Ask(ctx, "pacman", {"-Qi", "--", name}, query::No::kPackageNotFound);
  if (pacman.stop) return *pacman.stop;
  if (pacman.answer.Yes()) return Removed(ctx, RunPacman(ctx, "-R", {name}));
  return RemoveFlatpak(ctx, name);
}

}  // namespace

ExitStatus Remove(Context& ctx, const Words& names) {
  if (names.empty()) {
    ctx.report.Error("remove requires a package name (usage: kel remove <name>)");
    return ExitStatus::kUsage;
  }
  // The sudo setting is checked once, before any name is tried, so a bad setting stops the command
  // before anything runs.
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  return EachName(ctx, names, RemoveOne);
}

}  // namespace kel::cmd
