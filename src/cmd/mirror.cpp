#include <optional>

#include "cmd/cmd.h"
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

int noResolver(std::ostream& err) {
  err << "kel: aur is not on PATH and no builder image is configured: install aurutils, "
         "or set KEL_BUILDER_IMAGE or builder_image in "
      << config::configPath() << "\n";
  return 1;
}

text::Err validatePkgs(const Names& names) {
  for (const std::string& name : names) {
    if (text::Err err = validate::PkgName(name)) return err;
  }
  return std::nullopt;
}

int fail(std::ostream& err, const text::Error& error, int status) {
  err << "kel: " << error.message << "\n";
  return status;
}

// Takes the allowlist's edit lock, saying so when another kel holds it. A
// wait that Ctrl-C ends is status 130, as for a shell's interrupted command.
std::optional<int> lockForEdit(mirror::EditLock& lock, const std::string& path, std::ostream& err) {
  text::Err failed = lock.Acquire(path, [&] {
    err << "kel: waiting for another kel to finish editing " << path << "\n";
    err.flush();
  });
  if (!failed) return std::nullopt;
  return fail(err, *failed, lock.Interrupted() ? kInterrupted : 1);
}

int mirrorList(const config::Config& config, std::ostream& out, std::ostream& err) {
  text::Outcome<Names> approved = mirror::ApprovedNames(config.Allowlist);
  if (approved.err) return fail(err, *approved.err, 1);
  std::string listing;
  for (const std::string& name : approved.value) {
    listing += name;
    listing += '\n';
  }
  out << listing;
  return 0;
}

// add and show: the closure's names that the allowlist does not approve yet.
int mirrorAddOrShow(run::Runner& runner, const config::Config& config, const std::string& sub, const Names& names,
                    std::ostream& out, std::ostream& err) {
  if (names.empty()) {
    err << "kel: mirror " << sub << " requires a package name\n";
    return 2;
  }
  if (text::Err invalid = validatePkgs(names)) return fail(err, *invalid, 2);
  const Names prefix = resolverPrefix(config.BuilderImage);
  if (prefix.empty()) return noResolver(err);
  text::Outcome<Names> closure = mirror::Closure(runner, prefix, names);
  if (closure.err) err << "kel: aur closure resolution failed: " << closure.err->message << "\n";
  if (runner.Interrupted()) return kInterrupted;
  if (closure.err) return 1;
  // The resolver's answer does not depend on the file, so that kels adding
  // at the same time resolve together and queue only to read and write.
  mirror::EditLock lock;
  if (sub == "add") {
    if (std::optional<int> status = lockForEdit(lock, config.Allowlist, err)) return *status;
  }
  // The file is read once, for what it approves and for the edit.
  mirror::AllowlistFile allowlist(config.Allowlist);
  text::Outcome<Names> approved = mirror::ApprovedAmong(allowlist, closure.value);
  if (approved.err) return fail(err, *approved.err, 1);
  const Names missing = mirror::Missing(closure.value, approved.value);
  if (missing.empty()) {
    out << text::JoinWords(names, ", ") << " and all AUR deps are already in the allowlist\n";
    return 0;
  }
  if (sub == "show") {
    out << missing.size() << " package(s) would be added:\n";
    for (const std::string& name : missing) out << "  " << name << "\n";
    return 0;
  }
  const mirror::NameSet requested(names.begin(), names.end());
  if (text::Err failed = mirror::AppendEntries(allowlist, missing, requested)) return fail(err, *failed, 1);
  out << "added " << missing.size() << " package(s) to the allowlist; review with git diff and push\n";
  return 0;
}

int mirrorRemove(run::Runner& runner, const config::Config& config, const Names& names, std::ostream& out,
                 std::ostream& err) {
  if (names.empty()) {
    err << "kel: mirror remove requires a package name\n";
    return 2;
  }
  if (text::Err invalid = validatePkgs(names)) return fail(err, *invalid, 2);
  const Names prefix = resolverPrefix(config.BuilderImage);
  if (prefix.empty()) return noResolver(err);
  // Which entries may go depends on the file, read between resolver runs.
  mirror::EditLock lock;
  if (std::optional<int> status = lockForEdit(lock, config.Allowlist, err)) return *status;
  mirror::AllowlistFile allowlist(config.Allowlist);
  text::Outcome<mirror::Orphans> orphans = mirror::Orphaned(runner, prefix, allowlist, names);
  if (orphans.err) err << "kel: aur closure resolution failed: " << orphans.err->message << "\n";
  if (runner.Interrupted()) return kInterrupted;
  if (orphans.err) return 1;
  for (const std::string& name : orphans.value.Kept) {
    out << "keep: " << name << " -- still required by another approved package\n";
  }
  const Names& removable = orphans.value.Removable;
  if (removable.empty()) {
    out << "nothing removable\n";
    return 0;
  }
  if (text::Err failed = mirror::RemoveEntries(allowlist, removable)) return fail(err, *failed, 1);
  out << "removed " << removable.size() << " package(s) from the allowlist; review with git diff and push\n";
  return 0;
}

}  // namespace

int Mirror(run::Runner& runner, const config::Config& config, const std::vector<std::string>& args, std::ostream& out,
           std::ostream& err) {
  if (args.empty()) {
    err << "kel: mirror requires a subcommand (add|remove|show|list)\n";
    return 2;
  }
  const std::string& sub = args[0];
  const Names names(args.begin() + 1, args.end());
  if (sub == "list") return mirrorList(config, out, err);
  if (sub == "add" || sub == "show") return mirrorAddOrShow(runner, config, sub, names, out, err);
  if (sub == "remove") return mirrorRemove(runner, config, names, out, err);
  err << "kel: unknown mirror subcommand " << text::Quote(sub) << " (add|remove|show|list)\n";
  return 2;
}

}  // namespace kel::cmd
