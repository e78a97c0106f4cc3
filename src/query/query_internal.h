// Walking a tool's output line by line, shared by the readers of pacman's
// and flatpak's answers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "query/query.h"
#include "text/text.h"

namespace kel::query {

// Where c first occurs in s, or npos. The columns and lines of the tools'
// answers are often a few bytes long, where a look at each byte beats a
// call to memchr.
inline std::size_t Find(std::string_view s, char c) {
  constexpr std::size_t kNear = 16;
  const std::size_t near = std::min(s.size(), kNear);
  for (std::size_t i = 0; i < near; ++i) {
    if (s[i] == c) return i;
  }
  if (s.size() <= kNear) return std::string_view::npos;
  const std::size_t far = s.substr(kNear).find(c);
  return far == std::string_view::npos ? far : kNear + far;
}

// The lines of a text cut at every line feed, as text::SplitViews cuts
// them (a text that ends in a line feed has an empty last line), without
// a list of them all.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  bool Next(std::string_view& line) {
    if (done_) return false;
    const std::size_t feed = Find(rest_, '\n');
    if (feed == std::string_view::npos) {
      line = rest_;
      done_ = true;
    } else {
      line = rest_.substr(0, feed);
      rest_.remove_prefix(feed + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

// text::Trim, at once for the usual text that starts and ends with a
// printable ASCII character: no white space can be there to remove.
inline std::string_view Trimmed(std::string_view s) {
  const auto plain = [](char c) { return c > ' ' && c < '\x7f'; };
  if (s.empty() || (plain(s.front()) && plain(s.back()))) return s;
  return text::Trim(s);
}

// How many lines Lines yields: an upper bound on the hits in the text.
inline std::size_t LineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// ParseFlatpak, onto the end of results.
void AppendFlatpak(std::string_view text, Results& results);

}  // namespace kel::query
