// The allowlist of the [aur-mirror] repository: reading and editing its
// entries line by line, and the AUR dependency closure that decides which
// entries a request adds or may remove.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "io/io.h"
#include "run/run.h"
#include "text/text.h"

namespace kel::mirror {

using Names = std::vector<std::string>;
using NameSet = std::unordered_set<std::string>;

// The values of every "- name:" line, sorted by bytes, duplicates kept.
error::Outcome<Names> ApprovedNames(const std::string& path);

// The names whose entry is followed by a "note: explicit" line, sorted.
error::Outcome<Names> ExplicitNames(const std::string& path);

// Adds one entry per name, in order, noted "explicit" for the names in
// explicit_names and "dependency" for the rest. Every other byte stays. In a
// file that is valid YAML the entries go right after the lines of the last
// entry, at its indentation (at the end, six spaces in, when there is
// none), and when they would not be valid YAML items of the list that holds
// its entries nothing is written and the error says why. Any other file
// gets them at the very end, six spaces in.
error::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names);

// Drops the entries of these names. Every other byte stays. In a file that
// is valid YAML an entry is its name line and every line below it indented
// deeper than its dash, and when the result would not be valid YAML, or
// would still list one of the names, nothing is written. In any other file
// it is its name line and the approved: and note: lines right below it.
error::Err RemoveEntries(const std::string& path, const Names& names);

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

 private:
  io::Fd fd_;
  bool interrupted_ = false;
};

// The names the resolver prints for these names, each checked as a package
// name, without duplicates and sorted. prefix is the resolver's program and
// first arguments; the names follow a "--".
error::Outcome<Names> Closure(run::Runner& runner, const Names& prefix, const Names& names);

// The names of closure that are not approved, in closure order.
Names Missing(const Names& closure, const Names& approved);

struct Orphans {
  Names Removable;  // sorted
  Names Kept;       // in the order of the targets
};

// Which approved names may leave with the targets, and which targets must
// stay because an explicit entry that stays still needs them.
error::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, const std::string& path,
                                const Names& targets);

}  // namespace kel::mirror
