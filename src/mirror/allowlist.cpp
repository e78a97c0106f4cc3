#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "mirror/lines.h"
#include "error/error.h"
#include "io/io.h"
#include "mirror/mirror.h"
#include "mirror/mirror_internal.h"
#include "mirror/plain.h"

namespace kel::mirror {

namespace {

constexpr std::string_view kNameKey = "- name:";
constexpr std::string_view kExplicitNote = "note: explicit";
constexpr std::string_view kIndent = "      ";

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// text::Trim, without its Unicode work for the usual line: spaces, then
// ASCII text that ends in no white space.
std::string_view trimmed(std::string_view line) {
  const std::size_t begin = spacesFrom(line, 0);
  if (begin == line.size()) return line.substr(begin);
  const auto first = static_cast<unsigned char>(line[begin]), last = static_cast<unsigned char>(line.back());
  if (first < 0x80 && !isAsciiSpace(first) && last < 0x80 && !isAsciiSpace(last)) return line.substr(begin);
  return text::Trim(line);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A line with its text trimmed, worked out once for all that look at it.
struct Line {
  explicit Line(std::string_view line) : bytes(line), text(trimmed(line)) {
    if (startsWith(text, kNameKey)) name = trimmed(text.substr(kNameKey.size()));
  }
  std::string_view bytes;
  std::string_view text;
  std::optional<std::string_view> name;
  bool Blank() const { return text.empty(); }
  // The bytes of white space that the line starts with.
  std::size_t Indent() const {
    return text.empty() ? bytes.size() : static_cast<std::size_t>(text.data() - bytes.data());
  }
  // The value of a name line, wherever it stands and however it is
  // indented.
  const std::optional<std::string_view>& Name() const { return name; }
};

// What kel reads in an allowlist, a line at a time: the value of every name
// line, and each name that a "note: explicit" line below pairs with. The
// names handed on are valid during the call only.
class Reading {
 public:
  template <typename Approved, typename Explicit>
  void Take(const Line& line, Approved&& approved, Explicit&& explicit_name) {
    if (std::optional<std::string_view> name = line.Name()) {
      approved(*name);
      pending_.assign(*name);
    } else if (!pending_.empty() && line.text.size() == kExplicitNote.size() && startsWith(line.text, kExplicitNote)) {
      explicit_name(std::string_view(pending_));
      pending_.clear();
    }
  }

 private:
  std::string pending_;
};

void ignore(std::string_view) {}

// A set of names, quick to say no for a name of a length none of them has.
class NameFilter {
 public:
  template <typename It>
  NameFilter(It begin, It end) : names_(begin, end) {
    for (std::string_view name : names_) lengths_ |= lengthBit(name);
  }
  // The member equal to name, valid as long as the filter's source.
  std::optional<std::string_view> Find(std::string_view name) const {
    if ((lengths_ & lengthBit(name)) == 0) return std::nullopt;
    auto found = names_.find(name);
    return found == names_.end() ? std::nullopt : std::optional<std::string_view>(*found);
  }
  bool Contains(std::string_view name) const { return Find(name).has_value(); }

 private:
  static std::uint64_t lengthBit(std::string_view name) { return std::uint64_t{1} << std::min<std::size_t>(name.size(), 63); }
  ViewSet names_;
  std::uint64_t lengths_ = 0;
};

// Names kept in one block of bytes, to be sorted at the end.
class NameList {
 public:
  void Add(std::string_view name) {
    spans_.emplace_back(static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(name.size()));
    bytes_ += name;
  }
  Names Sorted() const {
    return SortedBy(spans_.size(),
                    [&](std::size_t i) { return std::string_view(bytes_).substr(spans_[i].first, spans_[i].second); });
  }

 private:
  std::string bytes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
};

// The error that reading the file line by line stops with, in the line
// reader's own words.
error::Error lineReaderError(const std::string& path) {
  error::Err err = io::ForEachLine(path, [](const std::string&) { return true; });
  return err.value_or(error::Error{"token too long"});
}

// Reads the allowlist line by line as the readers do: a line too long for
// the line reader stops them with its error.
template <typename F>
error::Err readLines(AllowlistFile& allowlist, F&& take) {
  if (const error::Err& err = allowlist.Open()) return err;
  FileLines lines(allowlist.Fd(), allowlist.Path());
  for (std::string_view line; lines.Next(line);) {
    if (line.size() >= io::kLineBuffer) return lineReaderError(allowlist.Path());
    take(line);
  }
  return lines.Error();
}

// A line as the YAML reader takes it: without the carriage return that
// stands before a line feed. A carriage return without one breaks a line
// too, which the reader leaves to the parser.
std::string_view yamlLine(std::string_view line, bool fed) {
  if (fed && line.ends_with('\r')) line.remove_suffix(1);
  return line;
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

Piece fileRange(std::uint64_t offset, std::uint64_t length) { return Piece{{}, offset, length, true}; }

// The new content in memory, for the parser.
std::string joined(const std::vector<Piece>& content, std::string_view old) {
  std::string text;
  for (const Piece& piece : content) {
    if (piece.from_file) {
      text += old.substr(piece.offset, piece.length);
    } else {
      text += piece.bytes;
    }
  }
  return text;
}

// Whether two streams of names hold the same names, each as often, in any
// order. They mostly come in the same order, so a name that both sides have
// given is dropped at once, and only what differs is kept.
class SameNames {
 public:
  void Left(std::string_view name) { take(left_, right_, name); }
  void Right(std::string_view name) { take(right_, left_, name); }
  bool Same() {
    if (left_.size() != right_.size()) return false;
    std::sort(left_.begin(), left_.end());
    std::sort(right_.begin(), right_.end());
    return left_ == right_;
  }

 private:
  static void take(std::deque<std::string>& mine, std::deque<std::string>& theirs, std::string_view name) {
    if (!theirs.empty() && theirs.front() == name) {
      theirs.pop_front();
    } else {
      mine.emplace_back(name);
    }
  }
  std::deque<std::string> left_, right_;
};

error::Error refusal(const std::string& path, const std::string& reason) {
  return error::Error{path + ": " + reason + "; nothing changed"};
}

// The list of the entry whose "name" key stands on the last name line so
// far; of the last such entry where there are several.
class LastEntryList : public EntrySink {
 public:
  void NameLine(std::size_t line) {
    line_ = line;
    list_.reset();
  }
  void Add(std::size_t line, std::string_view, std::uint64_t list) override {
    if (line == line_) list_ = list;
  }
  std::optional<std::uint64_t> List() const { return list_; }

 private:
  std::size_t line_ = static_cast<std::size_t>(-1);
  std::optional<std::uint64_t> list_;
};

// The first entry on each new name line: lines after, after + 3, ...
class NewEntries : public EntrySink {
 public:
  NewEntries(std::size_t after, std::size_t count) : after_(after), first_(count) {}
  static bool On(std::size_t after, std::size_t count, std::size_t line) {
    return line >= after && (line - after) % 3 == 0 && (line - after) / 3 < count;
  }
  void Add(std::size_t line, std::string_view name, std::uint64_t list) override {
    if (!On(after_, first_.size(), line)) return;
    std::optional<YamlEntry>& first = first_[(line - after_) / 3];
    if (!first) first = YamlEntry{line, std::string(name), list};
  }
  const std::vector<std::optional<YamlEntry>>& First() const { return first_; }

 private:
  std::size_t after_;
  std::vector<std::optional<YamlEntry>> first_;
};

// Where an edit of the file can start over from: the readers' state before
// a line.
struct Restart {
  std::size_t line;
  std::uint64_t offset;
  PlainReader plain;
  Reading reading;
};
constexpr std::size_t kRestartEvery = 4096;

// The entry of the last name line, while the old file goes by.
struct LastEntry {
  std::size_t line;  // its name line
  std::size_t dash;  // that line's indentation
  std::string indent;
  bool open;                 // still taking the deeper lines below it
  std::size_t end;           // one past its last line
  std::uint64_t end_offset;  // where that line starts, or the end of the file
};

// The lines of the file that an edit keeps, as ranges of the file joined by
// line feeds again, so that a file that ended with one still does: its
// empty last piece is kept too.
class Kept {
 public:
  void Keep(std::uint64_t offset, std::size_t length) {
    if (!in_run_) runs_.push_back(offset);
    in_run_ = true;
    run_end_ = offset + length;
  }
  void Drop() { close(); }
  std::vector<Piece> Content() {
    close();
    std::vector<Piece> content;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
      if (i > 0) content.push_back(Piece{"\n"});
      content.push_back(fileRange(runs_[i], ends_[i] - runs_[i]));
    }
    return content;
  }

 private:
  void close() {
    if (in_run_) ends_.push_back(run_end_);
    in_run_ = false;
  }
  std::vector<std::uint64_t> runs_, ends_;
  bool in_run_ = false;
  std::uint64_t run_end_ = 0;
};

// Every list that holds an entry.
class Lists : public EntrySink {
 public:
  void Add(std::size_t, std::string_view, std::uint64_t list) override {
    if (!any_ || list != last_) lists_.insert(list);
    any_ = true;
    last_ = list;
  }
  const std::unordered_set<std::uint64_t>& All() const { return lists_; }

 private:
  std::unordered_set<std::uint64_t> lists_;
  bool any_ = false;
  std::uint64_t last_ = 0;
};

// The entries with one of the names, in the parser's order.
class Named : public EntrySink {
 public:
  explicit Named(const NameFilter& names) : names_(names) {}
  void Add(std::size_t line, std::string_view name, std::uint64_t list) override {
    if (names_.Contains(name)) entries.push_back({line, std::string(name), list});
  }
  std::vector<YamlEntry> entries;

 private:
  const NameFilter& names_;
};

}  // namespace

error::Outcome<Names> ApprovedNames(AllowlistFile& allowlist) {
  Reading reading;
  NameList names;
  const auto add = [&](std::string_view name) { names.Add(name); };
  if (error::Err err = readLines(allowlist, [&](std::string_view line) { reading.Take(Line(line), add, ignore); })) {
    return {{}, err};
  }
  return {names.Sorted(), std::nullopt};
}

error::Outcome<Names> ApprovedNames(const std::string& path) {
  AllowlistFile allowlist(path);
  return ApprovedNames(allowlist);
}

// Which of names the allowlist approves, in their order, and (when
// explicit_names is given) the names it notes explicit, sorted.
error::Err readApprovedAmong(AllowlistFile& allowlist, const Names& names, Names& approved, Names* explicit_names) {
  const NameFilter wanted(names.begin(), names.end());
  ViewSet found;
  NameList noted;
  Reading reading;
  const auto approve = [&](std::string_view name) {
    if (std::optional<std::string_view> member = wanted.Find(name)) found.insert(*member);
  };
  const auto note = [&](std::string_view name) {
    if (explicit_names) noted.Add(name);
  };
  if (error::Err err = readLines(allowlist, [&](std::string_view line) { reading.Take(Line(line), approve, note); })) {
    return err;
  }
  for (const std::string& name : names) {
    if (found.contains(name)) approved.push_back(name);
  }
  if (explicit_names) *explicit_names = noted.Sorted();
  return std::nullopt;
}

error::Outcome<Names> ApprovedAmong(AllowlistFile& allowlist, const Names& names) {
  error::Outcome<Names> approved;
  approved.err = readApprovedAmong(allowlist, names, approved.value, nullptr);
  if (approved.err) approved.value.clear();
  return approved;
}

error::Outcome<ExplicitAndApproved> ExplicitAndApprovedAmong(AllowlistFile& allowlist, const Names& names) {
  error::Outcome<ExplicitAndApproved> read;
  read.err = readApprovedAmong(allowlist, names, read.value.Approved, &read.value.Explicit);
  if (read.err) read.value = {};
  return read;
}

error::Outcome<Names> ExplicitNames(AllowlistFile& allowlist) {
  Reading reading;
  NameList names;
  const auto add = [&](std::string_view name) { names.Add(name); };
  if (error::Err err = readLines(allowlist, [&](std::string_view line) { reading.Take(Line(line), ignore, add); })) {
    return {{}, err};
  }
  return {names.Sorted(), std::nullopt};
}

error::Outcome<Names> ExplicitNames(const std::string& path) {
  AllowlistFile allowlist(path);
  return ExplicitNames(allowlist);
}

// New entries go after the lines of the entry of the last name line, at its
// indentation; with no name line, at the end, six spaces in. A file that is
// not valid YAML gets them at the very end, six spaces in, as kel always
// did: no YAML tool reads it anyway, and the placement by indentation
// assumes YAML's rules. The file goes by once, with the YAML reader beside
// it; the new file is then read from the last restart point before the new
// lines, as its lines before that point are the old ones.
error::Err AppendEntries(AllowlistFile& allowlist, const Names& names, const NameSet& explicit_names) {
  if (const error::Err& err = allowlist.Open()) return err;
  const std::string& path = allowlist.Path();

  std::optional<LastEntry> last;
  LastEntryList last_list;
  PlainReader plain;
  LineParser parser;
  bool is_plain = true;
  Reading reading;
  std::vector<Restart> restarts;
  std::size_t pieces = 0;
  std::uint64_t size = 0;
  bool last_piece_empty = false;
  {
    FileLines lines(allowlist.Fd(), path);
    for (std::string_view line; lines.Next(line);) {
      const std::size_t i = lines.Number();
      if (i % kRestartEvery == 0) restarts.push_back({i, lines.Offset(), plain, reading});
      const std::uint64_t end = lines.Offset() + line.size() + (lines.Fed() ? 1 : 0);
      const Line seen(line);
      if (seen.Name()) {
        const std::size_t dash = seen.Indent();
        last = LastEntry{i, dash, std::string(line.substr(0, dash)), true, i + 1, end};
        last_list.NameLine(i);
      } else if (last && last->open && !seen.Blank()) {
        if (seen.Indent() > last->dash) {
          last->end = i + 1;
          last->end_offset = end;
        } else {
          last->open = false;
        }
      }
      reading.Take(seen, ignore, ignore);
      if (is_plain) is_plain = plain.Take(parser.Parse(yamlLine(line, lines.Fed())), last_list);
      pieces = i + 1;
      size = end;
      last_piece_empty = line.empty();
    }
    if (lines.Error()) return lines.Error();
  }
  if (is_plain) plain.Finish(last_list);

  bool valid = is_plain;
  std::optional<std::uint64_t> list = last_list.List();
  std::optional<std::size_t> flow_list_line;
  if (!is_plain) {
    const error::Outcome<std::string>& old = allowlist.Bytes();
    if (old.err) return old.err;
    const YamlView before =
        ParseYaml(old.value, [&](std::size_t line, std::string_view) { return last && line == last->line; });
    valid = before.valid;
    flow_list_line = before.flow_list_line;
    list = before.entries.empty() ? std::nullopt : std::optional<std::uint64_t>(before.entries.back().list);
  }

  // Without this the first new line would join the file's last line.
  const bool unfinished = size > 0 && !last_piece_empty;
  if (!valid) {
    std::vector<Piece> content{fileRange(0, size)};
    if (unfinished) content.push_back(Piece{"\n"});
    const std::string added = entries(kIndent, names, explicit_names);
    content.push_back(Piece{added});
    return atomicWrite(path, content, &allowlist);
  }

  // The new lines follow line `after` of the old file, at byte `at`.
  const std::size_t after = last ? last->end : last_piece_empty ? pieces - 1 : pieces;
  const std::uint64_t at = last ? last->end_offset : size;
  const bool line_feed = at == size && unfinished;
  const std::string added = entries(last ? std::string_view(last->indent) : kIndent, names, explicit_names);
  const std::vector<Piece> content{fileRange(0, at), Piece{line_feed ? "\n" : ""}, Piece{added},
                                   fileRange(at, size - at)};

  // The new file from the restart point on, and the old one, as kel reads
  // them: the names before that point are the same in both.
  const Restart& from =
      *std::find_if(restarts.rbegin(), restarts.rend(), [&](const Restart& r) { return r.line <= after; });
  SameNames approved, explicit_names_read;
  Reading old_reading = from.reading, new_reading = from.reading;
  PlainReader new_plain = from.plain;
  bool is_new_plain = is_plain;
  NewEntries new_entries(after, names.size());
  const auto takeNew = [&](std::string_view line, bool fed) {
    new_reading.Take(
        Line(line), [&](std::string_view name) { approved.Right(name); },
        [&](std::string_view name) { explicit_names_read.Right(name); });
    if (is_new_plain) is_new_plain = new_plain.Take(parser.Parse(yamlLine(line, fed)), new_entries);
  };
  const auto takeAdded = [&] {
    Lines lines(added);
    for (std::string_view line; lines.Next(line);) {
      if (line.data() != added.data() + added.size()) takeNew(line, true);
    }
  };
  {
    FileLines lines(allowlist.Fd(), path, from.offset);
    for (std::string_view line; lines.Next(line);) {
      const std::size_t i = from.line + lines.Number();
      if (i == after) takeAdded();
      old_reading.Take(
          Line(line), [&](std::string_view name) { approved.Left(name); },
          [&](std::string_view name) { explicit_names_read.Left(name); });
      takeNew(line, lines.Fed() || (line_feed && i + 1 == after));
    }
    if (lines.Error()) return lines.Error();
    if (after == pieces) takeAdded();
  }
  for (const std::string& name : names) {
    approved.Left(name);
    if (explicit_names.contains(name)) explicit_names_read.Left(name);
  }

  bool after_valid = is_new_plain;
  std::string problem;
  if (is_new_plain) {
    new_plain.Finish(new_entries);
  } else {
    const error::Outcome<std::string>& old = allowlist.Bytes();
    if (old.err) return old.err;
    new_entries = NewEntries(after, names.size());
    const YamlView parsed = ParseYaml(joined(content, old.value), [&](std::size_t line, std::string_view) {
      return NewEntries::On(after, names.size(), line);
    });
    for (const YamlEntry& e : parsed.entries) new_entries.Add(e.line, e.name, e.list);
    after_valid = parsed.valid;
    problem = parsed.problem;
  }

  bool placed = after_valid;
  for (std::size_t i = 0; placed && i < names.size(); ++i) {
    const std::optional<YamlEntry>& found = new_entries.First()[i];
    if (!found || found->name != names[i]) {
      placed = false;
    } else if (!list) {
      list = found->list;
    } else if (found->list != *list) {
      placed = false;
    }
  }
  const std::string where = last ? "entries added after line " + std::to_string(after)
                                 : std::string("it has no entry yet, and entries added at its end");
  if (!placed && !last && flow_list_line) {
    return refusal(path, "the list on line " + std::to_string(*flow_list_line + 1) +
                             " is in flow style ([...]), which kel does not edit");
  }
  if (!after_valid) return refusal(path, where + " would not be valid YAML (" + problem + ")");
  if (!placed) return refusal(path, where + " would not be items of the list that holds its entries");
  // Whether kel reads the new file as the old one with exactly the new
  // entries more: a note line that kel pairs with the entry above it must
  // not come to pair with another.
  if (!approved.Same() || !explicit_names_read.Same()) {
    return refusal(path, where + " would change which of its entries count as explicit");
  }
  return atomicWrite(path, content, &allowlist);
}

error::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names) {
  AllowlistFile allowlist(path);
  return AppendEntries(allowlist, names, explicit_names);
}

// In a file that is valid YAML an entry is its name line and every line
// below it indented deeper than its dash, with the blank lines between them;
// in any other file it is its name line and the approved: and note: lines
// right below it, as kel always did. The file goes by once, with both
// removals worked out, the YAML reader over the old lines and over the new
// ones, and kel's reading of both.
error::Err RemoveEntries(AllowlistFile& allowlist, const Names& names) {
  const NameFilter doomed(names.begin(), names.end());
  if (const error::Err& err = allowlist.Open()) return err;
  const std::string& path = allowlist.Path();

  Kept by_entry, by_line;
  bool dropping = false;  // inside an entry that goes
  std::size_t dash = 0;   // its dash's indentation
  struct Blank {
    std::uint64_t offset;
    std::string text;
    bool fed;
  };
  std::vector<Blank> undecided;  // blank lines after an entry's last deeper line
  int details = 0;               // approved: and note: lines that may still go
  PlainReader old_plain, new_plain;
  LineParser parser;
  bool is_old_plain = true, is_new_plain = true;
  bool new_ends_in_cr = false;
  Lists old_lists;
  Named named(doomed);
  Reading old_reading, new_reading;
  SameNames approved, explicit_names;
  const auto keep = [&](std::uint64_t offset, const Line& line, const PlainReader::Line& yaml) {
    by_entry.Keep(offset, line.bytes.size());
    new_reading.Take(
        line, [&](std::string_view name) { approved.Right(name); },
        [&](std::string_view name) { explicit_names.Right(name); });
    if (is_new_plain) is_new_plain = new_plain.Take(yaml, named);
    new_ends_in_cr = line.bytes.ends_with('\r');
  };
  const auto keepBlank = [&](const Blank& blank) {
    keep(blank.offset, Line(blank.text), PlainReader::Parse(yamlLine(blank.text, blank.fed)));
  };
  {
    FileLines lines(allowlist.Fd(), path);
    for (std::string_view line; lines.Next(line);) {
      const std::uint64_t offset = lines.Offset();
      const Line seen(line);
      const std::optional<std::string_view> name = seen.Name();
      const bool is_doomed = name && doomed.Contains(*name);
      const PlainReader::Line& yaml =
          is_old_plain || is_new_plain ? parser.Parse(yamlLine(line, lines.Fed())) : PlainReader::Line{};

      old_reading.Take(
          seen,
          [&](std::string_view n) {
            if (!doomed.Contains(n)) approved.Left(n);
          },
          [&](std::string_view n) {
            if (!doomed.Contains(n)) explicit_names.Left(n);
          });
      if (is_old_plain) is_old_plain = old_plain.Take(yaml, old_lists);

      // As kel always did: the name line and up to two approved: and note:
      // lines right below it.
      bool detail = false;
      if (details > 0) {
        detail = startsWith(seen.text, "approved:") || startsWith(seen.text, "note:");
        details = detail ? details - 1 : 0;
      }
      if (detail) {
        by_line.Drop();
      } else if (is_doomed) {
        by_line.Drop();
        details = 2;
      } else {
        by_line.Keep(offset, line.size());
      }

      // By indentation: blank lines wait for the next line to say whether
      // the entry goes on.
      bool decided = false;
      if (dropping) {
        if (seen.Blank()) {
          undecided.push_back({offset, std::string(line), lines.Fed()});
          decided = true;
        } else if (seen.Indent() > dash) {
          undecided.clear();
          decided = true;
        } else {
          dropping = false;
          for (const Blank& blank : undecided) keepBlank(blank);
          undecided.clear();
        }
      }
      if (!decided && is_doomed) {
        by_entry.Drop();
        dropping = true;
        dash = seen.Indent();
      } else if (!decided) {
        keep(offset, seen, yaml);
      }
    }
    if (lines.Error()) return lines.Error();
  }
  for (const Blank& blank : undecided) keepBlank(blank);
  if (is_old_plain) old_plain.Finish(old_lists);
  // The new file's last line has no line feed, so a carriage return at its
  // end stands alone.
  if (new_ends_in_cr) is_new_plain = false;
  if (is_new_plain) new_plain.Finish(named);

  bool valid = is_old_plain;
  std::unordered_set<std::uint64_t> lists = old_lists.All();
  if (!is_old_plain) {
    const error::Outcome<std::string>& old = allowlist.Bytes();
    if (old.err) return old.err;
    const YamlView before = ParseYaml(old.value, [](std::size_t, std::string_view) { return false; });
    valid = before.valid;
    lists = std::unordered_set<std::uint64_t>(before.lists.begin(), before.lists.end());
  }
  if (!valid) return atomicWrite(path, by_line.Content(), &allowlist);

  const std::vector<Piece> content = by_entry.Content();
  bool after_valid = is_new_plain;
  std::string problem;
  std::vector<YamlEntry> still = std::move(named.entries);
  if (!is_new_plain) {
    const error::Outcome<std::string>& old = allowlist.Bytes();
    if (old.err) return old.err;
    YamlView parsed = ParseYaml(joined(content, old.value),
                                [&](std::size_t, std::string_view name) { return doomed.Contains(name); });
    after_valid = parsed.valid;
    problem = parsed.problem;
    still = std::move(parsed.entries);
  }
  const std::string what = "removing " + text::JoinWords(names, ", ");
  if (!after_valid) return refusal(path, what + " would leave invalid YAML (" + problem + ")");
  // No list that held entries may still hold one of the names.
  for (const YamlEntry& e : still) {
    if (lists.contains(e.list)) {
      return refusal(path, e.name + " would still be listed, on line " + std::to_string(e.line + 1) +
                               ", in a form kel does not edit");
    }
  }
  // A note line that kel pairs with the entry above it must not come to
  // pair with another.
  if (!approved.Same() || !explicit_names.Same()) {
    return refusal(path, what + " would change which of its other entries count as explicit");
  }
  return atomicWrite(path, content, &allowlist);
}

error::Err RemoveEntries(const std::string& path, const Names& names) {
  AllowlistFile allowlist(path);
  return RemoveEntries(allowlist, names);
}

}  // namespace kel::mirror
