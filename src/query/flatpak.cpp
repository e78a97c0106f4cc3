#include "query/query.h"
#include "text/text.h"

namespace kel::query {

std::vector<FlatpakRow> FlatpakRows(std::string_view text) {
  std::vector<FlatpakRow> rows;
  for (std::string_view line : text::SplitViews(text, '\n')) {
    const std::vector<std::string_view> columns = text::SplitViews(line, '\t');
    if (columns.size() < 4) continue;
    rows.push_back({text::Trim(columns[0]), text::Trim(columns[1]), text::Trim(columns[2]), text::Trim(columns[3])});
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
