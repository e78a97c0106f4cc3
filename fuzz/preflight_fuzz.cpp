// The pacman.conf audit over fuzzed bytes, against pacman's own reading of
// them: the output is nothing but whole warnings, and wherever pacman-conf
// (the pacman package's reader of its configuration) accepts the files,
// the signature warning appears exactly when pacman's [aur-mirror] takes
// unsigned or untrusted packages, the order warning names the first of
// core, extra and multilib that pacman's list has after [aur-mirror], and
// the repository warnings name, in order, the repositories of pacman's
// list that look like public AUR sources. pacman-conf is a separate program, so nothing here repeats how
// kel reads the file.
//
// The input is pacman.conf; a line "%%" ends it, and what follows is
// inc.conf beside it. "@" stands for their directory, so "Include =
// @/inc.conf" reaches the second file. Inputs whose Include lines could
// reach a device or a file of /proc or /sys are not run.
#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz.h"
#include "io/io.h"
#include "preflight/preflight.h"

extern char** environ;

namespace {

const std::string kSigHead = "kel: WARNING: [aur-mirror] SigLevel is ";
const std::string kSigTail = ", not 'Required'.";
const std::string kSigHint =
    "kel:          Unsigned or untrusted AUR builds could be installed. "
    "Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf.";
const std::string kOrderHead = "kel: WARNING: [aur-mirror] is listed before [";
const std::string kOrderTail = "] in /etc/pacman.conf.";
const std::string kOrderHint =
    "kel:          pacman takes a package from the first repository that carries its name, so the mirror could "
    "replace official packages; move [aur-mirror] below [core], [extra] and [multilib].";
const std::string kRepoHead = "kel: WARNING: repo [";
const std::string kRepoTail = "] looks like a public/binary AUR source.";
const std::string kRepoHint =
    "kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in /etc/pacman.conf.";

const std::unordered_set<std::string> kOfficial = {
    "core",    "extra",     "multilib",          "core-testing", "extra-testing", "multilib-testing",
    "testing", "community", "community-testing", "core-debug",   "extra-debug",   "multilib-debug",
};

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && kel::text::IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && kel::text::IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// Whether a pattern pacman would glob stays away from devices and from
// /proc and /sys: a pattern without a slash stays in the working directory
// (a regular directory of files), one under dir names only its entries,
// and a plain path must be missing or lead to a regular file elsewhere.
bool SafePattern(std::string_view pattern, const std::string& dir) {
  if (pattern.find('/') == std::string_view::npos) return true;
  if (pattern.starts_with(dir + "/") && pattern.substr(dir.size() + 1).find('/') == std::string_view::npos) return true;
  if (pattern.find_first_of("*?[\\") != std::string_view::npos) return false;
  char resolved[PATH_MAX];
  if (::realpath(std::string(pattern).c_str(), resolved) == nullptr) return true;
  struct stat st;
  const std::string_view real = resolved;
  return ::stat(resolved, &st) == 0 && S_ISREG(st.st_mode) && !real.starts_with("/proc/") && !real.starts_with("/sys/");
}

// Every value an Include line of the file could have, and some more: each
// text after an "=" of a line that names Include, also cut at a NUL byte.
// A line that pacman would read in pieces gives up.
bool IncludesAreSafe(std::string_view file, const std::string& dir) {
  for (const std::string& line : kel::text::Split(file, '\n')) {
    if (line.find("Include") == std::string::npos) continue;
    if (line.size() > 4095) return false;
    for (std::size_t eq = line.find('='); eq != std::string::npos; eq = line.find('=', eq + 1)) {
      const std::string_view value = std::string_view(line).substr(eq + 1);
      if (!SafePattern(TrimAscii(value), dir) || !SafePattern(TrimAscii(value.substr(0, value.find('\0'))), dir)) {
        return false;
      }
    }
  }
  return true;
}

bool HasLongLine(std::string_view file) {
  for (const std::string& line : kel::text::Split(file, '\n')) {
    if (line.size() >= kel::io::kLineBuffer - 1) return true;
  }
  return false;
}

bool PacmanConfInstalled() {
  const char* path = std::getenv("PATH");
  for (const std::string& entry : kel::text::Split(path ? path : "", ':')) {
    if (!entry.empty() && ::access((entry + "/pacman-conf").c_str(), X_OK) == 0) return true;
  }
  std::fprintf(stderr, "preflight_fuzz: pacman-conf is not installed; only the shape of the warnings is checked\n");
  return false;
}

struct Dump {
  int status = -1;
  std::string out;
};

// pacman-conf -c path: its dump of the whole configuration.
Dump PacmanConf(const std::string& path) {
  Dump dump;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return dump;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"pacman-conf", "-c", path.c_str(), nullptr};
  pid_t pid;
  const int spawned = ::posix_spawnp(&pid, "pacman-conf", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned == 0) {
    kel::io::ReadAll(pipe_fds[0], "pacman-conf", dump.out);
    int wstatus;
    if (::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) dump.status = WEXITSTATUS(wstatus);
  }
  ::close(pipe_fds[0]);
  return dump;
}

