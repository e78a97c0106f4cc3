#include <new>
#include <optional>

#include "cmd/cmd.h"
#include "error/error.h"
#include "mirror/mirror.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

using mirror::Names;

// aur itself when it is installed, else aur inside the builder image; none
// when there is no image either.
Names resolverPrefix(const std::string& image) {
  if (!run::LookPath("aur").err) return {"aur", "depends", "-n"};
  if (image.empty()) return {};
  return {"docker", "run", "--rm", image, "aur", "depends", "-n"};
}

ExitStatus noResolver(Context& ctx) {
  ctx.report.Error(
      "aur is not on PATH and no builder image is configured: install aurutils, "
      "or set KEL_BUILDER_IMAGE or builder_image in " +
      config::configPath());
  return ExitStatus::kFailure;
}

error::Err validatePkgs(const Names& names) {
  for (const std::string& name : names) {
    if (error::Err err = validate::PkgName(name)) return err;
  }
  return std::nullopt;
}

ExitStatus fail(Context& ctx, const error::Error& error, ExitStatus status) {
  ctx.report.Error(error.message);
  return status;
}

// A missing allowlist is most often a first run: say where else it may be.
ExitStatus failReading(Context& ctx, const std::string& prefix, const error::Error& error, bool missing) {
  ctx.report.Error(prefix + error.message);
  if (missing) ctx.report.Error("set allowlist in " + config::configPath() + " or KEL_ALLOWLIST to use another file");
  return ExitStatus::kFailure;
}

// Settings that would let the working directory or a word of the file
// steer an edit or the container: a builder image that is no image
// reference (docker would take "--privileged" for an option), or no home
// directory for the allowlist and the file to be found under.
std::optional<ExitStatus> refuseSettings(Context& ctx, const std::string& sub, const Names& prefix) {
  const config::Config& config = ctx.Config();
  if (prefix[0] == "docker") {
    if (error::Err bad = config::CheckBuilderImage(config)) return fail(ctx, *bad, ExitStatus::kUsage);
  }
  if (config.NoHome && sub != "show") {
    ctx.report.Error("no home directory: set HOME, or KEL_ALLOWLIST and KEL_CONFIG");
    return ExitStatus::kFailure;
  }
  return std::nullopt;
}

// The status after a resolver run, reported when it failed; none when the
// command goes on.
std::optional<ExitStatus> resolved(Context& ctx, const error::Err& failed, int stop_signal) {
  if (failed) ctx.report.Error("aur closure resolution failed: " + failed->message);
  if (stop_signal) return report::StopStatus(stop_signal);
  if (failed) return ExitStatus::kFailure;
  return std::nullopt;
}

// Takes the allowlist's edit lock, saying so when another kel holds it. A
// wait that Ctrl-C ends is an interrupted command.
std::optional<ExitStatus> lockForEdit(Context& ctx, mirror::EditLock& lock, const std::string& path) {
  error::Err failed = lock.Acquire(path, [&] {
    ctx.report.Note("waiting for another kel to finish editing " + path);
    ctx.report.Flush();
  });
  if (!failed) return std::nullopt;
  if (lock.Interrupted()) return fail(ctx, *failed, ExitStatus::kInterrupted);
  return failReading(ctx, "", *failed, lock.Missing());
}

