// kel remove: a pacman package first, else a flatpak, else nothing to remove.
#include <filesystem>
#include <functional>

#include "world.h"

namespace kel::testing {
namespace {

// What kel asks flatpak for the display names and installations of its apps.
const Words kList = {"list", "--app", "--columns=application,name,installation"};
const std::string kListCall = "flatpak list --app --columns=application,name,installation";

class Remove : public World {
 protected:
  // The not-found replies with status 1 given here are what the tests expect kel to take as "not
  // installed".
  void SetUp() override {
    World::SetUp();
    Tool("sudo");
    // pacman's "no" for any name; kel does not read which name it quotes.
    Tool("pacman").Otherwise({.err = "error: package 'NAME' was not found\n", .status = 1});
    Tool("flatpak").Otherwise({.err = "error: not installed\n", .status = 1});
    // No installed app has a display name that a test does not give.
    Tool("flatpak").OnFirst("list", {});
  }

  // pacman -Qi answers with a Name line, so the package counts as installed; removal is the reply
  // to -R.
  void InPacman(const std::string& name, const Reply& removal = {}) {
    Tool("pacman").On({"-Qi", "--", name}, {.out = "Name            : " + name + "\n"});
    Tool("pacman").On({"-R", "--", name}, removal);
  }

  // flatpak info answers, so the app counts as installed; removal is the reply to uninstall -y.
  void InFlatpak(const std::string& name, const Reply& removal = {}) {
    Tool("flatpak").On({"info", "--", name}, {.out = name + " - an application\n"});
    Tool("flatpak").On({"uninstall", "-y", "--", name}, removal);
  }
};

// pacman is asked first. Once it knows the name, flatpak is never asked, and the removal runs
// under sudo and reads "y" from input.
TEST_F(Remove, PacmanPackageWinsAndFlatpakIsNotAsked) {
  InPacman("firefox", {.reads_line = true});
  InFlatpak("firefox");
  Outcome r = Kel({"remove", "firefox"}, "y\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Qi -- firefox", "sudo pacman -R -- firefox", "pacman -R -- firefox", "pacman:stdin y"}));
}

// pacman does not know Firefox, so flatpak info and list are asked. The bar is labelled with the
// name as typed, and it still ends at 100% though flatpak's output stopped at 40%.
TEST_F(Remove, FlatpakUninstallIsLabelledWithTheNameAsTyped) {
  InFlatpak("Firefox", {.out = "Uninstalling 1/1 40%\n"});
  Outcome r = Kel({"remove", "Firefox"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\rFirefox                      [---------c o o o o o o o] 40%"
            "\rFirefox                      [------------------------] 100%\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Qi -- Firefox", "flatpak info -- Firefox", kListCall, "flatpak uninstall -y -- Firefox"}));
}

// A name that neither system finds costs three lookups and ends with status 1.
TEST_F(Remove, NotInstalledAnywhere) {
  Outcome r = Kel({"remove", "nosuch"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: \"nosuch\" is not installed (via pacman or flatpak).\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- nosuch", "flatpak info -- nosuch", kListCall}));
}

// pacman's own message passes through, the next name is still tried, and each failure adds a line.
TEST_F(Remove, FailedRemovalIsReportedWithTheRunnersMessage) {
  InPacman("vim", {.err = "error: vim is required by vim-plugins\n", .status = 1});
  InFlatpak("org.gimp.GIMP", {.status = 5});
  Outcome r = Kel({"remove", "vim", "org.gimp.GIMP"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: vim is required by vim-plugins\n"
            "kel: remove failed: exit status 1\n"
            "kel: remove failed: exit status 5\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Qi -- vim", "sudo pacman -R -- vim", "pacman -R -- vim", "pacman -Qi -- org.gimp.GIMP",
                   "flatpak info -- org.gimp.GIMP", kListCall, "flatpak uninstall -y -- org.gimp.GIMP"}));
}

// Without flatpak, a name pacman lacks is simply not installed. Without sudo the removal fails
// before pacman -R runs, so no -R call is recorded.
TEST_F(Remove, MissingToolsFindNothingOrFailTheRemoval) {
  std::filesystem::remove(bin_ + "/flatpak");
  std::filesystem::remove(bin_ + "/sudo");
  InPacman("vim");
  Outcome r = Kel({"remove", "org.gimp.GIMP", "vim"});
  EXPECT_EQ(r.err,
            "kel: \"org.gimp.GIMP\" is not installed (via pacman or flatpak).\n"
            "kel: remove failed: exec: \"sudo\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- org.gimp.GIMP", "pacman -Qi -- vim"}));
}

// A name with a slash is refused before any tool is asked, and every other name is still handled.
// The status is that of the last failure: 1 when that name is not installed, 2 when it is invalid.
// The calls accumulate over both runs.
TEST_F(Remove, EveryNameIsHandledAndTheLastFailureDecides) {
  InPacman("vim");
  Outcome r = Kel({"remove", "Bad/Name", "nosuch", "vim"});
  EXPECT_EQ(r.err,
            "kel: invalid package name \"Bad/Name\" (allowed: letters, digits, and @._+-)\n"
            "kel: \"nosuch\" is not installed (via pacman or flatpak).\n");
  EXPECT_EQ(r.status, 1);
  r = Kel({"remove", "nosuch", "Bad/Name", "vim"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Qi -- nosuch", "flatpak info -- nosuch", kListCall, "pacman -Qi -- vim",
                   "sudo pacman -R -- vim", "pacman -R -- vim", "pacman -Qi -- nosuch", "flatpak info -- nosuch",
                   kListCall, "pacman -Qi -- vim", "sudo pacman -R -- vim", "pacman -R -- vim"}));
}

