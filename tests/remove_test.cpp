// kel remove: a pacman package first, else a flatpak, else nothing to remove.
#include "world.h"

namespace kel::testing {
namespace {

// What kel asks flatpak for the display names and installations of its apps.
const Words kList = {"list", "--app", "--columns=application,name,installation"};
const std::string kListCall = "flatpak list --app --columns=application,name,installation";

class Remove : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("sudo");
    // pacman's "no" for any name; kel does not read which name it quotes.
    Tool("pacman").Otherwise({.err = "error: package 'NAME' was not found\n", .status = 1});
    Tool("flatpak").Otherwise({.err = "error: not installed\n", .status = 1});
    Tool("flatpak").On(kList, {});
  }

  void InPacman(const std::string& name, const Reply& removal = {}) {
    Tool("pacman").On({"-Qi", "--", name}, {.out = "Name            : " + name + "\n"});
    Tool("pacman").On({"-R", "--", name}, removal);
  }

  void InFlatpak(const std::string& name, const Reply& removal = {}) {
    Tool("flatpak").On({"info", "--", name}, {.out = name + " - an application\n"});
    Tool("flatpak").On({"uninstall", "-y", "--", name}, removal);
  }
};

TEST_F(Remove, PacmanPackageWinsAndFlatpakIsNotAsked) {
  InPacman("firefox", {.reads_line = true});
  InFlatpak("firefox");
  Outcome r = Kel({"remove", "firefox"}, "y\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- firefox", "sudo pacman -R -- firefox", "pacman -R -- firefox",
                            "pacman:stdin y"}));
}

TEST_F(Remove, FlatpakUninstallIsLabelledWithTheNameAsTyped) {
  InFlatpak("Firefox", {.out = "Uninstalling 1/1 40%\n"});
  Outcome r = Kel({"remove", "Firefox"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\rFirefox                      [---------c o o o o o o o] 40%"
            "\rFirefox                      [------------------------] 100%\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- Firefox", "flatpak info -- Firefox", kListCall, "flatpak uninstall -y -- Firefox"}));
}

TEST_F(Remove, NotInstalledAnywhere) {
  Outcome r = Kel({"remove", "nosuch"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: \"nosuch\" is not installed (via pacman or flatpak).\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- nosuch", "flatpak info -- nosuch", kListCall}));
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
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- vim", "sudo pacman -R -- vim", "pacman -R -- vim",
                            "pacman -Qi -- org.gimp.GIMP", "flatpak info -- org.gimp.GIMP", kListCall,
                            "flatpak uninstall -y -- org.gimp.GIMP"}));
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
  Outcome r = Kel({"remove", "Bad/Name", "nosuch", "vim"});
  EXPECT_EQ(r.err,
            "kel: invalid package name \"Bad/Name\" (allowed: letters, digits, and @._+-)\n"
            "kel: \"nosuch\" is not installed (via pacman or flatpak).\n");
  EXPECT_EQ(r.status, 1);
  r = Kel({"remove", "nosuch", "Bad/Name", "vim"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- nosuch", "flatpak info -- nosuch", kListCall, "pacman -Qi -- vim",
                            "sudo pacman -R -- vim", "pacman -R -- vim", "pacman -Qi -- nosuch",
                            "flatpak info -- nosuch", kListCall, "pacman -Qi -- vim", "sudo pacman -R -- vim",
                            "pacman -R -- vim"}));
}

TEST_F(Remove, DashRTakesEveryName) {
  InPacman("vim");
  InFlatpak("org.gimp.GIMP");
  Outcome r = Kel({"-R", "vim", "org.gimp.GIMP"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- vim", "sudo pacman -R -- vim", "pacman -R -- vim",
                            "pacman -Qi -- org.gimp.GIMP", "flatpak info -- org.gimp.GIMP", kListCall,
                            "flatpak uninstall -y -- org.gimp.GIMP"}));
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
