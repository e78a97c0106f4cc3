#include "preflight/preflight.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kel::preflight {
namespace {

namespace fs = std::filesystem;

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

std::string sigWarning(const std::string& quoted) {
  return "kel: WARNING: [aur-mirror] SigLevel is " + quoted + ", not 'Required'.\n" +
         "kel:          Unsigned or untrusted AUR builds could be installed. Set 'SigLevel = Required' for "
         "[aur-mirror] in /etc/pacman.conf.\n";
}

std::string repoWarning(const std::string& repo) {
  return "kel: WARNING: repo [" + repo + "] looks like a public/binary AUR source.\n" +
         "kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in "
         "/etc/pacman.conf.\n";
}

class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kel-preflight-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string check(const std::string& path) {
    std::ostringstream err;
    SigLevelCheck(path, err);
    return err.str();
  }

  std::string checkText(const std::string& conf) {
    const fs::path path = dir_ / "pacman.conf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << conf;
    return check(path.string());
  }

  fs::path dir_;
};

TEST_F(PreflightTest, StockConfigurationWithSignedMirrorIsQuiet) {
  EXPECT_EQ(checkText(kPacmanConf), "");
}

TEST_F(PreflightTest, WarningText) {
  EXPECT_EQ(checkText(kPacmanConf + "SigLevel = Optional TrustAll\n\n[chaotic-aur]\nInclude = /etc/pacman.d/chaotic\n"),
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
  const Case cases[] = {
      {"[aur-mirror]\nSigLevel = Required DatabaseOptional\n", ""},
      {"[options]\nSigLevel = Required DatabaseOptional\n[aur-mirror]\nServer = x\n", ""},
      {"[aur-mirror]\nServer = x\n", sigWarning("\"(unset)\"")},
      {"[aur-mirror]\nSigLevel = Optional TrustAll\n", sigWarning("\"Optional TrustAll\"")},
      {"[aur-mirror]\nSigLevel = Required TrustAll\n", sigWarning("\"Required TrustAll\"")},
      {"[aur-mirror]\nSigLevel = Required TrustAll TrustedOnly\n", ""},
      {"[aur-mirror]\nSigLevel = PackageRequired\n", ""},
      {"[aur-mirror]\nSigLevel = Never Required\n", ""},
      {"[aur-mirror]\nSigLevel = Required Never\n", sigWarning("\"Required Never\"")},
      {"[aur-mirror]\nSigLevel = required\n", sigWarning("\"required\"")},
      {"[aur-mirror]\nSigLevel = DatabaseRequired\n", sigWarning("\"DatabaseRequired\"")},
      {"[options]\nSigLevel = Never\n[aur-mirror]\nSigLevel = Optional\nSigLevel =\n", sigWarning("\"Never\"")},
      {"[aur-mirror]\nsiglevel = Required\n", sigWarning("\"(unset)\"")},
      {"SigLevel = Required\n[core]\nSigLevel = Required\n[aur-mirror]\n", sigWarning("\"(unset)\"")},
      {"[aur-mirror]\r\nSigLevel = Never\r\n", sigWarning("\"Never\"")},
      {"[aur-mirror]\n\tSigLevel\t=\tRequired\xc2\xa0TrustAll \n", sigWarning("\"Required\\u00a0TrustAll\"")},
      {"[options]\nSigLevel = Never\n[chaotic-aur]\n", repoWarning("chaotic-aur")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    EXPECT_EQ(checkText(c.conf), c.warning);
  }
}

TEST_F(PreflightTest, SectionHeaders) {
  struct Case {
    std::string conf, warning;
  };
  const Case cases[] = {
      {"[options]\nSigLevel = Never\n[aur-mirror] # ours\nSigLevel = Optional\n", ""},
      {"[aur-mirror]\nSigLevel = Required\n[aur-mirror] # ours\nSigLevel = Optional\n",
       sigWarning("\"Optional\"")},
      {"[ aur-mirror ]\nSigLevel = Never\n", sigWarning("\"Never\"")},
      {"[AUR-Mirror]\nSigLevel = Never\n", repoWarning("AUR-Mirror")},
      {"[chaotic-aur]\n[archlinuxcn]\n[kde-unstable]\n[alerque]\n[Core]\n[ArchLinuxCN]\n[]\n",
       repoWarning("chaotic-aur") + repoWarning("archlinuxcn") + repoWarning("alerque") +
           repoWarning("ArchLinuxCN")},
      {"[ myaur ]\n[core]\n[myaur]\n", repoWarning("myaur") + repoWarning("myaur")},
      {"[chaotic-aur]\n[aur-mirror]\nSigLevel = Never\n[archlinuxcn]\n",
       sigWarning("\"Never\"") + repoWarning("chaotic-aur") + repoWarning("archlinuxcn")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    EXPECT_EQ(checkText(c.conf), c.warning);
  }
}

TEST_F(PreflightTest, SilentWhenTheFileCannotBeReadToItsEnd) {
  EXPECT_EQ(check((dir_ / "missing").string()), "");
  EXPECT_EQ(check(dir_.string()), "");
  const std::string weak = "[aur-mirror]\nSigLevel = Never\n[chaotic-aur]\n";
  // A line and its line feed must fit in 64 KiB.
  EXPECT_EQ(checkText(weak + "#" + std::string(65534, 'x') + "\n"), sigWarning("\"Never\"") + repoWarning("chaotic-aur"));
  EXPECT_EQ(checkText(weak + "#" + std::string(65535, 'x') + "\n"), "");
  EXPECT_EQ(checkText(weak + "#" + std::string(65535, 'x')), "");
}

}  // namespace
}  // namespace kel::preflight
