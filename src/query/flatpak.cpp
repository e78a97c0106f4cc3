#include <optional>

#include "query/query.h"
#include "query/query_internal.h"
#include "text/text.h"

namespace kel::query {

namespace {

// One line of `flatpak search`: display name, description, id, version,
// branch and remotes, separated by tabs; none with fewer than four columns.
std::optional<FlatpakRow> row(std::string_view line) {
  constexpr std::size_t kRemotes = 5;
  // The first six of the line's tab-separated columns.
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
  if (found < 4) return std::nullopt;
  // flatpak lists every remote that offers the app, separated by commas.
  const std::string_view remotes = found > kRemotes ? columns[kRemotes] : std::string_view();
  return FlatpakRow{text::Trim(columns[0]), text::Trim(columns[1]), text::Trim(columns[2]), text::Trim(columns[3]),
                    text::Trim(remotes.substr(0, remotes.find(',')))};
}

}  // namespace

std::vector<FlatpakRow> FlatpakRows(std::string_view text) {
  std::vector<FlatpakRow> rows;
  Lines lines(text);
  for (std::string_view line; lines.Next(line);) {
    if (std::optional<FlatpakRow> r = row(line)) rows.push_back(*r);
  }
  return rows;
}

Results ParseFlatpak(std::string_view text) {
  Results results;
  results.reserve(LineCount(text));
  Lines lines(text);
  for (std::string_view line; lines.Next(line);) {
    const std::optional<FlatpakRow> r = row(line);
    if (!r) continue;
    Result& result = results.emplace_back();
    result.Source = "flatpak";
    result.Name = r->ID;
    result.Version = r->Version;
    result.Desc = r->Desc;
  }
  return results;
}

}  // namespace kel::query
