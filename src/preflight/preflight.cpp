#include "preflight/preflight.h"

#include <glob.h>
#include <locale.h>

#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "io/io.h"
#include "text/text.h"

namespace kel::preflight {

namespace {

const std::unordered_set<std::string> officialRepos = {
    "core",    "extra",     "multilib",          "core-testing", "extra-testing", "multilib-testing",
    "testing", "community", "community-testing", "core-debug",   "extra-debug",   "multilib-debug",
};

constexpr std::string_view kMirror = "aur-mirror";
constexpr std::string_view kOptions = "options";

// pacman reads its configuration with fgets(3) into a buffer of PATH_MAX
// bytes, so a longer line reaches its parser as pieces of this many bytes.
constexpr std::size_t kPacmanPiece = 4095;
// pacman follows Include this many files deep, and refuses a configuration
// that goes deeper; kel reads no deeper.
constexpr int kMaxIncludeDepth = 10;

// What one SigLevel token says about packages: the requirement (Required
// against Never and Optional) or the trust (TrustAll against TrustedOnly).
// Database tokens, unknown words and other letter cases say nothing.
struct PackageEffect {
  enum Aspect { kNone, kRequirement, kTrust } aspect;
  bool on;
};

PackageEffect EffectOf(std::string_view token) {
  if (token == "Required" || token == "PackageRequired") return {PackageEffect::kRequirement, true};
  if (token == "Never" || token == "Optional" || token == "PackageNever" || token == "PackageOptional") {
    return {PackageEffect::kRequirement, false};
  }
  if (token == "TrustAll" || token == "PackageTrustAll") return {PackageEffect::kTrust, true};
  if (token == "TrustedOnly" || token == "PackageTrustedOnly") return {PackageEffect::kTrust, false};
  return {PackageEffect::kNone, false};
}

bool PackageSigRequired(std::string_view siglevel) {
  bool required = false, trust_all = false;
  for (const std::string& token : text::Fields(siglevel)) {
    const PackageEffect effect = EffectOf(token);
    if (effect.aspect == PackageEffect::kRequirement) required = effect.on;
    if (effect.aspect == PackageEffect::kTrust) trust_all = effect.on;
  }
  return required && !trust_all;
}

bool LooksLikePublicAur(std::string_view repo) {
  const std::string name = text::Lower(repo);
  return name == "alerque" || name == "archlinuxcn" || name == "chaotic-aur" || name.find("aur") != std::string::npos;
}

// pacman trims with isspace(3), which takes only ASCII white space.
std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && text::IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && text::IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// What the audit takes from pacman's configuration.
struct PacmanConf {
  bool mirror_seen = false;
  // The SigLevel values that set anything, in reading order: those of the
  // options sections wherever they stand, and those of the first
  // [aur-mirror] section, which is the one pacman registers.
  std::vector<std::string> options_siglevels;
  std::vector<std::string> mirror_siglevels;
  std::vector<std::string> other_repos;
  // The first of core, extra and multilib whose section comes after the
  // first [aur-mirror]: pacman takes a name from the first repository
  // that carries it, so the mirror would shadow that one.
  std::string shadowed;
  bool colour = false;  // Color in an options section
  // The first DBPath and RootDir of the options, as pacman keeps the first.
  std::string dbpath;
  std::string rootdir;
  std::string gpgdir;
};

// Reads the configuration as pacman's own parser does: headers and
// directives after ASCII trimming, comments only as whole lines, and
// Include followed into the files its pattern matches, which go on in the
// section that includes them and may open sections of their own.
class Reader {
 public:
  explicit Reader(PacmanConf& conf) : conf_(conf) {}

  void Line(std::string_view line, int depth);

 private:
  enum class Section { kNone, kOptions, kMirror, kOther };

  void Piece(std::string_view piece, int depth);
  void Header(std::string_view name);
  void Include(const std::string& pattern, int depth);
  void IncludeFile(const std::string& path, int depth);

