#include <algorithm>
#include <new>
#include <optional>
#include <unordered_map>

#include "cmd/cmd.h"
#include "cmd/json.h"
#include "cmd/pins.h"
#include "cmd/tools.h"
#include "error/error.h"
#include "mirror/mirror.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

// aur itself when it is installed, else aur inside the builder image; none
// when there is no image either.
Words ResolverPrefix(const std::string& image) {
  if (!run::LookPath("aur").err) return {"aur", "depends", "-n"};
  if (image.empty()) return {};
  return {"docker", "run", "--rm", image, "aur", "depends", "-n"};
}

ExitStatus NoResolver(Context& ctx) {
  ctx.report.Error(
      "aur is not on PATH and no builder image is configured: install aurutils, "
      "or set KEL_BUILDER_IMAGE or builder_image in " +
      config::ConfigPath());
  return ExitStatus::kFailure;
}

error::Err ValidatePkgs(const Words& names) {
  for (const std::string& name : names) {
    if (error::Err err = validate::PkgName(name)) return err;
  }
  return std::nullopt;
}

ExitStatus Fail(Context& ctx, const error::Error& error, ExitStatus status) {
  ctx.report.Error(error.message);
  return status;
}

// A missing allowlist is most often a first run: say where else it may be.
ExitStatus FailReading(Context& ctx, const std::string& prefix, const error::Error& error, bool missing) {
  ctx.report.Error(prefix + error.message);
  if (missing) ctx.report.Error("set allowlist in " + config::ConfigPath() + " or KEL_ALLOWLIST to use another file");
  return ExitStatus::kFailure;
}

// Settings that would let the working directory or a word of the file
// steer an edit or the container: a builder image that is no image
// reference (docker would take "--privileged" for an option), or, for an
// edit, no home directory for the allowlist and the file to be found under.
std::optional<ExitStatus> RefuseSettings(Context& ctx, bool edits, const Words& prefix) {
  const config::Config& config = ctx.Config();
  if (prefix[0] == "docker") {
    if (error::Err bad = config::CheckBuilderImage(config)) return Fail(ctx, *bad, ExitStatus::kUsage);
  }
  if (config.no_home && edits) {
    ctx.report.Error("no home directory: set HOME, or KEL_ALLOWLIST and KEL_CONFIG");
    return ExitStatus::kFailure;
  }
  return std::nullopt;
}

// The resolver's program and first arguments, when there is a resolver and
// the settings allow it to run; else the status to end with.
std::optional<ExitStatus> ResolverFor(Context& ctx, bool edits, Words& prefix) {
  prefix = ResolverPrefix(ctx.Config().builder_image);
  if (prefix.empty()) return NoResolver(ctx);
  return RefuseSettings(ctx, edits, prefix);
}

// The status after a resolver run, reported when it failed; none when the
// command goes on.
std::optional<ExitStatus> Resolved(Context& ctx, const error::Err& failed, int stop_signal) {
  if (failed) ctx.report.Error("aur closure resolution failed: " + failed->message);
  if (stop_signal) return report::StopStatus(stop_signal);
  if (failed) return ExitStatus::kFailure;
  return std::nullopt;
}

// Takes the allowlist's edit lock, saying so when another kel holds it. A
// wait that Ctrl-C ends is an interrupted command.
std::optional<ExitStatus> LockForEdit(Context& ctx, mirror::EditLock& lock, const std::string& path) {
  error::Err failed = lock.Acquire(path, [&] {
    ctx.report.Note("waiting for another kel to finish editing " + path);
    ctx.report.Flush();
  });
  if (!failed) return std::nullopt;
  if (lock.Interrupted()) return Fail(ctx, *failed, ExitStatus::kInterrupted);
  return FailReading(ctx, "", *failed, lock.Missing());
}

// Names from the file, one a line, two spaces in; none may drive the
// terminal.
std::string Indented(const Words& names) {
  std::string listing;
  for (const std::string& name : names) {
    listing += "  ";
    text::AppendEscaped(listing, name);
    listing += '\n';
  }
  return listing;
}

