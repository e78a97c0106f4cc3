// The allowlist of the [aur-mirror] repository, read as YAML reads it and
// edited in place, and the AUR dependency closure that decides which
// entries a request adds or may remove.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/error.h"
#include "io/io.h"
#include "run/run.h"
#include "text/text.h"

namespace kel::mirror {

using NameSet = std::unordered_set<std::string>;

// What an entry pins: the AUR commit of its package base that was reviewed
// and the base's maintainer then ("" for an orphan).
struct Pin {
  std::string commit;
  std::string maintainer;
};
using Pins = std::unordered_map<std::string, Pin>;

// An entry's name and what it pins, as the file holds them.
struct Pinned {
  std::string name;
  std::size_t line = 0;  // of its name key, counted from 1
  bool is_explicit = false;
  bool has_commit = false, has_maintainer = false;
  Pin pin;
};

// The allowlist as one command sees it: the file at Path, read whole at the
// first operation that needs it, together with what the file was then, so
// that an edit does not overwrite a change that another program made since.
class Allowlist {
 public:
  // list: the dotted key path of the list that new entries go to when
  // entries stand in several ("" for none).
  explicit Allowlist(std::string path, std::string list = "");
  ~Allowlist();
  Allowlist(const Allowlist&) = delete;
  Allowlist& operator=(const Allowlist&) = delete;

  const std::string& Path() const { return path_; }
  // Reads the file at the first call; its error, the same at every call:
  // the file system's, "PATH: not a regular file", or
  // "PATH:LINE:COLUMN: not valid YAML: PROBLEM".
  const error::Err& Load();
  // Whether Load failed because there is no such file.
  bool Missing() const;
  // Whether Load failed because the file is not valid YAML.
  bool Invalid() const;

  struct State;

 private:
  friend error::Outcome<std::vector<std::string>> ApprovedNames(Allowlist&);
  friend error::Outcome<std::vector<std::string>> ExplicitNames(Allowlist&);
  friend error::Err AppendEntries(Allowlist&, const std::vector<std::string>&, const std::unordered_set<std::string>&);
  friend error::Err RemoveEntries(Allowlist&, const std::vector<std::string>&);
  friend error::Outcome<std::vector<std::string>> NamesInFileOrder(Allowlist&);
  friend error::Outcome<std::vector<Pinned>> PinnedEntries(Allowlist&);
  friend error::Err AppendEntries(Allowlist&, const std::vector<std::string>&, const std::unordered_set<std::string>&,
                                  const Pins&);
  friend error::Err SetPins(Allowlist&, const Pins&);
  friend class Inspection;

  std::string path_;
  std::string list_;
  std::unique_ptr<State> state_;
};

// The names of the approved entries (approved: true, as YAML reads it),
// sorted by bytes, duplicates kept.
error::Outcome<Words> ApprovedNames(Allowlist& allowlist);
// The names of the approved entries whose note is "explicit", sorted.
error::Outcome<Words> ExplicitNames(Allowlist& allowlist);
// The names of all entries, approved or not, in the order of the file,
// duplicates kept.
error::Outcome<Words> NamesInFileOrder(Allowlist& allowlist);

// Adds one entry per name, in order, noted "explicit" for the names in
// explicit_names and "dependency" for the rest, after the last entry of the
// list that holds the entries, at its indentation (into the empty list
// under packages when there is none); a name whose entry is not approved
// has its approved value made true instead. Every other byte stays. When
// the result would not read as the old file with exactly these changes,
// nothing is written and the error says why.
error::Err AppendEntries(Allowlist& allowlist, const Words& names, const NameSet& explicit_names);

// The same, with the pins of the names that pins holds written after the
// note.
error::Err AppendEntries(Allowlist& allowlist, const Words& names, const NameSet& explicit_names, const Pins& pins);

// The entries in the order of the file, with what they pin.
error::Outcome<std::vector<Pinned>> PinnedEntries(Allowlist& allowlist);

// Sets the commit and maintainer of every entry whose name pins holds: the
// values in place where the entry has the keys, else new lines after its
// last. Every other byte stays, and the result is checked as every edit is.
error::Err SetPins(Allowlist& allowlist, const Pins& pins);

// Drops the entries of these names, each whole. Every other byte stays; the
// result is checked as AppendEntries checks its own.
error::Err RemoveEntries(Allowlist& allowlist, const Words& names);

// An exclusive claim on editing the allowlist, shared with every other kel:
// a kernel lock on the allowlist's directory, which outlives the rename that
// replaces the file and dies with its holder.
class EditLock {
 public:
  EditLock() = default;

