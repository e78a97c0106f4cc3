#include "progress/match.h"

#include <array>
#include <cstring>

#include "text/text.h"

namespace kel::progress::match {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The white space of the patterns these matchers stand in for (RE2's \s):
// ASCII's, but for the vertical tab.
bool IsPatternSpace(char c) { return c != '\v' && text::IsAsciiSpace(c); }

std::size_t DigitsFrom(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && IsDigit(s[end])) ++end;
  return end - at;
}

int ValueOf(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

// Every '%' right after a digit ends one match, whose digits are the last
// three (or fewer) before it; matches never overlap, since each ends at its
// own '%'.
std::string_view Percent(std::string_view line) {
  for (std::size_t end = line.size(); end > 0;) {
    const void* found = ::memrchr(line.data(), '%', end);
    if (found == nullptr) break;
    const std::size_t sign = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    std::size_t start = sign;
    while (start > 0 && sign - start < 3 && IsDigit(line[start - 1])) --start;
    const std::string_view digits = line.substr(start, sign - start);
    if (!digits.empty() && ValueOf(digits) <= 100) return digits;
    end = sign;
  }
  return {};
}

// Every word ends in "ing " and holds no other "ing", so the occurrences of
// "ing " in order are the candidate matches in order of their start.
std::optional<Item> Counter(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kWords = {"Installing", "Updating", "Uninstalling", "Downloading"};
  for (std::size_t at = line.find("ing "); at != std::string_view::npos; at = line.find("ing ", at + 1)) {
    const std::size_t word_end = at + 3;
    bool named = false;
    for (std::string_view word : kWords) {
      if (word_end >= word.size() && line.substr(word_end - word.size(), word.size()) == word) named = true;
    }
    if (!named) continue;
    const std::size_t number_at = word_end + 1;
    const std::size_t number = DigitsFrom(line, number_at);
    const std::size_t slash = number_at + number;
    if (number == 0 || slash >= line.size() || line[slash] != '/') continue;
    const std::size_t count = DigitsFrom(line, slash + 1);
    if (count == 0) continue;
    return Item{line.substr(number_at, number), line.substr(slash + 1, count)};
  }
  return std::nullopt;
}

std::optional<Row> TableRow(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && IsPatternSpace(line[at])) ++at;
  const std::size_t number = DigitsFrom(line, at);
  if (number == 0) return std::nullopt;
  std::size_t next = at + number;
  if (next >= line.size() || line[next] != '.') return std::nullopt;
  std::size_t name_at = next + 1;
  while (name_at < line.size() && IsPatternSpace(line[name_at])) ++name_at;
  if (name_at == next + 1) return std::nullopt;
  std::size_t name_end = name_at;
  while (name_end < line.size() && !IsPatternSpace(line[name_end])) ++name_end;
  if (name_end == name_at) return std::nullopt;
  return Row{line.substr(at, number), line.substr(name_at, name_end - name_at)};
}

}  // namespace kel::progress::match
