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
  ~AllowlistFile();
  AllowlistFile(const AllowlistFile&) = delete;
  AllowlistFile& operator=(const AllowlistFile&) = delete;

  const std::string& Path() const { return path_; }
  // Opens the file at the first call; the open error, the same at every
  // call.
  const text::Err& Open();
  int Fd() const { return fd_; }
  // Whether the file still has the size and time of change it had when it
  // was opened.
  bool Unchanged() const;
  // All of its bytes, read at the first call.
  const text::Outcome<std::string>& Bytes();

 private:
  std::string path_;
  bool opened_ = false;
  int fd_ = -1;
  text::Err open_err_;
  std::uint64_t size_ = 0;
  std::int64_t changed_sec_ = 0, changed_nsec_ = 0;
  std::optional<text::Outcome<std::string>> bytes_;
};

// The values of every "- name:" line, sorted by bytes, duplicates kept. A
// line too long for the line reader (text::kLineBuffer) is its error.
text::Outcome<Names> ApprovedNames(AllowlistFile& allowlist);
text::Outcome<Names> ApprovedNames(const std::string& path);

// Those of names that the allowlist approves, in their order, or the error
// of ApprovedNames: all that Missing needs to know, without sorting the
// whole list.
text::Outcome<Names> ApprovedAmong(AllowlistFile& allowlist, const Names& names);

// The names whose entry is followed by a "note: explicit" line, sorted.
text::Outcome<Names> ExplicitNames(AllowlistFile& allowlist);
text::Outcome<Names> ExplicitNames(const std::string& path);

// ExplicitNames, and ApprovedAmong these names, from one reading.
struct ExplicitAndApproved {
  Names Explicit;
  Names Approved;
};
text::Outcome<ExplicitAndApproved> ExplicitAndApprovedAmong(AllowlistFile& allowlist, const Names& names);

// Adds one entry per name, in order, noted "explicit" for the names in
// explicit_names and "dependency" for the rest. Every other byte stays. In a
// file that is valid YAML the entries go right after the lines of the last
// entry, at its indentation (at the end, six spaces in, when there is
// none), and when they would not be valid YAML items of the list that holds
// its entries nothing is written and the error says why. Any other file
// gets them at the very end, six spaces in.
text::Err AppendEntries(AllowlistFile& allowlist, const Names& names, const NameSet& explicit_names);
text::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names);

// Drops the entries of these names. Every other byte stays. In a file that
// is valid YAML an entry is its name line and every line below it indented
// deeper than its dash, and when the result would not be valid YAML, or
// would still list one of the names, nothing is written. In any other file
// it is its name line and the approved: and note: lines right below it.
text::Err RemoveEntries(AllowlistFile& allowlist, const Names& names);
text::Err RemoveEntries(const std::string& path, const Names& names);

// An exclusive claim on editing the allowlist, shared with every other kel:
// a kernel lock on the allowlist's directory, which outlives the rename that
// replaces the file and dies with its holder.
class EditLock {
 public:
  EditLock() = default;
  ~EditLock();
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

  // Takes the lock on the directory of path. When another process holds it,
  // calls waiting once and waits; SIGINT or SIGQUIT end the wait with an
  // error for which Interrupted is true.
  text::Err Acquire(const std::string& path, const std::function<void()>& waiting);
  bool Interrupted() const { return interrupted_; }

 private:
  int fd_ = -1;
  bool interrupted_ = false;
};

// Exposed for tests: replaces path with content through a temporary file in
// the same directory and a rename, keeping the file's permission bits.
text::Err atomicWrite(const std::string& path, const std::string& content);

// How the YAML parser reads a text, for the writers' check: whether it is
// valid, and every mapping with a scalar "name" that is an item of a list.
struct YamlEntry {
  std::size_t line;  // the line of its "name" key, counted from 0 at line feeds
  std::string name;
  std::uint64_t list;  // where its list stands, the same in every text
  bool operator==(const YamlEntry&) const = default;
};
// Which entries a reader of the text wants to see, by their line and name;
// none given is all of them.
using YamlWanted = std::function<bool(std::size_t line, std::string_view name)>;
struct YamlView {
  bool valid = false;
  std::string problem;  // why not, in the parser's words
  std::vector<YamlEntry> entries;  // those wanted, in the order the parser ends them
  std::vector<std::uint64_t> lists;  // every list that holds an entry, once each
  // A list written as [...]: the first that is empty or holds mappings, else
  // the first of any kind.
  std::optional<std::size_t> flow_list_line;
  bool operator==(const YamlView&) const = default;
};
YamlView ReadYaml(std::string_view text, const YamlWanted& wanted = {});

// Exposed for tests, the two ways ReadYaml reads a text: through libyaml,
// and through a quick reader of plain block YAML (block mappings and lists
// of one-word plain scalars, comments and blank lines, in ASCII, as kel
// writes them), which gives the same view or none.
YamlView ParseYaml(std::string_view text, const YamlWanted& wanted = {});
std::optional<YamlView> ReadPlainYaml(std::string_view text, const YamlWanted& wanted = {});

// The names the resolver prints for these names, each checked as a package
// name, without duplicates and sorted. prefix is the resolver's program and
// first arguments; the names follow a "--".
text::Outcome<Names> Closure(run::Runner& runner, const Names& prefix, const Names& names);

// The names of closure that are not approved, in closure order.
Names Missing(const Names& closure, const Names& approved);

struct Orphans {
  Names Removable;  // sorted
  Names Kept;       // in the order of the targets
};

// Which approved names may leave with the targets, and which targets must
// stay because an explicit entry that stays still needs them.
text::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, AllowlistFile& allowlist,
                                const Names& targets);
text::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, const std::string& path,
                                const Names& targets);

}  // namespace kel::mirror
