/*
 * Helpers the commands share for the tools they run: one error line from a failed tool's stderr,
 * telling a tool that found nothing from one that could not answer, parsing pacman -Si, checking
 * the sudo setting, auditing pacman's signature settings and running pacman under sudo. RunPacman
 * records in the context when pacman first ran and whether a run went through.
 */
#include "cmd/tools.h"

#include <algorithm>

#include "cmd/leftovers.h"
#include "preflight/preflight.h"
#include "report/report.h"
#include "text/text.h"

namespace kel::cmd {

namespace {

// The line that says what went wrong: the first "error:" line, else the
// first line with anything on it; with the next line when it ends in a
// colon, as "error: failed to initialize alpm library:" does before its
// reason.
std::string FirstErrorLine(std::string_view errors) {
  // Carriage returns are stripped and blank lines dropped before the search for an error line.
  std::vector<std::string_view> lines;
  for (std::string_view line : text::SplitViews(errors, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text::Trim(line).empty()) lines.push_back(line);
  }
  std::size_t at = 0;
  while (at < lines.size() && !lines[at].starts_with("error:")) ++at;
  // With no "error:" line the first non-blank line is used; with no lines at all, at is already 0
  // and the empty string is returned.
  if (at == lines.size()) at = 0;
  if (lines.empty()) return "";
  std::string said(lines[at]);
  // For ["warning: x", "error: failed to initialize alpm library:", "could not find database"]
  // this gives "error: failed to initialize alpm library: could not find database".
  if (said.ends_with(':') && at + 1 < lines.size()) {
    said += ' ';
    said += text::Trim(lines[at + 1]);
  }
  return said;
}

}  // namespace

ExitStatus ToolFailed(Context& ctx, std::string_view tool, const run::Captured& answer) {
  if (answer.Stopped()) return report::StopStatus(answer.stop_signal);
  const std::string said = FirstErrorLine(answer.errors);
  // The tool's own words win; the run's failure message is used only when stderr had nothing to
  // show.
  const std::string text = said.empty() && answer.failure ? answer.failure->message : Shown(said);
  ctx.report.Error(std::string(tool) + ": " + text);
  return ExitStatus::kFailure;
}

bool CouldNotAnswer(const run::Captured& answer) {
  if (answer.Stopped()) return true;
  if (!answer.failure) return false;
  // Exit status 1 with empty output and empty stderr counts as nothing matched; any other failure,
  // or a stop, means no answer.
  const bool nothing_matched =
      answer.failure->message == "exit status 1" && answer.out.Empty() && text::Trim(answer.errors).empty();
  return !nothing_matched;
}

std::vector<PacmanOffer> ParseSi(std::string_view si) {
  std::vector<PacmanOffer> offers;
  for (std::string_view line : text::SplitViews(si, '\n')) {
    const std::size_t colon = line.find(':');
    // Indented continuation lines and lines without a colon are skipped; splitting at the first
    // colon keeps colons inside a value.
    if (line.empty() || line[0] == ' ' || colon == std::string_view::npos) continue;
    const std::string_view key = text::Trim(line.substr(0, colon));
    const std::string value(text::Trim(line.substr(colon + 1)));
    // A Repository line starts a new offer; Name, Version or Description lines before the first
    // Repository line are dropped.
    if (key == "Repository") offers.push_back({value, "", "", ""});
    if (offers.empty()) continue;
    if (key == "Name") offers.back().name = value;
    if (key == "Version") offers.back().version = value;
    if (key == "Description") offers.back().desc = value;
  }
  return offers;
}

bool HaveFlatpak() { return !run::LookPath("flatpak").err; }

std::optional<ExitStatus> CheckSudo(Context& ctx) {
  const config::Config& config = ctx.Config();
  // A setting that is not a bare program name is a usage error that names where the setting came
  // from.
  if (config::BareProgramName(config.sudo)) return std::nullopt;
  ctx.report.Error("invalid sudo program " + text::Quote(config.sudo) + " (from " + config.sudo_from +
                   "; a program name such as sudo, doas or run0)");
  return ExitStatus::kUsage;
}

void Audit(Context& ctx) {
  preflight::SigLevelCheck(preflight::kPacmanConf, ctx.report);
  const std::string& key = ctx.Config().mirror_key;
  // The signature level is always checked; the mirror key only when one is configured.
  if (key.empty()) return;
  preflight::MirrorKeyCheck(ctx.runner, preflight::PacmanGPGDir(preflight::kPacmanConf), key, std::time(nullptr),
                            ctx.report);
}

run::Ran RunPacman(Context& ctx, std::string_view operation, const Words& names, bool needed) {
  // sudo, doas and run0 would look pacman up again on a PATH of their own:
  // they get the one that kel's own rule found, and are found by it first.
  run::Ran ran;
  error::Outcome<std::string> sudo = run::LookPath(ctx.Config().sudo);
  if ((ran.failure = sudo.err)) return ran;
  error::Outcome<std::string> pacman = run::LookPath("pacman");
  if ((ran.failure = pacman.err)) return ran;
  // The full path of pacman goes to the sudo program, so that program never searches its own PATH
  // for it.
  Words args = {pacman.value, std::string(operation)};
  // Extra pacman options come before "--", so names after it cannot be read as options; --needed
  // is added only if those options lack it.
  args.insert(args.end(), ctx.options.pacman.begin(), ctx.options.pacman.end());
  if (needed && std::find(args.begin(), args.end(), "--needed") == args.end()) args.emplace_back("--needed");
  if (!names.empty()) {
    args.emplace_back("--");
    args.insert(args.end(), names.begin(), names.end());
  }
  // Only the first run sets pacman_since, so it marks the earliest pacman run of the command.
  if (!ctx.pacman_since) ctx.pacman_since = Now();
  ran = ctx.runner.Run(sudo.value, args);
  // pacman_changed is set only by a run that neither failed nor was stopped.
  if (!ran.failure && !ran.Stopped()) ctx.pacman_changed = true;
  return ran;
}

}  // namespace kel::cmd
