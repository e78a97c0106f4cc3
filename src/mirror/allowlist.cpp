#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error/error.h"
#include "io/io.h"
#include "mirror/mirror.h"
#include "mirror/mirror_internal.h"

namespace kel::mirror {

namespace {

constexpr std::string_view kNameKey = "- name:";
constexpr std::string_view kExplicitNote = "note: explicit";
constexpr std::string_view kIndent = "      ";

// The value of a name line, wherever it stands and however it is indented.
std::optional<std::string> nameValue(std::string_view line) {
  std::string_view trimmed = text::Trim(line);
  if (!trimmed.starts_with(kNameKey)) return std::nullopt;
  return std::string(text::Trim(trimmed.substr(kNameKey.size())));
}

// What kel reads in an allowlist, line by line: the value of every name
// line, and the names that a "note: explicit" line below pairs with.
class Reading {
 public:
  void Take(std::string_view line) {
    if (std::optional<std::string> name = nameValue(line)) {
      approved_.push_back(*name);
      pending_ = std::move(*name);
    } else if (text::Trim(line) == kExplicitNote && !pending_.empty()) {
      explicit_.push_back(std::move(pending_));
      pending_.clear();
    }
  }
  Names Approved() const { return sorted(approved_); }
  Names Explicit() const { return sorted(explicit_); }

 private:
  static Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  Names approved_;
  Names explicit_;
  std::string pending_;
};

Reading readingOf(std::string_view content) {
  Reading reading;
  for (const std::string& line : text::Split(content, '\n')) reading.Take(line);
  return reading;
}

std::string entry(std::string_view indent, const std::string& name, bool is_explicit) {
  const std::string inner = std::string(indent) + "  ";
  return std::string(indent) + "- name: " + name + "\n" + inner + "approved: true\n" + inner +
         "note: " + (is_explicit ? "explicit" : "dependency") + "\n";
}

// One piece of a file between line feeds: where it starts and its bytes.
struct Line {
  std::size_t begin;
  std::string_view text;
};

// A file that ends with a line feed has an empty last piece, as an empty
// file has a single one.
std::vector<Line> linesOf(std::string_view content) {
  std::vector<Line> lines;
  for (std::size_t begin = 0;;) {
    std::size_t end = content.find('\n', begin);
    if (end == std::string_view::npos) end = content.size();
    lines.push_back({begin, content.substr(begin, end - begin)});
    if (end == content.size()) return lines;
    begin = end + 1;
  }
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
std::size_t entryEnd(const std::vector<Line>& lines, std::size_t at) {
  const std::size_t dash = indentOf(lines[at].text);
  std::size_t end = at + 1;
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    if (isBlank(lines[i].text)) continue;
    if (indentOf(lines[i].text) <= dash) break;
    end = i + 1;
  }
  return end;
}

std::optional<std::size_t> lastNameLine(const std::vector<Line>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (nameValue(lines[i].text)) return i;
  }
  return std::nullopt;
}

std::string entries(std::string_view indent, const Names& names, const NameSet& explicit_names) {
  std::string text;
  for (const std::string& name : names) text += entry(indent, name, explicit_names.contains(name));
  return text;
}

// The entries at the very end, six spaces in.
std::string appendedAtEnd(const std::string& old, const Names& names, const NameSet& explicit_names) {
  std::string content = old;
  // Without this the first new line would join the file's last line.
  if (!content.empty() && content.back() != '\n') content += '\n';
  return content + entries(kIndent, names, explicit_names);
}

// A file with entries added after its last entry, and where they went.
struct Appended {
  std::string content;
  std::optional<std::size_t> last_entry;  // the name line they follow, if any
  std::size_t after;                      // the line of the old file they follow
  std::vector<std::size_t> name_lines;    // the lines of their names
};

Appended appended(const std::string& old, const Names& names, const NameSet& explicit_names) {
  const std::vector<Line> lines = linesOf(old);
  Appended edit;
  edit.last_entry = lastNameLine(lines);
  if (!edit.last_entry) {
    edit.content = appendedAtEnd(old, names, explicit_names);
    // After the empty piece that a final line feed leaves, or after a last
    // line that got its line feed now.
    edit.after = lines.back().text.empty() ? lines.size() - 1 : lines.size();
  } else {
    const Line& last = lines[*edit.last_entry];
    const std::string indent = old.substr(last.begin, indentOf(last.text));
    edit.after = entryEnd(lines, *edit.last_entry);
    const std::size_t at = edit.after < lines.size() ? lines[edit.after].begin : old.size();
    const std::string line_feed = at == old.size() && old.back() != '\n' ? "\n" : "";
    edit.content = old.substr(0, at) + line_feed + entries(indent, names, explicit_names) + old.substr(at);
  }
  for (std::size_t i = 0; i < names.size(); ++i) edit.name_lines.push_back(edit.after + 3 * i);
  return edit;
}

// Each matching name line with the approved: and note: lines right below
// it, at most two.
std::string removedLineByLine(const std::string& old, const NameSet& doomed) {
  const std::vector<std::string> lines = text::Split(old, '\n');
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string> name = nameValue(lines[i]);
    if (!name || !doomed.contains(*name)) {
      kept.push_back(lines[i]);
      continue;
    }
    for (int detail = 0; detail < 2 && i + 1 < lines.size(); ++detail) {
      std::string_view next = text::Trim(lines[i + 1]);
      if (!next.starts_with("approved:") && !next.starts_with("note:")) break;
      ++i;
    }
  }
  return text::JoinWords(kept, "\n");
}

