// The allowlist as YAML reads it, through libyaml: its entries (mappings
// with a scalar "name" key that are items of a sequence and lie in no other
// entry), the bytes each covers, and the file's data, so that an edit can be
// planned as byte ranges and its result compared with the old file as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::mirror {

// Where libyaml (or the reader) finds fault, counted from 0, and why.
struct YamlProblem {
  std::size_t line = 0;
  std::size_t column = 0;
  std::string what;
};

struct Entry {
  std::string name;           // as YAML reads it: quotes, escapes and comments resolved
  bool is_explicit = false;   // its note is the string "explicit"
  bool in_flow = false;       // it stands inside a [...] or {...} of another node
  std::size_t flow_line = 0;  // then the line of that flow collection
  // Its bytes in the file: from the start of its dash's line (or the dash,
  // when more than indentation precedes it) to the line feed of the line
  // that holds its last node, comments inside included.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string indent;      // what stands before its dash, as its new siblings' indentation
  std::uint64_t data = 0;  // its data, hashed
  // The reviewed AUR commit and its maintainer, as YAML reads them ("" for
  // none), where their values stand (an empty range when the key is
  // absent), and the entry's data without them, hashed: what an edit of
  // the pins alone must leave as it was.
  struct Pin {
    std::string text;
    bool present = false;
    bool scalar = false;
    std::size_t begin = 0, end = 0;
  } commit, maintainer;
  std::uint64_t unpinned_data = 0;
};

// The value of one of an entry's keys, as a check of the file reports it.
struct Value {
  enum Shape { kAbsent, kPlain, kQuoted, kCollection, kAlias } shape = kAbsent;
  std::string text;      // a scalar's
  std::size_t line = 0;  // its key's, counted from 0
};

// Where an entry's keys stand and what the first approved and note keys
// hold, for a check of the file.
struct Keys {
  std::size_t line = 0;  // of its name key, counted from 0
  Value approved, note;
};

// An edit as the data of the result should show it: the entries to drop, by
// index, and how many new ones follow an entry (or, with none given, end
// the file).
struct Intent {
  std::vector<bool> removed;
  std::optional<std::size_t> after;
  std::size_t added = 0;
};

struct ReadOptions {
  // Read the data as it should be after this edit.
  const Intent* intent = nullptr;
  // The literal block that holds the allowlist, by its place among the
  // file's scalars, when an earlier reading found it.
  std::optional<std::size_t> embedded;
  // Also each entry's Keys, which only a check of the file needs.
  bool keys = false;
};

struct Reading {
  std::optional<YamlProblem> invalid;    // not YAML; nothing else is set
  std::optional<YamlProblem> duplicate;  // the first key that a mapping has twice
  std::optional<std::string> unusable;   // YAML, but no one allowlist in it
  std::vector<Entry> entries;            // in the order of the file
  std::vector<Keys> keys;                // one per entry, when asked for
  std::string data;                      // everything but the entries, as data, each entry a mark
  std::optional<std::size_t> embedded;   // the literal block that holds the entries
  // Where entries go when there is none: the end of the file or of the
  // embedded block, at this indentation, after a line feed where the last
  // line has none.
  std::size_t append_at = 0;
  std::string append_indent;
  bool append_line_feed = false;
  // The line of the flow list ([...]) that most likely holds the entries,
  // when a file with none has any.
  std::optional<std::size_t> flow_line;
};

Reading ReadAllowlist(std::string_view text, const ReadOptions& options = {});

// The data hash of the entry that kel writes: name (double-quoted when
// quoted), approved: true, note.
std::uint64_t WrittenEntryData(std::string_view name, bool quoted, std::string_view note);
// The same with the pins that kel writes after the note.
struct WrittenPin {
  std::string_view text;
  bool quoted = false;
};
std::uint64_t WrittenEntryData(std::string_view name, bool quoted, std::string_view note, const WrittenPin& commit,
                               const WrittenPin& maintainer);

}  // namespace kel::mirror