TEST_F(Remove, DashRTakesEveryName) {
  InPacman("vim");
  InFlatpak("org.gimp.GIMP");
  // -R works like remove with several names.
  Outcome r = Kel({"-R", "vim", "org.gimp.GIMP"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Qi -- vim", "sudo pacman -R -- vim", "pacman -R -- vim", "pacman -Qi -- org.gimp.GIMP",
                   "flatpak info -- org.gimp.GIMP", kListCall, "flatpak uninstall -y -- org.gimp.GIMP"}));
}

// flatpak's apps as `flatpak list` gives them: id, display name, installation.
TEST_F(Remove, AnAppInBothInstallationsIsRemovedFromEach) {
  // An app listed in more than one installation is uninstalled once per installation, with
  // --system before --user here though the list names user first. An app in a single installation
  // gets no such switch, as in the other tests.
  InFlatpak("org.kel.Notes");
  Tool("flatpak").On(kList, {.out = "org.kel.Paint\tPaint\tsystem\norg.kel.Notes\tNotes\tuser\n"
                                    "org.kel.Notes\tNotes\tsystem\n"});
  Tool("flatpak").On({"uninstall", "-y", "--system", "--", "org.kel.Notes"}, {.out = "Uninstalling 1/1 100%\n"});
  Tool("flatpak").On({"uninstall", "-y", "--user", "--", "org.kel.Notes"}, {.out = "Uninstalling 1/1 100%\n"});
  Outcome r = Kel({"remove", "org.kel.Notes"});
  const std::string bar = "\rorg.kel.Notes                [------------------------] 100%\n";
  EXPECT_EQ(r.err, bar + bar);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Qi -- org.kel.Notes", "flatpak info -- org.kel.Notes", kListCall,
                   "flatpak uninstall -y --system -- org.kel.Notes", "flatpak uninstall -y --user -- org.kel.Notes"}));
}

TEST_F(Remove, ADisplayNameInAnyCaseFindsTheApp) {
  Tool("flatpak").On(kList, {.out = "org.kel.Notes\tNotes\tsystem\norg.kel.Paint\tPaint\tsystem\n"});
  Tool("flatpak").On({"uninstall", "-y", "--", "org.kel.Notes"}, {});
  // NOTES matches the display name Notes although flatpak info does not know it, and the app is
  // removed by its id.
  Outcome r = Kel({"remove", "NOTES"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- NOTES", "flatpak info -- NOTES", kListCall,
                            "flatpak uninstall -y -- org.kel.Notes"}));
}

TEST_F(Remove, TwoAppsOfOneDisplayNameAreListedAndNeitherRemoved) {
  Tool("flatpak").On(kList, {.out = "org.a.Notes\tNotes\tsystem\norg.b.Notes\tnotes\tuser\n"});
  // Two ids whose display names differ only in case are both listed, and neither is removed.
  Outcome r = Kel({"remove", "notes"});
  EXPECT_EQ(r.err,
            "kel: \"notes\" is the name of several installed flatpaks; remove one by its id:\n"
            "  org.a.Notes\n"
            "  org.b.Notes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- notes", "flatpak info -- notes", kListCall}));
}

TEST_F(Remove, AToolThatCannotBeAskedFailsTheName) {
  struct Case {
    std::string what;
    std::function<void()> tools;
    std::string err;
    Words calls;
  };
  // pacman's "was not found" means not installed, but any other error fails the name at once, and
  // the later lookups are skipped. The same holds for flatpak info ending with a crash status and
  // no message, and for flatpak list failing.
  const std::vector<Case> cases = {
      {"pacman's database is unreadable",
       [&] {
         Tool("pacman").On(
             {"-Qi", "--", "notes"},
             {.err = "error: could not open file /var/lib/pacman/local/ALPM_DB_VERSION: Permission denied\n",
              .status = 1});
       },
       "kel: pacman: error: could not open file /var/lib/pacman/local/ALPM_DB_VERSION: Permission denied\n",
       {"pacman -Qi -- notes"}},
      {"flatpak info crashes",
       [&] {
         Tool("flatpak").On({"info", "--", "notes"}, {.status = 139});
       },
       "kel: flatpak: exit status 139\n",
       {"pacman -Qi -- notes", "flatpak info -- notes"}},
      {"flatpak list fails",
       [&] { Tool("flatpak").On(kList, {.err = "error: No such installation\n", .status = 1}); },
       "kel: flatpak: error: No such installation\n",
       {"pacman -Qi -- notes", "flatpak info -- notes", kListCall}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.tools();
    Outcome r = Kel({"remove", "notes"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Calls(), c.calls);
    Renew();
  }
}

TEST_F(Remove, DoesNotAuditPacmanConf) {
  // With the pacman.conf that kWeakPacmanConf gives, remove still prints no warning.
  if (std::string why = PacmanConf(kWeakPacmanConf); !why.empty()) GTEST_SKIP() << why;
  InPacman("vim");
  Outcome r = Kel({"remove", "vim"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kel::testing