ExitStatus MirrorList(Context& ctx) {
  mirror::Allowlist allowlist(ctx.Config().allowlist);
  error::Outcome<Words> approved = mirror::ApprovedNames(allowlist);
  if (approved.err) return FailReading(ctx, "", *approved.err, allowlist.Missing());
  if (ctx.options.json) {
    Json names = Json::array();
    for (const std::string& name : approved.value) names.push_back({{"name", name}});
    PrintJson(ctx, names);
    return ExitStatus::kSuccess;
  }
  std::string listing;
  for (const std::string& name : approved.value) {
    // The file may hold any text in a name; none may drive the terminal.
    text::AppendEscaped(listing, name);
    listing += '\n';
  }
  ctx.out << listing;
  return ExitStatus::kSuccess;
}

// The names the user asked for that the resolver left out: aurutils drops a
// name the AUR does not know as long as it finds another.
std::optional<ExitStatus> AllReturned(Context& ctx, const Words& closure, const Words& names) {
  const Words missing = mirror::Unreturned(closure, names);
  if (missing.empty()) return std::nullopt;
  ctx.report.Error("aur closure resolution failed: " + text::JoinWords(missing, ", ") +
                   ": not returned by the resolver (not in the AUR?)");
  return ExitStatus::kFailure;
}

// The first steps of add and show: the names checked, the file read and
// checked (so that its faults are never taken for the resolver's), then
// their closure from the resolver, every name among it. Returns the status
// to end with when the command ends here.
std::optional<ExitStatus> ClosureOf(Context& ctx, const std::string& sub, const Words& names, Words& closure) {
  if (names.empty()) {
    ctx.report.Error("mirror " + sub + " requires a package name");
    return ExitStatus::kUsage;
  }
  if (error::Err invalid = ValidatePkgs(names)) return Fail(ctx, *invalid, ExitStatus::kUsage);
  Words prefix;
  if (std::optional<ExitStatus> refused = ResolverFor(ctx, sub == "add", prefix)) return *refused;
  mirror::Allowlist first_look(ctx.Config().allowlist);
  if (const error::Err& err = first_look.Load()) return FailReading(ctx, "", *err, first_look.Missing());
  mirror::Resolved resolved = mirror::Closure(ctx.runner, prefix, names);
  if (std::optional<ExitStatus> stop = Resolved(ctx, resolved.err, resolved.stop_signal)) return *stop;
  if (std::optional<ExitStatus> stop = AllReturned(ctx, resolved.names, names)) return *stop;
  closure = std::move(resolved.names);
  return std::nullopt;
}

// The closure's names that the allowlist does not approve yet, in missing;
// when there is none, says so and returns the status to end with.
std::optional<ExitStatus> Unapproved(Context& ctx, mirror::Allowlist& allowlist, Words closure, const Words& names,
                                     Words& missing) {
  error::Outcome<Words> approved = mirror::ApprovedNames(allowlist);
  if (approved.err) return FailReading(ctx, "", *approved.err, allowlist.Missing());
  missing = mirror::Missing(std::move(closure), approved.value);
  if (!missing.empty()) return std::nullopt;
  ctx.out << text::JoinWords(names, ", ") << " and all AUR deps are already in the allowlist\n";
  return ExitStatus::kSuccess;
}

ExitStatus MirrorShow(Context& ctx, const Words& names) {
  Words closure;
  if (std::optional<ExitStatus> stop = ClosureOf(ctx, "show", names, closure)) return *stop;
  mirror::Allowlist allowlist(ctx.Config().allowlist);
  Words missing;
  if (std::optional<ExitStatus> stop = Unapproved(ctx, allowlist, std::move(closure), names, missing)) return *stop;
  ctx.out << std::to_string(missing.size()) + " package(s) would be added:\n" + Indented(missing);
  AurView aur(ctx);
  if (std::optional<ExitStatus> stop = ShowBuildFiles(ctx, aur, missing)) return *stop;
  return ExitStatus::kSuccess;
}

