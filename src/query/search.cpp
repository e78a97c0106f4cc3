#include "query/query.h"

#include "report/report.h"

namespace kel::query {

std::vector<Result> Search(run::Runner& runner, const std::string& term, int& stop_signal) {
  // Both tools always run; a failure only means fewer hits.
  const run::Captured pacman = runner.Capture("pacman", {"-Ss", "--", term});
  stop_signal = pacman.stop_signal;
  if (pacman.Stopped()) return {};
  const run::Captured flatpak = runner.Capture("flatpak", {"search", "--", term});
  stop_signal = flatpak.stop_signal;
  std::vector<Result> results = ParsePacman(pacman.out);
  for (Result& r : ParseFlatpak(flatpak.out)) results.push_back(std::move(r));
  return results;
}

namespace {

// Appends text, in paint when there is any.
void painted(std::string& out, std::string_view paint, std::string_view text) {
  if (paint.empty()) {
    out += text;
    return;
  }
  out += paint;
  out += text;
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
    out += r.Source;
    out += ']';
    if (colour) out += report::colour::kReset;
    out += ' ';
    painted(out, paint(report::colour::kBold), r.Name);
    out += ' ';
    painted(out, paint(report::colour::kGreen), r.Version);
    if (r.Installed) {
      out += ' ';
      painted(out, paint(report::colour::kCyan), "[installed]");
    }
    out += '\n';
    if (!r.Desc.empty()) {
      out += "    ";
      out += r.Desc;
      out += '\n';
    }
  }
  return out;
}

}  // namespace kel::query
