#include "mirror/reader.h"

#include <yaml.h>

#include <algorithm>
#include <functional>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "text/text.h"

namespace kel::mirror {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// libyaml counts its marks in characters, after the byte-order mark it
// skips; edits need bytes.
class ByteIndex {
 public:
  explicit ByteIndex(std::string_view text) : text_(text) {
    if (text_.starts_with(kByteOrderMark)) {
      base_ = kByteOrderMark.size();
      text_.remove_prefix(base_);
    }
    ascii_ = std::all_of(text_.begin(), text_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }

  std::size_t Of(std::size_t chars) { return base_ + Inner(chars); }

 private:
  std::size_t Inner(std::size_t chars) {
    if (ascii_) return std::min(chars, text_.size());
    if (chars < chars_) {
      const std::size_t k = std::min(chars / kStep, checkpoints_.size() - 1);
      chars_ = k * kStep;
      byte_ = checkpoints_[k];
    }
    while (chars_ < chars && byte_ < text_.size()) {
      ++byte_;
      while (byte_ < text_.size() && (static_cast<unsigned char>(text_[byte_]) & 0xC0) == 0x80) ++byte_;
      ++chars_;
      if (chars_ % kStep == 0 && chars_ / kStep == checkpoints_.size()) checkpoints_.push_back(byte_);
    }
    return byte_;
  }

  static constexpr std::size_t kStep = 1024;
  std::string_view text_;
  std::size_t base_ = 0;
  bool ascii_ = true;
  std::size_t chars_ = 0, byte_ = 0;
  std::vector<std::size_t> checkpoints_{0};
};

// The data of a node, written so that two texts hold the same data exactly
// when they write the same: kinds, scalars (plain or not), tags, anchors,
// keys in their order.
void AppendCounted(std::string& out, char kind, std::string_view text) {
  out += kind;
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void AppendScalar(std::string& out, std::string_view text, bool plain) {
  out += 'S';
  AppendCounted(out, plain ? 'p' : 'q', text);
}

std::uint64_t HashOf(std::string_view data) { return std::hash<std::string_view>{}(data); }

std::string_view Chars(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : std::string_view(); }

// A literal block scalar, where an allowlist may be embedded.
struct Block {
  std::size_t index = 0;  // among the text's scalars
  std::size_t start = 0;  // bytes: its indicator
  std::size_t end = 0;    // bytes: where libyaml ends it
  std::string value;
  std::string key;  // the key it is the value of
};

// A mapping that is an item of a sequence: an entry when it has a name and
// lies in no other entry.
struct Candidate {
  std::size_t out_start = 0, out_end = 0;
  bool has_name = false, noted = false, has_approved = false;
  Entry entry;
  Keys keys;
  std::size_t dash = 0;
  std::vector<std::pair<std::size_t, std::size_t>> pins;  // the data of its pin keys and values
  std::size_t sequence = 0;                               // the list it is an item of
  std::string list_path;
  bool open = true;
  bool holds_entries = false;  // an entry lies in it: it is none
  bool IsEntry() const { return has_name && has_approved; }
};

// The sequence of an item with a name alone under a key named packages:
// the allowlist's, whether or not it holds entries.
constexpr std::size_t kPackages = static_cast<std::size_t>(-1);

// A scalar that an anchor names, as an alias of it reads.
struct Anchored {
  std::string value;
  bool plain = false;
  bool scalar = false;
};

struct Frame {
  enum Kind { kDocument, kSequence, kMapping } kind = kDocument;
  std::size_t out_start = 0;  // its data, properties included
  std::size_t props_end = 0;
  std::size_t line = 0;
  bool flow = false;
  bool implicit = false;               // documents: no "---"
  bool emptied = false;                // documents: the edit empties the root list
  std::size_t items = 0, skipped = 0;  // sequences
  std::size_t last_end = 0;            // sequences: where the last item ended, in bytes
  std::size_t id = 0;                  // sequences: their place among the text's sequences
  std::string path;                    // sequences: the keys that lead to it
  bool into = false;                   // sequences: the slot that the edit fills
  std::size_t node = 0;                // its place among the text's nodes
  bool holds_mapping = false;
  bool want_value = false;  // mappings
  enum Pending { kNone, kName, kNote, kApproved, kCommit, kMaintainer } pending = kNone;
  std::size_t key_line = 0;  // of the key whose value comes next
  std::size_t key_column = 0;
  std::size_t key_end = 0;        // bytes
  std::size_t key_out_start = 0;  // and where its data starts
  std::vector<std::string> keys;
  std::unordered_set<std::string> many_keys;
  std::string last_key;
  std::optional<std::size_t> candidate;

  // False when the mapping has the key already.
  bool AddKey(std::string key) {
    if (many_keys.empty() && keys.size() < 16) {
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
      keys.push_back(std::move(key));
      return true;
    }
    if (many_keys.empty()) many_keys.insert(keys.begin(), keys.end());
    return many_keys.insert(std::move(key)).second;
  }
};

// A node that has ended, as its parent sees it.
struct Node {
  enum Kind { kScalar, kAlias, kSequence, kMapping } kind;
  std::size_t out_start = 0;
  std::string_view text;  // scalars, and aliases of scalars
  yaml_mark_t mark{};
  bool plain = false;  // a plain scalar
  bool via_alias = false;
  bool anchored = false;           // it has an anchor
  std::string anchor{};            // that anchor, or the one the alias names
  bool block = false;              // a block scalar
  bool keeps = false;              // a block scalar that keeps its final line breaks (|+)
  std::size_t begin = 0, end = 0;  // scalars: their bytes
  std::size_t index = 0;           // its place among the text's nodes
  bool emptied = false;            // a sequence the edit empties
  bool removed = false;            // an entry the edit drops
  std::size_t added = 0;           // new entries after it
};

struct Parser {
  yaml_parser_t parser;
  Parser() { yaml_parser_initialize(&parser); }
  ~Parser() { yaml_parser_delete(&parser); }
};

struct Event {
  yaml_event_t event;
  ~Event() { yaml_event_delete(&event); }
};

// The hash of a candidate's data without its pins' keys and values.
std::uint64_t UnpinnedHash(const std::string& out, Candidate& c) {
  std::string unpinned;
  std::size_t from = c.out_start;
  std::sort(c.pins.begin(), c.pins.end());
  for (const auto& [begin, end] : c.pins) {
    unpinned.append(out, from, begin - from);
    from = end;
  }
  unpinned.append(out, from, c.out_end - from);
  return HashOf(unpinned);
}

// Reads one text's events into its entries and data. libyaml refuses a
// vertical tab or form feed before it gets that far, so the ASCII white
// space between the nodes it has read is YAML's: spaces, tabs, line ends.
class Walker {
 public:
  Walker(std::string_view text, const Intent* intent, std::optional<std::size_t> embedded, bool keys)
      : text_(text), bytes_(text), intent_(intent), embedded_(embedded), keys_(keys) {}

  Reading Run();
  std::vector<Block> blocks;

 private:
  std::optional<YamlProblem> Take(const yaml_event_t& event);
  std::optional<YamlProblem> Props(const yaml_char_t* anchor, const yaml_char_t* tag, const yaml_mark_t& mark);
  void Scalar(const yaml_event_t& event, std::size_t start);
  std::optional<YamlProblem> Alias(const yaml_event_t& event);
  void StartCollection(const yaml_event_t& event, Frame::Kind kind, bool flow, std::size_t out_start);
  void EndSequence(const yaml_event_t& event);
  void EndMapping(const yaml_event_t& event);
  void EndDocument();
  void EndStream();
  void StartCandidate(Frame& frame, const yaml_event_t& event);
  void AddSlot(const Node& node, bool bare);
  Node FinishCandidate(const Frame& frame, Node node);
  bool InsideEntry(std::size_t index) const;
  void EntryFrom(Candidate& c, std::string& into, Node* node);
  void Finished(const Node& node);
  void ValueOf(Candidate& c, const Frame& mapping, const Node& node);
  void Content(const yaml_mark_t& mark) { content_end_ = std::max(content_end_, bytes_.Of(mark.index)); }
  std::size_t Byte(const yaml_mark_t& mark) { return bytes_.Of(mark.index); }
  std::optional<std::size_t> DashBefore(std::size_t from, std::size_t at) const;

  std::string_view text_;
  ByteIndex bytes_;
  const Intent* intent_;
  std::optional<std::size_t> embedded_;
  bool keys_;
  Reading reading_;
  std::string out_;
  std::vector<Frame> stack_;
  std::vector<Candidate> candidates_;
  std::vector<Unapproved> unapproved_;
  std::size_t open_candidates_ = 0;
  std::vector<std::size_t> flow_lines_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::string anchor_;  // of the node whose properties came last
  bool tagged_ = false;
  std::size_t nodes_ = 0;
  std::size_t sequences_ = 0;
  std::unordered_map<std::size_t, std::size_t> list_of_;  // sequence id to list
  std::size_t scalars_ = 0;
  std::size_t content_end_ = 0;
  // Where the last node ended when it is a block scalar that keeps its
  // final line breaks: they are its value, so an entry ends after them.
  std::optional<std::size_t> keeps_end_;
  std::optional<std::size_t> first_flow_line_, likely_flow_line_;
};

Reading Walker::Run() {
  Parser p;
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
  for (;;) {
    Event e;
    if (!yaml_parser_parse(&p.parser, &e.event)) {
      if (p.parser.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
      reading_.invalid = YamlProblem{p.parser.problem_mark.line, p.parser.problem_mark.column,
                                     p.parser.problem ? p.parser.problem : "unknown problem"};
      break;
    }
    if (std::optional<YamlProblem> problem = Take(e.event)) {
      reading_.invalid = std::move(problem);
      break;
    }
    if (e.event.type == YAML_STREAM_END_EVENT) break;
  }
  if (reading_.invalid) {
    Reading invalid;
    invalid.invalid = std::move(reading_.invalid);
    return invalid;
  }
  reading_.data = std::move(out_);
  for (Unapproved& u : unapproved_) {
    const auto list = list_of_.find(u.sequence);
    if (list == list_of_.end() && u.sequence != kPackages) continue;
    u.sequence = list == list_of_.end() ? 0 : list->second;
    reading_.unapproved.push_back(std::move(u));
  }
  reading_.empty = nodes_ == 0;
  reading_.flow_line = likely_flow_line_ ? likely_flow_line_ : first_flow_line_;
  return std::move(reading_);
}

std::optional<YamlProblem> Walker::Take(const yaml_event_t& event) {
  switch (event.type) {
    case YAML_DOCUMENT_START_EVENT: {
      anchors_.clear();
      Frame doc;
      doc.out_start = out_.size();
      doc.implicit = event.data.document_start.implicit != 0;
      out_ += 'D';
      stack_.push_back(std::move(doc));
      break;
    }
    case YAML_DOCUMENT_END_EVENT: EndDocument(); break;
    case YAML_SCALAR_EVENT: {
      const std::size_t start = out_.size();
      if (auto problem = Props(event.data.scalar.anchor, event.data.scalar.tag, event.start_mark)) return problem;
      Scalar(event, start);
      break;
    }
    case YAML_ALIAS_EVENT: return Alias(event);
    case YAML_SEQUENCE_START_EVENT: {
      const std::size_t start = out_.size();
      if (auto problem = Props(event.data.sequence_start.anchor, event.data.sequence_start.tag, event.start_mark))
        return problem;
      StartCollection(event, Frame::kSequence, event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE, start);
      break;
    }
    case YAML_MAPPING_START_EVENT: {
      const std::size_t start = out_.size();
      if (auto problem = Props(event.data.mapping_start.anchor, event.data.mapping_start.tag, event.start_mark))
        return problem;
      StartCollection(event, Frame::kMapping, event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE, start);
      break;
    }
    case YAML_SEQUENCE_END_EVENT: EndSequence(event); break;
    case YAML_MAPPING_END_EVENT: EndMapping(event); break;
    case YAML_STREAM_END_EVENT: EndStream(); break;
    default: break;
  }
  return std::nullopt;
}

std::optional<YamlProblem> Walker::Props(const yaml_char_t* anchor, const yaml_char_t* tag, const yaml_mark_t& mark) {
  anchor_.clear();
  tagged_ = tag != nullptr;
  if (anchor) {
    // As libyaml's own loader has it: an anchor names one node of a document.
    if (!anchors_.emplace(std::string(Chars(anchor)), Anchored{}).second) {
      return YamlProblem{mark.line, mark.column, "found duplicate anchor " + text::Quote(Chars(anchor))};
    }
    anchor_ = std::string(Chars(anchor));
    AppendCounted(out_, '&', Chars(anchor));
  }
  if (tag) AppendCounted(out_, '!', Chars(tag));
  return std::nullopt;
}

bool NullScalar(std::string_view value, bool plain) {
  return plain && (value.empty() || value == "~" || value == "null" || value == "Null" || value == "NULL");
}

// The keys of the mappings whose values the stack is in, joined by dots.
std::string PathOf(const std::vector<Frame>& stack) {
  std::string path;
  for (const Frame& f : stack) {
    if (f.kind != Frame::kMapping || !f.want_value) continue;
    if (!path.empty()) path += '.';
    path += f.last_key;
  }
  return path;
}

void Walker::Scalar(const yaml_event_t& event, std::size_t start) {
  const auto& s = event.data.scalar;
  const std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
  const std::size_t index = scalars_++;
  if (s.style == YAML_LITERAL_SCALAR_STYLE) {
    std::string key;
    if (!stack_.empty() && stack_.back().kind == Frame::kMapping && stack_.back().want_value)
      key = stack_.back().last_key;
    blocks.push_back(Block{index, Byte(event.start_mark), Byte(event.end_mark), std::string(value), key});
  }
  const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
  const std::size_t node_index = nodes_++;
  if (!anchor_.empty()) anchors_[anchor_] = Anchored{std::string(value), plain, true};
  const bool into = intent_ && intent_->into == node_index;
  const bool approve =
      intent_ && std::find(intent_->approve.begin(), intent_->approve.end(), node_index) != intent_->approve.end();
  if (embedded_ && index == *embedded_) {
    out_ += 'B';
  } else if (into) {
    out_ += "[" + std::string(intent_->added, 'E') + "]";
  } else if (approve) {
    AppendScalar(out_, "true", true);
  } else {
    AppendScalar(out_, value, plain);
  }
  Content(event.end_mark);
  Node node{Node::kScalar, start, value, event.start_mark};
  node.plain = plain;
  node.anchored = !anchor_.empty();
  node.anchor = anchor_;
  node.block = s.style == YAML_LITERAL_SCALAR_STYLE || s.style == YAML_FOLDED_SCALAR_STYLE;
  node.keeps = node.block && value.ends_with("\n\n");
  node.begin = Byte(event.start_mark);
  node.end = Byte(event.end_mark);
  node.index = node_index;
  keeps_end_.reset();
  if (node.keeps && node.end > 0) {
    const std::size_t feed = text_.rfind('\n', node.end - 1);
    if (feed != std::string_view::npos) keeps_end_ = feed + 1;
  }
  if (NullScalar(value, plain) && !stack_.empty() && stack_.back().kind == Frame::kMapping &&
      stack_.back().want_value) {
    AddSlot(node, !s.anchor && !s.tag);
  }
  anchor_.clear();
  Finished(node);
}

void Walker::AddSlot(const Node& node, bool bare) {
  Slot slot;
  slot.path = PathOf(stack_);
  slot.node = node.index;
  slot.at = node.begin;
  slot.length = node.end - node.begin;
  slot.key_column = stack_.back().key_column;
  slot.key_end = stack_.back().key_end;
  slot.bare = bare;
  reading_.slots.push_back(std::move(slot));
}

std::optional<YamlProblem> Walker::Alias(const yaml_event_t& event) {
  const std::string_view name = Chars(event.data.alias.anchor);
  if (!anchors_.contains(std::string(name))) {
    return YamlProblem{event.start_mark.line, event.start_mark.column, "found undefined alias " + text::Quote(name)};
  }
  const std::size_t start = out_.size();
  AppendCounted(out_, '*', name);
  Content(event.end_mark);
  Node node{Node::kAlias, start, {}, event.start_mark};
  node.index = nodes_++;
  node.via_alias = true;
  node.anchor = std::string(name);
  keeps_end_.reset();
  node.begin = Byte(event.start_mark);
  node.end = Byte(event.end_mark);
  // The alias reads as the scalar it names.
  if (const Anchored& target = anchors_.find(std::string(name))->second; target.scalar) {
    node.kind = Node::kScalar;
    node.text = target.value;
    node.plain = target.plain;
  }
  Finished(node);
  return std::nullopt;
}

void Walker::StartCollection(const yaml_event_t& event, Frame::Kind kind, bool flow, std::size_t out_start) {
  Frame frame;
  frame.kind = kind;
  frame.out_start = out_start;
  frame.props_end = out_.size();
  frame.line = event.start_mark.line;
  frame.flow = flow;
  const std::size_t node_index = nodes_++;
  if (!anchor_.empty()) anchors_[anchor_] = Anchored{};
  frame.node = node_index;
  if (kind == Frame::kSequence) {
    frame.last_end = Byte(event.start_mark);
    frame.id = sequences_++;
    frame.path = PathOf(stack_);
    frame.into = intent_ && intent_->into == node_index;
    if (flow && !first_flow_line_) first_flow_line_ = frame.line;
  } else if (!stack_.empty() && stack_.back().kind == Frame::kSequence) {
    StartCandidate(frame, event);
  }
  if (flow) flow_lines_.push_back(frame.line);
  out_ += kind == Frame::kSequence ? '[' : '{';
  stack_.push_back(std::move(frame));
}

// Where the dash of a block sequence's item stands: just before the item on
// its line, or else the first thing after the item before it.
std::optional<std::size_t> Walker::DashBefore(std::size_t from, std::size_t at) const {
  std::size_t i = at;
  while (i > 0 && text_[i - 1] == ' ') --i;
  if (i > 0 && text_[i - 1] == '-') return i - 1;
  for (i = from; i < at;) {
    const char c = text_[i];
    if (c == '-') return i;
    if (c == '#') {
      const std::size_t feed = text_.find('\n', i);
      i = feed == std::string_view::npos ? at : feed + 1;
    } else if (text::IsAsciiSpace(c)) {
      ++i;
    } else {
      break;
    }
  }
  return std::nullopt;
}

void Walker::StartCandidate(Frame& frame, const yaml_event_t& event) {
  Candidate c;
  c.out_start = frame.out_start;
  c.sequence = stack_.back().id;
  c.list_path = stack_.back().path;
  c.entry.in_flow = !flow_lines_.empty();
  const std::size_t at = Byte(event.start_mark);
  c.dash = at;
  c.entry.begin = at;
  if (c.entry.in_flow) {
    // kel does not edit inside a flow collection: where its bytes stand on
    // a line that may hold the whole file does not matter.
    c.entry.flow_line = flow_lines_.back();
  } else {
    c.dash = DashBefore(stack_.back().last_end, at).value_or(at);
    const std::size_t feed = c.dash == 0 ? std::string_view::npos : text_.rfind('\n', c.dash - 1);
    const std::size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view before = text_.substr(line_start, c.dash - line_start);
    if (before.find_first_not_of(' ') == std::string_view::npos) {
      c.entry.begin = line_start;
      c.entry.indent = std::string(before);
    } else {
      c.entry.begin = c.dash;
      c.entry.indent = std::string(before.size(), ' ');
    }
    // On the dash's line, the keys stand where the mapping starts; counted
    // in bytes, as libyaml counts a line's columns in characters.
    if (at > c.dash && text_.substr(c.dash, at - c.dash).find('\n') == std::string_view::npos) {
      c.entry.key_gap = at - c.dash;
    }
  }
  frame.candidate = candidates_.size();
  candidates_.push_back(std::move(c));
  ++open_candidates_;
}

void Walker::EndSequence(const yaml_event_t& event) {
  Frame frame = std::move(stack_.back());
  stack_.pop_back();
  if (frame.flow && frame.items == 0 && frame.skipped == 0 && !stack_.empty() &&
      stack_.back().kind == Frame::kMapping && stack_.back().want_value) {
    Node empty{Node::kSequence, frame.out_start, {}, event.start_mark};
    empty.begin = frame.last_end;
    empty.end = Byte(event.end_mark);
    empty.index = frame.node;
    AddSlot(empty, frame.props_end == frame.out_start);
  }
  if (frame.flow) {
    flow_lines_.pop_back();
    Content(event.end_mark);
    if (!likely_flow_line_ && (frame.items == 0 || frame.holds_mapping)) likely_flow_line_ = frame.line;
  }
  Node node{Node::kSequence, frame.out_start, {}, event.start_mark};
  if (frame.into) out_.append(intent_->added, 'E');
  if (intent_ && frame.items == 0 && frame.skipped > 0) {
    // A block list whose last item goes leaves its key with nothing.
    out_.resize(frame.props_end);
    AppendScalar(out_, "", true);
    node.emptied = true;
  } else {
    out_ += ']';
  }
  Finished(node);
}

void Walker::EndMapping(const yaml_event_t& event) {
  Frame frame = std::move(stack_.back());
  stack_.pop_back();
  if (frame.flow) {
    flow_lines_.pop_back();
    Content(event.end_mark);
  }
  out_ += '}';
  Node node{Node::kMapping, frame.out_start, {}, event.start_mark};
  if (frame.candidate) node = FinishCandidate(frame, node);
  Finished(node);
}

void Walker::EndDocument() {
  Frame doc = std::move(stack_.back());
  stack_.pop_back();
  if (intent_ && doc.emptied && doc.implicit) {
    // Nothing is left of a document that held only the list.
    out_.resize(doc.out_start);
    return;
  }
  out_ += ';';
}

// New entries in a text that holds no node make a document of their own,
// the list under packages.
void Walker::EndStream() {
  if (!intent_ || intent_->after || intent_->into || intent_->added == 0 || nodes_ > 0) return;
  out_ += "D{";
  AppendScalar(out_, "packages", true);
  out_ += "[" + std::string(intent_->added, 'E') + "]};";
}

// The entry of candidate c, cut from the data into its hash, and its mark
// (none when the edit drops it, more after it where the edit adds) in into.
void Walker::EntryFrom(Candidate& c, std::string& into, Node* node) {
  const std::size_t k = reading_.entries.size();
  c.entry.data = HashOf(std::string_view(out_).substr(c.out_start, c.out_end - c.out_start));
  c.entry.unpinned_data = c.pins.empty() ? c.entry.data : UnpinnedHash(out_, c);
  const auto [list, fresh] = list_of_.emplace(c.sequence, reading_.lists.size());
  if (fresh) reading_.lists.push_back(List{c.keys.line, c.list_path});
  c.entry.list = list->second;
  reading_.entries.push_back(std::move(c.entry));
  if (keys_) reading_.keys.push_back(std::move(c.keys));
  const bool removed = intent_ && k < intent_->removed.size() && intent_->removed[k];
  const std::size_t added = intent_ && intent_->after == k ? intent_->added : 0;
  if (!removed) into += 'E';
  into.append(added, 'E');
  if (node) {
    node->removed = removed;
    node->added = added;
  }
}

// The bytes of an entry end with the line of its last node; a block scalar
// ends with the lines after it, which are not the entry's.
std::size_t EntryEnd(std::string_view text, std::size_t dash, std::size_t content_end) {
  std::size_t p = std::min(content_end, text.size());
  while (p > dash + 1 && text::IsAsciiSpace(text[p - 1])) --p;
  const std::size_t feed = text.find('\n', p);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

// Whether an open candidate before index is an entry already: then what
// finishes inside it is its own.
bool Walker::InsideEntry(std::size_t index) const {
  for (std::size_t i = 0; i < index; ++i) {
    if (candidates_[i].open && candidates_[i].IsEntry()) return true;
  }
  return false;
}

Node Walker::FinishCandidate(const Frame& frame, Node node) {
  const std::size_t index = *frame.candidate;
  Candidate& own = candidates_[index];
  own.out_end = out_.size();
  own.open = false;
  if (!own.entry.in_flow) own.entry.end = keeps_end_ ? *keeps_end_ : EntryEnd(text_, own.dash, content_end_);
  const bool outermost = --open_candidates_ == 0;
  if (!outermost && InsideEntry(index)) return node;
  if (own.has_name && !own.has_approved && !own.entry.in_flow) {
    unapproved_.push_back(Unapproved{own.entry.name, own.keys.line, own.sequence});
    if (own.list_path == "packages" || own.list_path.ends_with(".packages")) unapproved_.back().sequence = kPackages;
  }
  // An entry that lies in no other is one at once, so that its list knows
  // whether an edit empties it; the mappings around it are no entries then.
  if (own.IsEntry() && own.holds_entries && !reading_.unusable) {
    reading_.unusable = "the item on line " + std::to_string(own.keys.line + 1) +
                        " is an entry, but entries stand inside it above its name or approved key";
  }
  if (own.IsEntry() && !own.holds_entries) {
    std::string mark;
    EntryFrom(own, mark, &node);
    out_.resize(own.out_start);
    out_ += mark;
    for (std::size_t i = 0; i < index; ++i) candidates_[i].holds_entries = true;
    candidates_.resize(index);
    return node;
  }
  if (!outermost) return node;
  // The outermost candidate, no entry: its nested candidates that are
  // entries and lie in no other are.
  std::string rebuilt;
  std::size_t pos = own.out_start, covered = own.out_start;
  for (std::size_t i = index + 1; i < candidates_.size(); ++i) {
    Candidate& c = candidates_[i];
    if (!c.IsEntry() || c.out_start < covered) continue;
    rebuilt.append(out_, pos, c.out_start - pos);
    EntryFrom(c, rebuilt, nullptr);
    pos = covered = c.out_end;
  }
  rebuilt.append(out_, pos, std::string::npos);
  out_.resize(own.out_start);
  out_ += rebuilt;
  candidates_.resize(index);
  return node;
}

// What a candidate's name, note and approved keys hold: the first of each.
// YAML 1.1 and 1.2 both read these, and only these, as the boolean true.
bool IsTrue(std::string_view text, bool plain) { return plain && (text == "true" || text == "True" || text == "TRUE"); }

// Why an edit may not write a new value in place of this one, or empty.
std::string Fixed(const Node& node) {
  if (node.via_alias) return "it is the alias *" + node.anchor + ", and kel does not change what an anchor holds";
  if (node.anchored) return "it holds the anchor &" + node.anchor + ", and kel does not change what an anchor holds";
  if (node.kind != Node::kScalar || node.block) return "it is no one-line scalar";
  return "";
}

void Walker::ValueOf(Candidate& c, const Frame& mapping, const Node& node) {
  const bool scalar = node.kind == Node::kScalar;
  if (mapping.pending == Frame::kName && scalar && !c.has_name) {
    c.has_name = true;
    c.entry.name = std::string(node.text);
    c.keys.line = mapping.key_line;
    c.keys.name_plain = node.plain;
    return;
  }
  if (mapping.pending == Frame::kCommit || mapping.pending == Frame::kMaintainer) {
    Entry::Pin& pin = mapping.pending == Frame::kCommit ? c.entry.commit : c.entry.maintainer;
    if (pin.present) return;
    pin.present = true;
    pin.scalar = scalar;
    if (scalar) pin.text = std::string(node.text);
    pin.begin = node.begin;
    pin.end = scalar ? node.end : pin.begin;
    pin.fixed = Fixed(node);
    c.pins.emplace_back(mapping.key_out_start, out_.size());
    return;
  }
  if (mapping.pending == Frame::kNote && scalar && !c.noted) {
    c.noted = true;
    c.entry.is_explicit = node.text == "explicit";
  }
  if (mapping.pending == Frame::kApproved && !c.has_approved) {
    c.has_approved = true;
    c.entry.approved = scalar && IsTrue(node.text, node.plain);
    c.entry.approved_at = node.begin;
    c.entry.approved_length = node.end - node.begin;
    c.entry.approved_node = node.index;
    c.entry.approved_fixed = Fixed(node);
  }
  Value* value = mapping.pending == Frame::kNote       ? &c.keys.note
                 : mapping.pending == Frame::kApproved ? &c.keys.approved
                                                       : nullptr;
  if (value == nullptr || value->shape != Value::kAbsent) return;
  switch (node.kind) {
    case Node::kScalar:
      value->shape = node.plain ? Value::kPlain : Value::kQuoted;
      value->text = std::string(node.text);
      break;
    case Node::kAlias: value->shape = Value::kAlias; break;
    case Node::kSequence:
    case Node::kMapping: value->shape = Value::kCollection; break;
  }
  value->line = mapping.key_line;
}

void Walker::Finished(const Node& node) {
  if (stack_.empty()) return;
  Frame& parent = stack_.back();
  switch (parent.kind) {
    case Frame::kDocument:
      if (node.emptied) parent.emptied = true;
      break;
    case Frame::kSequence:
      if (node.removed) {
        ++parent.skipped;
      } else {
        ++parent.items;
      }
      parent.items += node.added;
      parent.holds_mapping |= node.kind == Node::kMapping;
      parent.last_end = content_end_;
      break;
    case Frame::kMapping:
      if (!parent.want_value) {
        parent.want_value = true;
        // A key is its data, whatever its style or tag: "name", 'name' and
        // !!str name are one key to every reader.
        std::string key = node.kind == Node::kScalar ? "S" + std::string(node.text) : out_.substr(node.out_start);
        if (!parent.AddKey(std::move(key)) && !reading_.duplicate) {
          reading_.duplicate = YamlProblem{node.mark.line, node.mark.column, std::string(node.text)};
        }
        parent.pending = Frame::kNone;
        parent.key_line = node.mark.line;
        parent.key_column = node.mark.column;
        parent.key_end = node.end;
        parent.key_out_start = node.out_start;
        if (node.kind == Node::kScalar) {
          parent.last_key = std::string(node.text);
          if (node.text == "name") parent.pending = Frame::kName;
          if (node.text == "note") parent.pending = Frame::kNote;
          if (node.text == "approved") parent.pending = Frame::kApproved;
          if (node.text == "commit") parent.pending = Frame::kCommit;
          if (node.text == "maintainer") parent.pending = Frame::kMaintainer;
        }
        break;
      }
      parent.want_value = false;
      if (parent.candidate) ValueOf(candidates_[*parent.candidate], parent, node);
      parent.pending = Frame::kNone;
      break;
  }
}

// The lines of a literal block without its indentation, and where each
// stands in the file.
struct Body {
  std::string text;
  std::size_t indent = 0;
  std::vector<std::size_t> inner_starts, file_starts, file_lines;
  std::size_t file_end = 0;
  bool unfinished = false;  // its last line has no line feed

  std::size_t Line(std::size_t inner) const {
    return static_cast<std::size_t>(std::upper_bound(inner_starts.begin(), inner_starts.end(), inner) -
                                    inner_starts.begin()) -
           1;
  }
  std::size_t FileLine(std::size_t inner_line) const {
    return inner_line < file_lines.size() ? file_lines[inner_line] : file_lines.back() + 1;
  }
  std::size_t FileOffset(std::size_t inner) const {
    if (inner >= text.size()) return file_end;
    const std::size_t i = Line(inner);
    if (inner == inner_starts[i]) return file_starts[i];
    return file_starts[i] + indent + (inner - inner_starts[i]);
  }
};

std::size_t LeadingSpaces(std::string_view line) {
  const std::size_t n = line.find_first_not_of(' ');
  return n == std::string_view::npos ? line.size() : n;
}

bool Blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// A literal block's final lines of spaces are no part of the document it
// holds, however libyaml counts them.
std::string_view WithoutFinalFeeds(std::string_view s) {
  while (s.ends_with('\n') || s.ends_with(' ')) s.remove_suffix(1);
  return s;
}

// The block's lines as the text of a document of its own, when they are
// exactly its value: indented with spaces alone, line feeds alone.
std::optional<Body> BodyOf(std::string_view file, const Block& block) {
  const std::size_t header_end = file.find('\n', block.start);
  if (header_end == std::string_view::npos) return std::nullopt;
  struct Line {
    std::size_t start, end;
  };
  // Not text::SplitViews: an embedded allowlist's edits are offsets into the
  // file, so each line is kept as where it starts and ends.
  std::vector<Line> lines;
  for (std::size_t start = header_end + 1; start < block.end && start < file.size();) {
    const std::size_t feed = file.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? file.size() : feed;
    // A carriage return before the line feed is the line end's, as YAML
    // reads it.
    const std::size_t text_end = end > start && file[end - 1] == '\r' ? end - 1 : end;
    lines.push_back({start, text_end});
    start = end + 1;
  }
  while (!lines.empty() && Blank(file.substr(lines.back().start, lines.back().end - lines.back().start)))
    lines.pop_back();
  if (lines.empty()) return std::nullopt;
  const std::size_t first_value_line = block.value.find_first_not_of('\n');
  if (first_value_line == std::string::npos) return std::nullopt;
  std::size_t first_file = 0;
  while (Blank(file.substr(lines[first_file].start, lines[first_file].end - lines[first_file].start))) ++first_file;
  const std::size_t lead = LeadingSpaces(file.substr(lines[first_file].start));
  const std::size_t value_lead = LeadingSpaces(std::string_view(block.value).substr(first_value_line));
  if (value_lead > lead) return std::nullopt;
  Body body;
  body.indent = lead - value_lead;
  std::size_t line_no = static_cast<std::size_t>(std::count(file.begin(), file.begin() + lines[0].start, '\n'));
  for (const Line& l : lines) {
    const std::string_view bytes = file.substr(l.start, l.end - l.start);
    const std::size_t spaces = LeadingSpaces(bytes);
    if (!Blank(bytes) && spaces < body.indent) return std::nullopt;
    body.inner_starts.push_back(body.text.size());
    body.file_starts.push_back(l.start);
    body.file_lines.push_back(line_no++);
    body.text += bytes.substr(std::min(spaces, body.indent));
    const std::size_t feed = file.find('\n', l.end);
    if (feed != std::string_view::npos) body.text += '\n';
    body.file_end = feed == std::string_view::npos ? file.size() : feed + 1;
  }
  body.unfinished = !body.text.ends_with('\n');
  if (body.text.find('\r') != std::string::npos) return std::nullopt;
  if (WithoutFinalFeeds(body.text) != WithoutFinalFeeds(block.value)) return std::nullopt;
  return body;
}

YamlProblem InFile(const Body& body, YamlProblem problem) {
  problem.column += problem.line < body.file_lines.size() ? body.indent : 0;
  problem.line = body.FileLine(problem.line);
  return problem;
}

// The reading of an embedded document, in the file's bytes and lines.
void TakeEmbedded(Reading& reading, const Body& body, Reading inner) {
  if (inner.invalid) {
    reading.invalid = InFile(body, *inner.invalid);
    return;
  }
  if (inner.duplicate && !reading.duplicate) reading.duplicate = InFile(body, *inner.duplicate);
  for (Entry& e : inner.entries) {
    const std::size_t line = body.Line(e.begin);
    const bool at_line_start = e.begin == body.inner_starts[line];
    e.begin = body.FileOffset(e.begin);
    e.end = body.FileOffset(e.end);
    for (Entry::Pin* pin : {&e.commit, &e.maintainer}) {
      if (!pin->present) continue;
      pin->begin = body.FileOffset(pin->begin);
      pin->end = body.FileOffset(pin->end);
    }
    if (at_line_start) e.indent = std::string(body.indent, ' ') + e.indent;
    e.flow_line = body.FileLine(e.flow_line);
  }
  for (Entry& e : inner.entries) {
    const std::size_t from = body.FileOffset(e.approved_at);
    e.approved_length = body.FileOffset(e.approved_at + e.approved_length) - from;
    e.approved_at = from;
  }
  for (Keys& k : inner.keys) {
    k.line = body.FileLine(k.line);
    k.approved.line = body.FileLine(k.approved.line);
    k.note.line = body.FileLine(k.note.line);
  }
  for (List& l : inner.lists) l.line = body.FileLine(l.line);
  for (Unapproved& u : inner.unapproved) u.line = body.FileLine(u.line);
  for (Slot& slot : inner.slots) {
    const std::size_t from = body.FileOffset(slot.at);
    slot.length = body.FileOffset(slot.at + slot.length) - from;
    slot.at = from;
    slot.key_end = body.FileOffset(slot.key_end);
    slot.key_column += body.indent;
  }
  reading.entries = std::move(inner.entries);
  reading.keys = std::move(inner.keys);
  reading.lists = std::move(inner.lists);
  reading.unapproved = std::move(inner.unapproved);
  reading.slots = std::move(inner.slots);
  reading.indent_width = inner.indent_width;
  reading.empty = inner.empty;
  reading.block_indent = body.indent;
  reading.data += '|';
  reading.data += inner.data;
  reading.append_at = body.file_end;
  reading.append_indent = std::string(body.indent + 6, ' ');
  reading.append_line_feed = body.unfinished;
  reading.flow_line.reset();
  if (inner.flow_line) reading.flow_line = body.FileLine(*inner.flow_line);
}

// How far the text's first indented line stands in: the step of every
// indentation, to those that lint YAML.
std::size_t IndentWidth(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t spaces = LeadingSpaces(line);
    if (spaces > 0 && spaces < line.size() && line[spaces] != '#' && line[spaces] != '\r') return spaces;
    start = end + 1;
  }
  return 2;
}

Reading ReadText(std::string_view text, const Intent* intent, std::optional<std::size_t> embedded,
                 std::vector<Block>* blocks, bool keys = false) {
  Walker walker(text, intent, embedded, keys);
  Reading reading = walker.Run();
  reading.indent_width = IndentWidth(text);
  if (blocks) *blocks = std::move(walker.blocks);
  return reading;
}

bool YamlKey(std::string_view key) { return key.ends_with(".yaml") || key.ends_with(".yml"); }

// The block that holds the allowlist of a file whose own documents hold no
// entry: the one block that holds a document with entries, or else the one
// block of a ".yaml" key that holds a mapping.
std::optional<std::size_t> PickBlock(Reading& reading, std::string_view text, const std::vector<Block>& blocks) {
  std::vector<const Block*> with_entries, mappings;
  for (const Block& block : blocks) {
    std::optional<Body> body = BodyOf(text, block);
    if (!body) continue;
    const Reading inner = ReadText(body->text, nullptr, std::nullopt, nullptr);
    if (inner.invalid) {
      // A YAML file under a YAML file's key must be YAML.
      if (YamlKey(block.key) && !reading.invalid) reading.invalid = InFile(*body, *inner.invalid);
      continue;
    }
    if (!inner.entries.empty()) with_entries.push_back(&block);
    if (inner.entries.empty() && YamlKey(block.key) && inner.data.starts_with("D{")) mappings.push_back(&block);
  }
  if (with_entries.size() > 1) {
    std::string lines;
    for (const Block* b : with_entries) {
      lines += (lines.empty() ? "" : ", ") +
               std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(b->start), '\n') + 1);
    }
    reading.unusable = "entries stand in several literal blocks (on lines " + lines + "), and kel edits one allowlist";
    return std::nullopt;
  }
  if (with_entries.size() == 1) return with_entries[0]->index;
  if (mappings.size() == 1) return mappings[0]->index;
  return std::nullopt;
}

}  // namespace

// The first line that git writes to mark a merge conflict, counted from 0.
std::optional<std::size_t> ConflictMarker(std::string_view text) {
  std::size_t line = 0;
  for (std::size_t start = 0; start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (l.starts_with("<<<<<<< ") || l == "<<<<<<<" || l == "=======" || l.starts_with(">>>>>>> ") || l == ">>>>>>>" ||
        l.starts_with("||||||| ")) {
      return line;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The first U+2028, U+2029 or U+0085: line breaks to libyaml, not to other
// readers or to a diff, so that the lines around it mean two things.
std::optional<YamlProblem> Separator(std::string_view text) {
  for (std::size_t at = text.find_first_of("\xE2\xC2"); at != std::string_view::npos;
       at = text.find_first_of("\xE2\xC2", at + 1)) {
    const std::string_view rest = text.substr(at);
    if (!rest.starts_with("\xE2\x80\xA8") && !rest.starts_with("\xE2\x80\xA9") && !rest.starts_with("\xC2\x85")) {
      continue;
    }
    const std::size_t feed = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view before = text.substr(line_start, at - line_start);
    const std::size_t hash = before.find('#');
    const bool comment = hash != std::string_view::npos && (hash == 0 || text::IsAsciiSpace(before[hash - 1]));
    return YamlProblem{
        static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')), 0,
        comment ? "comment" : "value"};
  }
  return std::nullopt;
}

Reading ReadAllowlist(std::string_view text, const ReadOptions& options) {
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) {
    Reading utf16;
    utf16.invalid = YamlProblem{0, 0, "the file is in UTF-16, and kel reads UTF-8 alone"};
    return utf16;
  }
  if (std::optional<std::size_t> marker = ConflictMarker(text)) {
    Reading conflict;
    conflict.invalid = YamlProblem{*marker, 0, "merge conflict marker"};
    conflict.conflict = true;
    return conflict;
  }
  std::vector<Block> blocks;
  Reading reading =
      ReadText(text, options.embedded ? nullptr : options.intent, options.embedded, &blocks, options.keys);
  if (reading.invalid) return reading;
  reading.separator = Separator(text);
  reading.append_at = text.size();
  reading.append_indent = std::string(6, ' ');
  reading.append_line_feed = !text.empty() && !text.ends_with('\n');
  if (!options.embedded) {
    if (!reading.entries.empty()) return reading;
    std::optional<std::size_t> block = PickBlock(reading, text, blocks);
    if (reading.invalid) {
      Reading invalid;
      invalid.invalid = std::move(reading.invalid);
      return invalid;
    }
    if (!block) return reading;
    ReadOptions embedded = options;
    embedded.embedded = block;
    return ReadAllowlist(text, embedded);
  }
  reading.embedded = options.embedded;
  auto block = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.index == *options.embedded; });
  std::optional<Body> body = block == blocks.end() ? std::nullopt : BodyOf(text, *block);
  if (!reading.entries.empty() || !body) {
    reading.unusable = "the literal block that holds the allowlist is no longer one";
    return reading;
  }
  TakeEmbedded(reading, *body, ReadText(body->text, options.intent, std::nullopt, nullptr, options.keys));
  return reading;
}

namespace {

std::string EntryData(std::string_view name, bool quoted, std::string_view note) {
  std::string data = "{";
  AppendScalar(data, "name", true);
  AppendScalar(data, name, !quoted);
  AppendScalar(data, "approved", true);
  AppendScalar(data, "true", true);
  AppendScalar(data, "note", true);
  AppendScalar(data, note, true);
  return data;
}

}  // namespace

std::uint64_t WrittenEntryData(std::string_view name, bool quoted, std::string_view note) {
  return HashOf(EntryData(name, quoted, note) + '}');
}

std::uint64_t WrittenEntryData(std::string_view name, bool quoted, std::string_view note, const WrittenPin& commit,
                               const WrittenPin& maintainer) {
  std::string data = EntryData(name, quoted, note);
  AppendScalar(data, "commit", true);
  AppendScalar(data, commit.text, !commit.quoted);
  AppendScalar(data, "maintainer", true);
  AppendScalar(data, maintainer.text, !maintainer.quoted);
  return HashOf(data + '}');
}

}  // namespace kel::mirror
