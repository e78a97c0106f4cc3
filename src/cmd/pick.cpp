/*
 * Runs a search for the joined words, prints the hits numbered, asks which to install and installs
 * them. ParsePicks turns an answer into sorted indices by marking each number in an include table
 * and an exclude table. Choose asks through AskWhich at most twice. InstallPicks then sends every
 * chosen pacman hit to a single -S and installs each flatpak app after it, one at a time. A blank
 * answer or the end of input installs nothing and succeeds; two unreadable answers end with the
 * usage status.
 */
#include "cmd/pick.h"

#include <charconv>

#include "cmd/cmd.h"
#include "cmd/tools.h"
#include "io/io.h"
#include "preflight/preflight.h"
#include "query/query.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

// A number of the list, from 1 to count.
std::optional<std::size_t> Number(std::string_view word, std::size_t count) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  // from_chars rejects a leading sign and reports overflow, so "+1", "-1" and a 23-digit number
  // all fail. The end check rejects "1a" and "1.5".
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || n < 1 || n > count) return std::nullopt;
  return n;
}

// "N" or "N-M", as the numbers it stands for, from 1.
std::optional<std::pair<std::size_t, std::size_t>> Range(std::string_view word, std::size_t count) {
  // Without a dash the whole word is one number. "-1" leaves an empty first half and "1--2" a
  // second half of "-2", and both fail in Number.
  const std::size_t dash = word.find('-');
  const std::optional<std::size_t> first = Number(word.substr(0, dash), count);
  if (dash == std::string_view::npos) {
    if (!first) return std::nullopt;
    return std::pair(*first, *first);
  }
  const std::optional<std::size_t> last = Number(word.substr(dash + 1), count);
  // "3-1" is refused, so an empty range cannot pass as valid.
  if (!first || !last || *first > *last) return std::nullopt;
  return std::pair(*first, *last);
}

}  // namespace

std::optional<std::vector<std::size_t>> ParsePicks(std::string_view answer, std::size_t count) {
  // Flags rather than a list, so "2 2 2-3" picks each index once and the result comes out in
  // ascending order, not in the order typed.
  std::vector<char> included(count, 0), excluded(count, 0);
  bool any_included = false;
  std::string spaced(answer);
  for (char& c : spaced) {
    if (c == ',') c = ' ';
  }
  for (std::string_view word : text::FieldViews(spaced)) {
    const bool exclude = word.starts_with('^');
    // A bare "^" leaves an empty word, which Number refuses. So "^ 2" fails as a whole.
    if (exclude) word.remove_prefix(1);
    const auto range = Range(word, count);
    if (!range) return std::nullopt;
    // One malformed word rejects the whole answer. Exclusion beats inclusion whatever their order:
    // with count 6, "1-6 ^4" gives 0 1 2 4 5.
    for (std::size_t n = range->first; n <= range->second; ++n) (exclude ? excluded : included)[n - 1] = 1;
    any_included = any_included || !exclude;
  }
  std::vector<std::size_t> picks;
  for (std::size_t i = 0; i < count; ++i) {
    // Trace of "^2-5" with count 6: nothing is included, so every index starts in, and 1 to 4 are
    // excluded, leaving 0 and 5.
    if ((included[i] || !any_included) && !excluded[i]) picks.push_back(i);
  }
  return picks;
}

namespace {

constexpr std::string_view kQuestion = "Install which? (e.g. 1 3 5-7, ^4 to exclude): ";

// One answer line; nullopt at the end of input or when the question could
// not be shown.
std::optional<std::string> AskWhich(Context& ctx) {
  ctx.out << kQuestion;
  if (!ctx.out.flush()) {
    ctx.out.clear();
    return std::nullopt;
  }
  // One byte at a time, so that what follows the answer stays for pacman.
  io::StreamSource source(ctx.in.rdbuf());
  io::LineReader reader(source, "stdin", io::kLineBuffer, 1);
  std::string answer;
  // The end of input counts as no answer, and Choose installs nothing.
  if (!reader.Next(answer)) return std::nullopt;
  return answer;
}

// The chosen hits, asking once more after an answer kel cannot read;
// nullopt after two such answers.
std::optional<std::vector<std::size_t>> Choose(Context& ctx, std::size_t count) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::optional<std::string> answer = AskWhich(ctx);
    // A blank or missing answer means nothing is chosen. ParsePicks never sees it, because an
    // answer with no words would pick every hit.
    if (!answer || text::Trim(*answer).empty()) return std::vector<std::size_t>();
    if (auto picks = ParsePicks(*answer, count)) return picks;
    ctx.report.Error("invalid answer " + text::Quote(*answer) + ": numbers of the list from 1 to " +
                     std::to_string(count) + ", ranges such as 5-7, ^N to exclude");
  }
  return std::nullopt;
}

