// What the mirror code shares for reading the allowlist as lines without
// holding it in memory, and for sorting names given as views.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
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

// The lines of a file, read from a start offset in blocks into a buffer of
// its own: the same pieces as splitting the bytes at every line feed (so a
// file that ends with a line feed has an empty last piece), each with where
// it starts and whether a line feed ends it. It does not own the
// descriptor, and reads with pread, so that several may read one file.
class FileLines {
 public:
  FileLines(int fd, const std::string& path, std::uint64_t start = 0);

  // Points line at the next piece, valid until the next call; false after
  // the last one or on a read error.
  bool Next(std::string_view& line);
  std::uint64_t Offset() const { return offset_; }  // where that piece starts
  bool Fed() const { return fed_; }                 // a line feed follows it
  std::size_t Number() const { return number_; }    // pieces before it
  const error::Err& Error() const { return err_; }

 private:
  bool fill();

  int fd_;
  std::string path_;
  std::uint64_t pos_;  // the file offset of buffer_[end_]
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;
  bool fed_ = false;
  bool done_ = false;
  bool eof_ = false;
  std::size_t number_ = static_cast<std::size_t>(-1);
  error::Err err_;
};

inline bool FileLines::Next(std::string_view& line) {
  if (done_) return false;
  ++number_;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* feed = std::memchr(start, '\n', available);
    if (feed || eof_) {
      const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : available;
      line = std::string_view(start, length);
      offset_ = pos_ - available;
      fed_ = feed != nullptr;
      done_ = !fed_;
      begin_ += length + (fed_ ? 1 : 0);
      return true;
    }
    if (!fill()) {
      done_ = true;
      return false;
    }
  }
}

// A part of a new allowlist: bytes in memory, or a range of the file that is
// being edited, which is copied without passing through memory.
struct Piece {
  std::string_view bytes;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool from_file = false;
};

// Replaces path with the pieces in order, the file ranges read from source
// (the open allowlist), as atomicWrite does. Before the rename it checks
// that source still has the size and time of change it had when opened.
error::Err atomicWrite(const std::string& path, const std::vector<Piece>& content, AllowlistFile* source);

// Where the run of spaces that starts at `from` ends; eight bytes at a time
// through the usual indentation.
inline std::size_t spacesFrom(std::string_view s, std::size_t from) {
  constexpr std::uint64_t kEightSpaces = 0x2020202020202020ULL;
  for (std::uint64_t word; from + 8 <= s.size(); from += 8) {
    std::memcpy(&word, s.data() + from, 8);
    if (word != kEightSpaces) break;
  }
  while (from < s.size() && s[from] == ' ') ++from;
  return from;
}

// The names in ascending byte order: by their first eight bytes as a number,
// sorted a byte at a time, and only names that share those by comparing the
// bytes.
// name(i) gives the i-th of count names.
template <typename Name>
Names SortedBy(std::size_t count, Name&& name) {
  struct Keyed {
    std::uint64_t key;
    std::uint32_t index;
  };
  std::vector<Keyed> keyed(count), other(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view view = name(i);
    std::uint64_t key = 0;
    for (std::size_t b = 0; b < 8; ++b) key = key << 8 | (b < view.size() ? static_cast<unsigned char>(view[b]) : 0);
    keyed[i] = {key, static_cast<std::uint32_t>(i)};
  }
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t count[257] = {};
    for (const Keyed& k : keyed) ++count[((k.key >> shift) & 0xff) + 1];
    // A byte that all names share moves nothing.
    if (std::find(count + 1, count + 257, keyed.size()) != count + 257) continue;
    for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
    for (const Keyed& k : keyed) other[count[(k.key >> shift) & 0xff]++] = k;
    keyed.swap(other);
  }
  const auto byBytes = [&](const Keyed& a, const Keyed& b) { return name(a.index) < name(b.index); };
  for (std::size_t begin = 0; begin < keyed.size();) {
    std::size_t end = begin + 1;
    while (end < keyed.size() && keyed[end].key == keyed[begin].key) ++end;
    if (end - begin > 1) std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(begin), keyed.begin() + static_cast<std::ptrdiff_t>(end), byBytes);
    begin = end;
  }
  Names names;
  names.reserve(keyed.size());
  for (const Keyed& k : keyed) names.emplace_back(name(k.index));
  return names;
}

inline Names Sorted(const Views& views) {
  return SortedBy(views.size(), [&](std::size_t i) { return views[i]; });
}

}  // namespace kel::mirror
