#include <optional>

#include "cmd/cmd.h"
#include "error/error.h"
#include "mirror/mirror.h"
#include "run/signals.h"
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

// The status after a resolver run, reported when it failed; none when the
// command goes on.
std::optional<ExitStatus> resolved(Context& ctx, const error::Err& failed) {
  if (failed) ctx.report.Error("aur closure resolution failed: " + failed->message);
  // The resolver's run is over; whether kel was told to stop meanwhile
  // is what the signal handlers noted.
  if (int sig = run::StopSignals::Noted()) return report::StopStatus(sig);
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
  return fail(ctx, *failed, lock.Interrupted() ? ExitStatus::kInterrupted : ExitStatus::kFailure);
}

ExitStatus mirrorList(Context& ctx) {
  error::Outcome<Names> approved = mirror::ApprovedNames(ctx.Config().Allowlist);
  if (approved.err) return fail(ctx, *approved.err, ExitStatus::kFailure);
  std::string listing;
  for (const std::string& name : approved.value) {
    listing += name;
    listing += '\n';
  }
  ctx.out << listing;
  return ExitStatus::kSuccess;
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
  error::Outcome<Names> closure = mirror::Closure(ctx.runner, prefix, names);
  if (std::optional<ExitStatus> stop = resolved(ctx, closure.err)) return *stop;
  // The resolver's answer does not depend on the file, so that kels adding
  // at the same time resolve together and queue only to read and write.
  mirror::EditLock lock;
  if (sub == "add") {
    if (std::optional<ExitStatus> stop = lockForEdit(ctx, lock, config.Allowlist)) return *stop;
  }
  // The file is read once, for what it approves and for the edit.
  mirror::AllowlistFile allowlist(config.Allowlist);
  error::Outcome<Names> approved = mirror::ApprovedAmong(allowlist, closure.value);
  if (approved.err) return fail(ctx, *approved.err, ExitStatus::kFailure);
  const Names missing = mirror::Missing(closure.value, approved.value);
  if (missing.empty()) {
    ctx.out << text::JoinWords(names, ", ") << " and all AUR deps are already in the allowlist\n";
    return ExitStatus::kSuccess;
  }
  if (sub == "show") {
    ctx.out << missing.size() << " package(s) would be added:\n";
    for (const std::string& name : missing) ctx.out << "  " << name << "\n";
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
  // Which entries may go depends on the file, read between resolver runs.
  mirror::EditLock lock;
  if (std::optional<ExitStatus> stop = lockForEdit(ctx, lock, config.Allowlist)) return *stop;
  mirror::AllowlistFile allowlist(config.Allowlist);
  error::Outcome<mirror::Orphans> orphans = mirror::Orphaned(ctx.runner, prefix, allowlist, names);
  if (std::optional<ExitStatus> stop = resolved(ctx, orphans.err)) return *stop;
  for (const std::string& name : orphans.value.Kept) {
    ctx.out << "keep: " << name << " -- still required by another approved package\n";
  }
  const Names& removable = orphans.value.Removable;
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

}  // namespace

ExitStatus Mirror(Context& ctx, const Words& words) {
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

}  // namespace kel::cmd
