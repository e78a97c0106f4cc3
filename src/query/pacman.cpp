#include "query/query.h"
#include "text/text.h"

namespace kel::query {

namespace {

bool Indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The version in "[installed: 7.1-1]", "" for the plain "[installed]".
std::string_view InstalledVersion(std::string_view mark) {
  constexpr std::string_view kWithVersion = "[installed: ";
  if (!mark.starts_with(kWithVersion)) return {};
  mark.remove_prefix(kWithVersion.size());
  return mark.substr(0, mark.find(']'));
}

// "repo/name version [group] [installed: old]": the source before the first
// slash, then the first two fields after it. False for a line that is no
// header.
bool ParsePacmanHeader(std::string_view line, Result& result) {
  std::size_t slash = text::Find(line, '/');
  if (slash == std::string_view::npos) return false;
  std::string_view rest = line.substr(slash + 1);
  const std::string_view name = text::NextField(rest);
  const std::string_view version = text::NextField(rest);
  if (version.empty()) return false;
  result.source = line.substr(0, slash);
  result.name = name;
  result.version = version;
  const std::size_t mark = line.find("[installed");
  result.installed = mark != std::string_view::npos;
  if (result.installed) result.installed_version = InstalledVersion(line.substr(mark));
  return true;
}

}  // namespace

Results ParsePacman(std::string_view text) {
  Results results;
  // A hit takes a header line at least; the list never grows.
  results.reserve(text::PieceCount(text));
  text::Pieces lines(text);
  std::string_view line;
  bool more = lines.Next(line);
  while (more) {
    if (line.empty() || Indented(line)) {
      more = lines.Next(line);
      continue;
    }
    Result hit;
    const bool header = ParsePacmanHeader(line, hit);
    more = lines.Next(line);
    if (!header) continue;
    if (more && Indented(line)) {
      hit.desc = text::Trim(line);
      more = lines.Next(line);
    }
    results.push_back(hit);
  }
  return results;
}

}  // namespace kel::query
