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
  // ID/ARCH/BRANCH, "" when flatpak did not say.
  std::string ref;

  std::string Branch() const { return ref.substr(ref.rfind('/') + 1); }
};

std::vector<InstalledApp> InstalledApps(std::string_view listing) {
  std::vector<InstalledApp> apps;
  for (std::string_view line : text::SplitViews(listing, '\n')) {
    const std::vector<std::string_view> columns = text::SplitViews(line, '\t');
    if (columns.size() < 3) continue;
    std::string ref = columns.size() > 3 ? std::string(text::Trim(columns[3])) : std::string();
    if (std::count(ref.begin(), ref.end(), '/') != 2) ref.clear();
    apps.push_back({std::string(text::Trim(columns[0])), std::string(text::Trim(columns[1])),
                    std::string(text::Trim(columns[2])), std::move(ref)});
  }
  return apps;
}

// The flag that picks an installation.
std::string InstallationFlag(const std::string& installation) {
  if (installation == "system") return "--system";
  if (installation == "user") return "--user";
  return "--installation=" + installation;
}

// Uninstalls each of the rows, the system installation first, each by its
// installation and exact ref: flatpak would otherwise ask which one, and
// kel's pipe cannot answer.
ExitStatus Uninstall(Context& ctx, const std::string& id, std::vector<InstalledApp> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const InstalledApp& a, const InstalledApp& b) {
    return (a.installation == "system") > (b.installation == "system");
  });
  for (const InstalledApp& row : rows) {
    const std::string ref = row.ref.empty() ? id : "app/" + row.ref;
    // The ref comes from flatpak's listing: each of its parts must be a
    // plain word before it goes on a command line.
    for (std::string_view part : text::SplitViews(row.ref, '/')) {
      if (error::Err bad = validate::FlatpakID(part); bad && !row.ref.empty()) {
        ctx.report.Error(bad->message);
        return ExitStatus::kFailure;
      }
    }
    const Words args = {"uninstall", "-y", InstallationFlag(row.installation), "--", ref};
    if (ExitStatus status = Removed(ctx, ctx.runner.RunBar(id, "flatpak", args)); status != ExitStatus::kSuccess) {
      return status;
    }
  }
  return ExitStatus::kSuccess;
}

// The ids of the installed apps whose display name is name in any case.
Words ByDisplayName(const std::vector<InstalledApp>& apps, const std::string& name) {
  Words ids;
  for (const InstalledApp& app : apps) {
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

// The rows of id, on branch when one is named. Two branches and none named:
// flatpak would ask which, so kel lists them and removes nothing.
ExitStatus RemoveApp(Context& ctx, const std::string& name, const std::string& id, std::string_view branch,
                     const std::vector<InstalledApp>& apps) {
  if (error::Err bad = validate::FlatpakID(id)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kFailure;
  }
  std::vector<InstalledApp> rows;
  Words branches;
  for (const InstalledApp& app : apps) {
    if (app.id != id || (!branch.empty() && app.Branch() != branch)) continue;
    rows.push_back(app);
    if (!app.ref.empty() && std::find(branches.begin(), branches.end(), app.Branch()) == branches.end()) {
      branches.push_back(app.Branch());
    }
  }
  if (rows.empty()) return NotInstalled(ctx, name);
  if (branches.size() > 1) {
    std::string message = text::Quote(name) + " is installed on several branches; remove one as ID//BRANCH:";
    for (const std::string& b : branches) message += "\n  " + text::EscapeControls(id + "//" + b);
    ctx.report.Error(message);
    return ExitStatus::kFailure;
  }
  return Uninstall(ctx, id, rows);
}

ExitStatus RemoveFlatpak(Context& ctx, const std::string& name) {
  const Asked list =
      Ask(ctx, "flatpak", {"list", "--app", "--columns=application,name,installation,ref"}, query::No::kNever);
  if (list.stop) return *list.stop;
  if (!list.answer.Yes()) return NotInstalled(ctx, name);
  const std::vector<InstalledApp> apps = InstalledApps(list.reply.out);
  // ID//BRANCH names one branch of an app.
  if (const std::size_t slashes = name.find("//"); slashes != std::string::npos) {
    return RemoveApp(ctx, name, name.substr(0, slashes), std::string_view(name).substr(slashes + 2), apps);
  }
  if (std::any_of(apps.begin(), apps.end(), [&](const InstalledApp& app) { return app.id == name; })) {
    return RemoveApp(ctx, name, name, "", apps);
  }
  const Words ids = ByDisplayName(apps, name);
  if (ids.empty()) return NotInstalled(ctx, name);
  if (ids.size() > 1) return Ambiguous(ctx, name, ids);
  return RemoveApp(ctx, name, ids.front(), "", apps);
}

ExitStatus RemoveOne(Context& ctx, const std::string& name) {
  const validate::Word word = validate::TargetOrDisplay(name);
  if (word.err) {
    ctx.report.Error(word.err->message);
    return ExitStatus::kUsage;
  }
  if (word.display) return RemoveFlatpak(ctx, name);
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
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  return EachName(ctx, names, RemoveOne);
}

}  // namespace kel::cmd
