/*
 * Reads packages from the AUR and the git histories of their bases in order to show build files,
 * review pins in the allowlist and check them. AurView::Look must run first: it fetches the
 * package info and updates each base's repository, recording its head commit. Package, Head and
 * PinOf then answer from that. ShowBuildFiles prints the PKGBUILD and scriptlets at the head.
 * MirrorReview shows what moved since each pin. With approve, it takes the edit lock, computes new
 * pins (siblings of a base included) and writes only the pins that change. CheckPins gathers
 * problems per allowlist line: unpinned entries, bad ids, packages now official or gone,
 * maintainer changes, commits after the pin and young commits.
 */
#include "cmd/pins.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <unordered_set>

#include "cmd/tools.h"
#include "config/config.h"
#include "query/answer.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

// Seven characters of the id; a shorter string comes back whole, because substr clamps the count.
std::string Short(const std::string& commit) { return commit.substr(0, 7); }

// The day in UTC, so every machine shows the same date: 0 becomes "1970-01-01".
std::string Day(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return day;
}

// An empty maintainer is how an orphaned package shows.
std::string MaintainerShown(const std::string& maintainer) {
  return maintainer.empty() ? "none (orphaned)" : Shown(maintainer);
}

// 1 gives "1 commit"; 0 and 2 take the plural.
std::string Plural(std::size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Outside text as the terminal may show it, its lines and tabs kept.
std::string ShownText(std::string_view text) {
  std::string out;
  for (std::string_view line : text::SplitViews(text, '\n')) {
    // Each piece between tabs is escaped alone, so the tabs themselves stay real tabs.
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t', from)) {
      text::AppendEscaped(out, line.substr(from, tab - from));
      out += '\t';
      from = tab + 1;
    }
    text::AppendEscaped(out, line.substr(from));
    out += '\n';
  }
  // A newline follows every piece; the last one is taken back when text ended in a newline.
  if (text.ends_with('\n')) out.pop_back();
  return out;
}

// The install scriptlets that the base's .SRCINFO names at commit.
Words ScriptletsAt(aur::Repos& repos, const std::string& base, const std::string& commit) {
  // A missing or unreadable .SRCINFO gives no scriptlets rather than an error.
  const error::Outcome<std::string> srcinfo = repos.Read(base, commit, ".SRCINFO");
  return srcinfo.err ? Words{} : aur::Scriptlets(srcinfo.value);
}

// Reports err and gives the failure status.
ExitStatus Failed(Context& ctx, const error::Error& err) {
  ctx.report.Error(err.message);
  return ExitStatus::kFailure;
}

}  // namespace

// repos_ is built from where_, which relies on where_ being declared before repos_, since members
// are built in the order they are declared.
AurView::AurView(Context& ctx)
    : ctx_(ctx),
      enabled_(ctx.Config().aur_url != kAurOff),
      where_{ctx.Config().aur_url, ctx.Config().aur_timeout},
      repos_(ctx.runner, where_, config::AurCacheDir()) {}

std::optional<ExitStatus> AurView::Look(const Words& names) {
  // With no names nothing is fetched, and the earlier results stay.
  if (names.empty()) return std::nullopt;
  error::Outcome<aur::Found> found = aur::Info(where_, names);
  if (found.err) return Failed(ctx_, *found.err);
  // Each call replaces found_ entirely. heads_ keeps growing, so a base seen in an earlier call is
  // not updated again.
  found_ = std::move(found.value);
  for (const aur::Package& p : found_.packages) {
    if (heads_.contains(p.base)) continue;
    // The first base that cannot be updated ends the call, and found_ already holds the new
    // packages.
    if (error::Err failed = repos_.Update(p.base, p.last_modified)) return Failed(ctx_, *failed);
    aur::Commit head;
    head.id = repos_.KnownHead(p.base);
    // Every package returned without error has a recorded head, which Header and ReviewPinned rely
    // on when they dereference Head.
    if (head.id.empty()) return Failed(ctx_, error::Error{"the AUR's git repository of " + p.base + " has no commit"});
    heads_.emplace(p.base, std::move(head));
  }
  return std::nullopt;
}

