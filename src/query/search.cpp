#include "query/query.h"

#include <algorithm>

#include "report/report.h"
#include "text/text.h"

namespace kel::query {

namespace {

// The application ids of the installed flatpak apps, as one sorted list.
std::vector<std::string> installedApps(run::Runner& runner, Searched& searched) {
  const run::Captured list = runner.Capture("flatpak", {"list", "--app", "--columns=application"});
  searched.stop_signal = list.stop_signal;
  searched.answers.push_back(Judge("flatpak", list, No::kNever, true));
  std::vector<std::string> ids;
  if (!searched.answers.back().Yes()) return ids;
  for (std::string_view line : text::SplitViews(list.out, '\n')) {
    line = text::Trim(line);
    if (!line.empty()) ids.emplace_back(line);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

void markInstalled(std::vector<Result>& hits, const std::vector<std::string>& ids) {
  for (Result& hit : hits) hit.Installed = std::binary_search(ids.begin(), ids.end(), hit.Name);
}

}  // namespace

Searched Search(run::Runner& runner, const std::string& term) {
  // Both tools always run; one that fails still contributes what it printed.
  Searched searched;
  const run::Captured pacman = runner.Capture("pacman", {"-Ss", "--", term});
  searched.stop_signal = pacman.stop_signal;
  if (pacman.Stopped()) return searched;
  searched.answers.push_back(Judge("pacman", pacman, No::kSilent, false));
  const run::Captured flatpak = runner.Capture("flatpak", {"search", "--", term});
  searched.stop_signal = flatpak.stop_signal;
  if (flatpak.Stopped()) return searched;
  searched.answers.push_back(Judge("flatpak", flatpak, No::kNever, true));
  searched.results = ParsePacman(pacman.out);
  std::vector<Result> flatpak_hits = ParseFlatpak(flatpak.out);
  if (searched.answers.back().Yes() && !flatpak_hits.empty()) {
    markInstalled(flatpak_hits, installedApps(runner, searched));
    if (searched.stop_signal != 0) return searched;
  }
  for (Result& r : flatpak_hits) searched.results.push_back(std::move(r));
  return searched;
}

namespace {

// Appends text from a repository or remote with its control characters
// escaped, in paint when there is any.
void painted(std::string& out, std::string_view paint, std::string_view outside) {
  if (paint.empty()) {
    text::AppendEscaped(out, outside);
    return;
  }
  out += paint;
  text::AppendEscaped(out, outside);
  out += report::colour::kReset;
}

}  // namespace

std::string Format(const std::vector<Result>& results, bool colour) {
  if (results.empty()) return "no results\n";
  const auto paint = [colour](std::string_view escape) { return colour ? escape : std::string_view(); };
  std::size_t size = 0;
  for (const Result& r : results) size += r.Source.size() + r.Name.size() + r.Version.size() + r.Desc.size() + 24;
  std::string out;
  out.reserve(colour ? 2 * size : size);
  for (const Result& r : results) {
    // Brackets and all, as pacman colours its repository.
    out += paint(report::colour::kMagenta);
    out += '[';
    text::AppendEscaped(out, r.Source);
    out += ']';
    if (colour) out += report::colour::kReset;
    out += ' ';
    painted(out, paint(report::colour::kBold), r.Name);
    out += ' ';
    painted(out, paint(report::colour::kGreen), r.Version);
    if (r.Installed) {
      out += ' ';
      if (r.InstalledVersion.empty()) {
        painted(out, paint(report::colour::kCyan), "[installed]");
      } else {
        painted(out, paint(report::colour::kCyan), "[installed: " + text::EscapeControls(r.InstalledVersion) + "]");
      }
    }
    out += '\n';
    if (!r.Desc.empty()) {
      out += "    ";
      text::AppendEscaped(out, r.Desc);
      out += '\n';
    }
  }
  return out;
}

}  // namespace kel::query
