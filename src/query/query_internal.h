// Walking a tool's output line by line, shared by the readers of pacman's
// and flatpak's answers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kel::query {

// The lines of a text cut at every line feed, as text::SplitViews cuts
// them (a text that ends in a line feed has an empty last line), without
// a list of them all.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  bool Next(std::string_view& line) {
    if (done_) return false;
    const std::size_t feed = rest_.find('\n');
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

// How many lines Lines yields: an upper bound on the hits in the text.
inline std::size_t LineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace kel::query