  // Takes the lock on the directory of path. When another process holds it,
  // calls waiting once and waits; SIGINT or SIGQUIT end the wait with an
  // error for which Interrupted is true.
  error::Err Acquire(const std::string& path, const std::function<void()>& waiting);
  bool Interrupted() const { return interrupted_; }
  // Whether Acquire failed because the allowlist's directory is missing.
  bool Missing() const { return missing_; }

 private:
  io::Fd fd_;
  bool interrupted_ = false;
  bool missing_ = false;
};

// A package and one it needs, as a line of the resolver's that names two.
using Need = std::pair<std::string, std::string>;

// One run of the resolver: the names it printed, each checked as a package
// name, without duplicates and sorted; the first two names of each line
// that holds several (a table's package and what it needs), sorted; or why
// it failed; and the signal that told kel to stop while it ran (0 for none).
struct Resolved {
  Words names;
  std::vector<Need> needs;
  error::Err err;
  int stop_signal = 0;
};

// Runs the resolver for names: prefix is its program and first arguments;
// the names follow a "--". A failure's message ends with the last line that
// the resolver wrote on its error stream.
Resolved Closure(run::Runner& runner, const Words& prefix, const Words& names);

// The names of closure that are not approved, in closure order.
Words Missing(Words closure, const Words& approved);

// The names of requested that closure (sorted) lacks, in order, once each.
Words Unreturned(const Words& closure, const Words& requested);

struct Orphans {
  Words removable;  // sorted
  Words kept;       // in the order of the targets
  // For each kept target, the explicit entries that still need it, sorted,
  // when the resolver's answer tells; else none.
  std::vector<Words> kept_by;
  Words unresolved;  // approved targets that the resolver no longer returns: removable, their dependencies unknown
  error::Err err;
  int stop_signal = 0;
};

// Which approved names may leave with the targets, and which targets must
// stay because an explicit entry that stays still needs them.
Orphans Orphaned(run::Runner& runner, const Words& prefix, Allowlist& allowlist, const Words& targets);

// Something wrong with the allowlist, at a line of the file (counted from
// 1) and, for YAML's own problems, a column.
struct Problem {
  std::size_t line = 0;
  std::size_t column = 0;  // 0 for none
  std::string what;
  // The package name of the entry it concerns, or of the entry missing;
  // "" for the file as a whole.
  std::string entry = {};
};

// The check of an allowlist for the repository's CI, as kel's edits read
// the file: first what the text alone shows, then what the resolver's
// closure of the explicit entries shows.
class Inspection {
 public:
  // What the file's text shows: YAML that libyaml refuses (then nothing
  // else), a key twice in a mapping, and entries without a valid package
  // name, "approved: true" or a note of explicit or dependency, or whose
  // name stands twice. The error is why the file could not be read at all.
  static error::Outcome<Inspection> Of(Allowlist& allowlist);

  // The valid explicit names, once each, in the order of the file: what the
  // resolver is asked about; none when the file is not YAML.
  const Words& ToResolve() const { return to_resolve_; }

  // What the closure of ToResolve shows: a package of it that no entry
  // approves, a dependency entry outside it, an explicit name it lacks.
  void AddClosure(const Words& closure);

  // In the order of the file.
  const std::vector<Problem>& Problems() const { return problems_; }

 private:
  // An entry as the closure's problems need it.
  struct Listed {
    std::string name;
    std::size_t line = 0;  // its name key's, counted from 0
    bool is_explicit = false;
    bool dependency = false;  // its note is "dependency"
  };

  bool invalid_ = false;
  std::vector<Listed> listed_;
  std::size_t last_line_ = 0;  // of the last entry, counted from 0
  Words to_resolve_;
  std::vector<Problem> problems_;
};

}  // namespace kel::mirror
