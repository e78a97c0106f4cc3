#include "query/query.h"
#include "text/text.h"

namespace kel::query {

namespace {

// Cuts line at its tabs into at most `most` columns (the last of them ends
// at the next tab); returns how many columns the line has, up to `most`.
std::size_t Cut(std::string_view line, std::string_view* columns, std::size_t most) {
  std::size_t found = 0;
  for (std::string_view rest = line; found < most;) {
    const std::size_t tab = text::Find(rest, '\t');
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
  text::Pieces lines(text);
  for (std::string_view line; lines.Next(line);) {
    std::string_view columns[kRemotes + 1];
    const std::size_t found = Cut(line, columns, kRemotes + 1);
    if (found < 4) continue;
    // flatpak lists every remote that offers the app, separated by commas.
    const std::string_view remotes = found > kRemotes ? columns[kRemotes] : std::string_view();
    rows.push_back({text::Trim(columns[0]), text::Trim(columns[1]), text::Trim(columns[2]), text::Trim(columns[3]),
                    text::Trim(remotes.substr(0, remotes.find(',')))});
  }
  return rows;
}

void AppendFlatpak(std::string_view text, Results& results) {
  text::Pieces lines(text);
  for (std::string_view line; lines.Next(line);) {
    std::string_view columns[kRemotes + 1];
    const std::size_t found = Cut(line, columns, kRemotes + 1);
    if (found < 4) continue;
    const std::string_view remotes = found > kRemotes ? columns[kRemotes] : std::string_view();
    results.push_back({.source = "flatpak",
                       .name = text::Trim(columns[2]),
                       .version = text::Trim(columns[3]),
                       .desc = text::Trim(columns[1]),
                       .installed = false,
                       .installed_version = {},
                       .branch = found > 4 ? text::Trim(columns[4]) : std::string_view(),
                       .remote = text::Trim(remotes.substr(0, remotes.find(',')))});
  }
}

Results ParseFlatpak(std::string_view text) {
  Results results;
  results.reserve(text::PieceCount(text));
  AppendFlatpak(text, results);
  return results;
}

}  // namespace kel::query
