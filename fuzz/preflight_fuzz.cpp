// The pacman.conf audit over a file of fuzzed bytes: the output is nothing
// but whole warnings; the signature warning comes only with an [aur-mirror]
// header, always when its SigLevel lacks a Required token, and quotes the
// SigLevel in force (or "(unset)"); every repository whose name looks like a
// public AUR source is warned about once per header, in file order.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz.h"
#include "preflight/preflight.h"

namespace {

using kel::text::Trim;

const std::string kSigHead = "kel: WARNING: [aur-mirror] SigLevel is ";
const std::string kSigTail = ", not 'Required'.";
const std::string kSigHint =
    "kel:          Unsigned or untrusted AUR builds could be installed. "
    "Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf.";
const std::string kRepoHead = "kel: WARNING: repo [";
const std::string kRepoTail = "] looks like a public/binary AUR source.";
const std::string kRepoHint =
    "kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in /etc/pacman.conf.";

const std::vector<std::string> kOfficial = {
    "core",      "extra",     "multilib",          "core-testing", "extra-testing", "multilib-testing",
    "testing",   "community", "community-testing", "core-debug",   "extra-debug",   "multilib-debug",
};

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// What the file says, read as pacman.conf(5) lays it out.
struct Conf {
  bool mirror_seen = false;
  std::string options_siglevel, mirror_siglevel;
  std::vector<std::string> aur_looking;  // repositories to be warned about, in file order

  std::string Effective() const { return mirror_siglevel.empty() ? options_siglevel : mirror_siglevel; }
};

Conf scan(std::string_view file) {
  Conf conf;
  std::string section;
  for (const std::string& raw : kel::text::Split(file, '\n')) {
    std::string_view line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      conf.mirror_seen |= section == "aur-mirror";
      const std::string lower = kel::text::Lower(section);
      if (section != "aur-mirror" && section != "options" && !contains(kOfficial, section) &&
          (lower.find("aur") != std::string::npos || lower == "alerque" || lower == "archlinuxcn")) {
        conf.aur_looking.push_back(section);
      }
    } else if (std::size_t eq = line.find('='); eq != std::string_view::npos && Trim(line.substr(0, eq)) == "SigLevel") {
      if (section == "options") conf.options_siglevel = Trim(line.substr(eq + 1));
      if (section == "aur-mirror") conf.mirror_siglevel = Trim(line.substr(eq + 1));
    }
  }
  return conf;
}

// Without one of these tokens no value demands signatures.
bool mayRequire(const std::string& siglevel) {
  for (const std::string& token : kel::text::Fields(siglevel)) {
    if (token == "Required" || token == "PackageRequired") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kel::fuzz::ScratchDir() + "/pacman.conf";
  const std::string_view file = kel::fuzz::Bytes(data, size);
  kel::fuzz::WriteFile(path, file);
  std::ostringstream err;
  kel::preflight::SigLevelCheck(path, err);
  const std::string out = err.str();
  const Conf conf = scan(file);
  std::vector<std::string> lines = kel::text::Split(out, '\n');
  KEL_CHECK(lines.back().empty() && lines.size() % 2 == 1, out);
  lines.pop_back();
  std::size_t at = 0;
  if (!lines.empty() && lines[0].starts_with(kSigHead)) {
    KEL_CHECK(conf.mirror_seen && lines[1] == kSigHint && lines[0].ends_with(kSigTail), out);
    const std::string quoted = lines[0].substr(kSigHead.size(), lines[0].size() - kSigHead.size() - kSigTail.size());
    const std::string effective = conf.Effective();
    KEL_CHECK(quoted == kel::text::Quote(effective.empty() ? "(unset)" : effective), quoted);
    at = 2;
  } else {
    KEL_CHECK(!conf.mirror_seen || mayRequire(conf.Effective()), conf.Effective());
  }
  std::vector<std::string> warned;
  for (; at < lines.size(); at += 2) {
    const std::string& line = lines[at];
    KEL_CHECK(line.starts_with(kRepoHead) && line.ends_with(kRepoTail) && lines[at + 1] == kRepoHint, out);
    warned.push_back(line.substr(kRepoHead.size(), line.size() - kRepoHead.size() - kRepoTail.size()));
  }
  KEL_CHECK(warned == conf.aur_looking, out);
  return 0;
}
