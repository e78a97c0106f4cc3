// kel pick: search's hits numbered, a question, and the chosen hits
// installed from the system each line names.
#include <filesystem>

#include "world.h"

namespace kel::testing {
namespace {

// The expected listing: pacman's hits, then flatpak's, numbered from 1. A description line follows
// only a hit that has one, so Jot has none.
const std::string kList =
    "1 [extra] notes 2.0-1\n"
    "    Take notes\n"
    "2 [aur-mirror] notes-git 2.1.r3-1 [installed]\n"
    "3 [flatpak] org.kel.Notes 2.1\n"
    "    Notes for KDE\n"
    "4 [flatpak] org.kel.Jot 1.0\n";
const std::string kQuestion = "Install which? (e.g. 1 3 5-7, ^4 to exclude): ";
const Words kSearch = {"pacman -Ss -- notes", "flatpak search -- notes", "flatpak list --app --columns=application"};

class Pick : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    if (std::string why = PacmanConf(""); !why.empty() && std::filesystem::exists("/etc/pacman.conf")) {
      GTEST_SKIP() << why;
    }
    Tool("sudo");
    Tool("pacman").On({"-Ss", "--", "notes"}, {.out = "extra/notes 2.0-1\n    Take notes\n"
                                                      "aur-mirror/notes-git 2.1.r3-1 [installed]\n"});
    Tool("flatpak").On({"search", "--", "notes"},
                       {.out = "Notes\tNotes for KDE\torg.kel.Notes\t2.1\tstable\tkde,flathub\n"
                               "Jot\t\torg.kel.Jot\t1.0\tstable\n"});
  }

  // Prepends the three search calls that every pick makes before installing.
  static Words Then(Words calls) {
    calls.insert(calls.begin(), kSearch.begin(), kSearch.end());
    return calls;
  }
};

// "4 2 1-3 ^3" picks 1, 2 and 4, since 3 is excluded. They are installed in list order: both
// pacman hits in one -S, which reads "y" from the second input line, then Jot. Jot's search line
// named no remote, so none is passed.
TEST_F(Pick, InstallsTheChosenHitsInTheOrderShownEachFromItsSystem) {
  Tool("pacman").On({"-S", "--", "extra/notes", "aur-mirror/notes-git"}, {.reads_line = true});
  Outcome r = Kel({"pick", "notes"}, "4 2 1-3 ^3\ny\n");
  EXPECT_EQ(r.out, kList + kQuestion);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            Then({"sudo pacman -S -- extra/notes aur-mirror/notes-git", "pacman -S -- extra/notes aur-mirror/notes-git",
                  "pacman:stdin y", "flatpak install -y -- org.kel.Jot"}));
}

// "^1-2" alone means every hit but 1 and 2; Notes is installed from kde, the first of its remotes.
TEST_F(Pick, ExclusionsAloneKeepEveryOtherHit) {
  Outcome r = Kel({"pick", "notes"}, "^1-2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), Then({"flatpak install -y -- kde org.kel.Notes", "flatpak install -y -- org.kel.Jot"}));
}

TEST_F(Pick, NoAnswerInstallsNothing) {
  // An empty, blank or all-excluding answer installs nothing and still succeeds.
  for (const std::string input : {"", "\n", "   \n", "^1-4\n"}) {
    Outcome r = Kel({"pick", "notes"}, input);
    EXPECT_EQ(r.out, kList + kQuestion) << input;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), kSearch);
    std::filesystem::remove(dir_ + "/calls");
  }
}

// "5" is out of range, so the question is asked once more and "3" then works. In the second run a
// second bad answer ends with status 2, and the third line is never used.
TEST_F(Pick, AMalformedAnswerIsAskedAgainOnceThenRefused) {
  const std::string refusal =
      "kel: invalid answer \"5\": numbers of the list from 1 to 4, ranges such as 5-7, ^N to exclude\n";
  Outcome twice = Kel({"pick", "notes"}, "5\n3\n");
  EXPECT_EQ(twice.out, kList + kQuestion + kQuestion);
  EXPECT_EQ(twice.err, refusal);
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(Calls(), Then({"flatpak install -y -- kde org.kel.Notes"}));
  std::filesystem::remove(dir_ + "/calls");

  Outcome refused = Kel({"pick", "notes"}, "5\nall\n1\n");
  EXPECT_EQ(refused.out, kList + kQuestion + kQuestion);
  EXPECT_EQ(refused.err, refusal +
                             "kel: invalid answer \"all\": numbers of the list from 1 to 4, ranges such as 5-7, ^N "
                             "to exclude\n");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(Calls(), kSearch);
}

TEST_F(Pick, FailuresAndTheSearchsOwnCases) {
  Tool("pacman").On({"-S", "--", "extra/notes"}, {.status = 1});
  Tool("flatpak").On({"install", "-y", "--", "org.kel.Jot"}, {.status = 1});
  // Both failures are reported, and the status is 1.
  Outcome failed = Kel({"pick", "notes"}, "1 4\n");
  EXPECT_EQ(failed.err, "kel: install failed: exit status 1\nkel: install failed: exit status 1\n");
  EXPECT_EQ(failed.status, 1);

  // A term that no system finds prints no results and succeeds; a blank term is a usage error with
  // status 2.
  Outcome none = Kel({"pick", "zzz"});
  EXPECT_EQ(none.out, "no results\n");
  EXPECT_EQ(none.status, 0);
  Outcome no_term = Kel({"pick", " "});
  EXPECT_EQ(no_term.err, "kel: pick requires a term (usage: kel pick <term>)\n");
  EXPECT_EQ(no_term.status, 2);
}

}  // namespace
}  // namespace kel::testing
