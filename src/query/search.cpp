#include "query/query.h"

#include <algorithm>

#include "report/report.h"
#include "text/text.h"

namespace kel::query {

namespace {

// Marks the hits from first on whose application is installed. The ids are
// views into flatpak's list, which lives only here.
void MarkInstalled(run::Runner& runner, Searched& searched, std::size_t first) {
  const run::Captured list = runner.Capture("flatpak", {"list", "--app", "--columns=application"});
  searched.stop_signal = list.stop_signal;
  searched.answers.push_back(Judge("flatpak", list, No::kNever, true));
  std::vector<std::string_view> ids;
  if (searched.answers.back().Yes()) {
    text::Pieces lines(list.out);
    for (std::string_view line; lines.Next(line);) {
      line = text::Trim(line);
      if (!line.empty()) ids.push_back(line);
    }
    std::sort(ids.begin(), ids.end());
  }
  for (std::size_t i = first; i < searched.results.size(); ++i) {
    Result& hit = searched.results[i];
    hit.installed = std::binary_search(ids.begin(), ids.end(), hit.name);
  }
}

}  // namespace

Searched Search(run::Runner& runner, const std::string& term) {
  // Both tools always run; one that fails still contributes what it printed.
  Searched searched;
  run::Captured pacman = runner.Capture("pacman", {"-Ss", "--", term});
  searched.stop_signal = pacman.stop_signal;
  if (pacman.Stopped()) return searched;
  searched.answers.push_back(Judge("pacman", pacman, No::kSilent, false));
  run::Captured flatpak = runner.Capture("flatpak", {"search", "--", term});
  searched.stop_signal = flatpak.stop_signal;
  if (flatpak.Stopped()) return searched;
  searched.answers.push_back(Judge("flatpak", flatpak, No::kNever, true));
  // The bytes stay in place when the texts move into searched.
  searched.results = ParsePacman(pacman.out);
  const std::size_t pacman_hits = searched.results.size();
  searched.results.reserve(pacman_hits + text::PieceCount(flatpak.out));
  AppendFlatpak(flatpak.out, searched.results);
  searched.texts.push_back(std::move(pacman.out));
  searched.texts.push_back(std::move(flatpak.out));
  if (searched.answers.back().Yes() && searched.results.size() > pacman_hits) {
    MarkInstalled(runner, searched, pacman_hits);
    // Stopped before the marks were known: the unmarked hits go.
    if (searched.stop_signal != 0) searched.results.resize(pacman_hits);
  }
  return searched;
}

namespace {

// Appends text from a repository or remote with its control characters
// escaped, in paint when there is any.
void Painted(std::string& out, std::string_view paint, std::string_view outside) {
  if (paint.empty()) {
    text::AppendEscaped(out, outside);
    return;
  }
  out += paint;
  text::AppendEscaped(out, outside);
  out += report::colour::kReset;
}

// The lines of one result.
void AppendResult(std::string& out, const Result& r, bool colour) {
  const auto paint = [colour](std::string_view escape) { return colour ? escape : std::string_view(); };
  // Brackets and all, as pacman colours its repository.
  out += paint(report::colour::kMagenta);
  out += '[';
  text::AppendEscaped(out, r.source);
  out += ']';
  if (colour) out += report::colour::kReset;
  out += ' ';
  Painted(out, paint(report::colour::kBold), r.name);
  out += ' ';
  Painted(out, paint(report::colour::kGreen), r.version);
  if (r.installed) {
    out += ' ';
    if (r.installed_version.empty()) {
      Painted(out, paint(report::colour::kCyan), "[installed]");
    } else {
      Painted(out, paint(report::colour::kCyan), "[installed: " + text::EscapeControls(r.installed_version) + "]");
    }
  }
  out += '\n';
  if (!r.desc.empty()) {
    out += "    ";
    text::AppendEscaped(out, r.desc);
    out += '\n';
  }
}

std::size_t PlainSize(const Result& r) {
  return r.source.size() + r.name.size() + r.version.size() + r.desc.size() + 24;
}

}  // namespace

std::string Format(const Results& results, bool colour) {
  if (results.empty()) return "no results\n";
  std::size_t size = 0;
  for (const Result& r : results) size += PlainSize(r);
  std::string out;
  out.reserve(colour ? 2 * size : size);
  for (const Result& r : results) AppendResult(out, r, colour);
  return out;
}

std::string FormatNumbered(const Results& results, bool colour) {
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    out += std::to_string(i + 1) + " ";
    AppendResult(out, results[i], colour);
  }
  return out;
}

void FormatTo(std::ostream& out, const Results& results, bool colour) {
  constexpr std::size_t kPiece = 64 * 1024;
  if (results.empty()) {
    out << "no results\n";
    return;
  }
  std::string piece;
  piece.reserve(2 * kPiece);
  for (const Result& r : results) {
    AppendResult(piece, r, colour);
    if (piece.size() < kPiece) continue;
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    piece.clear();
  }
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

}  // namespace kel::query
