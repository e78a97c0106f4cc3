#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "error/error.h"
#include "mirror/mirror.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::mirror {

namespace {

template <typename T>
void SortUnique(std::vector<T>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

template <typename T>
void SortUnique(std::vector<T>& items, std::size_t& fold_at) {
  if (items.size() < fold_at) return;
  SortUnique(items);
  fold_at = std::max(fold_at, items.size() * 2);
}

// Every field of the resolver's output, between line feeds and tabs, each a
// package name, once each and sorted; and the first two fields of each line
// that holds two or more. The fields are views of the output, folded
// together whenever they have doubled, so that a resolver that prints one
// name a million times costs no more than one that prints it once.
error::Err FieldsOf(std::string_view output, Words& names, std::vector<Need>& needs) {
  std::vector<std::string_view> fields;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  std::size_t fold_at = 1024, pairs_fold_at = 1024;
  std::string_view first;   // the line's first field
  std::size_t on_line = 0;  // its fields so far
  for (std::size_t begin = 0; begin < output.size();) {
    std::size_t end = output.find_first_of("\n\t", begin);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view field = text::Trim(output.substr(begin, end - begin));
    const bool line_ends = end == output.size() || output[end] == '\n';
    begin = end + 1;
    if (!field.empty()) {
      if (!validate::IsPkgName(field)) {
        if (error::Err bad = validate::PkgName(field)) return error::Error{"resolver returned " + bad->message};
      }
      fields.push_back(field);
      SortUnique(fields, fold_at);
      if (++on_line == 1) first = field;
      if (on_line == 2) {
        pairs.emplace_back(first, field);
        SortUnique(pairs, pairs_fold_at);
      }
    }
    if (line_ends) on_line = 0;
  }
  SortUnique(fields);
  SortUnique(pairs);
  names.assign(fields.begin(), fields.end());
  needs.clear();
  for (const auto& [package, dependency] : pairs) {
    if (package != dependency) needs.emplace_back(package, dependency);
  }
  return std::nullopt;
}

// The resolver's own words on its failure: the last line of its error
// stream that holds more than white space.
std::string_view LastLine(std::string_view errors) {
  for (;;) {
    errors = text::Trim(errors);
    const std::size_t feed = errors.find_last_of('\n');
    const std::string_view line = text::Trim(errors.substr(feed == std::string_view::npos ? 0 : feed + 1));
    if (!line.empty() || feed == std::string_view::npos) return line;
    errors = errors.substr(0, feed);
  }
}

bool Contains(const Words& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

// For each kept name, the explicit entries that still need it, as far as
// the resolver's answer for them tells: the one entry whose closure it
// was, or those from which its pairs lead to the name.
std::vector<Words> NeededBy(const Words& kept, Words others, const std::vector<Need>& needs) {
  std::vector<Words> by(kept.size());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  if (others.size() == 1) {
    std::fill(by.begin(), by.end(), others);
    return by;
  }
  if (needs.empty()) return by;
  std::unordered_map<std::string_view, std::vector<std::string_view>> needers;
  for (const auto& [package, dependency] : needs) needers[dependency].push_back(package);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::vector<std::string_view> todo{kept[i]};
    std::unordered_set<std::string_view> seen{kept[i]};
    while (!todo.empty()) {
      const auto found = needers.find(todo.back());
      todo.pop_back();
      if (found == needers.end()) continue;
      for (std::string_view needer : found->second) {
        if (!seen.insert(needer).second) continue;
        todo.push_back(needer);
        if (Contains(others, std::string(needer))) by[i].emplace_back(needer);
      }
    }
    std::sort(by[i].begin(), by[i].end());
  }
  return by;
}

// What the system lets one command line and its environment hold, less
// the environment and a margin: how many bytes of names one resolver run
// may take.
std::size_t ArgumentBudget(const Words& prefix) {
  long limit = ::sysconf(_SC_ARG_MAX);
  if (limit <= 0) limit = 128 * 1024;
  std::size_t used = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) used += std::strlen(*e) + 1 + sizeof(char*);
  for (const std::string& word : prefix) used += word.size() + 1 + sizeof(char*);
  const std::size_t total = static_cast<std::size_t>(limit);
  // Half of what is left, for what the runner and a container add.
  return used < total ? std::max<std::size_t>((total - used) / 2, 4096) : 4096;
}

// The names in runs that each fit the budget, in order.
std::vector<Words> Batches(const Words& names, std::size_t budget) {
  std::vector<Words> batches(1);
  std::size_t size = 0;
  for (const std::string& name : names) {
    const std::size_t cost = name.size() + 1 + sizeof(char*);
    if (!batches.back().empty() && size + cost > budget) {
      batches.emplace_back();
      size = 0;
    }
    batches.back().push_back(name);
    size += cost;
  }
  return batches;
}

}  // namespace

