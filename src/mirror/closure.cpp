#include <algorithm>

#include "error/error.h"
#include "io/io.h"
#include "mirror/mirror.h"
#include "run/signals.h"
#include "mirror/mirror_internal.h"
#include "mirror/lines.h"
#include "validate/validate.h"

namespace kel::mirror {

namespace {

// Every field of the resolver's output, between line feeds and tabs, as
// views into it.
Views outputFields(std::string_view output) {
  Views fields;
  Lines lines(output);
  for (std::string_view line; lines.Next(line);) {
    for (std::size_t begin = 0; begin <= line.size();) {
      std::size_t tab = line.find('\t', begin);
      if (tab == std::string_view::npos) tab = line.size();
      std::string_view field = text::Trim(line.substr(begin, tab - begin));
      if (!field.empty()) fields.push_back(field);
      begin = tab + 1;
    }
  }
  return fields;
}

// Whether PkgName takes a field without asking it: every byte one of the
// lowercase letters, digits and @._+- that it allows. Any other field is
// PkgName's to judge, and to explain.
bool plainlyValid(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@' || c == '.' || c == '_' || c == '+' ||
          c == '-')) {
      return false;
    }
  }
  return true;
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
  run::Args args;
  args.reserve(prefix.size() + names.size());
  args.assign(prefix.begin() + 1, prefix.end());
  args.push_back("--");
  args.insert(args.end(), names.begin(), names.end());
  const run::Captured output = runner.Capture(prefix[0], args);
  if (output.failure) return {{}, output.failure};
  Views fields = outputFields(output.out);
  for (std::string_view field : fields) {
    if (plainlyValid(field)) continue;
    if (error::Err bad = validate::PkgName(field)) return {{}, error::Error{"resolver returned " + bad->message}};
  }
  Names closure = Sorted(fields);
  closure.erase(std::unique(closure.begin(), closure.end()), closure.end());
  return {std::move(closure), std::nullopt};
}

Names Missing(const Names& closure, const Names& approved) {
  return without(closure, NameSet(approved.begin(), approved.end()));
}

// Closure gives its names sorted, so that they are looked up by bisection.
error::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, AllowlistFile& allowlist,
                                const Names& targets) {
  error::Outcome<Names> closure = Closure(runner, prefix, targets);
  if (closure.err || run::StopSignals::Noted() != 0) return {{}, closure.err};
  // The file is read once, for its explicit names and for which names of
  // the closure it approves.
  error::Outcome<ExplicitAndApproved> read = ExplicitAndApprovedAmong(allowlist, closure.value);
  if (read.err) return {{}, read.err};
  const NameSet target_set(targets.begin(), targets.end());
  Names& others = read.value.Explicit;
  std::erase_if(others, [&](const std::string& name) { return target_set.contains(name); });
  Names keep_closure;
  if (!others.empty()) {
    error::Outcome<Names> needed = Closure(runner, prefix, others);
    if (needed.err) return {{}, needed.err};
    keep_closure = std::move(needed.value);
  }
  const Names& approved = read.value.Approved;

  const auto needed = [&](const std::string& name) {
    return std::binary_search(keep_closure.begin(), keep_closure.end(), name);
  };
  Orphans orphans;
  // Both lists are in the closure's order, so approved is walked alongside.
  auto next_approved = approved.begin();
  for (const std::string& name : closure.value) {
    if (next_approved == approved.end() || *next_approved != name) continue;
    ++next_approved;
    if (!needed(name)) orphans.Removable.push_back(name);
  }
  for (const std::string& target : targets) {
    if (!std::binary_search(orphans.Removable.begin(), orphans.Removable.end(), target) && needed(target)) {
      orphans.Kept.push_back(target);
    }
  }
  return {std::move(orphans), std::nullopt};
}

error::Outcome<Orphans> Orphaned(run::Runner& runner, const Names& prefix, const std::string& path,
                                const Names& targets) {
  AllowlistFile allowlist(path);
  return Orphaned(runner, prefix, allowlist, targets);
}

}  // namespace kel::mirror
