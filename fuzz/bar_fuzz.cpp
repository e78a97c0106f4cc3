// Parse and Bar. The input's first line is "PERCENT WIDTH" for Bar; every
// line after it goes through Parse.
#include <algorithm>
#include <charconv>
#include <string>

#include "fuzz.h"
#include "progress/progress.h"

namespace {

constexpr int64_t kMaxWidth = 4096;

int64_t Number(std::string_view token, int64_t fallback) {
  std::from_chars(token.data(), token.data() + token.size(), fallback);
  return fallback;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The percentage a line shows, found without a pattern: every "%" with a
// digit before it ends a match of its last one to three digits, and the
// rightmost such match of at most 100 wins.
kel::progress::Percent Expected(std::string_view line) {
  for (std::size_t at = line.size(); at-- > 0;) {
    if (line[at] != '%') continue;
    std::size_t start = at;
    while (start > 0 && at - start < 3 && Digit(line[start - 1])) --start;
    if (start == at) continue;
    int64_t value = 0;
    std::from_chars(line.data() + start, line.data() + at, value);
    if (value <= 100) return {value, true};
  }
  return {};
}

void CheckBar(int64_t percent, int64_t width) {
  const std::string bar = kel::progress::Bar(percent, width);
  const int64_t p = std::clamp<int64_t>(percent, 0, 100);
  const auto w = static_cast<std::size_t>(std::max<int64_t>(width, 3));
  const std::string tail = "] " + std::to_string(p) + "%";
  KEL_CHECK(bar.size() == w + 1 + tail.size() && bar.front() == '[' && bar.ends_with(tail), bar);
  // The head has eaten p% of the cells and faces pellets on every other cell.
  const std::string_view cells = std::string_view(bar).substr(1, w);
  const std::size_t eaten = cells.find_first_not_of('-');
  KEL_CHECK(eaten == static_cast<std::size_t>(p) * w / 100 || (p == 100 && eaten == std::string_view::npos), bar);
  if (p == 100) return;
  KEL_CHECK(cells[eaten] == (eaten % 2 == 1 ? 'c' : 'C'), bar);
  for (std::size_t i = eaten + 1; i < w; ++i) KEL_CHECK(cells[i] == ((i - eaten) % 2 == 0 ? 'o' : ' '), bar);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [head, rest] = kel::fuzz::SplitHead(kel::fuzz::Bytes(data, size));
  const std::size_t space = head.find(' ');
  const int64_t percent = Number(head.substr(0, space), 0);
  int64_t width = space == std::string_view::npos ? 24 : Number(head.substr(space + 1), 24);
  if (width > kMaxWidth) width %= kMaxWidth;
  CheckBar(percent, width);

  for (const std::string& line : kel::text::Split(rest, '\n')) {
    const kel::progress::Percent got = kel::progress::Parse(line);
    const kel::progress::Percent want = Expected(line);
    KEL_CHECK(got.found == want.found && got.value == want.value, line);
  }
  return 0;
}