const aur::Commit* AurView::Head(const std::string& name) const {
  const aur::Package* p = Package(name);
  // Null for a name Look did not find, or whose base has no recorded head.
  if (!p) return nullptr;
  const auto it = heads_.find(p->base);
  return it == heads_.end() ? nullptr : &it->second;
}

mirror::Pin AurView::PinOf(const std::string& name) const {
  const aur::Package* p = Package(name);
  const aur::Commit* head = Head(name);
  // An empty Pin when the name is unknown.
  if (!p || !head) return {};
  return mirror::Pin{head->id, p->maintainer};
}

std::string PinnedListing(const Words& names, const mirror::Pins& pins) {
  std::string listing;
  for (const std::string& name : names) {
    listing += "  " + Shown(name);
    // Names without a pin are listed bare.
    if (const auto pin = pins.find(name); pin != pins.end()) {
      listing +=
          " (commit " + Short(pin->second.commit) + ", maintainer " + MaintainerShown(pin->second.maintainer) + ")";
    }
    listing += '\n';
  }
  return listing;
}

namespace {

// "== NAME: maintainer M, commit C, DAY, depends on D"
std::string Header(AurView& aur, const std::string& name, const std::string& lead) {
  // Both dereferences assume the name was found by Look; PrintHeads checks Package before calling
  // this.
  const aur::Package& p = *aur.Package(name);
  const aur::Commit& head = *aur.Head(name);
  const error::Outcome<aur::Commit> at = aur.Repos().At(p.base, head.id);
  std::string line =
      "== " + Shown(name) + ": " + lead + "maintainer " + MaintainerShown(p.maintainer) + ", commit " + Short(head.id);
  // The day is left out when the commit cannot be read, rather than failing.
  if (!at.err) line += ", " + Day(at.value.time);
  line += p.depends.empty() ? ", no dependencies" : ", depends on " + Shown(text::JoinWords(p.depends, ", "));
  return line + "\n";
}

// The PKGBUILD and every install scriptlet of base at commit, each under
// its name.
error::Err BuildFiles(AurView& aur, const std::string& base, const std::string& commit, std::string& out) {
  // PKGBUILD comes first; scriptlets follow in .SRCINFO order, each once, even if named twice.
  Words files = {"PKGBUILD"};
  for (std::string& s : ScriptletsAt(aur.Repos(), base, commit)) {
    if (std::find(files.begin(), files.end(), s) == files.end()) files.push_back(std::move(s));
  }
  for (const std::string& file : files) {
    const error::Outcome<std::string> text = aur.Repos().Read(base, commit, file);
    // The first unreadable file fails everything. PrintHeads then prints nothing for this name,
    // because out is only written after success.
    if (text.err) return text.err;
    out += "--- " + Shown(file) + "\n" + ShownText(text.value);
    // This keeps the next "---" header on a line of its own.
    if (!text.value.empty() && !text.value.ends_with('\n')) out += '\n';
  }
  return std::nullopt;
}

// The header of each name and, once per base, its build files at the head.
std::optional<ExitStatus> PrintHeads(Context& ctx, AurView& aur, const Words& names, const std::string& lead) {
  // Maps each base to the first name shown with it, so split packages of one base print its files
  // only once.
  std::unordered_map<std::string, std::string> shown_base;
  for (const std::string& name : names) {
    if (!aur.Package(name)) return Failed(ctx, error::Error{name + ": not in the AUR"});
    const std::string& base = aur.Package(name)->base;
    std::string out = "\n" + Header(aur, name, lead);
    if (const auto first = shown_base.find(base); first != shown_base.end()) {
      out += "(the package base " + base + ", shown above for " + first->second + ")\n";
    } else {
      shown_base.emplace(base, name);
      if (error::Err failed = BuildFiles(aur, base, aur.Head(name)->id, out)) return Failed(ctx, *failed);
    }
    ctx.out << out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ExitStatus> ShowBuildFiles(Context& ctx, AurView& aur, const Words& names) {
  // With the AUR off, nothing is shown and nothing fails.
  if (!aur.Enabled()) return std::nullopt;
  if (std::optional<ExitStatus> stop = aur.Look(names)) return stop;
  return PrintHeads(ctx, aur, names, "");
}

namespace {

// What review says of one pinned entry before its commits and diff: a new
// maintainer, and each install scriptlet that is new or changed.
std::string Alarms(AurView& aur, const std::string& name, const mirror::Pin& pin, const std::string& head) {
  const aur::Package& p = *aur.Package(name);
  std::string lines;
  if (p.maintainer != pin.maintainer) {
    lines += Shown(name) + ": maintainer changed from " + MaintainerShown(pin.maintainer) + " to " +
             MaintainerShown(p.maintainer) + "\n";
  }
  // At the same commit nothing can have changed in the scriptlets, so only the maintainer line can
  // appear.
  if (pin.commit == head) return lines;
  const Words before = ScriptletsAt(aur.Repos(), p.base, pin.commit);
  for (const std::string& s : ScriptletsAt(aur.Repos(), p.base, head)) {
    const error::Outcome<std::string> now = aur.Repos().Read(p.base, head, s);
    const error::Outcome<std::string> then = aur.Repos().Read(p.base, pin.commit, s);
    // A scriptlet counts as new when the pinned .SRCINFO did not name it or it cannot be read
    // there. It counts as changed when it cannot be read now or its text differs.
    if (std::find(before.begin(), before.end(), s) == before.end() || then.err) {
      lines += Shown(name) + ": new install scriptlet " + Shown(s) + "\n";
    } else if (now.err || now.value != then.value) {
      lines += Shown(name) + ": install scriptlet " + Shown(s) + " changed\n";
    }
  }
  return lines;
}

// The review of one pinned entry: what moved since its pin.
std::optional<ExitStatus> ReviewPinned(Context& ctx, AurView& aur, const std::string& name, const mirror::Pin& pin) {
  const aur::Package& p = *aur.Package(name);
  aur::Repos& repos = aur.Repos();
  const std::string& head = aur.Head(name)->id;
  // A pinned commit that is not in the base's history stops the review of every later entry too.
  if (error::Err gone = repos.InHistory(p.base, pin.commit)) return Failed(ctx, *gone);
  std::string out = "\n" + Alarms(aur, name, pin, head);
  const std::string maintainers =
      p.maintainer == pin.maintainer
          ? "maintainer " + MaintainerShown(p.maintainer)
          : "maintainer " + MaintainerShown(pin.maintainer) + " then, " + MaintainerShown(p.maintainer) + " now";
  if (pin.commit == head) {
    out += "== " + Shown(name) + ": no commits since " + Short(pin.commit) + ", " + maintainers + "\n";
    ctx.out << out;
    return std::nullopt;
  }
  const error::Outcome<std::string> log = repos.Log(p.base, pin.commit);
  if (log.err) return Failed(ctx, *log.err);
  // The commit count is the number of lines in the log.
  const std::size_t commits = static_cast<std::size_t>(std::count(log.value.begin(), log.value.end(), '\n'));
  out += "== " + Shown(name) + ": " + Plural(commits, "commit") + " since " + Short(pin.commit) + " (now " +
         Short(head) + "), " + maintainers + "\n" + ShownText(log.value);
  const error::Outcome<std::string> diff = repos.Diff(p.base, pin.commit, head);
  if (diff.err) return Failed(ctx, *diff.err);
  out += ShownText(diff.value);
  ctx.out << out;
  return std::nullopt;
}

error::Err ValidNames(const Words& names) {
  for (const std::string& name : names) {
    // The first invalid name is the error; later ones are not checked.
    if (error::Err err = validate::PkgName(name)) return err;
  }
  return std::nullopt;
}

// The entries of names, in the order given, once each; each name that the
// file does not hold is said.
bool Held(Context& ctx, const std::vector<mirror::Pinned>& entries, const Words& names,
          std::vector<const mirror::Pinned*>& held) {
  bool all = true;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    // Repeated names are skipped without a word.
    if (!seen.insert(name).second) continue;
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const mirror::Pinned& e) { return e.name == name; });
    if (it == entries.end()) {
      // Checking goes on after a missing name, so every missing one is reported before the
      // failure.
      ctx.report.Error(name + " is not in the allowlist");
      all = false;
    } else {
      held.push_back(&*it);
    }
  }
  return all;
}

// The pins that approval sets: each reviewed entry's, and those of the
// entries of the same base (which pin the same commit), moved with it.
mirror::Pins Approved(AurView& aur, const std::vector<mirror::Pinned>& entries,
                      const std::vector<const mirror::Pinned*>& reviewed) {
  mirror::Pins pins;
  for (const mirror::Pinned* e : reviewed) {
    const mirror::Pin now = aur.PinOf(e->name);
    pins[e->name] = now;
    // An unpinned entry has no commit to share, so no siblings move with it.
    if (!e->has_commit) continue;
    for (const mirror::Pinned& sibling : entries) {
      // Trace: a and b are both pinned at C and only a is reviewed; both get a's new pin. A name
      // already set is not overwritten by a sibling.
      if (sibling.has_commit && sibling.pin.commit == e->pin.commit && !pins.contains(sibling.name)) {
        pins[sibling.name] = now;
      }
    }
  }
  return pins;
}

// "NAME: commit A -> B, maintainer M -> N" for each entry whose pin moves,
// in the order of the file.
std::string Moves(const std::vector<mirror::Pinned>& entries, mirror::Pins& pins) {
  std::string lines;
  for (const mirror::Pinned& e : entries) {
    const auto pin = pins.find(e.name);
    if (pin == pins.end()) continue;
    // An entry that has no maintainer field never counts as unchanged, so its pin is written even
    // at the same commit.
    const bool same_commit = e.has_commit && e.pin.commit == pin->second.commit;
    const bool same_maintainer = e.has_maintainer && e.pin.maintainer == pin->second.maintainer;
    if (same_commit && same_maintainer) {
      // Pins that would not change are dropped here, so pins ends up holding only real moves.
      pins.erase(pin);
      continue;
    }
    lines += Shown(e.name) + ": commit " + (e.has_commit ? Shown(Short(e.pin.commit)) : "none") + " -> " +
             Short(pin->second.commit) + ", maintainer " +
             (e.has_maintainer ? MaintainerShown(e.pin.maintainer) : "none") + " -> " +
             MaintainerShown(pin->second.maintainer) + "\n";
  }
  return lines;
}

// Takes the edit lock for an approval; the status when it cannot.
std::optional<ExitStatus> Lock(Context& ctx, mirror::EditLock& lock, const std::string& path) {
  error::Err failed = lock.Acquire(path, [&] {
    // The flush makes the note appear while the wait lasts, not after it.
    ctx.report.Note("waiting for another kel to finish editing " + path);
    ctx.report.Flush();
  });
  if (!failed) return std::nullopt;
  ctx.report.Error(failed->message);
  // Being interrupted while waiting gives its own status instead of plain failure.
  return lock.Interrupted() ? ExitStatus::kInterrupted : ExitStatus::kFailure;
}

}  // namespace

