/*
 * Implements kel info. For each name it asks pacman with -Si, then -Q for the installed version,
 * or else -Sg for a group. It then searches flatpak and appends readable text and JSON rows for
 * each offer. InfoOne combines both answers into the line that says what install would choose.
 * Info prints each name's text with a blank line between names, or one JSON array at the end. A
 * stop status from any question ends the command at once.
 */
#include <optional>
#include <string_view>
#include <vector>

#include "cmd/cmd.h"
#include "cmd/json.h"
#include "cmd/tools.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

// What pacman offers for name, printed; nullopt when it offers nothing,
// kFailure when it could not answer (said already), or the stop status.
std::optional<ExitStatus> ShowPacman(Context& ctx, const std::string& name, std::string& text, Json& rows) {
  const Asked si = Ask(ctx, "pacman", {"-Si", "--", name}, query::No::kPackageNotFound);
  if (si.stop) return si.stop;
  if (si.answer.Yes()) {
    const Asked q = Ask(ctx, "pacman", {"-Q", "--", name}, query::No::kPackageNotFound);
    if (q.stop) return q.stop;
    // pacman -Q prints "name version": the first field is skipped and the second is the installed
    // version. It stays empty when the package is not installed.
    std::string_view rest = q.reply.out;
    text::NextField(rest);
    const std::string installed(q.answer.Yes() ? text::NextField(rest) : "");
    // A name offered by several repos yields one row and one text line per offer.
    for (const PacmanOffer& offer : ParseSi(si.reply.out)) {
      rows.push_back(ToJson(PacmanPackage{.repo = offer.repo,
                                          .name = offer.name,
                                          .version = offer.version,
                                          .installed = Known(installed),
                                          .description = Known(offer.desc)}));
      text += '[';
      text += Shown(offer.repo);
      text += "] ";
      text += Shown(offer.name) + ' ' + Shown(offer.version);
      // An installed version that matches the offer prints "[installed]". A different installed
      // version is shown in the tag instead.
      if (installed == offer.version) {
        text += " [installed]";
      } else if (!installed.empty()) {
        text += " [installed: ";
        text += Shown(installed);
        text += ']';
      }
      text += "\n";
      if (!offer.desc.empty()) text += "    " + Shown(offer.desc) + "\n";
    }
    return ExitStatus::kSuccess;
  }
  // A group: "group member" lines.
  const Asked sg = Ask(ctx, "pacman", {"-Sg", "--", name}, query::No::kNoGroup);
  if (sg.stop) return sg.stop;
  std::string members;
  Json group = ToJson(PacmanPackage{.name = name});
  group["members"] = Json::array();
  // Each -Sg line is "group member". The first field is skipped and an empty second field adds
  // nothing.
  for (std::string_view line : text::SplitViews(sg.reply.out, '\n')) {
    std::string_view rest = line;
    text::NextField(rest);
    if (const std::string_view member = text::NextField(rest); !member.empty()) {
      members += ' ';
      members += Shown(member);
      group["members"].push_back(std::string(member));
    }
  }
  // Without a yes or without any member, the group JSON built above is dropped. nullopt then tells
  // InfoOne that pacman offers nothing.
  if (!sg.answer.Yes() || members.empty()) return std::nullopt;
  rows.push_back(std::move(group));
  text += "[group] " + Shown(name) + "\n    members:" + members + "\n";
  return ExitStatus::kSuccess;
}

// flatpak's offer: the first `flatpak search` row whose display name or id
// is the name, as install chooses it.
struct FlatpakOffer {
  std::string display, desc, id, version, branch, remotes;
};

// The search columns are display name, description, id, version, then an optional branch and
// remotes. Rows with fewer than 4 columns are skipped, the comparison ignores case, and the first
// matching row wins.
std::optional<FlatpakOffer> FindFlatpak(std::string_view search, const std::string& name) {
  for (std::string_view line : text::SplitViews(search, '\n')) {
    const std::vector<std::string_view> columns = text::SplitViews(line, '\t');
    if (columns.size() < 4) continue;
    const std::string_view display = text::Trim(columns[0]), id = text::Trim(columns[2]);
    if (!text::EqualFold(display, name) && !text::EqualFold(id, name)) continue;
    return FlatpakOffer{std::string(display),
                        std::string(text::Trim(columns[1])),
                        std::string(id),
                        std::string(text::Trim(columns[3])),
                        columns.size() > 4 ? std::string(text::Trim(columns[4])) : std::string(),
                        columns.size() > 5 ? std::string(text::Trim(columns[5])) : std::string()};
  }
  return std::nullopt;
}

// The installations that hold the app id.
Words Installations(Context& ctx, const std::string& id) {
  const run::Captured list = ctx.runner.Capture("flatpak", {"list", "--app", "--columns=application,installation"});
  Words where;
  for (std::string_view line : text::SplitViews(list.out, '\n')) {
    const std::size_t tab = line.find('\t');
    // Lines without a tab, or for another app id, are skipped. The text after the tab is the
    // installation.
    if (tab == std::string_view::npos || text::Trim(line.substr(0, tab)) != id) continue;
    where.emplace_back(text::Trim(line.substr(tab + 1)));
  }
  return where;
}

