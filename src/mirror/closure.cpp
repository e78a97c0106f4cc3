#include <algorithm>
#include <set>

#include "error/error.h"
#include "mirror/mirror.h"
#include "validate/validate.h"

namespace kel::mirror {

namespace {

// Every field of the resolver's output, between line feeds and tabs.
std::vector<std::string> outputFields(const std::string& output) {
  std::vector<std::string> fields;
  for (const std::string& line : text::Split(output, '\n')) {
    for (const std::string& piece : text::Split(line, '\t')) {
      std::string_view field = text::Trim(piece);
      if (!field.empty()) fields.emplace_back(field);
    }
  }
  return fields;
}

Names without(const Names& names, const NameSet& excluded) {
  Names rest;
  for (const std::string& name : names) {
    if (!excluded.contains(name)) rest.push_back(name);
  }
  return rest;
}

}  // namespace

error::Outcome<Names> Closure(run::Runner& runner, const Names& prefix, const Names& names) {
  if (prefix.empty()) return {{}, error::Error{"mirror: resolver must have at least one element"}};
  run::Args args(prefix.begin() + 1, prefix.end());
  args.push_back("--");
  args.insert(args.end(), names.begin(), names.end());
  error::Outcome<std::string> output = runner.Capture(prefix[0], args);
  if (output.err) return {{}, output.err};
  std::set<std::string> closure;
  for (std::string& field : outputFields(output.value)) {
    if (error::Err bad = validate::PkgName(field)) return {{}, error::Error{"resolver returned " + bad->message}};
    closure.insert(std::move(field));
  }
  return {Names(closure.begin(), closure.end()), std::nullopt};
}

Names Missing(const Names& closure, const Names& approved) {
  return without(closure, NameSet(approved.begin(), approved.end()));
}

error::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, const std::string& path,
                                const Names& targets) {
  error::Outcome<Names> closure = Closure(runner, prefix, targets);
  if (closure.err || runner.Interrupted()) return {{}, closure.err};
  error::Outcome<Names> explicit_names = ExplicitNames(path);
  if (explicit_names.err) return {{}, explicit_names.err};
  const NameSet target_set(targets.begin(), targets.end());
  const Names others = without(explicit_names.value, target_set);
  Names keep_closure;
  if (!others.empty()) {
    error::Outcome<Names> needed = Closure(runner, prefix, others);
    if (needed.err) return {{}, needed.err};
    keep_closure = std::move(needed.value);
  }
  error::Outcome<Names> approved = ApprovedNames(path);
  if (approved.err) return {{}, approved.err};

  const NameSet keep(keep_closure.begin(), keep_closure.end());
  const NameSet approved_set(approved.value.begin(), approved.value.end());
  Orphans orphans;
  for (const std::string& name : closure.value) {
    if (!keep.contains(name) && approved_set.contains(name)) orphans.Removable.push_back(name);
  }
  const NameSet removable(orphans.Removable.begin(), orphans.Removable.end());
  for (const std::string& target : targets) {
    if (!removable.contains(target) && keep.contains(target)) orphans.Kept.push_back(target);
  }
  return {std::move(orphans), std::nullopt};
}

}  // namespace kel::mirror
