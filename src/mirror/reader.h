// The allowlist as YAML reads it, through libyaml: its entries (mappings
// with a scalar "name" key and an "approved" key that are items of a
// sequence and lie in no other entry), the lists that hold them, the bytes
// each covers, and the file's data, so that an edit can be
// planned as byte ranges and its result compared with the old file as data.
//
// That data is a fingerprint of the file as YAML reads it, written in a
// handful of marks of the reader's own: "D" opens a document and ";" ends it,
// "[" "]" and "{" "}" enclose a sequence and a mapping, "S" and then "p"
// or "q" a plain or a quoted scalar, "&" an anchor, "!" a tag and "*" an
// alias, each counted as NUMBER:TEXT so that no text can pass for a mark.
// Each entry stands as one "E" (its own data is hashed into Entry::data),
// an embedded allowlist's block as "B" followed by "|" and the block's own
// fingerprint. Comments, layout and the quoting style beyond plain or not
// leave no trace, so two texts have the same fingerprint exactly when
// YAML reads the same data from them around the entries; the check of an
// edit compares the new text's with the old one's read under the edit's
// Intent (entries dropped, "E"s added, a list left empty read as null).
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
  std::string name;           // as YAML reads it: quotes, escapes, comments and aliases resolved
  bool is_explicit = false;   // its note is the string "explicit"
  bool approved = false;      // its approved value is the boolean true of YAML 1.1 and 1.2
  std::size_t list = 0;       // the list that holds it, among Reading::lists
  bool in_flow = false;       // it stands inside a [...] or {...} of another node
  std::size_t flow_line = 0;  // then the line of that flow collection
  // Its bytes in the file: from the start of its dash's line (or the dash,
  // when more than indentation precedes it) to the line feed of the line
  // that holds its last node, comments inside included.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string indent;       // what stands before its dash, as its new siblings' indentation
  std::size_t key_gap = 2;  // from its dash to its keys, in columns
  std::uint64_t data = 0;   // its data, hashed
  // The reviewed AUR commit and its maintainer, as YAML reads them ("" for
  // none), where their values stand (an empty range when the key is
  // absent), why an edit may not change a value in place (an alias, an
  // anchor, a block), or empty, and the entry's data without them, hashed:
  // what an edit of the pins alone must leave as it was.
  struct Pin {
    std::string text;
    bool present = false;
    bool scalar = false;
    std::size_t begin = 0, end = 0;
    std::string fixed;
  } commit, maintainer;
  std::uint64_t unpinned_data = 0;
  // Its approved value: the bytes of the scalar, its place among the
  // text's nodes, and why an edit may not make it true (an alias, an
  // anchor, a block), or empty.
  std::size_t approved_at = 0, approved_length = 0, approved_node = 0;
  std::string approved_fixed;
};

// A list that holds entries: the line of its first entry (counted from 0)
// and the keys that lead to it ("settings.packages").
struct List {
  std::size_t line = 0;
  std::string path;
};

// An item of a list that holds entries, with a name but no approved key.
struct Unapproved {
  std::string name;
  std::size_t line = 0;  // its name key's, counted from 0
  std::size_t sequence = 0;
};

// Where the first entry of a file without entries may go: the value of a
// key that is null (empty, "~", "null") or an empty flow list ("[]").
struct Slot {
  std::string path;      // the keys that lead to it
  std::size_t node = 0;  // its place among the text's nodes
  std::size_t at = 0;    // its bytes
  std::size_t length = 0;
  std::size_t key_column = 0;
  std::size_t key_end = 0;  // where its key's bytes end
  bool bare = false;        // no anchor or tag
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
  bool name_plain = false;
  Value approved, note;
};

// An edit as the data of the result should show it: the entries to drop, by
// index, and how many new ones follow an entry (or, with none given, end
// the file).
struct Intent {
  std::vector<bool> removed;
  std::optional<std::size_t> after;
  std::size_t added = 0;
  // The slot that becomes a list of the added entries, by its node.
  std::optional<std::size_t> into;
  // The approved values, by node, that become true.
  std::vector<std::size_t> approve;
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
  bool conflict = false;                 // invalid for a merge conflict marker
  std::optional<YamlProblem> separator;  // the first U+2028, U+2029 or U+0085; "comment" or "value"
  std::optional<YamlProblem> duplicate;  // the first key that a mapping has twice
  std::optional<std::string> unusable;   // YAML, but no one allowlist in it
  std::vector<Entry> entries;            // in the order of the file
  std::vector<List> lists;               // in the order of their first entries
  std::vector<Unapproved> unapproved;    // in the lists that hold entries
  std::vector<Slot> slots;
  std::size_t indent_width = 2;         // of the text that holds the entries
  bool empty = false;                   // that text holds no node at all
  std::vector<Keys> keys;               // one per entry, when asked for
  std::string data;                     // everything but the entries, as data, each entry a mark
  std::optional<std::size_t> embedded;  // the literal block that holds the entries
  // Where the entries of a text that holds no node go: its end, after a
  // line feed where the last line has none.
  std::size_t append_at = 0;
  std::string append_indent;
  bool append_line_feed = false;
  // The embedded block's indentation in the file, for slots found in it.
  std::size_t block_indent = 0;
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