ExitStatus MirrorAdd(Context& ctx, const Words& names) {
  Words closure;
  if (std::optional<ExitStatus> stop = ClosureOf(ctx, "add", names, closure)) return *stop;
  // The resolver's answer does not depend on the file, so that kels adding
  // at the same time resolve together and queue only to read and write.
  const std::string& path = ctx.Config().allowlist;
  mirror::EditLock lock;
  if (std::optional<ExitStatus> stop = LockForEdit(ctx, lock, path)) return *stop;
  mirror::Allowlist allowlist(path, ctx.Config().allowlist_list);
  Words missing;
  if (std::optional<ExitStatus> stop = Unapproved(ctx, allowlist, std::move(closure), names, missing)) return *stop;
  const error::Outcome<Words> in_file = mirror::NamesInFileOrder(allowlist);
  const mirror::NameSet listed(in_file.value.begin(), in_file.value.end());
  // Every entry pins what the AUR holds now, which show printed.
  AurView aur(ctx);
  mirror::Pins pins;
  if (aur.Enabled()) {
    if (std::optional<ExitStatus> stop = aur.Look(missing)) return *stop;
    for (const std::string& name : missing) {
      if (!aur.Package(name)) return Fail(ctx, error::Error{name + ": not in the AUR"}, ExitStatus::kFailure);
      pins.emplace(name, aur.PinOf(name));
    }
  }
  const mirror::NameSet requested(names.begin(), names.end());
  if (error::Err failed = mirror::AppendEntries(allowlist, missing, requested, pins)) {
    return Fail(ctx, *failed, ExitStatus::kFailure);
  }
  Words added, approved;
  for (const std::string& name : missing) (listed.contains(name) ? approved : added).push_back(name);
  if (!added.empty() || approved.empty()) {
    ctx.out << "added " << added.size() << " package(s) to the allowlist; review with git diff and push\n"
            << (pins.empty() ? Indented(added) : PinnedListing(added, pins));
  }
  // An entry that was listed but not approved is approved in place.
  if (!approved.empty()) {
    ctx.out << "approved " << approved.size()
            << " package(s) already listed but not approved; review with git diff and push\n"
            << (pins.empty() ? Indented(approved) : PinnedListing(approved, pins));
  }
  return ExitStatus::kSuccess;
}

// The names that the allowlist holds, in the order given; each one that it
// does not hold at all is most likely a typo, said once.
Words Held(Context& ctx, const Words& names, const Words& in_file, bool& absent) {
  const mirror::NameSet held(in_file.begin(), in_file.end());
  mirror::NameSet said;
  Words targets;
  for (const std::string& name : names) {
    if (held.contains(name)) {
      targets.push_back(name);
    } else if (said.insert(name).second) {
      ctx.report.Error(name + " is not in the allowlist");
      absent = true;
    }
  }
  return targets;
}

// The removed names in the order of the file.
Words InFileOrder(Words removed, const Words& in_file) {
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < in_file.size(); ++i) first.emplace(in_file[i], i);
  std::stable_sort(removed.begin(), removed.end(), [&](const std::string& a, const std::string& b) {
    const auto at = [&](const std::string& name) {
      const auto found = first.find(name);
      return found == first.end() ? in_file.size() : found->second;
    };
    return at(a) < at(b);
  });
  return removed;
}

std::string KeepLine(const std::string& name, const Words& needed_by) {
  const std::string by = needed_by.empty() ? "another approved package" : text::JoinWords(needed_by, ", ");
  return "keep: " + name + " -- still required by " + by + "\n";
}

