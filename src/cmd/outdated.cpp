#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "cmd/cmd.h"
#include "cmd/json.h"
#include "cmd/tools.h"
#include "preflight/preflight.h"
#include "query/query.h"
#include "run/signals.h"
#include "text/text.h"

namespace kel::cmd {

namespace fs = std::filesystem;

namespace {

// A private copy of pacman's databases that pacman may refresh without
// root and without the lock on the system's own: the sync databases
// copied with their times (so that pacman downloads only what changed),
// the local database linked. Removed with everything in it when done.
class PrivateDBPath {
 public:
  PrivateDBPath() = default;
  PrivateDBPath(const PrivateDBPath&) = delete;
  PrivateDBPath& operator=(const PrivateDBPath&) = delete;
  ~PrivateDBPath() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

  // Makes the copy of the databases under dbpath; an error says what failed.
  // A stop noted meanwhile ends the copy at the next file, with no error.
  std::optional<std::string> Create(const std::string& dbpath);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string SystemError(const std::string& what, const std::string& path, const std::error_code& ec) {
  return what + " " + path + ": " + text::LowerInitial(ec.message());
}

std::optional<std::string> PrivateDBPath::Create(const std::string& dbpath) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = text::JoinPath({tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", "kel-outdated.XXXXXX"});
  if (::mkdtemp(pattern.data()) == nullptr) {
    return SystemError("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
  }
  path_ = pattern;
  std::error_code ec;
  const std::string sync = path_ + "/sync";
  if (fs::create_directory(sync, ec); ec) return SystemError("mkdir", sync, ec);
  const std::string local = text::JoinPath({dbpath, "local"});
  if (fs::create_directory_symlink(local, path_ + "/local", ec); ec) return SystemError("symlink", local, ec);
  const std::string system_sync = text::JoinPath({dbpath, "sync"});
  if (!fs::is_directory(system_sync, ec)) return std::nullopt;
  for (fs::directory_iterator it(system_sync, ec), end; !ec && it != end; it.increment(ec)) {
    if (run::StopSignals::Noted() != 0) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (!(name.ends_with(".db") || name.ends_with(".db.sig")) || !it->is_regular_file(ec)) continue;
    const std::string copy = sync + "/" + name;
    if (fs::copy_file(it->path(), copy, ec); ec) {
      if (run::StopSignals::Noted() != 0) return std::nullopt;
      return SystemError("copy", it->path().string(), ec);
    }
    if (fs::last_write_time(copy, it->last_write_time(ec), ec); ec) return SystemError("chtimes", copy, ec);
  }
  if (ec) return SystemError("read", system_sync, ec);
  return std::nullopt;
}

// A pending update, one line of the report.
struct Pending {
  std::string source;
  std::string name;
  std::string from;
  std::string to;
};

// The pending update as --json lists it: what flatpak calls a new commit
// of the same version keeps that version.
Json PendingJson(const Pending& u) {
  if (u.source != "flatpak") {
    return ToJson(PacmanPackage{.repo = u.source, .name = u.name, .version = u.to, .installed = u.from});
  }
  const Field from = u.from == "unknown" ? Field() : Field(u.from);
  const Field to = u.to == "new commit" ? from : Field(u.to);
  return ToJson(FlatpakApp{.id = u.name, .version = to, .installed = from});
}

void Print(Context& ctx, const std::vector<Pending>& updates, Json& rows) {
  if (ctx.options.json) {
    for (const Pending& u : updates) rows.push_back(PendingJson(u));
    return;
  }
  std::string text;
  for (const Pending& u : updates) {
    if (ctx.options.quiet) {
      text += Shown(u.name) + "\n";
    } else {
      text += "[" + Shown(u.source) + "] " + Shown(u.name) + " " + Shown(u.from) + " -> " + Shown(u.to) + "\n";
    }
  }
  ctx.out << text;
}

// The repository of each of names, from `pacman -Sl` on the private copy:
// the first that carries it, in pacman's order.
std::unordered_map<std::string, std::string> Repositories(std::string_view sl,
                                                          const std::unordered_set<std::string>& names) {
  std::unordered_map<std::string, std::string> repos;
  for (std::string_view line : text::SplitViews(sl, '\n')) {
    std::string_view rest = line;
    const std::string_view repo = text::NextField(rest);
    const std::string name(text::NextField(rest));
    if (names.contains(name)) repos.emplace(name, repo);
  }
  return repos;
}

// "name old -> new" lines of `pacman -Qu`; those that pacman would leave
// alone (IgnorePkg, "[ignored]") are no pending update.
std::vector<Pending> ParseQu(std::string_view qu) {
  std::vector<Pending> updates;
  for (std::string_view line : text::SplitViews(qu, '\n')) {
    const std::vector<std::string_view> fields = text::FieldViews(line);
    if (fields.size() < 4 || fields[2] != "->" || line.find("[ignored]") != std::string_view::npos) continue;
    updates.push_back({"", std::string(fields[0]), std::string(fields[1]), std::string(fields[3])});
  }
  return updates;
}

// Whether pacman refused to start for an option it does not know.
bool UnknownOption(const run::Captured& reply, std::string_view option) {
  if (!reply.failure || reply.Stopped()) return false;
  const std::string said = "unrecognized option '" + std::string(option) + "'";
  return reply.errors.find(said) != std::string::npos;
}

// Refreshes the private copy. pacman 7 downloads as DownloadUser (Arch's
// pacman.conf says alpm) in a Landlock sandbox, which a user under fakeroot
// cannot enter; the sync runs without it, as checkupdates does, with the
// switch this pacman accepts: --disable-sandbox-filesystem, else
// --disable-sandbox (7.0, and 7.1 builds that refuse the former), else none
// (6.0 has no sandbox). A refused option stops pacman before it reaches the
// network, so finding out costs no second download.
run::Captured SyncPrivateCopy(Context& ctx, const std::string& pacman, const std::string& dbpath) {
  static constexpr std::string_view kSwitches[] = {"--disable-sandbox-filesystem", "--disable-sandbox"};
  run::Captured sync;
  for (std::string_view option : kSwitches) {
    sync = ctx.runner.Capture("fakeroot",
                              {"--", pacman, "-Sy", std::string(option), "--dbpath", dbpath, "--logfile", "/dev/null"});
    if (!UnknownOption(sync, option)) return sync;
  }
  return ctx.runner.Capture("fakeroot", {"--", pacman, "-Sy", "--dbpath", dbpath, "--logfile", "/dev/null"});
}

// pacman's side, as checkupdates does it. pacman -Qu ends with 1 when
// nothing is pending; only what it says on its error stream is a failure.
ExitStatus PacmanUpdates(Context& ctx, std::vector<Pending>& updates, bool with_repos = true) {
  // fakeroot would look pacman up again on its own PATH.
  const error::Outcome<std::string> found = run::LookPath("pacman");
  if (found.err) {
    ctx.report.Error("pacman: " + found.err->message);
    return ExitStatus::kFailure;
  }
  const std::string& pacman = found.value;
  // In place before the private copy exists, so that a stop at any moment
  // ends in its removal; declared first, so they outlast it.
  const run::StopSignals signals(run::StopSignals::Wait::kChild);
  PrivateDBPath db;
  if (std::optional<std::string> failed = db.Create(preflight::PacmanDBPath(preflight::kPacmanConf))) {
    ctx.report.Error("pacman: " + *failed);
    return ExitStatus::kFailure;
  }
  if (const int sig = run::StopSignals::Noted()) return report::StopStatus(sig);
  const run::Captured sync = SyncPrivateCopy(ctx, pacman, db.Path());
  if (sync.Stopped()) return report::StopStatus(sync.stop_signal);
  if (TellAnswer(ctx, query::Judge("pacman", sync, query::No::kNever, false))) return ExitStatus::kFailure;
  const Asked qu = Ask(ctx, "pacman", {"-Qu", "--dbpath", db.Path()}, query::No::kSilent);
  if (qu.stop) return *qu.stop;
  updates = ParseQu(qu.reply.out);
  if (!with_repos) return ExitStatus::kSuccess;
  // -Qu passes over a sync database it cannot read; -Sl reads them all and
  // says so, and names each update's repository.
  const Asked sl = Ask(ctx, "pacman", {"-Sl", "--dbpath", db.Path()}, query::No::kNever);
  if (sl.stop) {
    updates.clear();
    return *sl.stop;
  }
  if (updates.empty()) return ExitStatus::kSuccess;
  std::unordered_set<std::string> names;
  for (const Pending& u : updates) names.insert(u.name);
  const auto repos = Repositories(sl.reply.out, names);
  for (Pending& u : updates) {
    const auto repo = repos.find(u.name);
    u.source = repo != repos.end() ? repo->second : "local";
  }
  return ExitStatus::kSuccess;
}

// The tab-separated "application version" rows of flatpak's listings.
std::vector<std::pair<std::string_view, std::string_view>> AppRows(std::string_view listing) {
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  for (std::string_view line : text::SplitViews(listing, '\n')) {
    const std::size_t tab = line.find('\t');
    const std::string_view id = text::Trim(line.substr(0, tab));
    if (id.empty()) continue;
    rows.emplace_back(id, tab == std::string_view::npos ? std::string_view() : text::Trim(line.substr(tab + 1)));
  }
  return rows;
}

ExitStatus FlatpakUpdates(Context& ctx, std::vector<Pending>& updates) {
  if (!HaveFlatpak()) return ExitStatus::kSuccess;
  const Asked pending =
      Ask(ctx, "flatpak", {"remote-ls", "--updates", "--app", "--columns=application,version"}, query::No::kNever);
  if (pending.stop) return *pending.stop;
  const auto rows = AppRows(pending.reply.out);
  if (rows.empty()) return ExitStatus::kSuccess;
  const Asked installed = Ask(ctx, "flatpak", {"list", "--app", "--columns=application,version"}, query::No::kNever);
  if (installed.stop) return *installed.stop;
  std::unordered_map<std::string_view, std::string_view> versions;
  for (const auto& [id, version] : AppRows(installed.reply.out)) versions.emplace(id, version);
  for (const auto& [id, version] : rows) {
    const auto old = versions.find(id);
    const std::string from = old != versions.end() && !old->second.empty() ? std::string(old->second) : "unknown";
    // A new build of the same version is a new commit too.
    const std::string to = version.empty() || version == from ? "new commit" : std::string(version);
    updates.push_back({"flatpak", std::string(id), from, to});
  }
  return ExitStatus::kSuccess;
}

}  // namespace

ExitStatus PacmanPending(Context& ctx, Words& names) {
  std::vector<Pending> updates;
  const ExitStatus status = PacmanUpdates(ctx, updates, false);
  for (const Pending& u : updates) names.push_back(u.name);
  return status;
}

ExitStatus Outdated(Context& ctx, const Words&) {
  std::vector<Pending> pacman, flatpak;
  Json rows = Json::array();
  const ExitStatus pacman_status = PacmanUpdates(ctx, pacman);
  if (report::IsStop(pacman_status)) return pacman_status;
  Print(ctx, pacman, rows);
  const ExitStatus flatpak_status = FlatpakUpdates(ctx, flatpak);
  if (report::IsStop(flatpak_status)) return flatpak_status;
  Print(ctx, flatpak, rows);
  if (ctx.options.json) PrintJson(ctx, rows);
  return pacman_status != ExitStatus::kSuccess ? pacman_status : flatpak_status;
}

}  // namespace kel::cmd
