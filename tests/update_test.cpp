// kel update: a full pacman upgrade on the terminal, then every flatpak.
#include <filesystem>

#include "world.h"

namespace kel::testing {
namespace {

// The calls of an upgrade that succeeds: sudo's command line, pacman's own, then flatpak's.
const Words kBothSteps = {"sudo pacman -Syu", "pacman -Syu", "flatpak update -y"};

class Update : public World {
 protected:
  // World::SetUp first, then all three tools; a test that needs one missing removes it from bin_.
  void SetUp() override {
    World::SetUp();
    Tool("sudo");
    Tool("pacman");
    Tool("flatpak");
    // The machine's own pacman.conf must not add warnings to the output.
    if (std::string why = PacmanConf(""); !why.empty() && std::filesystem::exists("/etc/pacman.conf")) {
      GTEST_SKIP() << why;
    }
  }
};

// Both update and -Syu start the upgrade. Pacman reads the y from kel's standard input, as
// "pacman:stdin y" in the calls shows. Renew clears the world between passes, so each pass checks
// only its own calls.
TEST_F(Update, UpgradesPacmanOnTheTerminalThenFlatpak) {
  for (const Words& args : {Words{"update"}, Words{"-Syu"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tool("pacman").On({"-Syu"}, {.reads_line = true});
    Outcome r = Kel(args, "y\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), (Words{"sudo pacman -Syu", "pacman -Syu", "pacman:stdin y", "flatpak update -y"}));
    Renew();
  }
}

// When pacman fails, its own error passes through before kel's one line, and flatpak never runs.
// When flatpak fails with status 3, kel still exits 1.
TEST_F(Update, FailureStopsAndIsReportedOnce) {
  struct Case {
    std::string what;
    Reply pacman;
    Reply flatpak;
    std::string err;
    Words calls;
  };
  const std::vector<Case> cases = {
      {"pacman fails",
       {.err = "error: failed to synchronize\n", .status = 1},
       {},
       "error: failed to synchronize\nkel: update failed: exit status 1\n",
       {"sudo pacman -Syu", "pacman -Syu"}},
      {"flatpak fails", {}, {.status = 3}, "kel: update failed: exit status 3\n", kBothSteps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tool("pacman").On({"-Syu"}, c.pacman);
    Tool("flatpak").On({"update", "-y"}, c.flatpak);
    Outcome r = Kel({"update"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Calls(), c.calls);
    Renew();
  }
}

// Without sudo there is no pacman upgrade and no flatpak update either.
TEST_F(Update, MissingSudoMeansNoUpgradeAtAll) {
  std::filesystem::remove(bin_ + "/sudo");
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, "kel: update failed: exec: \"sudo\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), Words{});
}

// The table's IDs are taken in row order and matched by the counter in each Updating line; the
// third step has no row, so its bar is labelled 3/3. Each bar is redrawn with a carriage return on
// standard error and closed at 100% before a new line starts the next one. The last bar closes
// when flatpak ends.
TEST_F(Update, BarsAreLabelledFromFlatpaksTableElseByCounter) {
  Tool("flatpak").On({"update", "-y"}, {.out = "Looking for updates…\n"
                                               "\n"
                                               "        ID                    Branch    Op    Remote     Download\n"
                                               " 1.     org.gnome.Platform    45        u     flathub    100 MB\n"
                                               " 2.     org.mozilla.firefox   stable    u     flathub    5 MB\n"
                                               "Updating 1/3… 50%\n"
                                               "Updating 2/3… 100%\n"
                                               "Updating 3/3… 75%\n"
                                               "Updates complete.\n"});
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\rorg.gnome.Platform           [------------C o o o o o ] 50%"
            "\rorg.gnome.Platform           [------------------------] 100%"
            "\n\rorg.mozilla.firefox          [------------------------] 100%"
            "\n\r3/3                          [------------------C o o ] 75%"
            "\r3/3                          [------------------------] 100%"
            "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), kBothSteps);
}

// Without flatpak, the update is the pacman steps alone, and the status is still 0.
TEST_F(Update, WithoutFlatpakPacmanAloneIsTheUpdate) {
  std::filesystem::remove(bin_ + "/flatpak");
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"sudo pacman -Syu", "pacman -Syu"}));
}

// One ref to update: flatpak prints no counter, and its table names the ref.
TEST_F(Update, ASingleRefIsLabelledFromTheTable) {
  // The row is split by tabs and holds a non-breaking space. The Updating line without a
  // percentage draws nothing, and the 4% line has a bar glyph before its number.
  Tool("flatpak").On({"update", "-y"}, {.out = "Looking for updates\u2026\n"
                                               "\n"
                                               "        ID                Branch    Op    Remote     Download\n"
                                               " 1.\t   \torg.kel.Notes\tstable\tu\tsandbox\t< 1.1\u00a0kB\n"
                                               "\n"
                                               "Updating\u2026\n"
                                               "Updating\u2026 \u258a                      4%\n"
                                               "Updates complete.\n"});
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err,
            "\rorg.kel.Notes                [C o o o o o o o o o o o ] 4%"
            "\rorg.kel.Notes                [------------------------] 100%"
            "\n");
  EXPECT_EQ(r.status, 0);
}

// The audit's warnings come before pacman's first output, so the check happens before the upgrade
// runs.
TEST_F(Update, AuditsPacmanConfBeforeTheUpgrade) {
  if (std::string why = PacmanConf(kWeakPacmanConf); !why.empty()) GTEST_SKIP() << why;
  Tool("pacman").On({"-Syu"}, {.err = ":: Synchronizing package databases...\n"});
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, kWeakPacmanConfWarnings + ":: Synchronizing package databases...\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), kBothSteps);
}

// Half a pacman.conf could hide the section that matters: a line that does
// not fit in 64 KiB with its line feed leaves the whole file unjudged, and
// kel says nothing of it.
TEST_F(Update, PacmanConfWithALineTooLongGetsNoVerdict) {
  struct Case {
    std::size_t comment;  // bytes of the comment line, its line feed included
    std::string warnings;
  };
  // The comment line is # plus comment-2 x's plus a line feed. So exactly 64 KiB still fits and
  // the warnings appear, while one byte more and none do.
  const Case cases[] = {{64 * 1024, kWeakPacmanConfWarnings}, {64 * 1024 + 1, ""}};
  for (const Case& c : cases) {
    // Each case starts from a fresh world and a pacman.conf of its own.
    Renew();
    if (std::string why = PacmanConf(kWeakPacmanConf + "#" + std::string(c.comment - 2, 'x') + "\n"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    Tool("pacman").On({"-Syu"}, {.err = ":: Synchronizing package databases...\n"});
    Outcome r = Kel({"update"});
    EXPECT_EQ(r.err, c.warnings + ":: Synchronizing package databases...\n") << c.comment;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), kBothSteps);
  }
}

}  // namespace
}  // namespace kel::testing
