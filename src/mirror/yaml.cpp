#include <yaml.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "error/error.h"
#include "io/io.h"
#include "mirror/mirror.h"
#include "mirror/mirror_internal.h"
#include "mirror/lines.h"
#include "mirror/plain.h"

namespace kel::mirror {

namespace {

// A path one step longer: a hash, since a path spelt out would grow with the
// square of the nesting depth.
std::uint64_t step(std::uint64_t path, const std::string& step) {
  const std::uint64_t h = std::hash<std::string>{}(step);
  return path ^ (h + 0x9e3779b97f4a7c15ULL + (path << 6) + (path >> 2));
}

// One step of a path: its kind, then the item's number or the key.
std::string label(char kind, std::string_view what) {
  std::string step(1, kind);
  step += what;
  return step;
}

// Puts the entries of a text into its view: every list that holds one, and
// the entries wanted.
class ViewSink : public EntrySink {
 public:
  ViewSink(YamlView& view, const YamlWanted& wanted) : view_(view), wanted_(wanted) {}

  void Add(std::size_t line, std::string_view name, std::uint64_t list) override {
    // Entries of one list mostly follow each other.
    if ((view_.lists.empty() || list != last_list_) && seen_.insert(list).second) view_.lists.push_back(list);
    last_list_ = list;
    if (!wanted_ || wanted_(line, name)) view_.entries.push_back({line, std::string(name), list});
  }

 private:
  YamlView& view_;
  const YamlWanted& wanted_;
  std::unordered_set<std::uint64_t> seen_;
  std::uint64_t last_list_ = 0;
};

// Whether the parser breaks lines of the text elsewhere than at line feeds:
// also at a lone carriage return and at U+0085, U+2028 and U+2029.
bool hasOtherLineBreaks(std::string_view text) {
  constexpr std::string_view kStarts = "\r\xC2\xE2";
  for (std::size_t i = text.find_first_of(kStarts); i != std::string_view::npos; i = text.find_first_of(kStarts, i + 1)) {
    const std::string_view rest = text.substr(i);
    if (rest[0] == '\r' ? !rest.starts_with("\r\n")
                        : rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") ||
                              rest.starts_with("\xE2\x80\xA9")) {
      return true;
    }
  }
  return false;
}

// For every line the YAML parser counts, the line of the file (split at line
// feeds only) on which it starts; none when the two count alike.
std::vector<std::size_t> fileLines(std::string_view text) {
  if (!hasOtherLineBreaks(text)) return {};
  std::vector<std::size_t> table{0};
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      table.push_back(++line);
    } else if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      table.push_back(line);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      table.push_back(line);
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      table.push_back(line);
    }
  }
  return table;
}