ExitStatus MirrorRemove(Context& ctx, const Words& names) {
  if (names.empty()) {
    ctx.report.Error("mirror remove requires a package name");
    return ExitStatus::kUsage;
  }
  if (error::Err invalid = ValidatePkgs(names)) return Fail(ctx, *invalid, ExitStatus::kUsage);
  Words prefix;
  if (std::optional<ExitStatus> refused = ResolverFor(ctx, true, prefix)) return *refused;
  const std::string& path = ctx.Config().allowlist;
  // Which entries may go depends on the file, read between resolver runs.
  mirror::EditLock lock;
  if (std::optional<ExitStatus> stop = LockForEdit(ctx, lock, path)) return *stop;
  mirror::Allowlist allowlist(path);
  // The file first: its faults are its own, never the resolver's.
  const error::Outcome<Words> in_file = mirror::NamesInFileOrder(allowlist);
  if (in_file.err) return FailReading(ctx, "", *in_file.err, allowlist.Missing());
  bool absent = false;
  const Words targets = Held(ctx, names, in_file.value, absent);
  const ExitStatus done = absent ? ExitStatus::kFailure : ExitStatus::kSuccess;
  if (targets.empty()) {
    ctx.out << "nothing removable\n";
    return done;
  }
  mirror::Orphans orphans = mirror::Orphaned(ctx.runner, prefix, allowlist, targets);
  if (std::optional<ExitStatus> stop = Resolved(ctx, orphans.err, orphans.stop_signal)) return *stop;
  for (const std::string& name : orphans.unresolved) {
    ctx.report.Note(name +
                    ": not returned by the resolver (not in the AUR?); removing its entry, "
                    "but its dependencies could not be looked up");
  }
  std::string keep;
  for (std::size_t i = 0; i < orphans.kept.size(); ++i) keep += KeepLine(orphans.kept[i], orphans.kept_by[i]);
  ctx.out << keep;
  const Words& removable = orphans.removable;
  if (removable.empty()) {
    ctx.out << "nothing removable\n";
    return done;
  }
  if (error::Err failed = mirror::RemoveEntries(allowlist, removable)) {
    return Fail(ctx, *failed, ExitStatus::kFailure);
  }
  ctx.out << "removed " << removable.size() << " package(s) from the allowlist; review with git diff and push\n"
          << Indented(InFileOrder(removable, in_file.value));
  return done;
}

// What the resolver's closure of the explicit entries shows, added to the
// inspection: one run for all of them, none when there is none.
std::optional<ExitStatus> CheckClosure(Context& ctx, mirror::Inspection& inspection) {
  Words closure;
  if (!inspection.ToResolve().empty()) {
    Words prefix;
    if (std::optional<ExitStatus> refused = ResolverFor(ctx, false, prefix)) return *refused;
    mirror::Resolved resolved = mirror::Closure(ctx.runner, prefix, inspection.ToResolve());
    if (std::optional<ExitStatus> stop = Resolved(ctx, resolved.err, resolved.stop_signal)) return *stop;
    closure = std::move(resolved.names);
  }
  inspection.AddClosure(closure);
  return std::nullopt;
}

// PATH:LINE: PROBLEM, one a line, as compilers and CI annotations read them.
std::string ProblemLines(const std::string& path, const std::vector<mirror::Problem>& problems) {
  std::string lines;
  for (const mirror::Problem& problem : problems) {
    lines += path + ":" + std::to_string(problem.line);
    if (problem.column != 0) lines += ":" + std::to_string(problem.column);
    lines += ": " + problem.what + "\n";
  }
  return lines;
}

// The check as one object, each problem ready for a CI annotation.
Json ProblemsJson(const std::string& path, const std::vector<mirror::Problem>& problems) {
  Json list = Json::array();
  for (const mirror::Problem& problem : problems) {
    Json one;
    one["path"] = path;
    one["line"] = problem.line;
    one["column"] = problem.column == 0 ? Json(nullptr) : Json(problem.column);
    one["entry"] = JsonText(Known(problem.entry));
    one["problem"] = problem.what;
    list.push_back(std::move(one));
  }
  Json document;
  document["path"] = path;
  document["problems"] = std::move(list);
  return document;
}

