// The allowlist of the [aur-mirror] repository: reading and editing its
// entries line by line, and the AUR dependency closure that decides which
// entries a request adds or may remove.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/error.h"
#include "io/io.h"
#include "run/run.h"
#include "text/text.h"

namespace kel::mirror {

using Names = std::vector<std::string>;
using NameSet = std::unordered_set<std::string>;

// The allowlist as one command sees it: the file at Path, opened at the
// first operation that needs it and read by each through a small buffer,
// so that a command holds no copy of a large allowlist in memory. Every
// operation handed the same object reads the same file, even when it is
// replaced meanwhile.
class AllowlistFile {
 public:
  explicit AllowlistFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // Opens the file at the first call; the open error, the same at every
  // call.
  const error::Err& Open();
  int Fd() const { return fd_.Get(); }
  // Whether the file still has the size and time of change it had when it
  // was opened.
  bool Unchanged() const;
  // All of its bytes, read at the first call.
  const error::Outcome<std::string>& Bytes();

 private:
  std::string path_;
  bool opened_ = false;
  io::Fd fd_;
  error::Err open_err_;
  std::uint64_t size_ = 0;
  std::int64_t changed_sec_ = 0, changed_nsec_ = 0;
  std::optional<error::Outcome<std::string>> bytes_;
};

// The values of every "- name:" line, sorted by bytes, duplicates kept. A
// line too long for the line reader (io::kLineBuffer) is its error.
error::Outcome<Names> ApprovedNames(AllowlistFile& allowlist);
error::Outcome<Names> ApprovedNames(const std::string& path);

// Those of names that the allowlist approves, in their order, or the error
// of ApprovedNames: all that Missing needs to know, without sorting the
// whole list.
error::Outcome<Names> ApprovedAmong(AllowlistFile& allowlist, const Names& names);

// The names whose entry is followed by a "note: explicit" line, sorted.
error::Outcome<Names> ExplicitNames(AllowlistFile& allowlist);
error::Outcome<Names> ExplicitNames(const std::string& path);

// ExplicitNames, and ApprovedAmong these names, from one reading.
struct ExplicitAndApproved {
  Names Explicit;
  Names Approved;
};
error::Outcome<ExplicitAndApproved> ExplicitAndApprovedAmong(AllowlistFile& allowlist, const Names& names);

// Adds one entry per name, in order, noted "explicit" for the names in
// explicit_names and "dependency" for the rest. Every other byte stays. In a
// file that is valid YAML the entries go right after the lines of the last
// entry, at its indentation (at the end, six spaces in, when there is
// none), and when they would not be valid YAML items of the list that holds
// its entries nothing is written and the error says why. Any other file
// gets them at the very end, six spaces in.
error::Err AppendEntries(AllowlistFile& allowlist, const Names& names, const NameSet& explicit_names);
error::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names);

// Drops the entries of these names. Every other byte stays. In a file that
// is valid YAML an entry is its name line and every line below it indented
// deeper than its dash, and when the result would not be valid YAML, or
// would still list one of the names, nothing is written. In any other file
// it is its name line and the approved: and note: lines right below it.
error::Err RemoveEntries(AllowlistFile& allowlist, const Names& names);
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
error::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, AllowlistFile& allowlist,
                                const Names& targets);
error::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, const std::string& path,
                                const Names& targets);

}  // namespace kel::mirror
