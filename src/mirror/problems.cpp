/*
 * Turns an allowlist's reading into problems for a check, each with a line counted from 1 and the
 * entry it concerns. Inspection::Of loads the allowlist and reports a refused file as one problem;
 * otherwise it reads the text again with its keys, judges each entry's name, approved and note
 * values, and records every entry, the explicit package names to resolve and the line of the last
 * entry. AddClosure then takes the sorted closure of those names and adds not-found, orphan and
 * missing-dependency problems. Both keep problems sorted by line.
 */
#include <algorithm>
#include <unordered_map>

#include "mirror/mirror.h"
#include "mirror/planner.h"
#include "mirror/reader.h"
#include "mirror/state.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::mirror {

namespace {

// A name as a problem shows it: quoted when it is no package name, since
// the file may hold any text in it.
std::string ShownName(const std::string& name) { return validate::IsPkgName(name) ? name : text::Quote(name); }

// A value as a problem shows it: a scalar as written, quotes and all.
std::string ShownValue(const Value& value) {
  switch (value.shape) {
    // A plain empty value shows as empty, and control characters are escaped; an absent value
    // falls through to missing.
    case Value::kPlain: return value.text.empty() ? "empty" : text::EscapeControls(value.text);
    case Value::kQuoted: return text::Quote(value.text);
    case Value::kCollection: return "a list or mapping";
    case Value::kAlias: return "an alias";
    case Value::kAbsent: break;
  }
  return "missing";
}

bool IsNote(const Value& value, std::string_view note) {
  // Plain and quoted scalars count alike; an alias or collection is never a note.
  return (value.shape == Value::kPlain || value.shape == Value::kQuoted) && value.text == note;
}

void AddProblem(std::vector<Problem>& problems, std::size_t line, std::string what, std::string entry = {}) {
  // Lines from the reading count from 0; a problem here has no column, so it is 0.
  problems.push_back(Problem{line + 1, 0, std::move(what), std::move(entry)});
}

void EntryProblems(const Entry& e, const Keys& k, std::vector<Problem>& problems) {
  const std::string who = ShownName(e.name);
  // Only a plain name can be read as another type: name: yes gives "is read as a boolean; quote
  // it". Such a name skips the package name check.
  const std::string_view type = k.name_plain ? PlainType(e.name) : "";
  if (!type.empty()) {
    AddProblem(problems, k.line,
               "name " + text::EscapeControls(e.name) + " is read as " + std::string(type) + "; quote it", e.name);
  } else if (error::Err bad = validate::PkgName(e.name)) {
    AddProblem(problems, k.line, bad->message, e.name);
  }
  // With no approved key there is no line of its own, so the name's line is used.
  if (k.approved.shape == Value::kAbsent) {
    AddProblem(problems, k.line, who + ": no \"approved: true\"", e.name);
  } else if (!e.approved) {
    AddProblem(problems, k.approved.line, who + ": approved is " + ShownValue(k.approved) + ", not true", e.name);
  }
  if (k.note.shape == Value::kAbsent) {
    AddProblem(problems, k.line, who + ": no note (explicit or dependency)", e.name);
  } else if (!IsNote(k.note, "explicit") && !IsNote(k.note, "dependency")) {
    AddProblem(problems, k.note.line, who + ": note is " + ShownValue(k.note) + ", not explicit or dependency", e.name);
  }
}

// The line of the list's last entry's last line, counted from 0: where a
// missing dependency is reported, as kel mirror add would append it there.
std::size_t LastEntryLine(std::string_view text, const std::vector<Entry>& entries) {
  if (entries.empty()) return 0;
  std::size_t end = std::min(entries.back().end, text.size());
  if (end > 0 && text[end - 1] == '\n') --end;
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

void InFileOrder(std::vector<Problem>& problems) {
  // Stable, so the problems of one line keep the order they were added in.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
}

}  // namespace

error::Outcome<Inspection> Inspection::Of(Allowlist& allowlist) {
  Inspection inspection;
  if (const error::Err& err = allowlist.Load()) {
    // Any failure other than an invalid file is returned as the error. An invalid file becomes one
    // problem, and invalid_ makes AddClosure add nothing.
    if (!allowlist.Invalid()) return {{}, err};
    const Reading& refused = allowlist.state_->reading;
    const YamlProblem& invalid = *refused.invalid;
    inspection.invalid_ = true;
    inspection.problems_.push_back(
        refused.conflict ? Problem{invalid.line + 1, 0, invalid.what}
                         : Problem{invalid.line + 1, invalid.column + 1, "not valid YAML: " + invalid.what});
    return {std::move(inspection), std::nullopt};
  }
  // The edits' reading once more, with what only a check needs.
  ReadOptions options;
  options.keys = true;
  // With keys set, reading.keys[i] belongs to reading.entries[i].
  const Reading reading = ReadAllowlist(allowlist.state_->text, options);
  std::vector<Problem>& problems = inspection.problems_;
  if (reading.separator) {
    AddProblem(problems, reading.separator->line,
               "line separator inside a " + reading.separator->what + ": readers disagree about this line");
  }
  for (const Unapproved& u : reading.unapproved) {
    AddProblem(problems, u.line, ShownName(u.name) + ": no \"approved: true\"", u.name);
  }
  if (reading.duplicate) {
    AddProblem(problems, reading.duplicate->line,
               "the key " + text::Quote(reading.duplicate->what) + " stands twice in one mapping");
  }
  std::unordered_map<std::string, std::size_t> first_line;
  for (std::size_t i = 0; i < reading.entries.size(); ++i) {
    const Entry& e = reading.entries[i];
    const Keys& k = reading.keys[i];
    EntryProblems(e, k, problems);
    inspection.listed_.push_back(Listed{e.name, k.line, e.is_explicit, IsNote(k.note, "dependency")});
    // emplace keeps the first line of a name, so every later entry of it is reported against that
    // line and is not resolved again.
    const auto [first, fresh] = first_line.emplace(e.name, k.line);
    if (!fresh) {
      AddProblem(problems, k.line,
                 ShownName(e.name) + ": listed twice (first on line " + std::to_string(first->second + 1) + ")",
                 e.name);
    } else if (e.is_explicit && validate::IsPkgName(e.name)) {
      inspection.to_resolve_.push_back(e.name);
    }
  }
  // Missing dependencies are reported on this line.
  inspection.last_line_ = LastEntryLine(allowlist.state_->text, reading.entries);
  InFileOrder(problems);
  return {std::move(inspection), std::nullopt};
}

void Inspection::AddClosure(const Words& closure) {
  if (invalid_) return;
  const auto in_closure = [&](const std::string& name) {
    // binary_search needs closure sorted.
    return std::binary_search(closure.begin(), closure.end(), name);
  };
  NameSet approved;
  NameSet reported;
  for (const Listed& e : listed_) {
    approved.insert(e.name);
    // Invalid names were reported by EntryProblems already; names in the closure are fine.
    if (!validate::IsPkgName(e.name) || in_closure(e.name)) continue;
    // reported makes an explicit name that is listed twice get one not-found problem.
    if (e.is_explicit && reported.insert(e.name).second) {
      AddProblem(problems_, e.line, e.name + ": not returned by the resolver (not in the AUR?)", e.name);
    } else if (e.dependency) {
      AddProblem(problems_, e.line, "orphan " + e.name + ": no explicit entry needs it", e.name);
    }
  }
  for (const std::string& name : closure) {
    // listed_ holds every entry, approved or not, so any listed name counts as present here.
    if (!approved.contains(name)) {
      AddProblem(problems_, last_line_, "missing dependency " + name + " (needed by the explicit entries)", name);
    }
  }
  InFileOrder(problems_);
}

}  // namespace kel::mirror