ExitStatus InstallFromPacman(Context& ctx, const std::vector<const query::Result*>& hits) {
  if (hits.empty()) return ExitStatus::kSuccess;
  // repo/name: the package from the repository its line named.
  Words targets;
  for (const query::Result* hit : hits) {
    const std::string name(hit->name), repo(hit->source);
    // One bad name stops the whole install before pacman runs.
    if (error::Err bad = validate::PkgName(name)) {
      ctx.report.Error(bad->message);
      return ExitStatus::kFailure;
    }
    // The repository prefix is added only when the hit's source is itself a valid package name.
    // Otherwise pacman picks the repository.
    targets.push_back(validate::IsPkgName(repo) ? repo + "/" + name : name);
  }
  return StepStatus(ctx, "install", RunPacman(ctx, "-S", targets));
}

ExitStatus InstallFromFlatpak(Context& ctx, const query::Result& hit) {
  const std::string id(hit.name);
  if (error::Err bad = validate::FlatpakID(id)) {
    ctx.report.Error(bad->message);
    return ExitStatus::kFailure;
  }
  Words args = {"install", "-y", "--"};
  // After the "--", flatpak cannot take the remote or the id for an option.
  if (!hit.remote.empty()) args.emplace_back(hit.remote);
  args.push_back(id);
  return StepStatus(ctx, "install", ctx.runner.RunBar(id, "flatpak", args));
}

// The chosen hits in the order shown: pacman's first, in one transaction,
// then each app.
ExitStatus InstallPicks(Context& ctx, const query::Results& results, const std::vector<std::size_t>& picks) {
  // CheckSudo's status, when it gives one, ends the run before any package is touched.
  Audit(ctx);
  if (std::optional<ExitStatus> stop = CheckSudo(ctx)) return *stop;
  std::vector<const query::Result*> pacman;
  for (std::size_t i : picks) {
    if (results[i].source != "flatpak") pacman.push_back(&results[i]);
  }
  ExitStatus status = InstallFromPacman(ctx, pacman);
  // Only a stop skips the apps. A plain pacman failure still installs them, and it stays the
  // status unless a later app fails.
  if (report::IsStop(status)) return status;
  for (std::size_t i : picks) {
    if (results[i].source != "flatpak") continue;
    if (ExitStatus code = InstallFromFlatpak(ctx, results[i]); code != ExitStatus::kSuccess) status = code;
    // A failing app does not stop the others; the last failure becomes the status.
    if (report::IsStop(status)) break;
  }
  return status;
}

}  // namespace

ExitStatus Pick(Context& ctx, const Words& words) {
  const std::string term(text::Trim(text::JoinWords(words, " ")));
  if (term.empty()) {
    ctx.report.Error("pick requires a term (usage: kel pick <term>)");
    return ExitStatus::kUsage;
  }
  const query::Searched searched = query::Search(ctx.runner, term);
  if (searched.stop_signal != 0) return report::StopStatus(searched.stop_signal);
  bool failed = false;
  for (const query::Answer& answer : searched.answers) {
    query::TellNotes(ctx.report, answer);
    // Every answer's notes are told before any failure, so failures come last.
    failed = failed || answer.Failed();
  }
  for (const query::Answer& answer : searched.answers) query::TellFailure(ctx.report, answer);
  if (searched.results.empty()) {
    // "no results" is printed only when every source answered.
    if (!failed) ctx.out << "no results\n";
    return failed ? ExitStatus::kFailure : ExitStatus::kSuccess;
  }
  ctx.out << query::FormatNumbered(searched.results, ctx.colour_out);
  const std::optional<std::vector<std::size_t>> picks = Choose(ctx, searched.results.size());
  if (!picks) return ExitStatus::kUsage;
  if (picks->empty()) return ExitStatus::kSuccess;
  return InstallPicks(ctx, searched.results, *picks);
}

}  // namespace kel::cmd
