// What the mirror code shares for working on views into a text it holds:
// walking its lines without copying them, and sorting names given as views.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mirror/mirror.h"

namespace kel::mirror {

using Views = std::vector<std::string_view>;
using ViewSet = std::unordered_set<std::string_view>;

// The pieces of a text between line feeds, one at a time. A text that ends
// with a line feed has an empty last piece, as an empty text has a single
// one.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // Points line at the next piece; false after the last.
  bool Next(std::string_view& line) {
    if (begin_ > text_.size()) return false;
    const std::size_t rest = text_.size() - begin_;
    const char* start = text_.data() + begin_;
    const void* feed = rest == 0 ? nullptr : std::memchr(start, '\n', rest);
    const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : rest;
    line = std::string_view(start, length);
    begin_ += length + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t begin_ = 0;
};

// The names in ascending byte order. Each carries its first eight bytes as
// a number, which settles most comparisons without comparing the bytes.
inline Names Sorted(const Views& views) {
  struct Keyed {
    std::uint64_t key;
    std::string_view name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(views.size());
  for (std::string_view name : views) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
    keyed.push_back({key, name});
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
  Names names;
  names.reserve(keyed.size());
  for (const Keyed& k : keyed) names.emplace_back(k.name);
  return names;
}

}  // namespace kel::mirror
