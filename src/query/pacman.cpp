#include "query/query.h"
#include "query/query_internal.h"
#include "text/text.h"

namespace kel::query {

namespace {

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The version in "[installed: 7.1-1]", "" for the plain "[installed]".
std::string_view installedVersion(std::string_view mark) {
  constexpr std::string_view kWithVersion = "[installed: ";
  if (!mark.starts_with(kWithVersion)) return {};
  mark.remove_prefix(kWithVersion.size());
  return mark.substr(0, mark.find(']'));
}

// "repo/name version [group] [installed: old]": the source before the first
// slash, then the first two fields after it. False for a line that is no
// header.
bool parsePacmanHeader(std::string_view line, Result& result) {
  std::size_t slash = Find(line, '/');
  if (slash == std::string_view::npos) return false;
  std::string_view rest = line.substr(slash + 1);
  const std::string_view name = text::NextField(rest);
  const std::string_view version = text::NextField(rest);
  if (version.empty()) return false;
  result.Source = line.substr(0, slash);
  result.Name = name;
  result.Version = version;
  const std::size_t mark = line.find("[installed");
  result.Installed = mark != std::string_view::npos;
  if (result.Installed) result.InstalledVersion = installedVersion(line.substr(mark));
  return true;
}

}  // namespace

Results ParsePacman(std::string_view text) {
  Results results;
  // A hit takes a header line at least; the list never grows.
  results.reserve(LineCount(text));
  Lines lines(text);
  std::string_view line;
  bool more = lines.Next(line);
  while (more) {
    if (line.empty() || indented(line)) {
      more = lines.Next(line);
      continue;
    }
    Result hit;
    const bool header = parsePacmanHeader(line, hit);
    more = lines.Next(line);
    if (!header) continue;
    if (more && indented(line)) {
      hit.Desc = Trimmed(line);
      more = lines.Next(line);
    }
    results.push_back(hit);
  }
  return results;
}

}  // namespace kel::query