ExitStatus MirrorReview(Context& ctx, const Words& names) {
  if (names.empty()) {
    ctx.report.Error("mirror review requires a package name");
    return ExitStatus::kUsage;
  }
  if (error::Err invalid = ValidNames(names)) {
    ctx.report.Error(invalid->message);
    return ExitStatus::kUsage;
  }
  AurView aur(ctx);
  if (!aur.Enabled()) {
    ctx.report.Error("aur_url is off: kel cannot review packages without the AUR");
    return ExitStatus::kFailure;
  }
  const std::string& path = ctx.Config().allowlist;
  mirror::EditLock lock;
  // The lock is taken before the allowlist is read, so the entries that approval rewrites cannot
  // change meanwhile. Without approve, no lock is taken.
  if (ctx.options.approve) {
    if (std::optional<ExitStatus> stop = Lock(ctx, lock, path)) return *stop;
  }
  mirror::Allowlist allowlist(path);
  const error::Outcome<std::vector<mirror::Pinned>> entries = mirror::PinnedEntries(allowlist);
  if (entries.err) return Failed(ctx, *entries.err);
  std::vector<const mirror::Pinned*> reviewed;
  if (!Held(ctx, entries.value, names, reviewed)) return ExitStatus::kFailure;
  for (const mirror::Pinned* e : reviewed) {
    // Malformed ids are refused before any network access.
    if (e->has_commit && !aur::IsCommitId(e->pin.commit)) {
      return Failed(ctx, error::Error{e->name + ": commit " + text::Quote(e->pin.commit) + " is no AUR commit id"});
    }
  }
  Words asked;
  for (const mirror::Pinned* e : reviewed) asked.push_back(e->name);
  // One lookup covers every reviewed name.
  if (std::optional<ExitStatus> stop = aur.Look(asked)) return *stop;
  for (const mirror::Pinned* e : reviewed) {
    if (!aur.Package(e->name)) return Failed(ctx, error::Error{e->name + ": no longer in the AUR"});
    std::optional<ExitStatus> stop =
        e->has_commit ? ReviewPinned(ctx, aur, e->name, e->pin) : PrintHeads(ctx, aur, {e->name}, "not pinned; ");
    if (stop) return *stop;
  }
  if (!ctx.options.approve) return ExitStatus::kSuccess;
  mirror::Pins pins = Approved(aur, entries.value, reviewed);
  const std::string moves = Moves(entries.value, pins);
  // This is empty when Moves dropped every pin because all were already at the head.
  if (pins.empty()) {
    ctx.out << "\nnothing to approve: the pins are at the AUR's head\n";
    return ExitStatus::kSuccess;
  }
  if (error::Err failed = mirror::SetPins(allowlist, pins)) return Failed(ctx, *failed);
  ctx.out << "\n"
          << moves << "approved " << pins.size() << " package(s) in the allowlist; review with git diff and push\n";
  return ExitStatus::kSuccess;
}

