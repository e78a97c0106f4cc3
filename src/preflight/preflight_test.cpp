/*
 * Tests the pacman configuration audit by writing configuration texts into a temporary directory
 * and comparing everything SigLevelCheck reports with the expected warnings built by SigWarning,
 * RepoWarning and OrderWarning. The fixture gives each test a fresh directory, Write to place
 * files there, Check and CheckText to run the audit, and WithDir to put that directory into texts.
 * Cases cover how SigLevel lines merge, section order, line parsing (trimming, NUL bytes,
 * 4095-byte pieces), Include globbing and depth, and files that cannot be read to their end.
 * PacmanDBPath is checked the same way.
 */
#include "preflight/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace kel::preflight {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A stock Arch configuration with the private mirror added at the end.
const std::string kPacmanConf = R"(#
# /etc/pacman.conf
#
# See the pacman.conf(5) manpage for option and repository directives

[options]
#RootDir     = /
#DBPath      = /var/lib/pacman/
#CacheDir    = /var/cache/pacman/pkg/
HoldPkg     = pacman glibc
Architecture = auto
#IgnorePkg   =
Color
CheckSpace
ParallelDownloads = 5

# By default, pacman accepts packages signed by keys that its local keyring
# trusts (see pacman-key and its man page), as well as unsigned packages.
SigLevel    = Required DatabaseOptional
LocalFileSigLevel = Optional
#RemoteFileSigLevel = Required

#[core-testing]
#Include = /etc/pacman.d/mirrorlist

[core]
Include = /etc/pacman.d/mirrorlist

#[extra-testing]
#Include = /etc/pacman.d/mirrorlist

[extra]
Include = /etc/pacman.d/mirrorlist

#[multilib-testing]
#Include = /etc/pacman.d/mirrorlist

[multilib]
Include = /etc/pacman.d/mirrorlist

[aur-mirror]
Server = https://aur-mirror.example.org/$arch
)";

// quoted is the value as the warning shows it, quotes included, e.g. "\"Never\"". The "kel:
// WARNING: " prefix and the indented second line are what Reporter writes.
std::string SigWarning(const std::string& quoted) {
  return "kel: WARNING: [aur-mirror] SigLevel is " + quoted + ", not 'Required'.\n" +
         "kel:          Unsigned or untrusted AUR builds could be installed. Set 'SigLevel = Required' for "
         "[aur-mirror] in /etc/pacman.conf.\n";
}

// The warning for one repository whose name looks like a public AUR source, in its two lines.
std::string RepoWarning(const std::string& repo) {
  return "kel: WARNING: repo [" + repo + "] looks like a public/binary AUR source.\n" +
         "kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in "
         "/etc/pacman.conf.\n";
}

// The warning when the mirror comes before the named main repository.
std::string OrderWarning(const std::string& repo) {
  return "kel: WARNING: [aur-mirror] is listed before [" + repo + "] in /etc/pacman.conf.\n" +
         "kel:          pacman takes a package from the first repository that carries its name, so the mirror "
         "could replace official packages; move [aur-mirror] below [core], [extra] and [multilib].\n";
}

class PreflightTest : public ::testing::Test {
 protected:
  // ASSERT stops the test if the directory cannot be made, so no case runs without one.
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create("preflight"));
    dir_ = tmp_.Path();
  }

  // Collects everything the audit writes; an empty string means no warning.
  std::string Check(const std::string& path) {
    std::ostringstream err;
    report::Reporter reporter(err);
    SigLevelCheck(path, reporter);
    return err.str();
  }

  std::string CheckText(const std::string& conf) { return Check(Write("pacman.conf", conf)); }

  std::string Write(const std::string& name, const std::string& bytes) { return tmp_.Write(name, bytes); }

  // bytes with every "@" replaced by the test's directory.
  std::string WithDir(std::string bytes) const {
    // Advancing past the inserted directory means an "@" inside the directory's own path is not
    // replaced again.
    for (std::size_t at = 0; (at = bytes.find('@', at)) != std::string::npos; at += dir_.string().size()) {
      bytes.replace(at, 1, dir_.string());
    }
    return bytes;
  }

  kel::testing::ScopedTempDir tmp_;
  fs::path dir_;
};

