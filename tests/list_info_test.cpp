// kel list and kel info: what is installed, and what each system offers for
// a name, read from pacman and flatpak.
#include <filesystem>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// For list, pacman's explicit packages come first, then their repositories, then flatpak's apps
// with version and installation.
const Words kListCalls = {"pacman -Qe", "pacman -Sl", "flatpak list --app --columns=application,version,installation"};

class List : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman");
    Tool("flatpak");
  }

  // A machine with packages from two repositories and one of its own.
  void Installed() {
    Tool("pacman")
        .On({"-Qe"}, {.out = "aurtool 3.1-1\nkel-base 1.0-1\nmine 0.1-1\n"})
        .On({"-Sl"}, {.out = "core kel-base 1.0-1 [installed]\nextra hello 2.12-1\n"
                             "aur-mirror aurtool 3.1-1 [installed]\nextra aurtool 3.0-1\n"});
    Tool("flatpak").On({"list", "--app", "--columns=application,version,installation"},
                       {.out = "org.test.Hello\t1.0.0\tsystem\norg.test.Bare\t\tsystem\n"});
  }
};

TEST_F(List, PacmansExplicitPackagesWithTheirRepositoryThenFlatpaks) {
  Installed();
  for (const Words& args : {Words{"list"}, Words{"-Q"}}) {
    Outcome r = Kel(args);
    // aurtool takes the repo whose -Sl line is marked installed, and mine, in no repo, shows as
    // [local]. Bare's empty version is left off rather than printed blank.
    EXPECT_EQ(r.out,
              "[aur-mirror] aurtool 3.1-1\n"
              "[core] kel-base 1.0-1\n"
              "[local] mine 0.1-1\n"
              "[flatpak] org.test.Hello 1.0.0\n"
              "[flatpak] org.test.Bare\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), kListCalls);
    fs::remove(dir_ + "/calls");
  }
  // -q prints names only, so pacman -Sl, needed only for repo names, is not called.
  Outcome quiet = Kel({"list", "-q"});
  EXPECT_EQ(quiet.out, "aurtool\nkel-base\nmine\norg.test.Hello\norg.test.Bare\n");
  EXPECT_EQ(Calls(), (Words{"pacman -Qe", "flatpak list --app --columns=application,version,installation"}));
}

TEST_F(List, TheInstallationIsNamedWhenBothHoldApps) {
  // The same id in both the system and the user installation makes each line name its
  // installation.
  Tool("flatpak").On({"list", "--app", "--columns=application,version,installation"},
                     {.out = "org.test.Hello\t1.0.0\tsystem\norg.test.Hello\t1.1.0\tuser\n"});
  // A -Qe exit of 1 with no stderr is treated as no packages, so the status stays 0.
  Tool("pacman").On({"-Qe"}, {.status = 1});
  Outcome r = Kel({"list"});
  EXPECT_EQ(r.out, "[flatpak] org.test.Hello 1.0.0 (system)\n[flatpak] org.test.Hello 1.1.0 (user)\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(List, FailuresAreReportedAndTheOtherSystemStillListed) {
  // A pacman failure with a message is passed on with the "kel: pacman: " prefix and makes the
  // status 1. Flatpak's apps are still printed.
  Tool("pacman").On({"-Qe"}, {.err = "error: failed to initialize alpm library\n", .status = 255});
  Tool("flatpak").On({"list", "--app", "--columns=application,version,installation"},
                     {.out = "org.test.Hello\t1.0.0\tsystem\n"});
  Outcome r = Kel({"list"});
  EXPECT_EQ(r.out, "[flatpak] org.test.Hello 1.0.0\n");
  EXPECT_EQ(r.err, "kel: pacman: error: failed to initialize alpm library\n");
  EXPECT_EQ(r.status, 1);
}

// Without flatpak, pacman alone, and nothing said about flatpak.
TEST_F(List, WithoutFlatpakOnlyPacman) {
  Installed();
  // Removing the fake from bin_ leaves kel with no flatpak to find.
  fs::remove(bin_ + "/flatpak");
  Outcome r = Kel({"list"});
  EXPECT_EQ(r.out, "[aur-mirror] aurtool 3.1-1\n[core] kel-base 1.0-1\n[local] mine 0.1-1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Text from the repositories reaches the terminal with its controls escaped.
TEST_F(List, OutsideTextCannotDriveTheTerminal) {
  // An ESC sequence in a package name and a CR in a version would clear the screen or overwrite
  // the line with a fake "kel: ok". Both are printed as \x1b and \r.
  Tool("pacman").On({"-Qe"}, {.out = "evil\x1b[2J 1.0\n"});
  Tool("flatpak").On({"list", "--app", "--columns=application,version,installation"}, {.out = "org.x\t1\rkel: ok\t\n"});
  Outcome r = Kel({"list"});
  EXPECT_EQ(r.out, "[local] evil\\x1b[2J 1.0\n[flatpak] org.x 1\\rkel: ok\n");
}

// Any pacman call not scripted here exits 1. In notes' -Si, extra fields and the indented
// continuation of Depends On must not reach the output. zlite's -Si holds two blocks, one per
// repository, split by a blank line.
class Info : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman")
        .Otherwise({.status = 1})
        .On({"-Si", "--", "notes"},
            {.out = "Repository      : extra\nName            : notes\nVersion         : 2.0-1\n"
                    "Description     : Plain text notes\nArchitecture    : any\n"
                    "Depends On      : zlite  kel-base\n                  more\n\n"})
        .On({"-Q", "--", "notes"}, {.out = "notes 1.9-1\n"})
        .On({"-Si", "--", "zlite"},
            {.out = "Repository      : core\nName            : zlite\nVersion         : 1.2-1\n"
                    "Description     : Tiny\n\nRepository      : extra\nName            : zlite\n"
                    "Version         : 1.3-1\nDescription     : None\n\n"})
        .On({"-Q", "--", "zlite"}, {.out = "zlite 1.2-1\n"})
        .On({"-Si", "--", "nope"}, {.err = "error: package 'nope' was not found\n", .status = 1})
        .On({"-Si", "--", "sandbox-base"}, {.err = "error: package 'sandbox-base' was not found\n", .status = 1})
        .On({"-Sg", "--", "sandbox-base"}, {.out = "sandbox-base kel-base\nsandbox-base zlite\n"});
    // The flatpak list carries only id and installation, which give the "[installed: system]"
    // mark.
    Tool("flatpak")
        .On({"search", "--", "notes"},
            {.out = "Notes\tPlain text notes, the flatpak build\torg.kel.Notes\t2.3\tstable\t"
                    "sandbox,flathub\n"})
        .On({"search", "--", "org.kel.Paint"}, {.out = "Paint\tDraw\torg.kel.Paint\t1.3\tstable\tsandbox\n"})
        .On({"list", "--app", "--columns=application,installation"}, {.out = "org.kel.Notes\tsystem\n"});
  }
};

// The pacman offer shows the installed version when it differs from the offered one. The flatpak
// offer shows its name, its remotes and the installation that holds it.
const std::string kNotes =
    "[extra] notes 2.0-1 [installed: 1.9-1]\n"
    "    Plain text notes\n"
    "[flatpak] org.kel.Notes 2.3 (Notes, from sandbox,flathub) [installed: system]\n"
    "    Plain text notes, the flatpak build\n";

TEST_F(Info, EachSystemsOfferAndWhatInstallWouldDo) {
  // Per name the calls run: pacman -Si, then -Q if found or -Sg if not, then flatpak search.
  // Flatpak's list is asked only when the search found something, so never for zlite. zlite 1.2-1
  // matches the installed version and shows a bare "[installed]", while extra's 1.3-1 shows
  // "[installed: 1.2-1]".
  Outcome r = Kel({"info", "notes", "zlite", "org.kel.Paint", "sandbox-base"});
  EXPECT_EQ(r.out, kNotes +
                       "install would use: pacman (prefer = system)\n"
                       "\n"
                       "[core] zlite 1.2-1 [installed]\n"
                       "    Tiny\n"
                       "[extra] zlite 1.3-1 [installed: 1.2-1]\n"
                       "    None\n"
                       "install would use: pacman\n"
                       "\n"
                       "[flatpak] org.kel.Paint 1.3 (Paint, from sandbox)\n"
                       "    Draw\n"
                       "install would use: flatpak (org.kel.Paint)\n"
                       "\n"
                       "[group] sandbox-base\n"
                       "    members: kel-base zlite\n"
                       "install would use: pacman\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Si -- notes", "pacman -Q -- notes", "flatpak search -- notes",
                   "flatpak list --app --columns=application,installation", "pacman -Si -- zlite", "pacman -Q -- zlite",
                   "flatpak search -- zlite", "pacman -Si -- org.kel.Paint", "pacman -Sg -- org.kel.Paint",
                   "flatpak search -- org.kel.Paint", "flatpak list --app --columns=application,installation",
                   "pacman -Si -- sandbox-base", "pacman -Sg -- sandbox-base", "flatpak search -- sandbox-base"}));
  // -Si is accepted as another spelling of info.
  EXPECT_EQ(Kel({"-Si", "notes"}).out, kNotes + "install would use: pacman (prefer = system)\n");
}

