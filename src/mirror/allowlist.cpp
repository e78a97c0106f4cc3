#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "mirror/mirror.h"
#include "mirror/views.h"

namespace kel::mirror {

namespace {

constexpr std::string_view kNameKey = "- name:";
constexpr std::string_view kExplicitNote = "note: explicit";
constexpr std::string_view kIndent = "      ";

// The value of a name line, wherever it stands and however it is indented.
std::optional<std::string_view> nameValue(std::string_view line) {
  const std::string_view trimmed = text::Trim(line);
  if (!trimmed.starts_with(kNameKey)) return std::nullopt;
  return text::Trim(trimmed.substr(kNameKey.size()));
}

// What kel reads in an allowlist, line by line: the value of every name
// line, and the names that a "note: explicit" line below pairs with, both
// in the order of the file and as views into its bytes.
class Reading {
 public:
  void Take(std::string_view line) {
    const std::string_view trimmed = text::Trim(line);
    if (trimmed.starts_with(kNameKey)) {
      pending_ = text::Trim(trimmed.substr(kNameKey.size()));
      approved.push_back(pending_);
    } else if (!pending_.empty() && trimmed == kExplicitNote) {
      explicit_names.push_back(pending_);
      pending_ = {};
    }
  }

  Views approved;
  Views explicit_names;

 private:
  std::string_view pending_;
};

Reading readingOf(std::string_view content) {
  Reading reading;
  Lines lines(content);
  for (std::string_view line; lines.Next(line);) reading.Take(line);
  return reading;
}

// The error that reading these bytes line by line stops with, in the line
// reader's own words.
text::Error lineReaderError(const std::string& path, std::string_view bytes) {
  text::TextSource source(bytes);
  text::LineReader reader(source, path);
  for (std::string_view line; reader.Next(line);) {
  }
  return reader.Error().value_or(text::Error{"token too long"});
}

// The allowlist as the readers see it: the bytes read as lines, where a line
// too long for the line reader is an error, as it is when the file is read
// line by line.
text::Outcome<Reading> readLines(AllowlistFile& allowlist) {
  const text::Outcome<std::string>& bytes = allowlist.Bytes();
  if (bytes.err) return {{}, bytes.err};
  Reading reading;
  Lines lines(bytes.value);
  for (std::string_view line; lines.Next(line);) {
    if (line.size() >= text::kLineBuffer) return {{}, lineReaderError(allowlist.Path(), bytes.value)};
    reading.Take(line);
  }
  return {std::move(reading), std::nullopt};
}

void appendEntry(std::string& out, std::string_view indent, std::string_view name, bool is_explicit) {
  out += indent;
  out += "- name: ";
  out += name;
  out += '\n';
  out += indent;
  out += "  approved: true\n";
  out += indent;
  out += is_explicit ? "  note: explicit\n" : "  note: dependency\n";
}

std::string entries(std::string_view indent, const Names& names, const NameSet& explicit_names) {
  std::string text;
  for (const std::string& name : names) appendEntry(text, indent, name, explicit_names.contains(name));
  return text;
}

// The pieces of a file between line feeds. A file that ends with a line feed
// has an empty last piece, as an empty file has a single one.
Views linesOf(std::string_view content) {
  Views lines;
  Lines walk(content);
  for (std::string_view line; walk.Next(line);) lines.push_back(line);
  return lines;
}

// Where a line of content starts.
std::size_t offsetOf(std::string_view content, std::string_view line) {
  return static_cast<std::size_t>(line.data() - content.data());
}

bool isBlank(std::string_view line) { return text::Trim(line).empty(); }

// The bytes of white space that a line starts with.
std::size_t indentOf(std::string_view line) {
  std::string_view trimmed = text::Trim(line);
  return trimmed.empty() ? line.size() : static_cast<std::size_t>(trimmed.data() - line.data());
}

// One past the last line of the entry whose name line is lines[at]: the
// lines below it indented deeper than its dash, with the blank lines between
// them, but not the blank lines after them.
std::size_t entryEnd(const Views& lines, std::size_t at) {
  const std::size_t dash = indentOf(lines[at]);
  std::size_t end = at + 1;
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    if (isBlank(lines[i])) continue;
    if (indentOf(lines[i]) <= dash) break;
    end = i + 1;
  }
  return end;
}

std::optional<std::size_t> lastNameLine(const Views& lines) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (nameValue(lines[i])) return i;
  }
  return std::nullopt;
}

