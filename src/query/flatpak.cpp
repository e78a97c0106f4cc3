#include "query/query.h"
#include "text/text.h"

namespace kel::query {

std::vector<Result> ParseFlatpak(std::string_view text) {
  std::vector<Result> results;
  for (std::string_view line : text::SplitViews(text, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string_view> columns = text::SplitViews(line, '\t');
    if (columns.size() < 4) continue;
    Result result;
    result.Source = "flatpak";
    result.Name = std::string(text::Trim(columns[2]));
    result.Version = std::string(text::Trim(columns[3]));
    result.Desc = std::string(text::Trim(columns[1]));
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace kel::query
