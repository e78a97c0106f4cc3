// kel remove: a pacman package first, else a flatpak, else nothing to remove.
#include <filesystem>
#include <functional>

#include "world.h"

namespace kel::testing {
namespace {

// What kel asks flatpak for the display names and installations of its apps.
const Words kList = {"list", "--app", "--columns=application,name,installation,ref"};
const std::string kListCall = "flatpak list --app --columns=application,name,installation,ref";

class Remove : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("sudo");
    // pacman's "no" for any name; kel does not read which name it quotes.
    Tool("pacman").Otherwise({.err = "error: package 'NAME' was not found\n", .status = 1});
    Tool("flatpak").Otherwise({.err = "error: not installed\n", .status = 1});
    // No installed app has a display name that a test does not give.
    Tool("flatpak").OnFirst("list", {});
  }

  void InPacman(const std::string& name, const Reply& removal = {}) {
    Tool("pacman").On({"-Qi", "--", name}, {.out = "Name            : " + name + "\n"});
    Tool("pacman").On({"-R", "--", name}, removal);
  }

  void InFlatpak(const std::string& name, const Reply& removal = {}) {
    Tool("flatpak").On(kList, {.out = name + "\t" + name + "\tsystem\n"});
    Tool("flatpak").On({"uninstall", "-y", "--system", "--", name}, removal);
  }
};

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

TEST_F(Remove, FlatpakUninstallIsLabelledWithTheNameAsTyped) {
  // The bars are drawn for a terminal.
  tty_ = Tty::kErr;
  InFlatpak("Firefox", {.out = "Uninstalling 1/1 40%\n"});
  Outcome r = Kel({"remove", "Firefox"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\rFirefox                      [---------c o o o o o o o] 40%"
            "\rFirefox                      [------------------------] 100%\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- Firefox", kListCall, "flatpak uninstall -y --system -- Firefox"}));
}

TEST_F(Remove, NotInstalledAnywhere) {
  Outcome r = Kel({"remove", "nosuch"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: \"nosuch\" is not installed (via pacman or flatpak).\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- nosuch", kListCall}));
}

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
                   kListCall, "flatpak uninstall -y --system -- org.gimp.GIMP"}));
}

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

TEST_F(Remove, EveryNameIsHandledAndTheLastFailureDecides) {
  InPacman("vim");
  Outcome r = Kel({"remove", "Bad\tName", "nosuch", "vim"});
  EXPECT_EQ(r.err,
            "kel: invalid package name \"Bad\\tName\" (allowed: letters, digits, and @._+-)\n"
            "kel: \"nosuch\" is not installed (via pacman or flatpak).\n");
  EXPECT_EQ(r.status, 1);
  r = Kel({"remove", "nosuch", "Bad\tName", "vim"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- nosuch", kListCall, "pacman -Qi -- vim", "sudo pacman -R -- vim",
                            "pacman -R -- vim", "pacman -Qi -- nosuch", kListCall, "pacman -Qi -- vim",
                            "sudo pacman -R -- vim", "pacman -R -- vim"}));
}

TEST_F(Remove, DashRTakesEveryName) {
  InPacman("vim");
  InFlatpak("org.gimp.GIMP");
  Outcome r = Kel({"-R", "vim", "org.gimp.GIMP"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Qi -- vim", "sudo pacman -R -- vim", "pacman -R -- vim", "pacman -Qi -- org.gimp.GIMP",
                   kListCall, "flatpak uninstall -y --system -- org.gimp.GIMP"}));
}

// flatpak's apps as `flatpak list` gives them: id, display name, installation.
TEST_F(Remove, AnAppInBothInstallationsIsRemovedFromEach) {
  // The bars are drawn for a terminal.
  tty_ = Tty::kErr;
  Tool("flatpak").On(kList, {.out = "org.kel.Paint\tPaint\tsystem\norg.kel.Notes\tNotes\tuser\n"
                                    "org.kel.Notes\tNotes\tsystem\n"});
  Tool("flatpak").On({"uninstall", "-y", "--system", "--", "org.kel.Notes"}, {.out = "Uninstalling 1/1 100%\n"});
  Tool("flatpak").On({"uninstall", "-y", "--user", "--", "org.kel.Notes"}, {.out = "Uninstalling 1/1 100%\n"});
  Outcome r = Kel({"remove", "org.kel.Notes"});
  const std::string bar = "\rorg.kel.Notes                [------------------------] 100%\n";
  EXPECT_EQ(r.err, bar + bar);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- org.kel.Notes", kListCall, "flatpak uninstall -y --system -- org.kel.Notes",
                            "flatpak uninstall -y --user -- org.kel.Notes"}));
}

