// The progress display over a child's output. The input's first line is
// "WIDTH LABEL", the rest is what the child writes. Every bar is a redraw
// caused by a line with a percentage, every newline closes a drawn bar, and
// the terminal is left on a fresh line.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "error/error.h"
#include "fuzz.h"
#include "io/io.h"
#include "progress/progress.h"
#include "text_source.h"

namespace {

// Wide enough for any real terminal, small enough to keep runs fast.
constexpr int64_t kMaxWidth = 4096;

int64_t WidthOf(std::string_view token) {
  int64_t width = 24;
  std::from_chars(token.data(), token.data() + token.size(), width);
  return width > kMaxWidth ? width % kMaxWidth : width;
}

std::size_t Count(std::string_view s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RE2 counter_re("(?:Installing|Updating|Uninstalling|Downloading) (\\d+/\\d+)", RE2::Latin1);
  static const RE2 row_re("^\\s*\\d+\\.\\s+(\\S+)", RE2::Latin1);
  const auto [head, output] = kel::fuzz::SplitHead(kel::fuzz::Bytes(data, size));
  const std::size_t space = head.find(' ');
  const int64_t width = WidthOf(head.substr(0, space));
  // Labels are checked names or table words in real use, so a carriage
  // return in one would only blur the count of redraws.
  std::string label(space == std::string_view::npos ? std::string_view() : head.substr(space + 1));
  std::erase(label, '\r');

  kel::testing::TextSource in(output);
  std::ostringstream out;
  const kel::error::Err err = kel::progress::Render(in, out, width, label);
  const std::string drawn = out.str();

  // A bar is labelled with the argument, a table row's name or a counter.
  std::size_t percent_lines = 0, counter_lines = 0;
  std::vector<std::string> labels{label};
  for (const std::string& line : kel::text::Split(output, '\n')) {
    std::string word;
    if (kel::progress::Parse(line).found) ++percent_lines;
    if (RE2::PartialMatch(line, counter_re, &word)) {
      ++counter_lines;
      labels.push_back(word);
    }
    if (RE2::PartialMatch(line, row_re, &word)) labels.push_back(word);
  }
  const std::size_t redraws = Count(drawn, '\r');
  const std::size_t newlines = Count(drawn, '\n');
  KEL_CHECK(!err, err->message);
  char rest;
  KEL_CHECK(in.Read(&rest, 1) == 0, output);
  // An item that a new counter ends below 100% is drawn complete once more.
  KEL_CHECK(redraws <= percent_lines + counter_lines, drawn);
  KEL_CHECK(newlines <= redraws && newlines <= counter_lines + 1, drawn);
  KEL_CHECK(drawn.empty() || drawn.back() == '\n', drawn);

  // Each redraw is a labelled bar, its label's control characters escaped.
  const std::string narrowest = kel::progress::Bar(0, 3);
  std::set<std::string> columns;
  for (const std::string& l : labels) {
    const std::string line = kel::progress::Labeled(kel::text::EscapeControls(l), 0, 3);
    columns.insert(line.substr(0, line.size() - narrowest.size()));
  }
  for (std::string_view rest = drawn; !rest.empty();) {
    KEL_CHECK(rest.front() == '\r', rest);
    rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
    const std::string_view shown = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    KEL_CHECK(shown.ends_with('%'), shown);
    const std::size_t digits = shown.find_last_not_of("0123456789", shown.size() - 2);
    KEL_CHECK(digits != std::string_view::npos && digits + 2 < shown.size(), shown);
    int64_t percent = -1;
    std::from_chars(shown.data() + digits + 1, shown.data() + shown.size() - 1, percent);
    KEL_CHECK(percent >= 0 && percent <= 100, shown);
    const std::string bar = kel::progress::Bar(percent, width);
    KEL_CHECK(shown.ends_with(bar), shown);
    KEL_CHECK(columns.contains(std::string(shown.substr(0, shown.size() - bar.size()))), shown);
  }
  return 0;
}