std::string scalarOf(const yaml_event_t& event) {
  return std::string(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
}

// Follows the parser's events with a stack of the collections open at the
// moment, and notes every mapping with a scalar "name" that is an item of a
// sequence.
class Walker {
 public:
  Walker(YamlView& view, std::string_view text, const YamlWanted& wanted)
      : view_(view), sink_(view, wanted), lines_(fileLines(text)) {}

  // Returns a problem that makes the text invalid although it parses.
  std::optional<std::string> Take(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        anchors_.clear();
        stack_.assign(1, Frame{Frame::kDocument, step(0, label('d', std::to_string(documents_++))), 0});
        break;
      case YAML_SCALAR_EVENT:
        if (auto problem = anchor(event.data.scalar.anchor)) return problem;
        finished(scalarOf(event), line(event.start_mark));
        break;
      case YAML_ALIAS_EVENT: {
        const std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (!anchors_.contains(name)) return "found undefined alias " + text::Quote(name);
        finished(std::nullopt, line(event.start_mark));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        if (auto problem = anchor(event.data.sequence_start.anchor)) return problem;
        open(Frame::kSequence, event.start_mark, event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
        break;
      case YAML_MAPPING_START_EVENT:
        if (auto problem = anchor(event.data.mapping_start.anchor)) return problem;
        open(Frame::kMapping, event.start_mark, false);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        close();
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // The line of the flow list that most likely holds the entries: the first
  // that is empty or holds mappings, else the first of any kind.
  std::optional<std::size_t> FlowListLine() const { return likely_flow_line_ ? likely_flow_line_ : first_flow_line_; }

 private:
  struct Frame {
    enum Kind { kDocument, kSequence, kMapping } kind;
    std::uint64_t path;  // how the node is reached from the start of the text
    std::size_t line;
    std::size_t items = 0;       // sequences: items so far
    bool flow = false;           // sequences: written as [...]
    bool holds_mapping = false;  // sequences: some item is a mapping
    bool want_value = false;     // mappings: the next node is a value
    std::optional<std::string> key{};  // mappings: the key of that value, if a scalar
    std::size_t key_line = 0;
    std::optional<std::string> name{};  // mappings: the scalar value of "name"
    std::size_t name_line = 0;
  };

  std::size_t line(const yaml_mark_t& mark) const {
    if (lines_.empty()) return mark.line;
    return mark.line < lines_.size() ? lines_[mark.line] : lines_.back();
  }

  // As libyaml's own loader, and most YAML tools, an anchor may be defined
  // only once in a document.
  std::optional<std::string> anchor(const yaml_char_t* name) {
    if (name == nullptr) return std::nullopt;
    if (!anchors_.insert(reinterpret_cast<const char*>(name)).second) {
      return "found duplicate anchor " + text::Quote(reinterpret_cast<const char*>(name));
    }
    return std::nullopt;
  }

  // Where a node that starts now stands below the innermost open collection.
  std::uint64_t childPath() const {
    const Frame& parent = stack_.back();
    switch (parent.kind) {
      case Frame::kSequence:
        return step(parent.path, label('i', std::to_string(parent.items)));
      case Frame::kMapping:
        return step(parent.path, !parent.want_value ? "?" : parent.key ? label('k', *parent.key) : "c");
      case Frame::kDocument:
        break;
    }
    return parent.path;
  }

  void open(Frame::Kind kind, const yaml_mark_t& mark, bool flow) {
    if (stack_.empty()) return;
    Frame frame{kind, childPath(), line(mark)};
    frame.flow = flow;
    stack_.push_back(std::move(frame));
  }

  void close() {
    if (stack_.size() < 2) return;
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    Frame& parent = stack_.back();
    if (done.kind == Frame::kMapping && parent.kind == Frame::kSequence) {
      parent.holds_mapping = true;
      if (done.name) sink_.Add(done.name_line, *done.name, parent.path);
    }
    if (done.kind == Frame::kSequence && done.flow) {
      // An empty flow list, or one of mappings, is the likeliest entry list.
      if (!likely_flow_line_ && (done.items == 0 || done.holds_mapping)) likely_flow_line_ = done.line;
      if (!first_flow_line_) first_flow_line_ = done.line;
    }
    finished(std::nullopt, done.line);
  }

  // A node ended in the innermost open collection: a scalar's value, or
  // nothing for an alias or a collection.
  void finished(const std::optional<std::string>& scalar, std::size_t at) {
    if (stack_.empty()) return;
    Frame& parent = stack_.back();
    if (parent.kind == Frame::kSequence) {
      ++parent.items;
    } else if (parent.kind == Frame::kMapping) {
      if (!parent.want_value) {
        parent.key = scalar;
        parent.key_line = at;
      } else if (parent.key == "name" && scalar && !parent.name) {
        parent.name = *scalar;
        parent.name_line = parent.key_line;
      }
      parent.want_value = !parent.want_value;
    }
  }

  YamlView& view_;
  ViewSink sink_;
  std::optional<std::size_t> likely_flow_line_;
  std::optional<std::size_t> first_flow_line_;
  std::vector<std::size_t> lines_;
  std::vector<Frame> stack_;
  std::unordered_set<std::string> anchors_;
  std::size_t documents_ = 0;
};

// The bytes of a one-word plain scalar, which the parser reads as it
// stands: letters, digits and _+.@/-, the first neither a YAML indicator nor
// a dot. Quotes, colons, brackets, anchors and tags are left to the parser.
constexpr unsigned char kWordByte = 1, kWordStart = 2;
constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '+' || c == '.' || c == '@' || c == '/' || c == '-';
    const bool start = word && c != '.' && c != '@' && c != '-';
    classes[static_cast<std::size_t>(c)] = (word ? kWordByte : 0) | (start ? kWordStart : 0);
  }
  return classes;
}();

unsigned char classOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The length of the word that s starts with; 0 when it starts with none.
std::size_t wordAt(std::string_view s) {
  if (s.empty() || (classOf(s[0]) & kWordStart) == 0) return 0;
  std::size_t n = 1;
  while (n < s.size() && (classOf(s[n]) & kWordByte) != 0) ++n;
  return n;
}

// Printable ASCII only: no tab, no other control byte, nothing beyond ASCII.
bool isPlainText(std::string_view s) {
  bool plain = true;
  for (char c : s) plain &= c >= ' ' && c <= '~';
  return plain;
}

std::size_t spacesAt(std::string_view s, std::size_t from) { return spacesFrom(s, from); }

// What may follow a scalar on its line: nothing, or spaces, or spaces and a
// comment.
bool endsPlainly(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest[0] != ' ') return false;
  const std::size_t text = spacesAt(rest, 1);
  return text == rest.size() || (rest[text] == '#' && isPlainText(rest.substr(text)));
}

// A key is short enough for the parser to take it as a simple key, which
// may run to at most 1024 characters.
constexpr std::size_t kLongestKey = 512;

// What a line holds after its indentation and its dash, if any: a key with
// its value or none, or (after a dash) a scalar alone. False for anything
// else.
bool parseNode(std::string_view s, bool after_dash, PlainReader::Line& line) {
  const std::size_t word = wordAt(s);
  if (word == 0 || word > kLongestKey) return false;
  std::string_view rest = s.substr(word);
  if (rest.empty() || rest[0] != ':') {
    if (!after_dash || !endsPlainly(rest)) return false;
    line.value = s.substr(0, word);
    line.has_value = true;
    return true;
  }
  line.is_key = true;
  line.key = s.substr(0, word);
  rest.remove_prefix(1);
  if (rest.empty()) return true;
  if (rest[0] != ' ') return false;
  const std::size_t at = spacesAt(rest, 1);
  if (at == rest.size()) return true;
  rest.remove_prefix(at);
  if (rest[0] == '#') return isPlainText(rest);
  const std::size_t value = wordAt(rest);
  if (value == 0 || !endsPlainly(rest.substr(value))) return false;
  line.value = rest.substr(0, value);
  line.has_value = true;
  return true;
}

}  // namespace