TEST_F(Remove, ADisplayNameInAnyCaseFindsTheApp) {
  Tool("flatpak").On(kList, {.out = "org.kel.Notes\tNotes\tsystem\norg.kel.Paint\tPaint\tsystem\n"});
  Tool("flatpak").On({"uninstall", "-y", "--system", "--", "org.kel.Notes"}, {});
  Outcome r = Kel({"remove", "NOTES"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- NOTES", kListCall, "flatpak uninstall -y --system -- org.kel.Notes"}));
}

TEST_F(Remove, TwoAppsOfOneDisplayNameAreListedAndNeitherRemoved) {
  Tool("flatpak").On(kList, {.out = "org.a.Notes\tNotes\tsystem\norg.b.Notes\tnotes\tuser\n"});
  Outcome r = Kel({"remove", "notes"});
  EXPECT_EQ(r.err,
            "kel: \"notes\" is the name of several installed flatpaks; remove one by its id:\n"
            "  org.a.Notes\n"
            "  org.b.Notes\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- notes", kListCall}));
}

TEST_F(Remove, AToolThatCannotBeAskedFailsTheName) {
  struct Case {
    std::string what;
    std::function<void()> tools;
    std::string err;
    Words calls;
  };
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
      {"flatpak list crashes",
       [&] { Tool("flatpak").On(kList, {.status = 139}); },
       "kel: flatpak: exit status 139\n",
       {"pacman -Qi -- notes", kListCall}},
      {"flatpak list fails",
       [&] { Tool("flatpak").On(kList, {.err = "error: No such installation\n", .status = 1}); },
       "kel: flatpak: error: No such installation\n",
       {"pacman -Qi -- notes", kListCall}},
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
  if (std::string why = PacmanConf(kWeakPacmanConf); !why.empty()) GTEST_SKIP() << why;
  InPacman("vim");
  Outcome r = Kel({"remove", "vim"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kel::testing

namespace kel::testing {
namespace {

// Two branches of one app: flatpak would ask which, so kel names them and
// removes neither unless the word names one; each call names the
// installation and the exact ref.
TEST_F(Remove, TwoBranchesAreListedUnlessTheWordNamesOne) {
  for (const std::string& word : {"org.kel.Paint", "paint"}) {
    Tool("flatpak").On(kList, {.out = "org.kel.Paint\tPaint\tsystem\torg.kel.Paint/x86_64/beta\n"
                                      "org.kel.Paint\tPaint\tsystem\torg.kel.Paint/x86_64/stable\n"});
    Outcome r = Kel({"remove", word});
    EXPECT_EQ(r.err, "kel: \"" + word +
                         "\" is installed on several branches; remove one as ID//BRANCH:\n"
                         "  org.kel.Paint//beta\n"
                         "  org.kel.Paint//stable\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Calls(), (Words{"pacman -Qi -- " + word, kListCall}));
    Renew();
  }
  Tool("flatpak").On(kList, {.out = "org.kel.Paint\tPaint\tsystem\torg.kel.Paint/x86_64/beta\n"
                                    "org.kel.Paint\tPaint\tsystem\torg.kel.Paint/x86_64/stable\n"});
  Tool("flatpak").On({"uninstall", "-y", "--system", "--", "app/org.kel.Paint/x86_64/beta"}, {});
  Outcome r = Kel({"remove", "org.kel.Paint//beta"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{kListCall, "flatpak uninstall -y --system -- app/org.kel.Paint/x86_64/beta"}));
}

// A display name with a space is no pacman name: only flatpak is asked.
TEST_F(Remove, ADisplayNameWithASpaceAsksFlatpakOnly) {
  Tool("flatpak").On(kList, {.out = "com.obsproject.Studio\tOBS Studio\tuser\tcom.obsproject.Studio/x86_64/stable\n"});
  Tool("flatpak").On({"uninstall", "-y", "--user", "--", "app/com.obsproject.Studio/x86_64/stable"}, {});
  Outcome r = Kel({"remove", "OBS Studio"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{kListCall, "flatpak uninstall -y --user -- app/com.obsproject.Studio/x86_64/stable"}));
}

}  // namespace
}  // namespace kel::testing