Resolved Closure(run::Runner& runner, const Words& prefix, const Words& names) {
  if (prefix.empty()) return {{}, {}, error::Error{"mirror: resolver must have at least one element"}};
  Resolved resolved;
  std::string out;
  for (const Words& batch : Batches(names, ArgumentBudget(prefix))) {
    Words args(prefix.begin() + 1, prefix.end());
    args.push_back("--");
    args.insert(args.end(), batch.begin(), batch.end());
    run::Captured output = runner.Capture(prefix[0], args);
    resolved.stop_signal = output.stop_signal;
    if (output.failure) {
      resolved.err = output.failure;
      const std::string_view said = LastLine(output.errors);
      if (!said.empty()) resolved.err->message += ": " + text::EscapeControls(said);
      return resolved;
    }
    if (resolved.stop_signal) return resolved;
    // Each run's last line ends where the next run's first begins.
    out += output.out;
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  resolved.err = FieldsOf(out, resolved.names, resolved.needs);
  if (resolved.err) {
    resolved.names.clear();
    resolved.needs.clear();
  }
  return resolved;
}

Words Missing(Words closure, const Words& approved) {
  const NameSet known(approved.begin(), approved.end());
  std::erase_if(closure, [&](const std::string& name) { return known.contains(name); });
  return closure;
}

Words Unreturned(const Words& closure, const Words& requested) {
  Words missing;
  for (const std::string& name : requested) {
    if (!Contains(closure, name) && std::find(missing.begin(), missing.end(), name) == missing.end()) {
      missing.push_back(name);
    }
  }
  return missing;
}

// Closure gives its names sorted, so that they are looked up by bisection.
Orphans Orphaned(run::Runner& runner, const Words& prefix, Allowlist& allowlist, const Words& targets) {
  Orphans orphans;
  Resolved closure = Closure(runner, prefix, targets);
  orphans.stop_signal = closure.stop_signal;
  if (closure.err || closure.stop_signal) {
    orphans.err = std::move(closure.err);
    return orphans;
  }
  error::Outcome<Words> explicit_names = ExplicitNames(allowlist);
  // An entry that is not approved may go too: it is listed all the same.
  error::Outcome<Words> approved = NamesInFileOrder(allowlist);
  std::sort(approved.value.begin(), approved.value.end());
  if (approved.err) {
    orphans.err = approved.err;
    return orphans;
  }
  const NameSet target_set(targets.begin(), targets.end());
  Words& others = explicit_names.value;
  std::erase_if(others, [&](const std::string& name) { return target_set.contains(name); });
  Words keep;
  std::vector<Need> needs;
  if (!others.empty()) {
    Resolved needed = Closure(runner, prefix, others);
    orphans.stop_signal = needed.stop_signal;
    if (needed.err || needed.stop_signal) {
      orphans.err = std::move(needed.err);
      return orphans;
    }
    keep = std::move(needed.names);
    needs = std::move(needed.needs);
  }
  for (const std::string& name : closure.names) {
    if (Contains(approved.value, name) && !Contains(keep, name)) orphans.removable.push_back(name);
  }
  // A package gone from the AUR is the usual reason to remove it.
  for (const std::string& name : Unreturned(closure.names, targets)) {
    if (Contains(approved.value, name) && !Contains(keep, name)) {
      orphans.unresolved.push_back(name);
      orphans.removable.push_back(name);
    }
  }
  std::sort(orphans.removable.begin(), orphans.removable.end());
  for (const std::string& target : targets) {
    if (!Contains(orphans.removable, target) && Contains(keep, target)) orphans.kept.push_back(target);
  }
  orphans.kept_by = NeededBy(orphans.kept, std::move(others), needs);
  return orphans;
}

}  // namespace kel::mirror
