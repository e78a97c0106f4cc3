/*
 * Turns a Reading of the allowlist text into a Plan: byte-range edits (an offset, a length to drop
 * and text to put there), plus intent records of which entries are approved, added, removed or
 * pinned, and a "where" phrase for messages. PlanAdd approves existing entries that are not yet
 * approved and can pin them. It writes new entries after the last entry of the chosen list, into
 * an empty list slot, or as a fresh packages list in a file that holds only comments. PlanRemove
 * cuts each named entry together with its own comments, and PlanPins rewrites or appends commit
 * and maintainer keys. Apply needs the edits sorted by offset and not overlapping, which is why
 * the planners sort or clamp them. Every scalar that is written is double-quoted whenever YAML
 * would not read it back as that same plain string.
 */
#include "mirror/planner.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "text/text.h"

namespace kel::mirror {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True only for a non-empty s made wholly of set's bytes; empty is false, so a bare "0x" or an
// exponent with no digits is not a number.
bool AllOf(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

// [0-9_.]+ with a digit or a dot, then an optional exponent: every integer
// and float of YAML 1.1 and 1.2 in decimal, and a few strings more.
bool DecimalNumber(std::string_view s) {
  // The mantissa is everything before the first e or E. For "1_000.5e-3", the mantissa "1_000.5"
  // passes, then the sign is stripped from "-3" and "3" passes.
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  if (!AllOf(mantissa, "0123456789_.")) return false;
  if (e == std::string_view::npos) return true;
  std::string_view exponent = s.substr(e + 1);
  if (exponent.starts_with('+') || exponent.starts_with('-')) exponent.remove_prefix(1);
  return AllOf(exponent, "0123456789");
}

// The sign is stripped first, so "-.inf" and "+0x1F" count. Prefixes are matched in lower case:
// "-0X1f" becomes "0x1f", and "1f" is hex digits.
bool Number(std::string_view s) {
  if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
  const std::string lower = text::Lower(s);
  if (lower == ".inf" || lower == ".nan") return true;
  if (lower.starts_with("0x")) return AllOf(std::string_view(lower).substr(2), "0123456789abcdef_");
  if (lower.starts_with("0o")) return AllOf(std::string_view(lower).substr(2), "01234567_");
  if (lower.starts_with("0b")) return AllOf(std::string_view(lower).substr(2), "01_");
  return DecimalNumber(s);
}

// YYYY-M-D, with or without a time after it.
bool Date(std::string_view s) {
  // Only the start is checked: four digits, a dash, one or two digits, a dash, one or two digits.
  // Whatever follows the day, such as a time, is accepted.
  std::size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  const std::size_t month = ++i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i - month < 1 || i - month > 2 || i == s.size() || s[i] != '-') return false;
  const std::size_t day = ++i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i - day >= 1 && i - day <= 2;
}

// Escapes only the double quote and the backslash; every other byte, line breaks included, is
// copied as it is. For example, a"b becomes "a\"b".
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The count of line feeds before at, which is the 0-based line of the offset at.
std::size_t LinesBefore(std::string_view text, std::size_t at) {
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

}  // namespace

// What YAML would read the bare name as, or "" for a plain string. Null is tested first, then the
// boolean-like words, then numbers, then dates; "=" and "<<" get their own wording.
std::string_view PlainType(std::string_view name) {
  const std::string lower = text::Lower(name);
  if (name.empty() || lower == "null" || lower == "~") return "null";
  static constexpr std::array<std::string_view, 10> kBooleans = {"true", "false", "yes", "no", "y",
                                                                 "n",    "on",    "off", "=",  "<<"};
  if (std::find(kBooleans.begin(), kBooleans.end(), lower) != kBooleans.end()) {
    return lower == "=" || lower == "<<" ? "a YAML 1.1 value" : "a boolean";
  }
  if (Number(name)) return "a number";
  if (Date(name)) return "a date";
  return "";
}

// True when the bare name would not read back as the same string: it is empty or changed by Trim,
// it is a reserved word in any case, it starts with an indicator, it contains a break character,
// or it is a number or a date. So "1.0" and "Yes" are quoted, and "foo-bar" is not.
bool NeedsQuotes(std::string_view name) {
  if (name.empty() || name != text::Trim(name)) return true;
  static constexpr std::array<std::string_view, 12> kWords = {"null", "~", "true", "false", "yes", "no",
                                                              "y",    "n", "on",   "off",   "=",   "<<"};
  const std::string lower = text::Lower(name);
  if (std::find(kWords.begin(), kWords.end(), lower) != kWords.end()) return true;
  // What cannot start a plain scalar, or ends or breaks one.
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(name[0]) != std::string_view::npos) return true;
  // A lone "-", "?" or ":" would be read as an indicator, not as a scalar.
  if (name.size() == 1 && std::string_view("-?:").find(name[0]) != std::string_view::npos) return true;
  // A colon or a hash anywhere is quoted, as are tabs and line breaks.
  if (name.find_first_of(":#\t\n\r") != std::string_view::npos) return true;
  return Number(name) || Date(name);
}