ExitStatus mirrorList(Context& ctx) {
  mirror::Allowlist allowlist(ctx.Config().Allowlist);
  error::Outcome<Names> approved = mirror::ApprovedNames(allowlist);
  if (approved.err) return failReading(ctx, "", *approved.err, allowlist.Missing());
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
std::optional<ExitStatus> allReturned(Context& ctx, const Names& closure, const Names& names) {
  const Names missing = mirror::Unreturned(closure, names);
  if (missing.empty()) return std::nullopt;
  ctx.report.Error("aur closure resolution failed: " + text::JoinWords(missing, ", ") +
                   ": not returned by the resolver (not in the AUR?)");
  return ExitStatus::kFailure;
}

// add and show: the closure's names that the allowlist does not approve yet.
ExitStatus mirrorAddOrShow(Context& ctx, const std::string& sub, const Names& names) {
  if (names.empty()) {
    ctx.report.Error("mirror " + sub + " requires a package name");
    return ExitStatus::kUsage;
  }
  if (error::Err invalid = validatePkgs(names)) return fail(ctx, *invalid, ExitStatus::kUsage);
  const config::Config& config = ctx.Config();
  const Names prefix = resolverPrefix(config.BuilderImage);
  if (prefix.empty()) return noResolver(ctx);
  if (std::optional<ExitStatus> refused = refuseSettings(ctx, sub, prefix)) return *refused;
  mirror::Resolved closure = mirror::Closure(ctx.runner, prefix, names);
  if (std::optional<ExitStatus> stop = resolved(ctx, closure.err, closure.stop_signal)) return *stop;
  if (std::optional<ExitStatus> stop = allReturned(ctx, closure.names, names)) return *stop;
  // The resolver's answer does not depend on the file, so that kels adding
  // at the same time resolve together and queue only to read and write.
  mirror::EditLock lock;
  if (sub == "add") {
    if (std::optional<ExitStatus> stop = lockForEdit(ctx, lock, config.Allowlist)) return *stop;
  }
  mirror::Allowlist allowlist(config.Allowlist);
  error::Outcome<Names> approved = mirror::ApprovedNames(allowlist);
  if (approved.err) return failReading(ctx, "", *approved.err, allowlist.Missing());
  const Names missing = mirror::Missing(std::move(closure.names), approved.value);
  if (missing.empty()) {
    ctx.out << text::JoinWords(names, ", ") << " and all AUR deps are already in the allowlist\n";
    return ExitStatus::kSuccess;
  }
  if (sub == "show") {
    std::string listing = std::to_string(missing.size()) + " package(s) would be added:\n";
    for (const std::string& name : missing) listing += "  " + name + "\n";
    ctx.out << listing;
    return ExitStatus::kSuccess;
  }
  const mirror::NameSet requested(names.begin(), names.end());
  if (error::Err failed = mirror::AppendEntries(allowlist, missing, requested)) {
    return fail(ctx, *failed, ExitStatus::kFailure);
  }
  ctx.out << "added " << missing.size() << " package(s) to the allowlist; review with git diff and push\n";
  return ExitStatus::kSuccess;
}

ExitStatus mirrorRemove(Context& ctx, const Names& names) {
  if (names.empty()) {
    ctx.report.Error("mirror remove requires a package name");
    return ExitStatus::kUsage;
  }
  if (error::Err invalid = validatePkgs(names)) return fail(ctx, *invalid, ExitStatus::kUsage);
  const config::Config& config = ctx.Config();
  const Names prefix = resolverPrefix(config.BuilderImage);
  if (prefix.empty()) return noResolver(ctx);
  if (std::optional<ExitStatus> refused = refuseSettings(ctx, "remove", prefix)) return *refused;
  // Which entries may go depends on the file, read between resolver runs.
  mirror::EditLock lock;
  if (std::optional<ExitStatus> stop = lockForEdit(ctx, lock, config.Allowlist)) return *stop;
  mirror::Allowlist allowlist(config.Allowlist);
  mirror::Orphans orphans = mirror::Orphaned(ctx.runner, prefix, allowlist, names);
  if (orphans.err && allowlist.Missing()) {
    return failReading(ctx, "aur closure resolution failed: ", *orphans.err, true);
  }
  if (std::optional<ExitStatus> stop = resolved(ctx, orphans.err, orphans.stop_signal)) return *stop;
  for (const std::string& name : orphans.Unresolved) {
    ctx.report.Note(name + ": not returned by the resolver (not in the AUR?); removing its entry, "
                     "but its dependencies could not be looked up");
  }
  for (const std::string& name : orphans.Kept) {
    ctx.out << "keep: " << name << " -- still required by another approved package\n";
  }
  const Names& removable = orphans.Removable;
  if (removable.empty()) {
    ctx.out << "nothing removable\n";
    return ExitStatus::kSuccess;
  }
  if (error::Err failed = mirror::RemoveEntries(allowlist, removable)) {
    return fail(ctx, *failed, ExitStatus::kFailure);
  }
  ctx.out << "removed " << removable.size() << " package(s) from the allowlist; review with git diff and push\n";
  return ExitStatus::kSuccess;
}

ExitStatus mirror(Context& ctx, const Words& words) {
  // The configuration comes first, before any check of the words.
  ctx.Config();
  if (words.empty()) {
    ctx.report.Error("mirror requires a subcommand (add|remove|show|list)");
    return ExitStatus::kUsage;
  }
  const std::string& sub = words[0];
  const Names names(words.begin() + 1, words.end());
  if (sub == "list") return mirrorList(ctx);
  if (sub == "add" || sub == "show") return mirrorAddOrShow(ctx, sub, names);
  if (sub == "remove") return mirrorRemove(ctx, names);
  ctx.report.Error("unknown mirror subcommand " + text::Quote(sub) + " (add|remove|show|list)");
  return ExitStatus::kUsage;
}

}  // namespace

ExitStatus Mirror(Context& ctx, const Words& words) {
  // An allowlist or an answer too large for memory fails cleanly, before
  // anything is written.
  try {
    return mirror(ctx, words);
  } catch (const std::bad_alloc&) {
    ctx.report.Error("out of memory; nothing changed");
    return ExitStatus::kFailure;
  }
}

}  // namespace kel::cmd
