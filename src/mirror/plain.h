// The quick reader of plain block YAML, for the edits that feed it the lines
// of a file one at a time (ReadPlainYaml in mirror.h is the same over a text
// in memory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Takes the next line without its line feed, and without the carriage
  // return before that line feed; false to give up, after which it takes
  // nothing more.
  bool Take(std::string_view line, EntrySink& sink);
  // The end of the text.
  void Finish(EntrySink& sink);
  // Lines taken so far, or skipped.
  std::size_t Lines() const { return line_; }
  void Skip(std::size_t lines) { line_ += lines; }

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

  std::vector<Frame> stack_;
  std::size_t line_ = 0;
  bool started_ = false;
  bool pending_ = false;  // the last key of the mapping on top has no value yet
  std::string pending_key_;
  std::size_t pending_line_ = 0;
};

}  // namespace kel::mirror
