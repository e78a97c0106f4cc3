// kel clean, pacman's options among a command's words, names refused where
// a command takes none, and the program put before pacman.
#include <filesystem>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// Registers sudo, pacman and flatpak as fake tools with no rules, so each test adds only the
// answers it needs. The skip applies only on a machine that has /etc/pacman.conf and for which
// PacmanConf gives a reason.
class Daily : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("sudo");
    Tool("pacman");
    Tool("flatpak");
    // The machine's own pacman.conf must not add warnings to the output.
    if (std::string why = PacmanConf(""); !why.empty() && fs::exists("/etc/pacman.conf")) GTEST_SKIP() << why;
  }

  // flatpak's answer to `uninstall --unused` without -y, when runtimes are unused.
  void UnusedRuntime() {
    // Without -y, flatpak lists the unused runtime, the prompt is answered n, and it exits 1. kel
    // is expected to treat that as work to do and later run the same command with -y.
    Tool("flatpak").On({"uninstall", "--unused"},
                       {.out = "\n\n 1.\t   \torg.kel.Platform\t1.0\tr\n\nProceed with these changes to the system "
                               "installation? [Y/n]: n\n",
                        .status = 1});
  }
};

// The expected stderr when flatpak prints its Uninstalling progress: a bar that starts with a
// carriage return and ends full, while stdout stays empty.
const std::string kUnusedBar = "\r1/1                          [------------------------] 100%\n";

TEST_F(Daily, CleanRemovesOrphansWithPacmanThenUnusedRuntimes) {
  // Both sides are asked before anything is removed, so the orphan query and flatpak's dry run
  // come first in the calls. sudo's record is followed by pacman's own, and pacman:stdin y shows
  // that the y given to kel reached pacman's prompt.
  Tool("pacman")
      .On({"-Qdtq"}, {.out = "libold\nlibgone\n"})
      .On({"-Rns", "--", "libold", "libgone"}, {.reads_line = true});
  UnusedRuntime();
  Tool("flatpak").On({"uninstall", "--unused", "-y"}, {.out = "Uninstalling 1/1… 100%\n"});
  Outcome r = Kel({"clean"}, "y\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUnusedBar);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qdtq", "flatpak uninstall --unused", "sudo pacman -Rns -- libold libgone",
                            "pacman -Rns -- libold libgone", "pacman:stdin y", "flatpak uninstall --unused -y"}));
}