namespace {

std::string Scalar(std::string_view value) { return NeedsQuotes(value) ? Quoted(value) : std::string(value); }

// The pin's lines, its keys gap columns from the dash at indent.
std::string PinLines(std::string_view indent, std::size_t gap, const Pin& pin, bool commit, bool maintainer) {
  // The keys line up with the name after the dash, at indent plus gap columns, with gap at least
  // 2. With indent "  " and gap 2, each key is written after four spaces.
  const std::string keys = std::string(indent) + std::string(std::max<std::size_t>(gap, 2), ' ');
  std::string text;
  if (commit) text += keys + "commit: " + Scalar(pin.commit) + "\n";
  if (maintainer) text += keys + "maintainer: " + Scalar(pin.maintainer) + "\n";
  return text;
}

// Records what the entry text written by EntryText holds, with the same quoting choices
// NeedsQuotes makes for the name and both pin values.
std::uint64_t PinnedData(std::string_view name, bool is_explicit, const Pin& pin) {
  return WrittenEntryData(name, NeedsQuotes(name), is_explicit ? "explicit" : "dependency",
                          WrittenPin{pin.commit, NeedsQuotes(pin.commit)},
                          WrittenPin{pin.maintainer, NeedsQuotes(pin.maintainer)});
}

// The edits that give e the pin: each value in place where e has the key,
// else a line after e's last.
error::Err PinEdits(std::string_view text, const Entry& e, const Pin& pin, std::vector<Edit>& edits) {
  // Entries inside a [...] list are not edited at all.
  if (e.in_flow) return error::Error{FlowStyle(e.flow_line)};
  std::string appended;
  // Runs twice, commit first and then maintainer. Keys the entry already has are replaced in place
  // over their value's bytes. Missing keys are collected in that order into one block, which is
  // placed at the entry's end.
  for (const bool commit : {true, false}) {
    const Entry::Pin& now = commit ? e.commit : e.maintainer;
    const char* key = commit ? "commit" : "maintainer";
    if (!now.present) {
      appended += PinLines(e.indent, e.key_gap, pin, commit, !commit);
    } else if (!now.scalar) {
      return error::Error{e.name + ": its " + key + " is no single value"};
    } else if (!now.fixed.empty()) {
      return error::Error{"the " + std::string(key) + " of " + e.name + " cannot be changed: " + now.fixed};
    } else {
      edits.push_back(Edit{now.begin, now.end - now.begin, Scalar(commit ? pin.commit : pin.maintainer)});
    }
  }
  if (appended.empty()) return std::nullopt;
  // When the entry ends the file and there is no final line feed, one goes first, so that the
  // appended keys start a line of their own.
  if (e.end == text.size() && !text.empty() && !text.ends_with('\n')) appended.insert(0, "\n");
  edits.push_back(Edit{e.end, 0, std::move(appended)});
  return std::nullopt;
}

}  // namespace