  PacmanConf& conf_;
  Section section_ = Section::kNone;
};

void Reader::Line(std::string_view line, int depth) {
  if (line.empty()) return;
  for (std::size_t at = 0; at < line.size(); at += kPacmanPiece) Piece(line.substr(at, kPacmanPiece), depth);
}

void Reader::Piece(std::string_view piece, int depth) {
  // pacman's C strings end at the first NUL byte.
  piece = TrimAscii(piece.substr(0, piece.find('\0')));
  if (piece.empty() || piece.front() == '#') return;
  if (piece.size() >= 2 && piece.front() == '[' && piece.back() == ']') {
    Header(piece.substr(1, piece.size() - 2));
    return;
  }
  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos) {
    // Color is a directive without a value.
    if (piece == "Color" && section_ == Section::kOptions) conf_.colour = true;
    return;
  }
  const std::string_view key = TrimAscii(piece.substr(0, eq));
  const std::string_view value = TrimAscii(piece.substr(eq + 1));
  if (key == "Include") {
    Include(std::string(value), depth);
  } else if ((key == "DBPath" || key == "RootDir" || key == "GPGDir") && section_ == Section::kOptions) {
    std::string& path = key == "DBPath" ? conf_.dbpath : key == "RootDir" ? conf_.rootdir : conf_.gpgdir;
    if (path.empty()) path = value;
  } else if (key == "SigLevel" && !text::Fields(value).empty()) {
    if (section_ == Section::kOptions) conf_.options_siglevels.emplace_back(value);
    if (section_ == Section::kMirror) conf_.mirror_siglevels.emplace_back(value);
  }
}

void Reader::Header(std::string_view name) {
  if (name == kMirror) {
    // A second [aur-mirror] is a repository pacman fails to register.
    section_ = conf_.mirror_seen ? Section::kOther : Section::kMirror;
    conf_.mirror_seen = true;
  } else if (name == kOptions) {
    section_ = Section::kOptions;
  } else {
    section_ = Section::kOther;
    if (!officialRepos.contains(std::string(name))) conf_.other_repos.emplace_back(name);
    const bool main_repo = name == "core" || name == "extra" || name == "multilib";
    if (main_repo && conf_.mirror_seen && conf_.shadowed.empty()) conf_.shadowed = name;
  }
}

// glob(3) sorts its matches by strcoll(3); pacman runs in the user's
// locale, kel in the C locale, so the matches are sorted in the user's
// collation order as pacman sorts them.
class UserCollation {
 public:
  UserCollation() : locale_(::newlocale(LC_COLLATE_MASK, "", static_cast<locale_t>(0))) {
    if (locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(locale_);
  }
  ~UserCollation() {
    if (locale_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  UserCollation(const UserCollation&) = delete;
  UserCollation& operator=(const UserCollation&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

void Reader::Include(const std::string& pattern, int depth) {
  if (depth >= kMaxIncludeDepth) return;
  glob_t matches{};
  int found;
  {
    UserCollation collation;
    // GLOB_NOCHECK as pacman: a pattern without matches names itself.
    found = ::glob(pattern.c_str(), GLOB_NOCHECK, nullptr, &matches);
  }
  if (found == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) IncludeFile(matches.gl_pathv[i], depth + 1);
  }
  ::globfree(&matches);
}

// An included file that cannot be read to its end is left out as a whole.
void Reader::IncludeFile(const std::string& path, int depth) {
  std::vector<std::string> lines;
  error::Err read = io::ForEachLine(path, [&](const std::string& line) {
    lines.push_back(line);
    return true;
  });
  if (read) return;
  for (const std::string& line : lines) Line(line, depth);
}

// The value the signature warning shows: the SigLevel values whose tokens
// decide the requirement and the trust for packages, in the order pacman
// applies them; every value when none decides; "(unset)" without any.
std::string ShownSigLevel(const std::vector<std::string>& values) {
  if (values.empty()) return "(unset)";
  std::size_t requirement = values.size(), trust = values.size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (const std::string& token : text::Fields(values[i])) {
      const PackageEffect effect = EffectOf(token);
      if (effect.aspect == PackageEffect::kRequirement) requirement = i;
      if (effect.aspect == PackageEffect::kTrust) trust = i;
    }
  }
  std::vector<std::string> deciding;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i == requirement || i == trust) deciding.push_back(values[i]);
  }
  return text::JoinWords(deciding.empty() ? values : deciding, " ");
}

void WarnSignatures(const PacmanConf& conf, report::Reporter& report) {
  if (!conf.mirror_seen) return;
  // The repository's tokens apply on top of those of the options sections,
  // each changing only what it names, as pacman merges the two.
  std::vector<std::string> values = conf.options_siglevels;
  values.insert(values.end(), conf.mirror_siglevels.begin(), conf.mirror_siglevels.end());
  if (PackageSigRequired(text::JoinWords(values, " "))) return;
  report.Warning("[aur-mirror] SigLevel is " + text::Quote(ShownSigLevel(values)) + ", not 'Required'.",
                 "Unsigned or untrusted AUR builds could be installed. "
                 "Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf.");
}

void WarnOrder(const PacmanConf& conf, report::Reporter& report) {
  if (conf.shadowed.empty()) return;
  report.Warning("[aur-mirror] is listed before [" + conf.shadowed + "] in /etc/pacman.conf.",
                 "pacman takes a package from the first repository that carries its name, so the mirror could "
                 "replace official packages; move [aur-mirror] below [core], [extra] and [multilib].");
}

void WarnPublicRepos(const PacmanConf& conf, report::Reporter& report) {
  for (const std::string& repo : conf.other_repos) {
    if (!LooksLikePublicAur(repo)) continue;
    report.Warning("repo [" + repo + "] looks like a public/binary AUR source.",
                   "kel expects AUR packages only via the signed [aur-mirror]; "
                   "review this repo in /etc/pacman.conf.");
  }
}

// Reads the file at path and what it includes into conf; false when the
// file cannot be read to its end.
bool ReadConf(const std::string& path, PacmanConf& conf) {
  Reader reader(conf);
  error::Err read = io::ForEachLine(path, [&](const std::string& line) {
    reader.Line(line, 0);
    return true;
  });
  return !read;
}

}  // namespace

void SigLevelCheck(const std::string& path, report::Reporter& report) {
  PacmanConf conf;
  // Half a file could hide the section that matters, so it gets no verdict.
  if (!ReadConf(path, conf)) return;
  WarnSignatures(conf, report);
  WarnOrder(conf, report);
  WarnPublicRepos(conf, report);
}

std::string PacmanDBPath(const std::string& path) {
  PacmanConf conf;
  if (!ReadConf(path, conf)) conf = {};
  if (!conf.dbpath.empty()) return conf.dbpath;
  if (!conf.rootdir.empty()) return text::JoinPath({conf.rootdir, "var/lib/pacman"});
  return "/var/lib/pacman";
}

std::string PacmanRootDir(const std::string& path) {
  PacmanConf conf;
  if (!ReadConf(path, conf)) conf = {};
  return conf.rootdir.empty() ? "/" : conf.rootdir;
}

std::string PacmanGPGDir(const std::string& path) {
  PacmanConf conf;
  if (!ReadConf(path, conf)) conf = {};
  return conf.gpgdir.empty() ? "/etc/pacman.d/gnupg" : conf.gpgdir;
}

bool WantsColour(const std::string& path) {
  PacmanConf conf;
  return ReadConf(path, conf) && conf.colour;
}

}  // namespace kel::preflight