// The entries at the very end, six spaces in.
std::string appendedAtEnd(std::string_view old, const Names& names, const NameSet& explicit_names) {
  const std::string added = entries(kIndent, names, explicit_names);
  std::string content;
  content.reserve(old.size() + 1 + added.size());
  content += old;
  // Without this the first new line would join the file's last line.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += added;
  return content;
}

// A file with entries added after its last entry, and where they went.
struct Appended {
  std::string content;
  std::optional<std::size_t> last_entry;  // the name line they follow, if any
  std::size_t after;                      // the line of the old file they follow
  std::vector<std::size_t> name_lines;    // the lines of their names
};

Appended appended(std::string_view old, const Names& names, const NameSet& explicit_names) {
  const Views lines = linesOf(old);
  Appended edit;
  edit.last_entry = lastNameLine(lines);
  if (!edit.last_entry) {
    edit.content = appendedAtEnd(old, names, explicit_names);
    // After the empty piece that a final line feed leaves, or after a last
    // line that got its line feed now.
    edit.after = lines.back().empty() ? lines.size() - 1 : lines.size();
  } else {
    const std::string_view last = lines[*edit.last_entry];
    const std::string added = entries(last.substr(0, indentOf(last)), names, explicit_names);
    edit.after = entryEnd(lines, *edit.last_entry);
    const std::size_t at = edit.after < lines.size() ? offsetOf(old, lines[edit.after]) : old.size();
    edit.content.reserve(old.size() + 1 + added.size());
    edit.content += old.substr(0, at);
    if (at == old.size() && old.back() != '\n') edit.content += '\n';
    edit.content += added;
    edit.content += old.substr(at);
  }
  for (std::size_t i = 0; i < names.size(); ++i) edit.name_lines.push_back(edit.after + 3 * i);
  return edit;
}