TEST_F(Daily, CleanWithNothingToCleanSaysSo) {
  // An -Qdtq exit of 1 with no output means there are no orphans. With flatpak reporting nothing
  // unused as well, kel prints its note on stderr, exits 0 and runs no removal.
  Tool("pacman").On({"-Qdtq"}, {.status = 1});
  Tool("flatpak").On({"uninstall", "--unused"}, {.out = "Nothing unused to uninstall\n"});
  Outcome r = Kel({"clean"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: nothing to clean\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qdtq", "flatpak uninstall --unused"}));
  // Only one side with work: the other is left alone.
  Renew();
  // Here only flatpak has work: pacman -Rns never runs, while flatpak's removal with -y still
  // does.
  UnusedRuntime();
  Tool("pacman").On({"-Qdtq"}, {.status = 1});
  EXPECT_EQ(Kel({"clean"}).status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qdtq", "flatpak uninstall --unused", "flatpak uninstall --unused -y"}));
}

// As in update: a failed or declined pacman step stops before flatpak.
TEST_F(Daily, CleanStopsAfterADeclinedPacmanStep) {
  // --noconfirm reaches pacman -Rns before --. pacman's exit 1 ends clean with status 1 and that
  // exit status in the message, and flatpak's -y removal never runs, even though a runtime is
  // unused.
  Tool("pacman").On({"-Qdtq"}, {.out = "libold\n"}).On({"-Rns", "--noconfirm", "--", "libold"}, {.status = 1});
  UnusedRuntime();
  Outcome r = Kel({"clean", "--noconfirm"});
  EXPECT_EQ(r.err, "kel: clean failed: exit status 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Qdtq", "flatpak uninstall --unused", "sudo pacman -Rns --noconfirm -- libold",
                            "pacman -Rns --noconfirm -- libold"}));
}

TEST_F(Daily, CleanReportsAPacmanThatCannotAnswer) {
  // A failing orphan query is reported with pacman's stderr after a pacman: prefix, and flatpak is
  // not asked at all.
  Tool("pacman").On({"-Qdtq"}, {.err = "error: could not open database\n", .status = 1});
  Outcome r = Kel({"clean"});
  EXPECT_EQ(r.err, "kel: pacman: error: could not open database\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), Words{"pacman -Qdtq"});
}

// pacman's options go to pacman before its "--", wherever they stand among
// the names, and --noconfirm answers kel's own question with the default.
TEST_F(Daily, PacmansOptionsGoBeforeItsSeparator) {
  struct Case {
    Words args;
    Words calls;
  };
  Tool("pacman").On({"-Si", "--", "hello"}, {}).On({"-Qi", "--", "hello"}, {});
  // Each case pairs kel's words with the calls expected. install first asks pacman -Si and flatpak
  // search, and remove asks pacman -Qi. The options keep their order after the operation and ahead
  // of --. -Syu acts as update, which is followed by flatpak update -y.
  const Case cases[] = {
      {{"install", "--needed", "hello"},
       {"pacman -Si -- hello", "flatpak search -- hello", "sudo pacman -S --needed -- hello",
        "pacman -S --needed -- hello"}},
      {{"-S", "hello", "--asdeps", "--noconfirm"},
       {"pacman -Si -- hello", "flatpak search -- hello", "sudo pacman -S --asdeps --noconfirm -- hello",
        "pacman -S --asdeps --noconfirm -- hello"}},
      {{"remove", "--noconfirm", "hello"},
       {"pacman -Qi -- hello", "sudo pacman -R --noconfirm -- hello", "pacman -R --noconfirm -- hello"}},
      {{"-Syu", "--noconfirm", "--needed"},
       {"sudo pacman -Syu --noconfirm --needed", "pacman -Syu --noconfirm --needed", "flatpak update -y"}},
      {{"update", "--asexplicit"}, {"sudo pacman -Syu --asexplicit", "pacman -Syu --asexplicit", "flatpak update -y"}},
  };
  for (const Case& c : cases) {
    Outcome r = Kel(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(Calls(), c.calls) << ::testing::PrintToString(c.args);
    // The call log is removed after each case, so each comparison sees only that case's calls.
    fs::remove(dir_ + "/calls");
  }
}

TEST_F(Daily, NoconfirmAnswersTheAskPromptWithTheSystem) {
  // With KEL_PREFER=ask and notes in both sources, kel would ask. The f on stdin goes unused, and
  // --noconfirm installs through pacman.
  Env("KEL_PREFER", "ask");
  Tool("pacman").On({"-Si", "--", "notes"}, {});
  Tool("flatpak").On({"search", "--", "notes"}, {.out = "Notes\tdesc\torg.kel.Notes\t2.0\n"});
  Outcome r = Kel({"install", "notes", "--noconfirm"}, "f\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- notes", "flatpak search -- notes", "sudo pacman -S --noconfirm -- notes",
                            "pacman -S --noconfirm -- notes"}));
}

TEST_F(Daily, CommandsWithoutNamesRefuseThem) {
  // Every usage error exits 2 before any tool runs. The hint repeats the first name given
  // (firefox, not vim), and a name with a space, a b, is replaced by <name>. -Syu counts as
  // update.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"update", "firefox"},
       "kel: update takes no package names (it updates everything; to install one, kel install firefox)\n"},
      {{"-Syu", "--noconfirm", "firefox", "vim"},
       "kel: update takes no package names (it updates everything; to install one, kel install firefox)\n"},
      {{"update", "a b"},
       "kel: update takes no package names (it updates everything; to install one, kel install <name>)\n"},
      {{"outdated", "vim"},
       "kel: outdated takes no package names (it lists every pending update; for one package, kel info vim)\n"},
      {{"list", "vim"},
       "kel: list takes no package names (it lists everything installed; for one package, kel info vim)\n"},
      {{"clean", "vim"},
       "kel: clean takes no package names (it removes what nothing needs; to remove one, kel remove vim)\n"},
  };
  for (const auto& [args, err] : cases) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(Calls(), Words{});
}

// doas and run0 stand where sudo stands, from the environment or the file.
TEST_F(Daily, TheSudoSettingNamesTheProgramBeforePacman) {
  Tool("doas");
  Tool("run0");
  Tool("pacman").On({"-Qi", "--", "hello"}, {});
  Env("KEL_SUDO", "doas");
  // KEL_SUDO from the environment is used first; once it is unset with nullopt, the sudo line of
  // the config file applies.
  EXPECT_EQ(Kel({"update"}).status, 0);
  EXPECT_EQ(Calls(), (Words{"doas pacman -Syu", "pacman -Syu", "flatpak update -y"}));
  fs::remove(dir_ + "/calls");
  Env("KEL_SUDO", std::nullopt);
  WriteFile("home/.config/kel/config", "sudo = run0\n");
  EXPECT_EQ(Kel({"remove", "hello"}).status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Qi -- hello", "run0 pacman -R -- hello", "pacman -R -- hello"}));
}

TEST_F(Daily, ASudoSettingThatIsNoProgramNameStartsNothing) {
  const std::string file = WriteFile("home/.config/kel/config", "sudo = /tmp/sudo\n");
  // Four refused values: an absolute path from the config file, then, from KEL_SUDO, a value with
  // an option, a bare option and a relative path. KEL_SUDO overrides the file, so only the first
  // case names the file. Each command exits 2, and no tool is called.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "\"/tmp/sudo\" (from " + file + ";"},
      {"sudo -E", "\"sudo -E\" (from KEL_SUDO;"},
      {"-u", "\"-u\" (from KEL_SUDO;"},
      {"../sudo", "\"../sudo\" (from KEL_SUDO;"},
  };
  for (const auto& [value, shown] : cases) {
    Env("KEL_SUDO", value);
    for (const Words& args : {Words{"update"}, Words{"install", "hello"}, Words{"remove", "hello"}, Words{"clean"}}) {
      Outcome r = Kel(args);
      EXPECT_EQ(r.err, "kel: invalid sudo program " + shown + " a program name such as sudo, doas or run0)\n")
          << ::testing::PrintToString(args);
      EXPECT_EQ(r.status, 2);
    }
  }
  EXPECT_EQ(Calls(), Words{});
}

}  // namespace
}  // namespace kel::testing
