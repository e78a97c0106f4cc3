/*
 * Runs kel search: the words become one trimmed term, query::Search asks the tools, and each
 * answer's notes are told before the results are printed. Output is a JSON array with --json, else
 * formatted text. Each tool's failure is told after the results, and any failure makes the status
 * a failure even when another tool found hits.
 */
#include "cmd/cmd.h"
#include "cmd/json.h"
#include "query/query.h"
#include "text/text.h"

namespace kel::cmd {

// Each result becomes a FlatpakApp or a PacmanPackage object, chosen by whether its source is
// "flatpak".
Json SearchJson(const query::Results& results) {
  Json hits = Json::array();
  for (const query::Result& r : results) {
    if (r.source == "flatpak") {
      // flatpak's search tells that an app is installed, not which version.
      const Field installed = r.installed ? Field("") : Field();
      hits.push_back(ToJson(FlatpakApp{.remote = Known(r.remote),
                                       .id = r.name,
                                       .branch = Known(r.branch),
                                       .version = Known(r.version),
                                       .installed = installed,
                                       .description = Known(r.desc)}));
      continue;
    }
    // A pacman hit's installed field holds the installed version, falls back to the repository
    // version when none was recorded, and is empty when the package is not installed.
    const Field installed =
        !r.installed ? Field() : Field(r.installed_version.empty() ? r.version : r.installed_version);
    hits.push_back(ToJson(PacmanPackage{
        .repo = r.source, .name = r.name, .version = r.version, .installed = installed, .description = Known(r.desc)}));
  }
  return hits;
}

ExitStatus Search(Context& ctx, const Words& words) {
  // The words are joined with spaces and trimmed, so a term of only blanks is a usage error.
  const std::string term(text::Trim(text::JoinWords(words, " ")));
  if (term.empty()) {
    ctx.report.Error("search requires a term (usage: kel search <term>)");
    return ExitStatus::kUsage;
  }
  const query::Searched searched = query::Search(ctx.runner, term);
  // A stop signal ends the command with the status derived from it, before anything is printed.
  if (searched.stop_signal != 0) return report::StopStatus(searched.stop_signal);
  bool failed = false;
  for (const query::Answer& answer : searched.answers) {
    query::TellNotes(ctx.report, answer);
    failed = failed || answer.Failed();
  }
  // "no results" would claim what a tool that failed could not tell.
  if (ctx.options.json) {
    // JSON is always printed, even as an empty array; text output is skipped only when a tool
    // failed and nothing was found.
    PrintJson(ctx, SearchJson(searched.results));
  } else if (!failed || !searched.results.empty()) {
    query::FormatTo(ctx.out, searched.results, ctx.colour_out);
  }
  // The reasons come last, after whatever the other tool found.
  for (const query::Answer& answer : searched.answers) query::TellFailure(ctx.report, answer);
  return failed ? ExitStatus::kFailure : ExitStatus::kSuccess;
}

}  // namespace kel::cmd
