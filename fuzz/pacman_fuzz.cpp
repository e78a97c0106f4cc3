// pacman -Ss output: every hit comes from its own header line, in order, with
// the description from the indented line right below it; Format prints one
// line per hit and one per description.
#include <string>
#include <vector>

#include "fuzz.h"
#include "query/query.h"

namespace {

using kel::query::Result;

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// A line that is not indented, with at least two fields after its first slash.
bool isHeader(std::string_view line) {
  std::size_t slash = line.find('/');
  return !line.empty() && !indented(line) && slash != std::string_view::npos &&
         kel::text::Fields(line.substr(slash + 1)).size() >= 2;
}

bool oneField(std::string_view s) {
  auto fields = kel::text::Fields(s);
  return fields.size() == 1 && fields[0] == s;
}

void checkFormat(const kel::query::Results& results) {
  const std::string out = kel::query::Format(results);
  if (results.empty()) {
    KEL_CHECK(out == "no results\n", out);
    return;
  }
  std::vector<std::string> lines = kel::text::Split(out, '\n');
  KEL_CHECK(lines.back().empty(), out);
  lines.pop_back();
  std::size_t at = 0;
  for (const Result& r : results) {
    KEL_CHECK(at < lines.size(), out);
    // Printed with their control characters escaped, so no line feed of a
    // field can split a line.
    const auto e = [](std::string_view field) { return kel::text::EscapeControls(field); };
    const std::string head = "[" + e(r.Source) + "] " + e(r.Name) + " " + e(r.Version);
    // The mark carries the installed version when pacman named one.
    const std::string mark =
        r.InstalledVersion.empty() ? " [installed]" : " [installed: " + e(r.InstalledVersion) + "]";
    KEL_CHECK(lines[at] == head + (r.Installed ? mark : ""), lines[at]);
    ++at;
    if (r.Desc.empty()) continue;
    KEL_CHECK(at < lines.size() && lines[at] == "    " + e(r.Desc), out);
    ++at;
  }
  KEL_CHECK(at == lines.size(), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = kel::fuzz::Bytes(data, size);
  const kel::query::Results results = kel::query::ParsePacman(text);
  const std::vector<std::string> lines = kel::text::Split(text, '\n');

  std::size_t at = 0;
  for (const Result& r : results) {
    KEL_CHECK(oneField(r.Name) && oneField(r.Version), std::string(r.Name) + " " + std::string(r.Version));
    KEL_CHECK(r.Source.find('/') == std::string::npos && r.Source.find('\n') == std::string::npos, r.Source);
    KEL_CHECK(r.Desc.find('\n') == std::string::npos && kel::text::Trim(r.Desc) == r.Desc, r.Desc);
    // Every header gives a hit, in order.
    while (at < lines.size() && !isHeader(lines[at])) ++at;
    KEL_CHECK(at < lines.size(), std::string(r.Source) + "/" + std::string(r.Name));
    const std::string& header = lines[at];
    KEL_CHECK(header.starts_with(std::string(r.Source) + "/"), header);
    const std::vector<std::string> fields = kel::text::Fields(std::string_view(header).substr(r.Source.size() + 1));
    KEL_CHECK(fields.size() >= 2 && fields[0] == r.Name && fields[1] == r.Version, header);
    KEL_CHECK(r.Installed == (header.find("[installed") != std::string::npos), header);
    ++at;
    if (at < lines.size() && indented(lines[at])) {
      KEL_CHECK(r.Desc == kel::text::Trim(lines[at]), lines[at]);
      ++at;
    } else {
      KEL_CHECK(r.Desc.empty(), header);
    }
  }
  for (; at < lines.size(); ++at) KEL_CHECK(!isHeader(lines[at]), lines[at]);
  checkFormat(results);
  return 0;
}
