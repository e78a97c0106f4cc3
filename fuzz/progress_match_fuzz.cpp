// The progress display's hand-written matchers against the patterns they
// stand for, run by RE2 (Latin-1, leftmost-first): the same matches, at the
// same places, for any line.
#include <re2/re2.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz.h"
#include "progress/match.h"

namespace {

RE2::Options Latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// What the pattern (\d{1,3})% yields: the digits of its matches, scanned from
// the left, and of those the last one with a value of at most 100.
std::string_view PercentByPattern(std::string_view line) {
  static const RE2 re(R"((\d{1,3})%)", Latin1());
  std::vector<std::string_view> matches;
  re2::StringPiece groups[2];
  for (std::size_t from = 0; re.Match(line, from, line.size(), RE2::UNANCHORED, groups, 2);) {
    matches.emplace_back(groups[1].data(), groups[1].size());
    from = static_cast<std::size_t>(groups[0].data() + groups[0].size() - line.data());
  }
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    if (std::stoi(std::string(*it)) <= 100) return *it;
  }
  return {};
}

// The two groups of the first match of re in line, or nullopt.
std::optional<std::pair<std::string_view, std::string_view>> GroupsByPattern(const RE2& re, std::string_view line) {
  re2::StringPiece groups[3];
  if (!re.Match(line, 0, line.size(), RE2::UNANCHORED, groups, 3)) return std::nullopt;
  return std::pair{std::string_view(groups[1].data(), groups[1].size()),
                   std::string_view(groups[2].data(), groups[2].size())};
}

// Equal views over the same line: the same bytes at the same place.
bool Same(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace match = kel::progress::match;
  static const RE2 counter_re(R"((?:Installing|Updating|Uninstalling|Downloading) (\d+)/(\d+))", Latin1());
  static const RE2 row_re(R"(^\s*(\d+)\.\s+(\S+))", Latin1());
  const std::string_view line = kel::fuzz::Bytes(data, size);

  const std::string_view percent = match::Percent(line);
  const std::string_view want_percent = PercentByPattern(line);
  KEL_CHECK(percent.empty() == want_percent.empty() && (percent.empty() || Same(percent, want_percent)), line);

  const auto counter = match::Counter(line);
  const auto want_counter = GroupsByPattern(counter_re, line);
  KEL_CHECK(counter.has_value() == want_counter.has_value(), line);
  if (counter)
    KEL_CHECK(Same(counter->number, want_counter->first) && Same(counter->count, want_counter->second), line);

  const auto row = match::TableRow(line);
  const auto want_row = GroupsByPattern(row_re, line);
  KEL_CHECK(row.has_value() == want_row.has_value(), line);
  if (row) KEL_CHECK(Same(row->number, want_row->first) && Same(row->name, want_row->second), line);
  return 0;
}