// Each matching entry with all its lines. The kept pieces are joined with
// line feeds again, so a file that ended with one still does: its empty last
// piece is never part of an entry.
std::string removed(const std::string& old, const NameSet& doomed) {
  const std::vector<Line> lines = linesOf(old);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size();) {
    std::optional<std::string> name = nameValue(lines[i].text);
    if (name && doomed.contains(*name)) {
      i = entryEnd(lines, i);
    } else {
      kept.emplace_back(lines[i++].text);
    }
  }
  return text::JoinWords(kept, "\n");
}

// Whether kel reads the new content as the old one with exactly the added
// entries more and the removed ones less: a note line that kel pairs with
// the entry above it must not come to pair with another.
bool readsAsIntended(std::string_view old, std::string_view content, const Names& added, const NameSet& added_explicit,
                     const NameSet& removed_names) {
  const Reading before = readingOf(old);
  Names approved, explicit_names;
  for (const std::string& name : before.Approved()) {
    if (!removed_names.contains(name)) approved.push_back(name);
  }
  for (const std::string& name : before.Explicit()) {
    if (!removed_names.contains(name)) explicit_names.push_back(name);
  }
  for (const std::string& name : added) {
    approved.push_back(name);
    if (added_explicit.contains(name)) explicit_names.push_back(name);
  }
  std::sort(approved.begin(), approved.end());
  std::sort(explicit_names.begin(), explicit_names.end());
  const Reading after = readingOf(content);
  return after.Approved() == approved && after.Explicit() == explicit_names;
}

error::Error refusal(const std::string& path, const std::string& reason) {
  return error::Error{path + ": " + reason + "; nothing changed"};
}

// The new content must be valid YAML with every new entry an item of the
// list that holds the file's entries.
error::Err checkAppended(const std::string& path, const std::string& old, const YamlView& before, const Appended& edit,
                        const Names& names, const NameSet& explicit_names) {
  const YamlView after = ReadYaml(edit.content);
  std::optional<std::uint64_t> list;
  if (edit.last_entry) {
    for (const YamlEntry& e : before.entries) {
      if (e.line == *edit.last_entry) list = e.list;
    }
  }
  bool placed = after.valid;
  for (std::size_t i = 0; placed && i < names.size(); ++i) {
    auto found = std::find_if(after.entries.begin(), after.entries.end(),
                              [&](const YamlEntry& e) { return e.line == edit.name_lines[i]; });
    if (found == after.entries.end() || found->name != names[i]) {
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
error::Err checkRemoved(const std::string& path, const std::string& old, const YamlView& before,
                       const std::string& content, const Names& names) {
  const YamlView after = ReadYaml(content);
  const std::string what = "removing " + text::JoinWords(names, ", ");
  if (!after.valid) return refusal(path, what + " would leave invalid YAML (" + after.problem + ")");
  std::unordered_set<std::uint64_t> lists;
  for (const YamlEntry& e : before.entries) lists.insert(e.list);
  const NameSet doomed(names.begin(), names.end());
  for (const YamlEntry& e : after.entries) {
    if (lists.contains(e.list) && doomed.contains(e.name)) {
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

error::Outcome<Names> ApprovedNames(const std::string& path) {
  Reading reading;
  error::Err err = io::ForEachLine(path, [&](const std::string& line) {
    reading.Take(line);
    return true;
  });
  if (err) return {{}, err};
  return {reading.Approved(), std::nullopt};
}

error::Outcome<Names> ExplicitNames(const std::string& path) {
  Reading reading;
  error::Err err = io::ForEachLine(path, [&](const std::string& line) {
    reading.Take(line);
    return true;
  });
  if (err) return {{}, err};
  return {reading.Explicit(), std::nullopt};
}

// A file that is not valid YAML is edited line by line as it always was:
// no YAML tool reads it anyway, and the placement by indentation assumes
// YAML's rules.
error::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names) {
  error::Outcome<std::string> file = io::ReadFile(path);
  if (file.err) return file.err;
  const YamlView before = ReadYaml(file.value);
  if (!before.valid) return atomicWrite(path, appendedAtEnd(file.value, names, explicit_names));
  const Appended edit = appended(file.value, names, explicit_names);
  if (error::Err refused = checkAppended(path, file.value, before, edit, names, explicit_names)) return refused;
  return atomicWrite(path, edit.content);
}

error::Err RemoveEntries(const std::string& path, const Names& names) {
  const NameSet doomed(names.begin(), names.end());
  error::Outcome<std::string> file = io::ReadFile(path);
  if (file.err) return file.err;
  const YamlView before = ReadYaml(file.value);
  if (!before.valid) return atomicWrite(path, removedLineByLine(file.value, doomed));
  const std::string content = removed(file.value, doomed);
  if (error::Err refused = checkRemoved(path, file.value, before, content, names)) return refused;
  return atomicWrite(path, content);
}

}  // namespace kel::mirror