// [options] sets Required, and the mirror comes after core, extra and multilib, so nothing is
// reported.
TEST_F(PreflightTest, StockConfigurationWithSignedMirrorIsQuiet) { EXPECT_EQ(CheckText(kPacmanConf), ""); }

TEST_F(PreflightTest, WarningText) {
  // The appended SigLevel falls in the [aur-mirror] section. Options give "Required
  // DatabaseOptional" and the mirror gives "Optional TrustAll". Optional is the later requirement
  // and TrustAll the only trust token, so only the mirror's line decides and it alone is shown.
  EXPECT_EQ(CheckText(kPacmanConf + "SigLevel = Optional TrustAll\n\n[chaotic-aur]\nInclude = /etc/pacman.d/chaotic\n"),
            "kel: WARNING: [aur-mirror] SigLevel is \"Optional TrustAll\", not 'Required'.\n"
            "kel:          Unsigned or untrusted AUR builds could be installed. Set 'SigLevel = Required' "
            "for [aur-mirror] in /etc/pacman.conf.\n"
            "kel: WARNING: repo [chaotic-aur] looks like a public/binary AUR source.\n"
            "kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in "
            "/etc/pacman.conf.\n");
}

TEST_F(PreflightTest, MirrorSigLevel) {
  struct Case {
    std::string conf, warning;
  };
  // Within one line the last token of each aspect wins: "Never Required" is quiet, while "Required
  // Never" warns. Lowercase words and keys match nothing. A SigLevel before any header, or in
  // [core], never reaches the mirror. \r is trimmed as ASCII space, but a no-break space stays
  // inside the token.
  const Case cases[] = {
      {"[aur-mirror]\nSigLevel = Required DatabaseOptional\n", ""},
      {"[options]\nSigLevel = Required DatabaseOptional\n[aur-mirror]\nServer = x\n", ""},
      {"[aur-mirror]\nServer = x\n", SigWarning("\"(unset)\"")},
      {"[aur-mirror]\nSigLevel = Optional TrustAll\n", SigWarning("\"Optional TrustAll\"")},
      {"[aur-mirror]\nSigLevel = Required TrustAll\n", SigWarning("\"Required TrustAll\"")},
      {"[aur-mirror]\nSigLevel = Required TrustAll TrustedOnly\n", ""},
      {"[aur-mirror]\nSigLevel = PackageRequired\n", ""},
      {"[aur-mirror]\nSigLevel = Never Required\n", ""},
      {"[aur-mirror]\nSigLevel = Required Never\n", SigWarning("\"Required Never\"")},
      {"[aur-mirror]\nSigLevel = required\n", SigWarning("\"required\"")},
      {"[aur-mirror]\nSigLevel = DatabaseRequired\n", SigWarning("\"DatabaseRequired\"")},
      {"[aur-mirror]\nsiglevel = Required\n", SigWarning("\"(unset)\"")},
      {"SigLevel = Required\n[core]\nSigLevel = Required\n[aur-mirror]\n", SigWarning("\"(unset)\"")},
      {"[aur-mirror]\r\nSigLevel = Never\r\n", SigWarning("\"Never\"")},
      {"[aur-mirror]\n\tSigLevel\t=\tRequired\xc2\xa0TrustAll \n", SigWarning("\"Required\\u00a0TrustAll\"")},
      {"[options]\nSigLevel = Never\n[chaotic-aur]\n", RepoWarning("chaotic-aur")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    // An empty string means the case expects no warning at all.
    EXPECT_EQ(CheckText(c.conf), c.warning);
  }
}

// pacman starts from the SigLevel of [options], wherever it stands, and
// applies every SigLevel line of the repository's section on top, each token
// changing only what it names. The warning shows the lines that decide.
TEST_F(PreflightTest, SigLevelLinesApplyInTurn) {
  struct Case {
    std::string conf, warning;
  };
  const Case cases[] = {
      {"[options]\nSigLevel = Required TrustAll\n[aur-mirror]\nSigLevel = Required\n",
       SigWarning("\"Required TrustAll Required\"")},
      {"[aur-mirror]\nSigLevel = TrustAll\nSigLevel = Required\n", SigWarning("\"TrustAll Required\"")},
      {"[aur-mirror]\nSigLevel = Required\nSigLevel = TrustAll\nSigLevel = TrustedOnly\n", ""},
      {"[options]\nSigLevel = Required DatabaseOptional\n[aur-mirror]\nSigLevel = DatabaseNever\n", ""},
      {"[options]\nSigLevel = Required DatabaseOptional\n[aur-mirror]\nSigLevel = TrustAll\n",
       SigWarning("\"Required DatabaseOptional TrustAll\"")},
      {"[options]\nSigLevel = Required DatabaseOptional\n[aur-mirror]\nSigLevel = Optional\n",
       SigWarning("\"Optional\"")},
      {"[options]\nSigLevel = Never\n[aur-mirror]\nSigLevel = PackageRequired\n", ""},
      {"[options]\nSigLevel = Required\n[aur-mirror]\nSigLevel = DatabaseTrustAll\n", ""},
      {"[options]\nSigLevel = Required\n[aur-mirror]\nSigLevel = PackageNever DatabaseRequired\n",
       SigWarning("\"PackageNever DatabaseRequired\"")},
      // [options] counts wherever it stands, its lines in their own order.
      {"[aur-mirror]\nSigLevel = PackageRequired\n[options]\nSigLevel = TrustAll\n",
       SigWarning("\"TrustAll PackageRequired\"")},
      {"[options]\nSigLevel = Optional\n[aur-mirror]\nSigLevel = Required\n[options]\nSigLevel = TrustedOnly\n", ""},
      {"[options]\nSigLevel = Required\nSigLevel = TrustAll\n[aur-mirror]\nSigLevel = DatabaseNever\n",
       SigWarning("\"Required TrustAll\"")},
      // No line speaks of packages: pacman's default (optional) applies.
      {"[options]\nSigLevel = DatabaseRequired\n[aur-mirror]\nSigLevel = DatabaseNever\n",
       SigWarning("\"DatabaseRequired DatabaseNever\"")},
      // A SigLevel without tokens changes nothing.
      {"[options]\nSigLevel = Never\n[aur-mirror]\nSigLevel = Optional\nSigLevel =\n", SigWarning("\"Optional\"")},
      {"[options]\nSigLevel = Required\n[aur-mirror]\nSigLevel =\n", ""},
      // pacman registers the first [aur-mirror]; a second one is refused.
      {"[aur-mirror]\nSigLevel = Never\n[core]\n[aur-mirror]\nSigLevel = Required\n",
       SigWarning("\"Never\"") + OrderWarning("core")},
      {"[aur-mirror]\nSigLevel = Required\n[aur-mirror]\nSigLevel = Never\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    EXPECT_EQ(CheckText(c.conf), c.warning);
  }
}

// pacman takes a name from the first repository that carries it: a mirror
// before an official repository can shadow its packages.
TEST_F(PreflightTest, MirrorBeforeAnOfficialRepository) {
  const std::string mirror = "[aur-mirror]\nSigLevel = Required\n";
  // The shadowed repository is the first of core, extra and multilib whose header follows the
  // mirror. Exact case matters, so "[Core]" is no main repository. The warnings come in a fixed
  // order: signature, then order, then public repositories.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {mirror + "[core]\n[extra]\n", OrderWarning("core")},
      {"[core]\n" + mirror + "[extra]\n[multilib]\n", OrderWarning("extra")},
      {"[core]\n[extra]\n" + mirror + "[multilib]\n", OrderWarning("multilib")},
      {"[core]\n[extra]\n[multilib]\n" + mirror, ""},
      // Only the three that every machine has count; testing repositories
      // and others may come after the mirror.
      {"[core]\n[extra]\n" + mirror + "[extra-testing]\n[Core]\n[kde-unstable]\n", ""},
      // A header with a comment behind it is no header.
      {mirror + "[core] # main\n", ""},
      // After the signature warning, before those about public repositories.
      {"[aur-mirror]\n[extra]\n[chaotic-aur]\n",
       SigWarning("\"(unset)\"") + OrderWarning("extra") + RepoWarning("chaotic-aur")},
  };
  for (const auto& [conf, warnings] : cases) EXPECT_EQ(CheckText(conf), warnings) << conf;
}

TEST_F(PreflightTest, MirrorBeforeAnOfficialRepositoryInAnIncludedFile) {
  Write("repos.conf", "[aur-mirror]\nSigLevel = Required\n");
  // The included file opens [aur-mirror] from within [options]. The [core] header after the
  // Include line then follows the mirror, so core is shadowed.
  EXPECT_EQ(CheckText(WithDir("[options]\nInclude = @/repos.conf\n[core]\n")), OrderWarning("core"));
}

TEST_F(PreflightTest, DatabasePathAsPacmanFindsIt) {
  // The first DBPath in [options] is kept, and DBPath beats RootDir. A DBPath in another section
  // is ignored. RootDir alone gives /mnt joined with var/lib/pacman.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[options]\n", "/var/lib/pacman"},
      {"[options]\nDBPath = /srv/db/\nDBPath = /other\n", "/srv/db/"},
      {"[options]\nRootDir = /mnt\n", "/mnt/var/lib/pacman"},
      {"[options]\nRootDir = /mnt\nDBPath = /db\n", "/db"},
      {"[core]\nDBPath = /not/options\n", "/var/lib/pacman"},
  };
  for (const auto& [conf, path] : cases) EXPECT_EQ(PacmanDBPath(Write("pacman.conf", conf)), path) << conf;
  // An unreadable file resets the configuration, so the default path comes back.
  EXPECT_EQ(PacmanDBPath((dir_ / "missing.conf").string()), "/var/lib/pacman");
}

