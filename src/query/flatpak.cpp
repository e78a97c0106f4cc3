#include "query/query.h"
#include "text/text.h"

namespace kel::query {

std::vector<FlatpakRow> FlatpakRows(std::string_view text) {
  // Display name, description, id, version, branch and remotes.
  constexpr std::size_t kRemotes = 5;
  std::vector<FlatpakRow> rows;
  for (std::string_view line : text::SplitViews(text, '\n')) {
    // The first six of the line's tab-separated columns; a line with fewer
    // than four is no row.
    std::string_view columns[kRemotes + 1];
    std::size_t found = 0;
    for (std::string_view rest = line; found <= kRemotes; ++found) {
      const std::size_t tab = rest.find('\t');
      columns[found] = rest.substr(0, tab);
      if (tab == std::string_view::npos) {
        ++found;
        break;
      }
      rest.remove_prefix(tab + 1);
    }
    if (found < 4) continue;
    // flatpak lists every remote that offers the app, separated by commas.
    const std::string_view remotes = found > kRemotes ? columns[kRemotes] : std::string_view();
    rows.push_back({text::Trim(columns[0]), text::Trim(columns[1]), text::Trim(columns[2]), text::Trim(columns[3]),
                    text::Trim(remotes.substr(0, remotes.find(',')))});
  }
  return rows;
}

std::vector<Result> ParseFlatpak(std::string_view text) {
  std::vector<Result> results;
  for (const FlatpakRow& row : FlatpakRows(text)) {
    Result result;
    result.Source = "flatpak";
    result.Name = std::string(row.ID);
    result.Version = std::string(row.Version);
    result.Desc = std::string(row.Desc);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace kel::query
