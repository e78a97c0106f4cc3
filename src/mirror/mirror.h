// The allowlist of the [aur-mirror] repository: reading and editing its
// entries line by line, and the AUR dependency closure that decides which
// entries a request adds or may remove.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "run/run.h"
#include "text/text.h"

namespace kel::mirror {

using Names = std::vector<std::string>;
using NameSet = std::unordered_set<std::string>;

// The values of every "- name:" line, sorted by bytes, duplicates kept.
text::Outcome<Names> ApprovedNames(const std::string& path);

// The names whose entry is followed by a "note: explicit" line, sorted.
text::Outcome<Names> ExplicitNames(const std::string& path);

// Appends one entry per name, in order, noted "explicit" for the names in
// explicit_names and "dependency" for the rest. Every other byte stays.
text::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names);

// Drops the entries of these names: each matching name line together with
// the approved: and note: lines right below it. Every other byte stays.
text::Err RemoveEntries(const std::string& path, const Names& names);

// Exposed for tests: replaces path with content through a temporary file in
// the same directory and a rename, keeping the file's permission bits.
text::Err atomicWrite(const std::string& path, const std::string& content);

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
text::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, const std::string& path,
                                const Names& targets);

}  // namespace kel::mirror
