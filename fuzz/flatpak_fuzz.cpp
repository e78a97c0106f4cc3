// flatpak search rows: one hit per line with at least four tab-separated
// columns, in order, its fields trimmed; Format prints them all.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz.h"
#include "query/query.h"

namespace {

using kel::query::Result;

// A column counts as trimmed when trimming it changes nothing and it holds no tab or line feed, so
// it cannot run into another column or row.
bool TrimmedColumn(std::string_view s) {
  return kel::text::Trim(s) == s && s.find('\t') == std::string_view::npos && s.find('\n') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = kel::fuzz::Bytes(data, size);
  const kel::query::Results results = kel::query::ParseFlatpak(text);

  std::vector<std::string> rows;
  for (const std::string& line : kel::text::Split(text, '\n')) {
    // Three tabs make four columns: "a\tb\tc\td" counts as a row, "a\tb\tc" does not.
    if (std::count(line.begin(), line.end(), '\t') >= 3) rows.push_back(line);
  }
  // Each such row must give exactly one hit, so results[i] pairs with rows[i] below.
  KEL_CHECK(results.size() == rows.size(), text);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    KEL_CHECK(r.source == "flatpak" && !r.installed, rows[i]);
    KEL_CHECK(TrimmedColumn(r.name) && TrimmedColumn(r.version) && TrimmedColumn(r.desc), rows[i]);
    const std::vector<std::string> columns = kel::text::Split(rows[i], '\t');
    // Columns 1, 2 and 3 hold description, name and version; each parsed field must appear inside
    // its own column.
    KEL_CHECK(columns[1].find(r.desc) != std::string::npos, rows[i]);
    KEL_CHECK(columns[2].find(r.name) != std::string::npos, rows[i]);
    KEL_CHECK(columns[3].find(r.version) != std::string::npos, rows[i]);
  }

  // Flatpak hits never carry the installed mark.
  const std::string out = kel::query::Format(results);
  std::string expected;
  for (const Result& r : results) {
    const auto e = [](std::string_view field) { return kel::text::EscapeControls(field); };
    expected += "[flatpak] " + e(r.name) + " " + e(r.version) + "\n";
    // A hit with an empty description prints only its header line.
    if (!r.desc.empty()) expected += "    " + e(r.desc) + "\n";
  }
  KEL_CHECK(out == expected, out);
  return 0;
}