// With indent "  " and gap 2 this gives "  - name: foo", then "    approved: true" and "    note:
// dependency". The dash is followed by gap-1 spaces, so the name starts at the same column as the
// keys below it.
std::string EntryText(std::string_view indent, std::string_view name, bool is_explicit, std::size_t gap,
                      const Pin* pin) {
  const std::string keys = std::string(indent) + std::string(std::max<std::size_t>(gap, 2), ' ');
  std::string text(indent);
  text += '-';
  text.append(std::max<std::size_t>(gap, 2) - 1, ' ');
  text += "name: ";
  text += Scalar(name);
  text += '\n';
  text += keys;
  text += "approved: true\n";
  text += keys;
  text += is_explicit ? "note: explicit\n" : "note: dependency\n";
  if (pin) text += PinLines(indent, gap, *pin, true, true);
  return text;
}

std::string FlowStyle(std::size_t line) {
  // line is 0-based, so it is shown plus one.
  return "the list on line " + std::to_string(line + 1) + " is in flow style ([...]), which kel does not edit";
}

namespace {

std::string LastKey(std::string_view path) {
  // "a.b.packages" gives "packages", and a path without a dot is returned whole.
  const std::size_t dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

// The list that new entries go to, by its index among reading.lists; or
// why there is none to choose.
error::Outcome<std::size_t> ChosenList(const Reading& reading, const std::string& path, const std::string& list) {
  // A named list must match a list's path exactly; otherwise it is an error, even when the file
  // has only one list.
  if (!list.empty()) {
    for (std::size_t i = 0; i < reading.lists.size(); ++i) {
      if (reading.lists[i].path == list) return {i, std::nullopt};
    }
    return {0, error::Error{"no list of entries at allowlist_list " + text::Quote(list)}};
  }
  // With no list named, a single list is the answer. Otherwise the error names each list by file
  // and 1-based line so that the user can choose one.
  if (reading.lists.size() == 1) return {0, std::nullopt};
  std::string where;
  for (const List& l : reading.lists) {
    where += (where.empty() ? "" : ", ") + path + ":" + std::to_string(l.line + 1);
    if (!l.path.empty()) where += " (" + l.path + ")";
  }
  return {0, error::Error{"entries stand in more than one list: " + where +
                          "; set allowlist_list (or KEL_ALLOWLIST_LIST) to the keys of the one to add to"}};
}

// Where the first entries of a file without entries go: the empty list
// under a key named packages, or under the keys list names.
error::Outcome<const Slot*> ChosenSlot(const Reading& reading, const std::string& list) {
  // The candidates are slots whose last key is packages, or whose path equals list. Only a single
  // candidate that is bare is used, and each other case gets its own error.
  std::vector<const Slot*> found;
  for (const Slot& slot : reading.slots) {
    if (list.empty() ? LastKey(slot.path) == "packages" : slot.path == list) found.push_back(&slot);
  }
  if (found.size() == 1 && found[0]->bare) return {found[0], std::nullopt};
  const std::string key = list.empty() ? "a key named packages" : "allowlist_list " + text::Quote(list);
  if (found.size() > 1)
    return {nullptr, error::Error{"it has no entry yet, and more than one empty list under " + key}};
  if (found.size() == 1)
    return {nullptr, error::Error{"it has no entry yet, and its list under " + key + " has an anchor or a tag"}};
  return {nullptr, error::Error{"it has no entry yet, and no empty list under " + key +
                                " (empty, ~, null or []) to add the first one to"}};
}

// The spaces that stand before at on its line.
std::size_t SpacesBefore(std::string_view text, std::size_t at) {
  // Counts spaces only, not tabs.
  std::size_t i = at;
  while (i > 0 && text[i - 1] == ' ') --i;
  return at - i;
}

// Fills the slot: its value (with the spaces before it) goes, and the
// entries follow its key's line.
void FillSlot(std::string_view text, const Slot& slot, Plan& plan, const std::string& entries) {
  std::size_t value_end = slot.key_end;
  // A written empty value such as "[]" or "~" is dropped together with the spaces before it, so
  // "packages: []" becomes "packages:" and the entries then follow as a block.
  if (slot.length > 0) {
    const std::size_t spaces = SpacesBefore(text, slot.at);
    plan.edits.push_back(Edit{slot.at - spaces, slot.length + spaces, ""});
    value_end = slot.at + slot.length;
  }
  const std::size_t feed = text.find('\n', value_end);
  Edit insert;
  // When the key's line is the last and has no line feed, one is added before the entries.
  if (feed == std::string_view::npos) {
    insert.at = text.size();
    insert.text = "\n";
  } else {
    insert.at = feed + 1;
  }
  insert.text += entries;
  plan.edits.push_back(std::move(insert));
  plan.intent.into = slot.node;
  // The insertion point comes just after the key line's feed, so the feeds before it equal the
  // key's 1-based line. At the end of the text the count is the 0-based last line, hence the +1.
  plan.where = "entries added after line " +
               std::to_string(LinesBefore(text, plan.edits.back().at) + (feed == std::string_view::npos ? 1 : 0));
}

}  // namespace

error::Outcome<Plan> PlanAdd(std::string_view text, const Reading& reading, const Words& names,
                             const NameSet& explicit_names, const std::string& path, const std::string& list,
                             const Pins& pins) {
  Plan plan;
  plan.adding = true;
  std::unordered_map<std::string_view, const Entry*> listed;
  // emplace keeps the first entry of a name that stands twice, so approving and pinning act on
  // that one only.
  for (const Entry& e : reading.entries) listed.emplace(e.name, &e);
  Words fresh;
  for (const std::string& name : names) {
    const auto found = listed.find(name);
    if (found == listed.end()) {
      fresh.push_back(name);
      continue;
    }
    const Entry& e = *found->second;
    // An entry that is already approved is left untouched, pins included.
    if (e.approved) continue;
    if (!e.approved_fixed.empty()) {
      return {{}, error::Error{"the approved value of " + name + " cannot be made true: " + e.approved_fixed}};
    }
    // Only the bytes of the approved value are replaced, whatever the value was written as.
    plan.edits.push_back(Edit{e.approved_at, e.approved_length, "true"});
    plan.intent.approve.push_back(e.approved_node);
    // It pins what it is approved at, as a new entry does.
    if (const auto pin = pins.find(name); pin != pins.end()) {
      if (error::Err err = PinEdits(text, e, pin->second, plan.edits)) return {{}, err};
      // plan.pins is indexed like reading.entries, and the index is found from the entry's
      // position in that vector.
      plan.pins.resize(reading.entries.size());
      plan.pins[static_cast<std::size_t>(&e - reading.entries.data())] = pin->second;
    }
  }
  plan.intent.added = fresh.size();
  std::string where = "approving " + text::JoinWords(names, ", ");
  if (!fresh.empty()) {
    const auto is_explicit = [&](const std::string& name) { return explicit_names.contains(name); };
    std::string indent;
    std::size_t gap = 2;
    Edit edit;
    // New entries follow the last entry of the chosen list and take over its indentation and dash
    // gap.
    if (!reading.entries.empty()) {
      error::Outcome<std::size_t> chosen = ChosenList(reading, path, list);
      if (chosen.err) return {{}, chosen.err};
      std::size_t last = 0;
      for (std::size_t i = 0; i < reading.entries.size(); ++i) {
        if (reading.entries[i].list == chosen.value) last = i;
      }
      const Entry& e = reading.entries[last];
      if (e.in_flow) return {{}, error::Error{FlowStyle(e.flow_line)}};
      edit.at = e.end;
      indent = e.indent;
      gap = e.key_gap;
      // The same rule as in PinEdits: a text without a final feed gets one before the new lines.
      if (edit.at == text.size() && !text.empty() && !text.ends_with('\n')) edit.text = "\n";
      plan.intent.after = last;
      where = "entries added after line " + std::to_string(LinesBefore(text, edit.at) + (edit.text.empty() ? 0 : 1));
    } else if (reading.empty && list.empty()) {
      // A file of comments alone, or none, gets the whole list.
      edit.at = reading.append_at;
      // append_line_feed says that the text before append_at does not end its last line.
      if (reading.append_line_feed) edit.text = "\n";
      // With the document start that linters ask for.
      edit.text += "---\npackages:\n";
      // The entries are indented one indent_width deeper than the block's own indentation, under
      // the new packages key.
      indent = std::string(reading.block_indent + reading.indent_width, ' ');
      where = "it has no entry yet, and entries added at its end";
    }
    const Slot* slot = nullptr;
    // The slot is used for a file that has no entries but is not that bare case, and also for an
    // empty file when a list was named.
    if (reading.entries.empty() && !(reading.empty && list.empty())) {
      error::Outcome<const Slot*> chosen = ChosenSlot(reading, list);
      if (chosen.err) return {{}, chosen.err};
      slot = chosen.value;
      // In a slot the dash stands one indent_width right of the key; gap stays 2.
      indent = std::string(slot->key_column + reading.indent_width, ' ');
    }
    std::string entries;
    for (const std::string& name : fresh) {
      const auto pin = pins.find(name);
      if (pin != pins.end()) {
        // A new entry gets pins only when pins names it, and its record then covers them.
        entries += EntryText(indent, name, is_explicit(name), gap, &pin->second);
        plan.added.push_back(PinnedData(name, is_explicit(name), pin->second));
        continue;
      }
      entries += EntryText(indent, name, is_explicit(name), gap);
      plan.added.push_back(WrittenEntryData(name, NeedsQuotes(name), is_explicit(name) ? "explicit" : "dependency"));
    }
    if (slot) {
      FillSlot(text, *slot, plan, entries);
      where = plan.where;
    } else {
      // Pins appended to the last entry end its line already.
      const bool after_pins = std::any_of(plan.edits.begin(), plan.edits.end(),
                                          [&](const Edit& e) { return e.at == edit.at && e.length == 0; });
      // When the entry that the new ones follow was itself approved and got appended pins, those
      // pins already carry the leading feed. Keeping this one too would leave a blank line.
      if (after_pins && edit.text == "\n") edit.text.clear();
      edit.text += entries;
      plan.edits.push_back(std::move(edit));
    }
  }
  // Stable: new entries after the pins appended to the entry they follow.
  std::stable_sort(plan.edits.begin(), plan.edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  // The approval nodes are kept sorted, whatever order names gave.
  std::sort(plan.intent.approve.begin(), plan.intent.approve.end());
  plan.where = std::move(where);
  return {std::move(plan), std::nullopt};
}

namespace {

std::size_t LineEnd(std::string_view text, std::size_t at) {
  // The offset just past the line's feed, or the text's end for the last line.
  const std::size_t feed = text.find('\n', at);
  return feed == std::string_view::npos ? text.size() : feed + 1;
}

// Empty, or only spaces, tabs and line breaks.
bool BlankLine(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The bytes an entry's removal takes: the entry, the comments after it
// that stand deeper than its dash (its own), and the blank lines after
// them; or, for an entry that nothing follows, the blank lines before it,
// so that neither a blank line nor a stray comment is left at the end.
std::pair<std::size_t, std::size_t> RemovedRange(std::string_view text, const Entry& e) {
  // For "- a\n\n- b\n", removing b: nothing follows b, so the walk back takes the blank line
  // before it, and the range starts at offset 4, leaving "- a\n".
  std::size_t begin = e.begin, end = e.end;
  const std::size_t dash_column = e.indent.size();
  for (std::size_t at = end; at < text.size();) {
    const std::size_t next = LineEnd(text, at);
    const std::string_view line = text.substr(at, next - at);
    const std::size_t spaces = line.find_first_not_of(' ');
    if (BlankLine(line)) {
      at = next;
      continue;
    }
    // Blank lines are skipped, but end moves only past a comment deeper than the dash. A comment
    // at or left of the dash column belongs to what follows, and stops the scan.
    if (spaces == std::string_view::npos || line[spaces] != '#' || spaces <= dash_column) break;
    end = at = next;
  }
  std::size_t after = end;
  while (after < text.size() && BlankLine(text.substr(after, LineEnd(text, after) - after))) {
    after = LineEnd(text, after);
  }
  if (after < text.size()) return {begin, after};
  // Nothing follows but blank lines: they go with the entry.
  if (after > end) return {begin, after};
  // An entry that does not start its line, or that starts the text, takes nothing before it.
  if (begin == 0 || text[begin - 1] != '\n') return {begin, end};
  while (begin > 0) {
    const std::size_t feed = begin >= 2 ? text.rfind('\n', begin - 2) : std::string_view::npos;
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    if (!BlankLine(text.substr(start, begin - start))) break;
    begin = start;
  }
  return {begin, end};
}

}  // namespace

error::Outcome<Plan> PlanRemove(std::string_view text, const Reading& reading, const Words& names) {
  // Every entry with a doomed name goes, duplicates included; a name that no entry has is ignored.
  const NameSet doomed(names.begin(), names.end());
  Plan plan;
  plan.where = "removing " + text::JoinWords(names, ", ");
  plan.intent.removed.assign(reading.entries.size(), false);
  for (std::size_t i = 0; i < reading.entries.size(); ++i) {
    const Entry& e = reading.entries[i];
    if (!doomed.contains(e.name)) continue;
    if (e.in_flow) return {{}, error::Error{FlowStyle(e.flow_line)}};
    plan.intent.removed[i] = true;
    auto [begin, end] = RemovedRange(text, e);
    // Two entries in a row can claim the same blank lines, so begin is clamped to the previous
    // edit's end to keep the edits apart, as Apply needs.
    if (!plan.edits.empty()) {
      Edit& last = plan.edits.back();
      begin = std::max(begin, last.at + last.length);
    }
    plan.edits.push_back(Edit{begin, end - begin, ""});
  }
  return {std::move(plan), std::nullopt};
}

// An entry is pinned only when pins names it, and every entry of a duplicated name gets the pin.
// moved lists the names for the message.
error::Outcome<Plan> PlanPins(std::string_view text, const Reading& reading, const Pins& pins) {
  Plan plan;
  plan.pins.resize(reading.entries.size());
  Words moved;
  for (std::size_t i = 0; i < reading.entries.size(); ++i) {
    const Entry& e = reading.entries[i];
    const auto pin = pins.find(e.name);
    if (pin == pins.end()) continue;
    if (error::Err err = PinEdits(text, e, pin->second, plan.edits)) return {{}, err};
    moved.push_back(e.name);
    plan.pins[i] = pin->second;
  }
  // Kept stable so that edits at the same offset stay in the order they were made.
  std::stable_sort(plan.edits.begin(), plan.edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  plan.where = "pinning " + text::JoinWords(moved, ", ");
  return {std::move(plan), std::nullopt};
}

// For "abcdef" with edits {1,2,"X"} and {4,0,"Y"}: "a" and then "X" are written and pos becomes 3;
// "d" and then "Y" are written and pos becomes 4; then "ef" is added, giving "aXdYef".
std::string Apply(std::string_view text, const std::vector<Edit>& edits) {
  std::size_t size = text.size();
  // The final size is worked out first, so the output is reserved once.
  for (const Edit& e : edits) size = size - e.length + e.text.size();
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    out.append(text, pos, e.at - pos);
    out += e.text;
    pos = e.at + e.length;
  }
  out.append(text, pos, std::string_view::npos);
  return out;
}

}  // namespace kel::mirror
