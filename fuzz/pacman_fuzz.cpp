// pacman -Ss output: every hit comes from its own header line, in order, with
// the description from the indented line right below it; Format prints one
// line per hit and one per description.
#include <string>
#include <vector>

#include "fuzz.h"
#include "query/query.h"

namespace {

using kel::query::Result;

bool Indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// A line that is not indented, with at least two fields after its first slash.
bool IsHeader(std::string_view line) {
  std::size_t slash = line.find('/');
  return !line.empty() && !Indented(line) && slash != std::string_view::npos &&
         kel::text::Fields(line.substr(slash + 1)).size() >= 2;
}

bool OneField(std::string_view s) {
  auto fields = kel::text::Fields(s);
  return fields.size() == 1 && fields[0] == s;
}

void CheckFormat(const kel::query::Results& results) {
  const std::string out = kel::query::Format(results);
  if (results.empty()) {
    KEL_CHECK(out.empty(), out);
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
    const std::string head = "[" + e(r.source) + "] " + e(r.name) + " " + e(r.version);
    // The mark carries the installed version when pacman named one.
    const std::string mark =
        r.installed_version.empty() ? " [installed]" : " [installed: " + e(r.installed_version) + "]";
    KEL_CHECK(lines[at] == head + (r.installed ? mark : ""), lines[at]);
    ++at;
    if (r.desc.empty()) continue;
    KEL_CHECK(at < lines.size() && lines[at] == "    " + e(r.desc), out);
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
    KEL_CHECK(OneField(r.name) && OneField(r.version), std::string(r.name) + " " + std::string(r.version));
    KEL_CHECK(r.source.find('/') == std::string::npos && r.source.find('\n') == std::string::npos, r.source);
    KEL_CHECK(r.desc.find('\n') == std::string::npos && kel::text::Trim(r.desc) == r.desc, r.desc);
    // Every header gives a hit, in order.
    while (at < lines.size() && !IsHeader(lines[at])) ++at;
    KEL_CHECK(at < lines.size(), std::string(r.source) + "/" + std::string(r.name));
    const std::string& header = lines[at];
    KEL_CHECK(header.starts_with(std::string(r.source) + "/"), header);
    const std::vector<std::string> fields = kel::text::Fields(std::string_view(header).substr(r.source.size() + 1));
    KEL_CHECK(fields.size() >= 2 && fields[0] == r.name && fields[1] == r.version, header);
    KEL_CHECK(r.installed == (header.find("[installed") != std::string::npos), header);
    ++at;
    if (at < lines.size() && Indented(lines[at])) {
      KEL_CHECK(r.desc == kel::text::Trim(lines[at]), lines[at]);
      ++at;
    } else {
      KEL_CHECK(r.desc.empty(), header);
    }
  }
  for (; at < lines.size(); ++at) KEL_CHECK(!IsHeader(lines[at]), lines[at]);
  CheckFormat(results);
  return 0;
}