struct Verdict {
  bool weak_mirror = false;
  std::string shadowed;  // the official repository that [aur-mirror] comes before
  std::vector<std::string> warned;
};

// The text between head and tail of a line that has both around it.
std::string Between(const std::string& line, const std::string& head, const std::string& tail) {
  return line.substr(head.size(), line.size() - head.size() - tail.size());
}

// What kel is to say about the configuration pacman-conf dumped.
Verdict FromDump(const std::string& out) {
  Verdict verdict;
  bool mirror = false;
  std::string in;
  std::vector<std::string> options_sig, mirror_sig;
  for (const std::string& line : kel::text::Split(out, '\n')) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string name = line.substr(1, line.size() - 2);
      in = name == "options" ? "options" : name == "aur-mirror" && !mirror ? "mirror" : "";
      if (name == "aur-mirror") mirror = true;
      const bool main_repo = name == "core" || name == "extra" || name == "multilib";
      if (main_repo && mirror && verdict.shadowed.empty()) verdict.shadowed = name;
      if (name == "options" || name == "aur-mirror" || kOfficial.contains(name)) continue;
      const std::string lower = kel::text::Lower(name);
      if (lower.find("aur") != std::string::npos || lower == "alerque" || lower == "archlinuxcn") {
        verdict.warned.push_back(name);
      }
    } else if (line.starts_with("SigLevel = ")) {
      if (in == "options") options_sig.push_back(line.substr(11));
      if (in == "mirror") mirror_sig.push_back(line.substr(11));
    }
  }
  // A repository without a SigLevel of its own shows none; that of
  // [options] applies.
  if (mirror_sig.empty()) mirror_sig = options_sig;
  bool required = false, trusted_only = false;
  for (const std::string& level : mirror_sig) {
    required |= level == "PackageRequired";
    trusted_only |= level == "PackageTrustedOnly";
  }
  verdict.weak_mirror = mirror && !(required && trusted_only);
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string& dir = kel::fuzz::ScratchDir();
  static const std::string path = dir + "/pacman.conf";
  static const bool have_pacman_conf = [] {
    // pacman and kel then sort glob matches alike.
    ::setenv("LC_ALL", "C", 1);
    return PacmanConfInstalled();
  }();

  std::string main(kel::fuzz::Bytes(data, size)), included;
  if (const std::size_t cut = main.find("\n%%\n"); cut != std::string::npos) {
    included = main.substr(cut + 4);
    main.resize(cut + 1);
  }
  ReplaceAll(main, "@", dir);
  ReplaceAll(included, "@", dir);
  if (!IncludesAreSafe(main, dir) || !IncludesAreSafe(included, dir)) return 0;
  kel::fuzz::WriteFile(path, main);
  kel::fuzz::WriteFile(dir + "/inc.conf", included);

  std::ostringstream err;
  kel::report::Reporter reporter(err);
  kel::preflight::SigLevelCheck(path, reporter);
  const std::string out = err.str();

  std::vector<std::string> lines = kel::text::Split(out, '\n');
  KEL_CHECK(lines.back().empty() && lines.size() % 2 == 1, out);
  lines.pop_back();
  Verdict kel;
  std::size_t at = 0;
  if (!lines.empty() && lines[0].starts_with(kSigHead)) {
    KEL_CHECK(lines[1] == kSigHint && lines[0].ends_with(kSigTail), out);
    kel.weak_mirror = true;
    at = 2;
  }
  if (at < lines.size() && lines[at].starts_with(kOrderHead)) {
    KEL_CHECK(lines[at + 1] == kOrderHint && lines[at].ends_with(kOrderTail), out);
    kel.shadowed = Between(lines[at], kOrderHead, kOrderTail);
    KEL_CHECK(kel.shadowed == "core" || kel.shadowed == "extra" || kel.shadowed == "multilib", out);
    at += 2;
  }
  for (; at < lines.size(); at += 2) {
    const std::string& line = lines[at];
    KEL_CHECK(line.starts_with(kRepoHead) && line.ends_with(kRepoTail) && lines[at + 1] == kRepoHint, out);
    kel.warned.push_back(Between(line, kRepoHead, kRepoTail));
  }

  // kel gives no verdict on a file with a line beyond its line buffer.
  if (!have_pacman_conf || HasLongLine(main) || HasLongLine(included)) return 0;
  const Dump dump = PacmanConf(path);
  if (dump.status != 0) return 0;
  const Verdict pacman = FromDump(dump.out);
  KEL_CHECK(kel.weak_mirror == pacman.weak_mirror, out + "\npacman-conf:\n" + dump.out);
  KEL_CHECK(kel.shadowed == pacman.shadowed, out + "\npacman-conf:\n" + dump.out);
  KEL_CHECK(kel.warned == pacman.warned, out + "\npacman-conf:\n" + dump.out);
  return 0;
}