namespace {

// The official repositories' packages as pacman's sync databases hold
// them, read as they are: name to repository.
constexpr std::string_view kOfficial[] = {
    "core",         "extra",         "multilib",         "core-testing",   "extra-testing", "multilib-testing",
    "core-staging", "extra-staging", "multilib-staging", "gnome-unstable", "kde-unstable"};

std::optional<ExitStatus> Official(Context& ctx, std::unordered_map<std::string, std::string>& repo_of) {
  // The system's own sync databases, not a private copy.
  const run::Captured sl = ctx.runner.Capture("pacman", {"-Sl"});
  if (sl.Stopped()) return report::StopStatus(sl.stop_signal);
  const query::Answer answer = query::Judge("pacman", sl, query::No::kNever, false);
  if (query::Tell(ctx.report, answer)) return ExitStatus::kFailure;
  for (std::string_view line : text::SplitViews(sl.out, '\n')) {
    // NextField consumes from the loop's copy of the line, so the second call yields the package
    // name.
    const std::string_view repo = text::NextField(line);
    if (std::find(std::begin(kOfficial), std::end(kOfficial), repo) == std::end(kOfficial)) continue;
    // emplace keeps the first repository pacman lists for a name.
    repo_of.emplace(std::string(text::NextField(line)), std::string(repo));
  }
  return std::nullopt;
}

void Add(std::vector<mirror::Problem>& problems, const mirror::Pinned& e, const std::string& what) {
  // The column is always 0; problems point at a line only.
  problems.push_back(mirror::Problem{e.line, 0, Shown(e.name) + ": " + what});
}

// What the AUR shows of one pinned entry.
error::Err Drift(Context& ctx, AurView& aur, const mirror::Pinned& e, std::vector<mirror::Problem>& problems) {
  // Callers check Package first, so p and Head are not null here.
  const aur::Package* p = aur.Package(e.name);
  // Orphaning is reported whether or not the entry records a maintainer. A maintainer change is
  // compared only when it does.
  if (p->maintainer.empty()) {
    Add(problems, e, "orphaned in the AUR");
  } else if (e.has_maintainer && p->maintainer != e.pin.maintainer) {
    Add(problems, e,
        "maintainer changed from " + MaintainerShown(e.pin.maintainer) + " to " + Shown(p->maintainer) +
            " since approval");
  }
  aur::Repos& repos = aur.Repos();
  // Commits after the pin are counted only when the head has moved, and only once the pin is found
  // in the history.
  if (aur.Head(e.name)->id != e.pin.commit) {
    if (error::Err gone = repos.InHistory(p->base, e.pin.commit)) return gone;
    const error::Outcome<std::size_t> after = repos.Count(p->base, e.pin.commit);
    if (after.err) return after.err;
    Add(problems, e,
        "the AUR has " + Plural(after.value, "commit") + " after the approved one (kel mirror review " + e.name + ")");
  }
  if (ctx.options.min_age) {
    const error::Outcome<aur::Commit> at = repos.At(p->base, e.pin.commit);
    if (at.err) return at.err;
    // Whole days, rounded down: 3 days and 80000 seconds count as 3.
    const std::int64_t days = (static_cast<std::int64_t>(std::time(nullptr)) - at.value.time) / 86400;
    if (days < *ctx.options.min_age) {
      Add(problems, e,
          "the approved commit is " + std::to_string(days) + " days old, younger than " +
              std::to_string(*ctx.options.min_age));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ExitStatus> CheckPins(Context& ctx, mirror::Allowlist& allowlist,
                                    std::vector<mirror::Problem>& problems) {
  const error::Outcome<std::vector<mirror::Pinned>> entries = mirror::PinnedEntries(allowlist);
  // An unreadable allowlist adds no problems and no error here.
  if (entries.err) return std::nullopt;
  const bool any =
      std::any_of(entries.value.begin(), entries.value.end(), [](const mirror::Pinned& e) { return e.has_commit; });
  // With no pin at all and neither option given, unpinned entries are not reported either.
  if (!any && !ctx.options.require_pins && !ctx.options.min_age) return std::nullopt;
  std::vector<const mirror::Pinned*> pinned;
  std::unordered_set<std::string> asked_once;
  for (const mirror::Pinned& e : entries.value) {
    if (!e.has_commit) {
      Add(problems, e, "not pinned");
    } else if (!aur::IsCommitId(e.pin.commit)) {
      Add(problems, e, "commit " + text::Quote(e.pin.commit) + " is no AUR commit id (40 hex digits)");
    } else if (validate::IsPkgName(e.name) && asked_once.insert(e.name).second) {
      pinned.push_back(&e);
    }
  }
  // Offline, only the local checks above are made.
  if (ctx.options.offline || pinned.empty()) return std::nullopt;
  AurView aur(ctx);
  if (!aur.Enabled())
    return Failed(ctx, error::Error{"aur_url is off: kel cannot check the pins against the AUR (try --offline)"});
  std::unordered_map<std::string, std::string> repo_of;
  if (std::optional<ExitStatus> stop = Official(ctx, repo_of)) return stop;
  Words names;
  for (const mirror::Pinned* e : pinned) names.push_back(e->name);
  if (std::optional<ExitStatus> stop = aur.Look(names)) return stop;
  std::optional<ExitStatus> status;
  for (const mirror::Pinned* e : pinned) {
    // A package now in an official repository is reported as such and gets no AUR checks.
    if (const auto official = repo_of.find(e->name); official != repo_of.end()) {
      Add(problems, *e, "now in [" + official->second + "]; drop it from the mirror");
      continue;
    }
    if (!aur.Package(e->name)) {
      Add(problems, *e, "no longer in the AUR");
      continue;
    }
    // A failing check sets the status but the loop goes on, so the other entries still get their
    // problems.
    if (error::Err failed = Drift(ctx, aur, *e, problems)) status = Failed(ctx, *failed);
  }
  // Problems end up in file order; stable_sort keeps those of one line in the order they were
  // added.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const mirror::Problem& a, const mirror::Problem& b) { return a.line < b.line; });
  return status;
}

}  // namespace kel::cmd
