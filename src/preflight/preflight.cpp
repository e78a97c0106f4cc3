#include "preflight/preflight.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "text/text.h"

namespace kel::preflight {

namespace {

const std::unordered_set<std::string> officialRepos = {
    "core", "extra", "multilib",
    "core-testing", "extra-testing", "multilib-testing",
    "testing", "community", "community-testing",
    "core-debug", "extra-debug", "multilib-debug",
};

constexpr std::string_view kMirror = "aur-mirror";
constexpr std::string_view kOptions = "options";

bool packageSigRequired(std::string_view siglevel) {
  bool required = false, trust_all = false;
  for (const std::string& token : text::Fields(siglevel)) {
    if (token == "Required" || token == "PackageRequired") {
      required = true;
    } else if (token == "Never" || token == "Optional" || token == "PackageNever" || token == "PackageOptional") {
      required = false;
    } else if (token == "TrustAll" || token == "PackageTrustAll") {
      trust_all = true;
    } else if (token == "TrustedOnly" || token == "PackageTrustedOnly") {
      trust_all = false;
    }
  }
  return required && !trust_all;
}

bool looksLikePublicAUR(std::string_view repo) {
  const std::string name = text::Lower(repo);
  return name == "alerque" || name == "archlinuxcn" || name == "chaotic-aur" ||
         name.find("aur") != std::string::npos;
}

// What one reading of pacman.conf gathers.
struct PacmanConf {
  std::string section;
  bool mirror_seen = false;
  std::string options_siglevel;
  std::string mirror_siglevel;
  std::vector<std::string> other_repos;

  void Read(std::string_view line);

 private:
  void header(std::string_view name);
  void directive(std::string_view key, std::string_view value);
};

void PacmanConf::Read(std::string_view line) {
  line = text::Trim(line);
  if (line.empty() || line.front() == '#') return;
  if (line.front() == '[' && line.back() == ']') {
    header(text::Trim(line.substr(1, line.size() - 2)));
    return;
  }
  std::size_t eq = line.find('=');
  if (eq != std::string_view::npos) directive(text::Trim(line.substr(0, eq)), text::Trim(line.substr(eq + 1)));
}

void PacmanConf::header(std::string_view name) {
  section = name;
  if (section == kMirror) {
    mirror_seen = true;
  } else if (section != kOptions && !officialRepos.contains(section)) {
    other_repos.push_back(section);
  }
}

void PacmanConf::directive(std::string_view key, std::string_view value) {
  if (key != "SigLevel") return;
  if (section == kOptions) {
    options_siglevel = value;
  } else if (section == kMirror) {
    mirror_siglevel = value;
  }
}

void warnSignatures(const PacmanConf& conf, std::ostream& err) {
  if (!conf.mirror_seen) return;
  const std::string& effective = conf.mirror_siglevel.empty() ? conf.options_siglevel : conf.mirror_siglevel;
  if (packageSigRequired(effective)) return;
  err << "kel: WARNING: [aur-mirror] SigLevel is " << text::Quote(effective.empty() ? "(unset)" : effective)
      << ", not 'Required'.\n"
      << "kel:          Unsigned or untrusted AUR builds could be installed. "
         "Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf.\n";
}

void warnPublicRepos(const PacmanConf& conf, std::ostream& err) {
  for (const std::string& repo : conf.other_repos) {
    if (!looksLikePublicAUR(repo)) continue;
    err << "kel: WARNING: repo [" << repo << "] looks like a public/binary AUR source.\n"
        << "kel:          kel expects AUR packages only via the signed [aur-mirror]; "
           "review this repo in /etc/pacman.conf.\n";
  }
}

}  // namespace

void SigLevelCheck(const std::string& path, std::ostream& err) {
  PacmanConf conf;
  text::Err read = text::ForEachLine(path, [&](const std::string& line) {
    conf.Read(line);
    return true;
  });
  // Half a file could hide the section that matters, so it gets no verdict.
  if (read) return;
  warnSignatures(conf, err);
  warnPublicRepos(conf, err);
}

}  // namespace kel::preflight