TEST_F(Info, ThePreferenceDecidesWhenBothOffer) {
  // KEL_PREFER is matched exactly: "Flatpak" is not "flatpak", and the line shows pacman chosen
  // under prefer = system.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"flatpak", "install would use: flatpak (prefer = flatpak)\n"},
      {"ask", "install would ask: [s] system (pacman/aur-mirror) or [f] flatpak (org.kel.Notes)\n"},
      {"Flatpak", "install would use: pacman (prefer = system)\n"},
  };
  for (const auto& [prefer, line] : cases) {
    Env("KEL_PREFER", prefer);
    EXPECT_EQ(Kel({"info", "notes"}).out, kNotes + line) << prefer;
  }
}

TEST_F(Info, UnknownAndInvalidNamesFailAndTheOthersAreStillShown) {
  // Errors follow the names' order. An invalid name gives status 2, which outranks the 1 of an
  // unknown name; "nope" alone gives 1. With no name at all, info fails with its usage line and
  // status 2.
  Outcome r = Kel({"info", "nope", "Bad Name", "org.kel.Paint"});
  EXPECT_EQ(
      r.out,
      "[flatpak] org.kel.Paint 1.3 (Paint, from sandbox)\n    Draw\ninstall would use: flatpak (org.kel.Paint)\n");
  EXPECT_EQ(r.err,
            "kel: \"nope\" is not in repos, aur-mirror, or flatpak.\n"
            "kel: invalid package name \"Bad Name\" (allowed: letters, digits, and @._+-)\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Kel({"info", "nope"}).status, 1);
  Outcome missing = Kel({"info"});
  EXPECT_EQ(missing.err, "kel: info requires a package name (usage: kel info <name>)\n");
  EXPECT_EQ(missing.status, 2);
}

// A pacman that cannot answer is no "not found": kel says what it said and
// does not guess what install would do.
TEST_F(Info, APacmanThatCannotAnswerIsReported) {
  // Pacman's -Si fails with a message, so this is not read as "not found". Each stderr line is
  // repeated with the prefix, flatpak's offer is still printed, and no "install would" line
  // follows.
  Tool("pacman").On(
      {"-Si", "--", "org.kel.Paint"},
      {.err = "warning: database file for 'core' does not exist\nerror: failed to prepare\n", .status = 1});
  Outcome r = Kel({"info", "org.kel.Paint"});
  EXPECT_EQ(r.out, "[flatpak] org.kel.Paint 1.3 (Paint, from sandbox)\n    Draw\n");
  EXPECT_EQ(r.err,
            "kel: pacman: warning: database file for 'core' does not exist\n"
            "kel: pacman: error: failed to prepare\n");
  EXPECT_EQ(r.status, 1);

  // A line that ends in a colon is quoted with the one after it.
  Tool("pacman").On({"-Si", "--", "vim"}, {.err = "warning: a\nerror: failed to initialize alpm library:\n"
                                                  "(root: /, dbpath: /x/)\ncould not find or read directory\n",
                                           .status = 1});
  // The error line ending in a colon is joined with the line after it. The line that follows the
  // joined pair is not repeated.
  r = Kel({"info", "vim"});
  EXPECT_EQ(r.err,
            "kel: pacman: warning: a\n"
            "kel: pacman: error: failed to initialize alpm library: (root: /, dbpath: /x/)\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace kel::testing
