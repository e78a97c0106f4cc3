#include "query/query.h"
#include "query/query_internal.h"
#include "text/text.h"

namespace kel::query {

namespace {

// Cuts line at its tabs into at most `most` columns (the last of them ends
// at the next tab); returns how many columns the line has, up to `most`.
std::size_t cut(std::string_view line, std::string_view* columns, std::size_t most) {
  std::size_t found = 0;
  for (std::string_view rest = line; found < most;) {
    const std::size_t tab = Find(rest, '\t');
    columns[found++] = rest.substr(0, tab);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return found;
}

// Display name, description, id, version, branch and remotes.
constexpr std::size_t kRemotes = 5;

}  // namespace

std::vector<FlatpakRow> FlatpakRows(std::string_view text) {
  std::vector<FlatpakRow> rows;
  Lines lines(text);
  for (std::string_view line; lines.Next(line);) {
    std::string_view columns[kRemotes + 1];
    const std::size_t found = cut(line, columns, kRemotes + 1);
    if (found < 4) continue;
    // flatpak lists every remote that offers the app, separated by commas.
    const std::string_view remotes = found > kRemotes ? columns[kRemotes] : std::string_view();
    rows.push_back({text::Trim(columns[0]), text::Trim(columns[1]), text::Trim(columns[2]), text::Trim(columns[3]),
                    text::Trim(remotes.substr(0, remotes.find(',')))});
  }
  return rows;
}

void AppendFlatpak(std::string_view text, Results& results) {
  Lines lines(text);
  for (std::string_view line; lines.Next(line);) {
    // Only the first four columns are read.
    std::string_view columns[4];
    if (cut(line, columns, 4) < 4) continue;
    results.push_back({.Source = "flatpak",
                       .Name = Trimmed(columns[2]),
                       .Version = Trimmed(columns[3]),
                       .Desc = Trimmed(columns[1]),
                       .Installed = false,
                       .InstalledVersion = {}});
  }
}

Results ParseFlatpak(std::string_view text) {
  Results results;
  results.reserve(LineCount(text));
  AppendFlatpak(text, results);
  return results;
}

}  // namespace kel::query