TEST_F(PreflightTest, LinesAsPacmanReadsThem) {
  struct Case {
    std::string conf, warning;
  };
  // The piece cases trace as follows. "#" plus 4094 x is exactly 4095 bytes, so "[chaotic-aur]"
  // arrives as its own piece and is a header, even with \r around it. With 4093 x, the first piece
  // ends in "[", leaving "chaotic-aur]", which is neither a header nor a directive.
  const Case cases[] = {
      // A comment is a whole line; a header with one behind it is no header.
      {"[options]\nSigLevel = Never\n[aur-mirror] # ours\nSigLevel = Optional\n", ""},
      {"[aur-mirror]\nSigLevel = Required\n[aur-mirror] # ours\nSigLevel = Optional\n", SigWarning("\"Optional\"")},
      {"  [aur-mirror]\t\nSigLevel = Never\n", SigWarning("\"Never\"")},
      {"\v[aur-mirror]\f\nSigLevel=Never\v\n", SigWarning("\"Never\"")},
      // The name is what stands between the brackets, spaces included.
      {"[ aur-mirror ]\nSigLevel = Never\n", RepoWarning(" aur-mirror ")},
      {"[AUR-Mirror]\nSigLevel = Never\n", RepoWarning("AUR-Mirror")},
      {"[chaotic-aur]\n[archlinuxcn]\n[kde-unstable]\n[alerque]\n[Core]\n[ArchLinuxCN]\n[]\n",
       RepoWarning("chaotic-aur") + RepoWarning("archlinuxcn") + RepoWarning("alerque") + RepoWarning("ArchLinuxCN")},
      {"[ myaur ]\n[core]\n[myaur]\n", RepoWarning(" myaur ") + RepoWarning("myaur")},
      {"[chaotic-aur]\n[aur-mirror]\nSigLevel = Never\n[archlinuxcn]\n",
       SigWarning("\"Never\"") + RepoWarning("chaotic-aur") + RepoWarning("archlinuxcn")},
      // Only ASCII white space is trimmed.
      {"[aur-mirror]\xc2\xa0\nSigLevel = Never\n[chaotic-aur]\xc2\xa0\n", ""},
      {"[aur-mirror]\nSigLevel\xc2\xa0= Never\n", SigWarning("\"(unset)\"")},
      // A line ends at a NUL byte.
      {"[aur-mirror]\0junk\nSigLevel = Never\0 Required\n"s, SigWarning("\"Never\"")},
      // Lines reach pacman in pieces of 4095 bytes.
      {"#" + std::string(4094, 'x') + "[chaotic-aur]\n", RepoWarning("chaotic-aur")},
      {"#" + std::string(4094, 'x') + "\r[chaotic-aur]\r\n", RepoWarning("chaotic-aur")},
      {"#" + std::string(4093, 'x') + "[chaotic-aur]\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    // SCOPED_TRACE above puts the configuration text into any failure message.
    EXPECT_EQ(CheckText(c.conf), c.warning);
  }
}

// Include reads the files its glob pattern matches, in sorted order, as if
// their lines stood in place of the Include line: they go on in the section
// that includes them and may open sections of their own, which the lines
// after the Include then continue. "@" stands for the test's directory.
TEST_F(PreflightTest, Includes) {
  struct Case {
    std::string conf;
    std::map<std::string, std::string> files;
    std::string warning;
  };
  // Opens the mirror with Never and then a public repository, so both warnings are expected
  // wherever this file is included.
  const std::string extra = "[aur-mirror]\nSigLevel = Never\n[chaotic-aur]\n";
  // a.txt is matched only by patterns that reach it, which checks that the glob, not a directory
  // listing, chooses the files.
  const std::map<std::string, std::string> letters = {
      {"d/c.conf", "[c-aur]\n"}, {"d/a.conf", "[a-aur]\n"}, {"d/b.conf", "[b-aur]\n"}, {"d/a.txt", "[txt-aur]\n"}};
  // In the third case the trailing "SigLevel = Required" falls in [chaotic-aur], which the
  // included file opened, so the mirror keeps Never. The [cb] case shows each Include sorted on
  // its own: b and c, then a.conf and a.txt. A missing file, a directory, an empty pattern and a
  // bare Include each add nothing.
  const Case cases[] = {
      {"[options]\nInclude = @/extra.conf\n",
       {{"extra.conf", extra}},
       SigWarning("\"Never\"") + RepoWarning("chaotic-aur")},
      {"Include = @/extra.conf\n", {{"extra.conf", extra}}, SigWarning("\"Never\"") + RepoWarning("chaotic-aur")},
      {"[options]\nSigLevel = Required\nInclude = @/extra.conf\nSigLevel = Required\n",
       {{"extra.conf", extra}},
       SigWarning("\"Never\"") + RepoWarning("chaotic-aur")},
      {"[aur-mirror]\nSigLevel = Required\nInclude = @/sig.conf\n",
       {{"sig.conf", "SigLevel = TrustAll\n"}},
       SigWarning("\"Required TrustAll\"")},
      {"[options]\nInclude = @/sig.conf\n[aur-mirror]\nSigLevel = Required\n",
       {{"sig.conf", "SigLevel = TrustAll\n"}},
       SigWarning("\"TrustAll Required\"")},
      {"[core]\nInclude = @/mirrorlist\n[aur-mirror]\nSigLevel = Required\n",
       {{"mirrorlist", "## Worldwide\nServer = https://geo.mirror.pkgbuild.com/$repo/os/$arch\n"}},
       ""},
      {"[options]\nInclude = @/d/*.conf\n", letters,
       RepoWarning("a-aur") + RepoWarning("b-aur") + RepoWarning("c-aur")},
      {"[options]\nInclude = @/d/[cb].conf\nInclude = @/d/a.*\n", letters,
       RepoWarning("b-aur") + RepoWarning("c-aur") + RepoWarning("a-aur") + RepoWarning("txt-aur")},
      {"[options]\nInclude = @/one.conf\n",
       {{"one.conf", "[one-aur]\nInclude = @/two.conf\n[three-aur]\n"}, {"two.conf", "[two-aur]\n"}},
       RepoWarning("one-aur") + RepoWarning("two-aur") + RepoWarning("three-aur")},
      // What cannot be read is left out, and the rest still counts.
      {"[options]\nInclude = @/missing.conf\nInclude = @/none/*.conf\nInclude = @/d\nInclude =\nInclude\n"
       "[aur-mirror]\nSigLevel = Never\n",
       {{"d/x.conf", "[x-aur]\n"}},
       SigWarning("\"Never\"")},
      {"[options]\nInclude = @/long.conf\n[archlinuxcn]\n",
       {{"long.conf", "[chaotic-aur]\n#" + std::string(65535, 'x') + "\n"}},
       RepoWarning("archlinuxcn")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    // Clearing the directory keeps files from an earlier case from matching a later case's glob.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // File contents also get "@" replaced, so nested Include lines find their files.
    for (const auto& [name, bytes] : c.files) Write(name, WithDir(bytes));
    EXPECT_EQ(CheckText(WithDir(c.conf)), c.warning);
  }
}

TEST_F(PreflightTest, IncludesNestTenFilesDeep) {
  Write("main.conf", WithDir("[options]\nInclude = @/f1.conf\n"));
  std::string warnings;
  // main.conf reads at depth 0, and f1 to f10 at depths 1 to 10. f10's Include is refused because
  // its depth reaches 10, so r11-aur is never read.
  for (int i = 1; i <= 11; ++i) {
    const std::string name = "r" + std::to_string(i) + "-aur";
    Write("f" + std::to_string(i) + ".conf",
          WithDir("[" + name + "]\nInclude = @/f" + std::to_string(i + 1) + ".conf\n"));
    if (i <= 10) warnings += RepoWarning(name);
  }
  EXPECT_EQ(Check((dir_ / "main.conf").string()), warnings);
}

TEST_F(PreflightTest, RelativeIncludeNamesAFileOfTheWorkingDirectory) {
  Write("extra.conf", "[chaotic-aur]\n");
  const fs::path cwd = fs::current_path();
  // A relative pattern is globbed against the working directory, so the test moves into its own
  // directory.
  fs::current_path(dir_);
  const std::string out = CheckText("[options]\nInclude = extra.conf\n");
  // The old directory is restored before checking, so later tests start where they began whatever
  // the result.
  fs::current_path(cwd);
  EXPECT_EQ(out, RepoWarning("chaotic-aur"));
}

TEST_F(PreflightTest, SilentWhenTheFileCannotBeReadToItsEnd) {
  // Neither a missing path nor a directory can be read, so both are silent.
  EXPECT_EQ(Check((dir_ / "missing").string()), "");
  EXPECT_EQ(Check(dir_.string()), "");
  const std::string weak = "[aur-mirror]\nSigLevel = Never\n[chaotic-aur]\n";
  // A line and its line feed must fit in 64 KiB.
  EXPECT_EQ(CheckText(weak + "#" + std::string(65534, 'x') + "\n"),
            SigWarning("\"Never\"") + RepoWarning("chaotic-aur"));
  // The comment line here is 65,536 bytes plus its line feed, past the limit. The whole file gets
  // no verdict even though weak alone would warn twice.
  EXPECT_EQ(CheckText(weak + "#" + std::string(65535, 'x') + "\n"), "");
  // Without a line feed, a 65,536-byte last line is still too long.
  EXPECT_EQ(CheckText(weak + "#" + std::string(65535, 'x')), "");
}

}  // namespace
}  // namespace kel::preflight