// The problems found, as lines or as the JSON document.
void ShowProblems(Context& ctx, const std::string& path, const std::vector<mirror::Problem>& problems) {
  if (ctx.options.json) {
    PrintJson(ctx, ProblemsJson(path, problems));
    return;
  }
  ctx.out << ProblemLines(path, problems);
}

ExitStatus MirrorCheck(Context& ctx, const Words& words) {
  if (!words.empty()) {
    ctx.report.Error("mirror check takes no package names");
    return ExitStatus::kUsage;
  }
  const std::string& path = ctx.Config().allowlist;
  mirror::Allowlist allowlist(path);
  error::Outcome<mirror::Inspection> inspection = mirror::Inspection::Of(allowlist);
  if (inspection.err) return FailReading(ctx, "", *inspection.err, allowlist.Missing());
  if (!ctx.options.offline && !allowlist.Invalid()) {
    // What the file alone shows still stands when the resolver fails.
    if (std::optional<ExitStatus> stop = CheckClosure(ctx, inspection.value)) {
      ShowProblems(ctx, path, inspection.value.Problems());
      return *stop;
    }
  }
  std::vector<mirror::Problem> problems = inspection.value.Problems();
  if (!allowlist.Invalid()) {
    if (std::optional<ExitStatus> stop = CheckPins(ctx, allowlist, problems)) {
      ShowProblems(ctx, path, problems);
      return *stop;
    }
  }
  ShowProblems(ctx, path, problems);
  if (ctx.options.json) return problems.empty() ? ExitStatus::kSuccess : ExitStatus::kFailure;
  if (problems.empty()) {
    ctx.out << "no problems in " << path << "\n";
    return ExitStatus::kSuccess;
  }
  ctx.out << problems.size() << " problem(s) in " << path << "\n";
  return ExitStatus::kFailure;
}

// pacman's word for a repository that its configuration does not name.
bool NoSuchRepository(std::string_view errors) {
  for (std::string_view line : text::SplitViews(errors, '\n')) {
    if (text::Trim(line).starts_with("error: repository \"aur-mirror\" was not found")) return true;
  }
  return false;
}

// The approved explicit names that [aur-mirror]'s sync database does not
// hold yet, under a heading on the error stream, so that the foreign names
// on the output stream stay ready for a pipe.
ExitStatus Unpublished(Context& ctx, Words explicit_names) {
  explicit_names.erase(std::unique(explicit_names.begin(), explicit_names.end()), explicit_names.end());
  if (explicit_names.empty()) return ExitStatus::kSuccess;
  const run::Captured sl = ctx.runner.Capture("pacman", {"-Sl", "aur-mirror"});
  if (sl.Stopped()) return report::StopStatus(sl.stop_signal);
  const query::Answer answer = query::Judge("pacman", sl, query::No::kNever, false);
  if (answer.Failed() && !sl.not_found && NoSuchRepository(sl.errors)) {
    // A machine without the mirror still has its foreign packages listed.
    ctx.report.Note("pacman has no repository [aur-mirror]; cannot tell what it has published");
    return ExitStatus::kSuccess;
  }
  if (query::Tell(ctx.report, answer)) return ExitStatus::kFailure;
  mirror::NameSet published;
  for (std::string_view line : text::SplitViews(sl.out, '\n')) {
    if (text::NextField(line) == "aur-mirror") published.emplace(text::NextField(line));
  }
  std::erase_if(explicit_names, [&](const std::string& name) { return published.contains(name); });
  if (explicit_names.empty()) return ExitStatus::kSuccess;
  std::string names = Indented(explicit_names);
  names.pop_back();
  ctx.report.Note("approved, not yet published:\n" + names);
  return ExitStatus::kSuccess;
}

