#include <yaml.h>

#include <cstdint>
#include <functional>
#include <unordered_set>

#include "mirror/mirror.h"
#include "mirror/mirror_internal.h"

namespace kel::mirror {

namespace {

// For every line the YAML parser counts, the line of the file (split at line
// feeds only) on which it starts: the parser also breaks lines at a lone
// carriage return and at U+0085, U+2028 and U+2029.
std::vector<std::size_t> fileLines(std::string_view text) {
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
  Walker(YamlView& view, std::string_view text) : view_(view), lines_(fileLines(text)) {}

  // Returns a problem that makes the text invalid although it parses.
  std::optional<std::string> Take(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        anchors_.clear();
        stack_.assign(1, Frame{Frame::kDocument, step(0, "d" + std::to_string(documents_++)), 0});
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
    std::optional<std::string> key;  // mappings: the key of that value, if a scalar
    std::size_t key_line = 0;
    std::optional<std::string> name;  // mappings: the scalar value of "name"
    std::size_t name_line = 0;
  };

  std::size_t line(const yaml_mark_t& mark) const {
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

  // A path one step longer: a hash, since a path spelt out would grow with
  // the square of the nesting depth.
  static std::uint64_t step(std::uint64_t path, const std::string& step) {
    const std::uint64_t h = std::hash<std::string>{}(step);
    return path ^ (h + 0x9e3779b97f4a7c15ULL + (path << 6) + (path >> 2));
  }

  // Where a node that starts now stands below the innermost open collection.
  std::uint64_t childPath() const {
    const Frame& parent = stack_.back();
    switch (parent.kind) {
      case Frame::kSequence:
        return step(parent.path, "i" + std::to_string(parent.items));
      case Frame::kMapping:
        return step(parent.path, !parent.want_value ? "?" : parent.key ? "k" + *parent.key : "c");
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
      if (done.name) view_.entries.push_back({done.name_line, *done.name, parent.path});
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
  std::optional<std::size_t> likely_flow_line_;
  std::optional<std::size_t> first_flow_line_;
  std::vector<std::size_t> lines_;
  std::vector<Frame> stack_;
  std::unordered_set<std::string> anchors_;
  std::size_t documents_ = 0;
};

}  // namespace

YamlView ReadYaml(std::string_view text) {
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
  Walker walker(view, text);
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

}  // namespace kel::mirror