// Pieces of a file joined with line feeds again, so that a file that ended
// with one still does: its empty last piece is kept too.
class Joined {
 public:
  explicit Joined(std::size_t size) { text_.reserve(size); }
  void Add(std::string_view piece) {
    if (!first_) text_ += '\n';
    first_ = false;
    text_ += piece;
  }
  std::string Text() && { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

// Each matching name line with the approved: and note: lines right below
// it, at most two.
std::string removedLineByLine(std::string_view old, const ViewSet& doomed) {
  const Views lines = linesOf(old);
  Joined kept(old.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string_view> name = nameValue(lines[i]);
    if (!name || !doomed.contains(*name)) {
      kept.Add(lines[i]);
      continue;
    }
    for (int detail = 0; detail < 2 && i + 1 < lines.size(); ++detail) {
      std::string_view next = text::Trim(lines[i + 1]);
      if (!next.starts_with("approved:") && !next.starts_with("note:")) break;
      ++i;
    }
  }
  return std::move(kept).Text();
}

// Each matching entry with all its lines; the file's empty last piece is
// never part of an entry.
std::string removed(std::string_view old, const ViewSet& doomed) {
  const Views lines = linesOf(old);
  Joined kept(old.size());
  for (std::size_t i = 0; i < lines.size();) {
    std::optional<std::string_view> name = nameValue(lines[i]);
    if (name && doomed.contains(*name)) {
      i = entryEnd(lines, i);
    } else {
      kept.Add(lines[i++]);
    }
  }
  return std::move(kept).Text();
}

// Whether two lists hold the same names, each as often, in any order. They
// are mostly the same list in the same order, so only what lies between
// their common start and common end is sorted.
bool sameNames(Views a, Views b) {
  if (a.size() != b.size()) return false;
  std::size_t front = 0;
  while (front < a.size() && a[front] == b[front]) ++front;
  std::size_t back = a.size();
  while (back > front && a[back - 1] == b[back - 1]) --back;
  const auto from = static_cast<std::ptrdiff_t>(front), to = static_cast<std::ptrdiff_t>(back);
  std::sort(a.begin() + from, a.begin() + to);
  std::sort(b.begin() + from, b.begin() + to);
  return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

// Whether kel reads the new content as the old one with exactly the added
// entries more and the removed ones less: a note line that kel pairs with
// the entry above it must not come to pair with another.
bool readsAsIntended(std::string_view old, std::string_view content, const Names& added, const NameSet& added_explicit,
                     const ViewSet& removed_names) {
  const Reading before = readingOf(old);
  Views approved, explicit_names;
  approved.reserve(before.approved.size() + added.size());
  explicit_names.reserve(before.explicit_names.size() + added.size());
  for (std::string_view name : before.approved) {
    if (removed_names.empty() || !removed_names.contains(name)) approved.push_back(name);
  }
  for (std::string_view name : before.explicit_names) {
    if (removed_names.empty() || !removed_names.contains(name)) explicit_names.push_back(name);
  }
  for (const std::string& name : added) {
    approved.push_back(name);
    if (added_explicit.contains(name)) explicit_names.push_back(name);
  }
  const Reading after = readingOf(content);
  return sameNames(std::move(approved), after.approved) && sameNames(std::move(explicit_names), after.explicit_names);
}

text::Error refusal(const std::string& path, const std::string& reason) {
  return text::Error{path + ": " + reason + "; nothing changed"};
}

// The new content must be valid YAML with every new entry an item of the
// list that holds the file's entries.
text::Err checkAppended(const std::string& path, std::string_view old, const YamlView& before, const Appended& edit,
                        const Names& names, const NameSet& explicit_names) {
  const auto on_new_line = [&](std::size_t line, std::string_view) {
    return line >= edit.after && (line - edit.after) % 3 == 0 && (line - edit.after) / 3 < names.size();
  };
  const YamlView after = ReadYaml(edit.content, on_new_line);
  // The entry of the last name line, the last if there are several.
  std::optional<std::uint64_t> list;
  if (!before.entries.empty()) list = before.entries.back().list;
  // The first entry that the parser gives on each new name line.
  std::vector<const YamlEntry*> on_line(names.size(), nullptr);
  for (const YamlEntry& e : after.entries) {
    const std::size_t i = (e.line - edit.after) / 3;
    if (on_line[i] == nullptr) on_line[i] = &e;
  }
  bool placed = after.valid;
  for (std::size_t i = 0; placed && i < names.size(); ++i) {
    const YamlEntry* found = on_line[i];
    if (found == nullptr || found->name != names[i]) {
      placed = false;
    } else if (!list) {
      list = found->list;
    } else if (found->list != *list) {
      placed = false;
    }
  }

  const std::string where = edit.last_entry ? "entries added after line " + std::to_string(edit.after)
                                            : std::string("it has no entry yet, and entries added at its end");
  if (!placed && !edit.last_entry && before.flow_list_line) {
    return refusal(path, "the list on line " + std::to_string(*before.flow_list_line + 1) +
                             " is in flow style ([...]), which kel does not edit");
  }
  if (!after.valid) return refusal(path, where + " would not be valid YAML (" + after.problem + ")");
  if (!placed) return refusal(path, where + " would not be items of the list that holds its entries");
  if (!readsAsIntended(old, edit.content, names, explicit_names, {})) {
    return refusal(path, where + " would change which of its entries count as explicit");
  }
  return std::nullopt;
}

// The new content must be valid YAML, and no list that held entries may
// still hold one of the names.
text::Err checkRemoved(const std::string& path, std::string_view old, const YamlView& before,
                       const std::string& content, const Names& names, const ViewSet& doomed) {
  const YamlView after =
      ReadYaml(content, [&](std::size_t, std::string_view name) { return doomed.contains(name); });
  const std::string what = "removing " + text::JoinWords(names, ", ");
  if (!after.valid) return refusal(path, what + " would leave invalid YAML (" + after.problem + ")");
  const std::unordered_set<std::uint64_t> lists(before.lists.begin(), before.lists.end());
  for (const YamlEntry& e : after.entries) {
    if (lists.contains(e.list)) {
      return refusal(path, e.name + " would still be listed, on line " + std::to_string(e.line + 1) +
                               ", in a form kel does not edit");
    }
  }
  if (!readsAsIntended(old, content, {}, {}, doomed)) {
    return refusal(path, what + " would change which of its other entries count as explicit");
  }
  return std::nullopt;
}

}  // namespace

const text::Outcome<std::string>& AllowlistFile::Bytes() {
  if (!bytes_) bytes_ = text::ReadFile(path_);
  return *bytes_;
}

text::Outcome<Names> ApprovedNames(AllowlistFile& allowlist) {
  text::Outcome<Reading> reading = readLines(allowlist);
  if (reading.err) return {{}, reading.err};
  return {Sorted(reading.value.approved), std::nullopt};
}

text::Outcome<Names> ApprovedNames(const std::string& path) {
  AllowlistFile allowlist(path);
  return ApprovedNames(allowlist);
}

text::Outcome<Names> ApprovedAmong(AllowlistFile& allowlist, const Names& names) {
  text::Outcome<Reading> reading = readLines(allowlist);
  if (reading.err) return {{}, reading.err};
  const ViewSet wanted(names.begin(), names.end());
  ViewSet found;
  if (!wanted.empty()) {
    for (std::string_view name : reading.value.approved) {
      if (wanted.contains(name)) found.insert(name);
    }
  }
  Names approved;
  for (const std::string& name : names) {
    if (found.contains(name)) approved.push_back(name);
  }
  return {std::move(approved), std::nullopt};
}

text::Outcome<Names> ExplicitNames(AllowlistFile& allowlist) {
  text::Outcome<Reading> reading = readLines(allowlist);
  if (reading.err) return {{}, reading.err};
  return {Sorted(reading.value.explicit_names), std::nullopt};
}

text::Outcome<Names> ExplicitNames(const std::string& path) {
  AllowlistFile allowlist(path);
  return ExplicitNames(allowlist);
}

// A file that is not valid YAML is edited line by line as it always was:
// no YAML tool reads it anyway, and the placement by indentation assumes
// YAML's rules.
text::Err AppendEntries(AllowlistFile& allowlist, const Names& names, const NameSet& explicit_names) {
  const text::Outcome<std::string>& file = allowlist.Bytes();
  if (file.err) return file.err;
  const Appended edit = appended(file.value, names, explicit_names);
  const YamlView before = ReadYaml(file.value, [&](std::size_t line, std::string_view) {
    return edit.last_entry && line == *edit.last_entry;
  });
  if (!before.valid) return atomicWrite(allowlist.Path(), appendedAtEnd(file.value, names, explicit_names));
  if (text::Err refused = checkAppended(allowlist.Path(), file.value, before, edit, names, explicit_names)) {
    return refused;
  }
  return atomicWrite(allowlist.Path(), edit.content);
}

text::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names) {
  AllowlistFile allowlist(path);
  return AppendEntries(allowlist, names, explicit_names);
}

text::Err RemoveEntries(AllowlistFile& allowlist, const Names& names) {
  const ViewSet doomed(names.begin(), names.end());
  const text::Outcome<std::string>& file = allowlist.Bytes();
  if (file.err) return file.err;
  const YamlView before = ReadYaml(file.value, [](std::size_t, std::string_view) { return false; });
  if (!before.valid) return atomicWrite(allowlist.Path(), removedLineByLine(file.value, doomed));
  const std::string content = removed(file.value, doomed);
  if (text::Err refused = checkRemoved(allowlist.Path(), file.value, before, content, names, doomed)) return refused;
  return atomicWrite(allowlist.Path(), content);
}

text::Err RemoveEntries(const std::string& path, const Names& names) {
  AllowlistFile allowlist(path);
  return RemoveEntries(allowlist, names);
}

}  // namespace kel::mirror