// The installed foreign packages (in no sync database) that the allowlist
// does not approve, one a line and sorted, for kel mirror add $(...).
ExitStatus MirrorMissing(Context& ctx, const Words& words) {
  if (!words.empty()) {
    ctx.report.Error("mirror missing takes no package names");
    return ExitStatus::kUsage;
  }
  mirror::Allowlist allowlist(ctx.Config().allowlist);
  const error::Outcome<Words> approved = mirror::ApprovedNames(allowlist);
  if (approved.err) return FailReading(ctx, "", *approved.err, allowlist.Missing());
  error::Outcome<Words> explicit_names = mirror::ExplicitNames(allowlist);
  // pacman -Qmq ends with 1 and says nothing when there is none.
  const Asked foreign = Ask(ctx, "pacman", {"-Qmq"}, query::No::kSilent);
  if (foreign.stop) return *foreign.stop;
  const mirror::NameSet known(approved.value.begin(), approved.value.end());
  Words unapproved;
  for (std::string_view line : text::SplitViews(foreign.reply.out, '\n')) {
    const std::string name(text::Trim(line));
    if (!name.empty() && !known.contains(name)) unapproved.push_back(name);
  }
  std::sort(unapproved.begin(), unapproved.end());
  unapproved.erase(std::unique(unapproved.begin(), unapproved.end()), unapproved.end());
  if (ctx.options.json) {
    Json rows = Json::array();
    for (const std::string& name : unapproved) rows.push_back(ToJson(PacmanPackage{.name = name}));
    PrintJson(ctx, rows);
  } else {
    std::string listing;
    for (const std::string& name : unapproved) listing += Shown(name) + "\n";
    ctx.out << listing;
  }
  return Unpublished(ctx, std::move(explicit_names.value));
}

ExitStatus MirrorCommand(Context& ctx, const Words& words) {
  // The configuration comes first, before any check of the words.
  ctx.Config();
  if (words.empty()) {
    ctx.report.Error("mirror requires a subcommand (add|remove|show|list|review|check|missing)");
    return ExitStatus::kUsage;
  }
  const std::string& sub = words[0];
  const Words names(words.begin() + 1, words.end());
  using Handler = ExitStatus (*)(Context&, const Words&);
  static constexpr std::pair<std::string_view, Handler> kSubcommands[] = {
      {"list", [](Context& c, const Words&) { return MirrorList(c); }},
      {"show", MirrorShow},
      {"add", MirrorAdd},
      {"remove", MirrorRemove},
      {"review", MirrorReview},
      {"check", MirrorCheck},
      {"missing", MirrorMissing},
  };
  for (const auto& [word, handle] : kSubcommands) {
    if (word != sub) continue;
    // Only check works without the resolver; each option has its one
    // subcommand.
    const char* stray = ctx.options.offline && word != "check"        ? "--offline"
                        : ctx.options.require_pins && word != "check" ? "--require-pins"
                        : ctx.options.min_age && word != "check"      ? "--min-age"
                        : ctx.options.approve && word != "review"     ? "--approve"
                                                                      : nullptr;
    if (stray != nullptr) {
      ctx.report.Error("unknown option \"" + std::string(stray) + "\" for mirror " + sub + " (try kel --help)");
      return ExitStatus::kUsage;
    }
    if (ctx.options.json && word != "list" && word != "check" && word != "missing") {
      ctx.report.Error("unknown option \"--json\" for mirror " + sub + " (try kel --help)");
      return ExitStatus::kUsage;
    }
    return handle(ctx, names);
  }
  ctx.report.Error("unknown mirror subcommand " + text::Quote(sub) + " (add|remove|show|list|review|check|missing)");
  return ExitStatus::kUsage;
}

}  // namespace

ExitStatus Mirror(Context& ctx, const Words& words) {
  // An allowlist or an answer too large for memory fails cleanly, before
  // anything is written.
  try {
    return MirrorCommand(ctx, words);
  } catch (const std::bad_alloc&) {
    ctx.report.Error("out of memory; nothing changed");
    return ExitStatus::kFailure;
  }
}

}  // namespace kel::cmd
