#include <optional>

#include "query/query.h"
#include "text/text.h"

namespace kel::query {

namespace {

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The version in "[installed: 7.1-1]", "" for the plain "[installed]".
std::string installedVersion(std::string_view mark) {
  constexpr std::string_view kWithVersion = "[installed: ";
  if (!mark.starts_with(kWithVersion)) return "";
  mark.remove_prefix(kWithVersion.size());
  return std::string(mark.substr(0, mark.find(']')));
}

// "repo/name version [group] [installed: old]": the source before the first
// slash, then the first two fields after it.
std::optional<Result> parsePacmanHeader(std::string_view line) {
  std::size_t slash = line.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(slash + 1);
  const std::string_view name = text::NextField(rest);
  const std::string_view version = text::NextField(rest);
  if (version.empty()) return std::nullopt;
  Result result;
  result.Source = std::string(line.substr(0, slash));
  result.Name = std::string(name);
  result.Version = std::string(version);
  const std::size_t mark = line.find("[installed");
  result.Installed = mark != std::string_view::npos;
  if (result.Installed) result.InstalledVersion = installedVersion(line.substr(mark));
  return result;
}

}  // namespace

std::vector<Result> ParsePacman(std::string_view text) {
  std::vector<Result> results;
  const std::vector<std::string_view> lines = text::SplitViews(text, '\n');
  results.reserve(lines.size() / 2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || indented(lines[i])) continue;
    std::optional<Result> header = parsePacmanHeader(lines[i]);
    if (!header) continue;
    if (i + 1 < lines.size() && indented(lines[i + 1])) {
      header->Desc = std::string(text::Trim(lines[i + 1]));
      ++i;
    }
    results.push_back(std::move(*header));
  }
  return results;
}

}  // namespace kel::query
