// The quick reader of plain block YAML, for the edits that feed it the lines
// of a file one at a time (ReadPlainYaml in mirror.h is the same over a text
// in memory).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/lines.h"

namespace kel::mirror {

// Where a reader of YAML puts each mapping with a scalar "name" that is an
// item of a list, when the mapping ends.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void Add(std::size_t line, std::string_view name, std::uint64_t list) = 0;
};

// Reads plain block YAML line by line, as libyaml would: block mappings and
// lists nested by indentation, a list also at the column of the key it
// belongs to, keys and values that are single plain words, comments and
// blank lines, in printable ASCII. At the first line of any other kind it
// gives up, and the parser has to say what the text is. Where it answers,
// the text is valid YAML and its entries are the parser's, down to the
// lists' paths. A copy of a reader goes on from where the reader stood.
class PlainReader {
 public:
  // What the reader makes of one line, worked out once for any number of
  // readers; its views are into the line.
  struct Line {
    bool plain = false;  // of a kind the reader knows
    bool blank = false;  // blank, or a comment
    bool dash = false;   // an item of a list
    std::size_t col = 0;
    std::size_t content_col = 0;  // after the dash and its spaces
    bool is_key = false;
    std::string_view key;
    bool has_value = false;
    std::string_view value;
  };
  // The line without its line feed, and without the carriage return before
  // that line feed.
  static Line Parse(std::string_view line);

  // Takes the next line; false to give up, after which it takes nothing
  // more.
  bool Take(const Line& line, EntrySink& sink);
  bool Take(std::string_view line, EntrySink& sink) { return Take(Parse(line), sink); }
  // The end of the text.
  void Finish(EntrySink& sink);

 private:
  struct Frame {
    bool sequence = false;
    bool indentless = false;  // a list at the column of the key it belongs to
    std::size_t col = 0;
    std::size_t index = 0;  // in a list: the item's number
    std::string key;        // in a mapping: the key of the value
    std::optional<std::uint64_t> path;
    std::size_t items = 0;  // lists: the items so far
    bool has_name = false;  // mappings: a scalar "name"
    std::string name;
    std::size_t name_line = 0;
  };

  void open(bool sequence, std::size_t col, bool indentless);
  void endPendingAsEmpty();
  void close(EntrySink& sink);
  std::uint64_t pathOf(std::size_t at);
  Frame& top() { return stack_[depth_ - 1]; }

  // The open collections, innermost last: the first depth_ frames, the
  // rest kept for reuse.
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::size_t line_ = 0;
  bool started_ = false;
  bool pending_ = false;  // the last key of the mapping on top has no value yet
  std::string pending_key_;
  std::size_t pending_line_ = 0;
};

// PlainReader::Parse with a memory of the last few lines, as the lines of
// an allowlist mostly repeat ("approved: true", "note: dependency"). A line
// it gives is valid until the next call.
class LineParser {
 public:
  const PlainReader::Line& Parse(std::string_view line) {
    // Items of a list mostly name something new each.
    const std::size_t col = spacesFrom(line, 0);
    if (line.size() > kLongest || (col < line.size() && line[col] == '-')) {
      fresh_ = PlainReader::Parse(line);
      return fresh_;
    }
    ++now_;
    Parsed* oldest = &recent_[0];
    for (Parsed& parsed : recent_) {
      if (parsed.used != 0 && parsed.text == line) {
        parsed.used = now_;
        return parsed.line;
      }
      if (parsed.used < oldest->used) oldest = &parsed;
    }
    oldest->text.assign(line);
    oldest->line = PlainReader::Parse(oldest->text);
    oldest->used = now_;
    return oldest->line;
  }

 private:
  static constexpr std::size_t kLongest = 120;
  struct Parsed {
    std::string text;
    PlainReader::Line line;  // its views are into text, which stays put
    std::uint64_t used = 0;  // when last given; 0 for never
  };
  std::array<Parsed, 4> recent_;
  std::uint64_t now_ = 0;
  PlainReader::Line fresh_;
};

}  // namespace kel::mirror