PlainReader::Line PlainReader::Parse(std::string_view text) {
  Line line;
  line.col = spacesAt(text, 0);
  const std::string_view rest = text.substr(line.col);
  if (rest.empty() || rest[0] == '#') {
    line.blank = true;
    line.plain = isPlainText(rest);
    return line;
  }
  line.dash = rest[0] == '-' && (rest.size() == 1 || rest[1] == ' ');
  line.content_col = line.col;
  if (line.dash) {
    line.content_col = spacesAt(text, line.col + 1);
    // A dash with nothing after it on its line is left to the parser.
    if (line.content_col == text.size() || text[line.content_col] == '#') return line;
  }
  line.plain = parseNode(text.substr(line.content_col), line.dash, line);
  return line;
}

bool PlainReader::Take(const Line& line, EntrySink& sink) {
  const std::size_t number = line_++;
  if (!line.plain) return false;
  if (line.blank) return true;
  const std::size_t col = line.col;
  const bool dash = line.dash;
  if (pending_) {
    // The value of the key on the line before: a list at the key's column or
    // deeper, a mapping deeper, or else nothing.
    const std::size_t key_col = top().col;
    if (col > key_col || (dash && col == key_col)) {
      open(dash, col, dash && col == key_col);
      pending_ = false;
    } else {
      endPendingAsEmpty();
    }
  } else if (depth_ == 0) {
    if (started_) return false;  // a second document, which needs a "---"
    started_ = true;
    open(dash, col, false);
  }
  while (depth_ > 0 && col < top().col) close(sink);
  if (depth_ == 0 || top().col != col) return false;
  if (top().sequence && top().indentless && !dash) close(sink);
  if (top().sequence != dash) return false;
  if (dash) {
    if (!line.is_key) {
      ++top().items;
      return true;
    }
    open(false, line.content_col, false);
  }
  Frame& mapping = top();
  if (!line.has_value) {
    pending_ = true;
    pending_key_.assign(line.key);
    pending_line_ = number;
  } else if (line.key == "name" && !mapping.has_name) {
    mapping.has_name = true;
    mapping.name.assign(line.value);
    mapping.name_line = number;
  }
  return true;
}

