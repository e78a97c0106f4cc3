#include <algorithm>
#include <string_view>

#include "error/error.h"
#include "mirror/mirror.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::mirror {

namespace {

void sortUnique(std::vector<std::string_view>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Every field of the resolver's output, between line feeds and tabs, each a
// package name, once each and sorted. The fields are views of the output,
// folded together whenever they have doubled, so that a resolver that
// prints one name a million times costs no more than one that prints it
// once.
error::Outcome<Names> fieldsOf(std::string_view output) {
  std::vector<std::string_view> fields;
  std::size_t fold_at = 1024;
  for (std::size_t begin = 0; begin < output.size();) {
    std::size_t end = output.find_first_of("\n\t", begin);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view field = text::Trim(output.substr(begin, end - begin));
    begin = end + 1;
    if (field.empty()) continue;
    if (!validate::IsPkgName(field)) {
      if (error::Err bad = validate::PkgName(field)) return {{}, error::Error{"resolver returned " + bad->message}};
    }
    fields.push_back(field);
    if (fields.size() >= fold_at) {
      sortUnique(fields);
      fold_at = std::max(fold_at, fields.size() * 2);
    }
  }
  sortUnique(fields);
  return {Names(fields.begin(), fields.end()), std::nullopt};
}

// The resolver's own words on its failure: the last line of its error
// stream that holds more than white space.
std::string_view lastLine(std::string_view errors) {
  for (;;) {
    errors = text::Trim(errors);
    const std::size_t feed = errors.find_last_of('\n');
    const std::string_view line = text::Trim(errors.substr(feed == std::string_view::npos ? 0 : feed + 1));
    if (!line.empty() || feed == std::string_view::npos) return line;
    errors = errors.substr(0, feed);
  }
}

bool contains(const Names& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

}  // namespace

Resolved Closure(run::Runner& runner, const Names& prefix, const Names& names) {
  if (prefix.empty()) return {{}, error::Error{"mirror: resolver must have at least one element"}};
  run::Args args(prefix.begin() + 1, prefix.end());
  args.push_back("--");
  args.insert(args.end(), names.begin(), names.end());
  Resolved resolved;
  run::Captured output = runner.Capture(prefix[0], args);
  resolved.stop_signal = output.stop_signal;
  if (output.failure) {
    resolved.err = output.failure;
    const std::string_view said = lastLine(output.errors);
    if (!said.empty()) resolved.err->message += ": " + text::EscapeControls(said);
    return resolved;
  }
  output.errors.clear();
  error::Outcome<Names> fields = fieldsOf(output.out);
  resolved.names = std::move(fields.value);
  resolved.err = std::move(fields.err);
  return resolved;
}

Names Missing(Names closure, const Names& approved) {
  const NameSet known(approved.begin(), approved.end());
  std::erase_if(closure, [&](const std::string& name) { return known.contains(name); });
  return closure;
}

Names Unreturned(const Names& closure, const Names& requested) {
  Names missing;
  for (const std::string& name : requested) {
    if (!contains(closure, name) && std::find(missing.begin(), missing.end(), name) == missing.end()) {
      missing.push_back(name);
    }
  }
  return missing;
}

// Closure gives its names sorted, so that they are looked up by bisection.
Orphans Orphaned(run::Runner& runner, const Names& prefix, Allowlist& allowlist, const Names& targets) {
  Orphans orphans;
  Resolved closure = Closure(runner, prefix, targets);
  orphans.stop_signal = closure.stop_signal;
  if (closure.err || closure.stop_signal) {
    orphans.err = std::move(closure.err);
    return orphans;
  }
  error::Outcome<Names> explicit_names = ExplicitNames(allowlist);
  error::Outcome<Names> approved = ApprovedNames(allowlist);
  if (approved.err) {
    orphans.err = approved.err;
    return orphans;
  }
  const NameSet target_set(targets.begin(), targets.end());
  Names& others = explicit_names.value;
  std::erase_if(others, [&](const std::string& name) { return target_set.contains(name); });
  Names keep;
  if (!others.empty()) {
    Resolved needed = Closure(runner, prefix, others);
    orphans.stop_signal = needed.stop_signal;
    if (needed.err || needed.stop_signal) {
      orphans.err = std::move(needed.err);
      return orphans;
    }
    keep = std::move(needed.names);
  }
  for (const std::string& name : closure.names) {
    if (contains(approved.value, name) && !contains(keep, name)) orphans.Removable.push_back(name);
  }
  // A package gone from the AUR is the usual reason to remove it.
  for (const std::string& name : Unreturned(closure.names, targets)) {
    if (contains(approved.value, name) && !contains(keep, name)) {
      orphans.Unresolved.push_back(name);
      orphans.Removable.push_back(name);
    }
  }
  std::sort(orphans.Removable.begin(), orphans.Removable.end());
  for (const std::string& target : targets) {
    if (!contains(orphans.Removable, target) && contains(keep, target)) orphans.Kept.push_back(target);
  }
  return orphans;
}

}  // namespace kel::mirror