// flatpak's offer for name, printed; nullopt when it offers nothing. stop
// is set to kFailure when flatpak could not answer (said already), to the
// stop status when kel was told to stop.
std::optional<FlatpakOffer> ShowFlatpak(Context& ctx, const std::string& name, std::string& text,
                                        std::optional<ExitStatus>& stop, Json& rows) {
  const Asked search = Ask(ctx, "flatpak", {"search", "--", name}, query::No::kNever);
  stop = search.stop;
  // stop is set before the return, so the caller sees a failure even though no offer comes back.
  if (stop || !search.answer.Yes()) return std::nullopt;
  std::optional<FlatpakOffer> offer = FindFlatpak(search.reply.out, name);
  if (!offer) return offer;
  text += "[flatpak] " + Shown(offer->id) + " " + Shown(offer->version) + " (" + Shown(offer->display);
  if (!offer->remotes.empty()) text += ", from " + Shown(offer->remotes);
  text += ")";
  const Words where = Installations(ctx, offer->id);
  std::string shown_where;
  for (const std::string& installation : where) shown_where += (shown_where.empty() ? "" : ", ") + Shown(installation);
  if (!where.empty()) text += " [installed: " + shown_where + "]";
  text += "\n";
  // flatpak's search names every remote that offers the app; the first is the one install uses.
  const std::string_view remotes = offer->remotes;
  // Only the text before the first comma is kept. For example, "flathub,other" gives "flathub",
  // and a list with no comma is kept whole because find returns npos.
  rows.push_back(ToJson(FlatpakApp{.remote = Known(remotes.substr(0, remotes.find(','))),
                                   .installation = where.empty() ? Field() : Field(where.front()),
                                   .id = offer->id,
                                   .branch = Known(offer->branch),
                                   .version = Known(offer->version),
                                   .installed = where.empty() ? Field() : Field(""),
                                   .description = Known(offer->desc)}));
  if (!offer->desc.empty()) text += "    " + Shown(offer->desc) + "\n";
  return offer;
}

// The line that tells what `kel install NAME` would do.
std::string InstallWould(Context& ctx, bool in_pacman, const std::optional<FlatpakOffer>& flatpak) {
  // InfoOne calls this only when pacman or flatpak offers the name, so a missing flatpak offer
  // means pacman offers it.
  if (!flatpak) return "install would use: pacman\n";
  const std::string id = Shown(flatpak->id);
  if (!in_pacman) return "install would use: flatpak (" + id + ")\n";
  // Both systems offer the name here, so the prefer setting decides. Config() reads the settings
  // on first use.
  switch (ctx.Config().prefer) {
    case config::Preference::kFlatpak: return "install would use: flatpak (prefer = flatpak)\n";
    case config::Preference::kAsk:
      return "install would ask: [s] system (pacman/aur-mirror) or [f] flatpak (" + id + ")\n";
    case config::Preference::kSystem: break;
  }
  return "install would use: pacman (prefer = system)\n";
}

ExitStatus InfoOne(Context& ctx, const std::string& name, std::string& text, Json& rows) {
  // An invalid name ends with the usage status, before any tool is asked.
  if (error::Err bad = validate::Target(name)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kUsage;
  }
  const std::optional<ExitStatus> pacman = ShowPacman(ctx, name, text, rows);
  // Only a stop from pacman ends the name here. After a pacman failure, flatpak's offer is still
  // shown before the failure is returned.
  if (pacman && report::IsStop(*pacman)) return *pacman;
  std::optional<ExitStatus> flatpak_failed;
  const std::optional<FlatpakOffer> flatpak = ShowFlatpak(ctx, name, text, flatpak_failed, rows);
  if (flatpak_failed && report::IsStop(*flatpak_failed)) return *flatpak_failed;
  // Without both answers, kel cannot say what install would choose.
  if (pacman == ExitStatus::kFailure) return *pacman;
  if (flatpak_failed) return *flatpak_failed;
  // A nullopt from ShowPacman means pacman offers nothing, so in_pacman is false.
  const bool in_pacman = pacman == ExitStatus::kSuccess;
  if (!in_pacman && !flatpak) {
    ctx.report.Error(text::Quote(name) + " is not in repos, aur-mirror, or flatpak.");
    return ExitStatus::kFailure;
  }
  text += InstallWould(ctx, in_pacman, flatpak);
  return ExitStatus::kSuccess;
}

}  // namespace

ExitStatus Info(Context& ctx, const Words& names) {
  if (names.empty()) {
    ctx.report.Error("info requires a package name (usage: kel info <name>)");
    return ExitStatus::kUsage;
  }
  // As install: every name, the status of the last that failed; a blank
  // line between the names' reports, as pacman -Si has.
  ExitStatus status = ExitStatus::kSuccess;
  bool shown = false;
  Json rows = Json::array();
  for (const std::string& name : names) {
    std::string text;
    const ExitStatus code = InfoOne(ctx, name, text, rows);
    // The name's text is printed even when it ended in failure, for example pacman failing after
    // flatpak's offer was written. In JSON mode no text is printed.
    if (!text.empty() && !ctx.options.json) {
      ctx.out << (shown ? "\n" : "") << text;
      shown = true;
    }
    if (code != ExitStatus::kSuccess) status = code;
    if (report::IsStop(status)) break;
  }
  // One array holds the rows of every name, printed once even if some names failed, but not after
  // a stop.
  if (ctx.options.json && !report::IsStop(status)) PrintJson(ctx, rows);
  return status;
}

}  // namespace kel::cmd