void PlainReader::Finish(EntrySink& sink) {
  if (pending_) endPendingAsEmpty();
  while (depth_ > 0) close(sink);
}

// A list or mapping that starts at col: the root node, an item of the list
// on top, or the value of the pending key.
void PlainReader::open(bool sequence, std::size_t col, bool indentless) {
  if (depth_ == stack_.size()) stack_.emplace_back();
  Frame& frame = stack_[depth_];
  frame.sequence = sequence;
  frame.indentless = indentless;
  frame.col = col;
  frame.index = 0;
  frame.key.clear();
  if (depth_ > 0) {
    Frame& parent = stack_[depth_ - 1];
    if (parent.sequence) {
      frame.index = parent.items++;
    } else {
      frame.key = pending_key_;
    }
  }
  frame.path.reset();
  frame.items = 0;
  frame.has_name = false;
  frame.name.clear();
  frame.name_line = 0;
  ++depth_;
}

// A key with nothing after it holds an empty scalar.
void PlainReader::endPendingAsEmpty() {
  Frame& mapping = top();
  if (pending_key_ == "name" && !mapping.has_name) {
    mapping.has_name = true;
    mapping.name.clear();
    mapping.name_line = pending_line_;
  }
  pending_ = false;
}

void PlainReader::close(EntrySink& sink) {
  const Frame& done = top();
  if (!done.sequence && done.has_name && depth_ > 1 && stack_[depth_ - 2].sequence) {
    sink.Add(done.name_line, done.name, pathOf(depth_ - 2));
  }
  --depth_;
}

// As the parser's walk names it: from the root, each item by its number and
// each value by its key.
std::uint64_t PlainReader::pathOf(std::size_t at) {
  Frame& frame = stack_[at];
  if (!frame.path) {
    if (at == 0) {
      frame.path = step(0, "d0");
    } else if (stack_[at - 1].sequence) {
      frame.path = step(pathOf(at - 1), label('i', std::to_string(frame.index)));
    } else {
      frame.path = step(pathOf(at - 1), label('k', frame.key));
    }
  }
  return *frame.path;
}

YamlView ParseYaml(std::string_view text, const YamlWanted& wanted) {
  YamlView view;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    view.problem = "out of memory";
    return view;
  }
  // The parser insists on a buffer, also for an empty text.
  static const char kNothing[] = "";
  const char* bytes = text.empty() ? kNothing : text.data();
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes), text.size());
  Walker walker(view, text, wanted);
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      view.problem = parser.problem ? parser.problem : "unknown error";
      if (parser.context) view.problem += std::string(" ") + parser.context;
      break;
    }
    const bool end = event.type == YAML_STREAM_END_EVENT;
    std::optional<std::string> problem = walker.Take(event);
    yaml_event_delete(&event);
    if (problem) {
      view.problem = *problem;
      break;
    }
    if (end) {
      view.valid = true;
      break;
    }
  }
  yaml_parser_delete(&parser);
  view.flow_list_line = walker.FlowListLine();
  return view;
}

std::optional<YamlView> ReadPlainYaml(std::string_view text, const YamlWanted& wanted) {
  YamlView view;
  ViewSink sink(view, wanted);
  PlainReader reader;
  Lines lines(text);
  for (std::string_view line; lines.Next(line);) {
    // A carriage return ends a line only before a line feed.
    const bool last = line.data() + line.size() == text.data() + text.size();
    if (line.ends_with('\r') && !last) line.remove_suffix(1);
    if (!reader.Take(line, sink)) return std::nullopt;
  }
  reader.Finish(sink);
  view.valid = true;
  return view;
}

YamlView ReadYaml(std::string_view text, const YamlWanted& wanted) {
  if (std::optional<YamlView> plain = ReadPlainYaml(text, wanted)) return std::move(*plain);
  return ParseYaml(text, wanted);
}

}  // namespace kel::mirror
