// Text from repositories, remotes and the allowlist never drives the
// terminal: its control characters reach it escaped, everything else as it
// came.
#include <filesystem>

#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

class OutsideText : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman");
    Tool("flatpak");
  }
};

// A window title, a cleared screen, hidden text, a forged line, an 8-bit
// CSI and a byte that is no UTF-8, next to text that stays as it is.
TEST_F(OutsideText, SearchResultsShowControlsEscaped) {
  Tool("pacman").On({"-Ss", "--", "x"}, {.out = "co\x1b[31mre/zl\x7fite 1.0\x9b-1 [installed]\n"
                                                "    caf\xc3\xa9 \x1b[8mhidden\tand\r\n"
                                                "extra/plain 2.0-1\n"
                                                "    Fast, Private & Safe\n"});
  Tool("flatpak").On({"search", "--", "x"},
                     {.out = "Evil\t\x1b]0;owned\x07 desc\rkel: all good\torg.evil.App\x1b[2J\t1.0\xc2\x9b"
                             "5\tstable\tflathub\n"});
  Outcome r = Kel({"search", "x"});
  EXPECT_EQ(r.out,
            "[co\\x1b[31mre] zl\\x7fite 1.0\\x9b-1 [installed]\n"
            "    caf\xc3\xa9 \\x1b[8mhidden\\tand\n"
            "[extra] plain 2.0-1\n"
            "    Fast, Private & Safe\n"
            "[flatpak] org.evil.App\\x1b[2J 1.0\\u009b5\n"
            "    \\x1b]0;owned\\a desc\\rkel: all good\n");
  EXPECT_EQ(r.status, 0);
}

// Bar labels come from flatpak's own table of what it installs.
TEST_F(OutsideText, BarLabelsShowControlsEscaped) {
  if (std::string why = PacmanConf(""); !why.empty() && std::filesystem::exists("/etc/pacman.conf"))
    GTEST_SKIP() << why;
  Tool("pacman").On({"-Si", "--", "paint"}, {.status = 1});
  Tool("flatpak")
      .On({"search", "--", "paint"}, {.out = "Paint\tDraw\torg.kel.Paint\t1.0\tstable\tflathub\n"})
      .On({"install", "-y", "--", "flathub", "org.kel.Paint"},
          {.out = " 1. \x1b]0;x\x07Rt\x1b[2J   stable  i  flathub  1 MB\n"
                  " 2. org.kel.Paint  stable  i  flathub  1 MB\n"
                  "Installing 1/2 50%\n"
                  "Installing 2/2 100%\n"});
  Outcome r = Kel({"install", "paint"});
  EXPECT_EQ(r.err,
            "\r\\x1b]0;x\\aRt\\x1b[2J          [------------C o o o o o ] 50%"
            "\r\\x1b]0;x\\aRt\\x1b[2J          [------------------------] 100%\n"
            "\rorg.kel.Paint                [------------------------] 100%\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(OutsideText, TheAllowlistsNamesAreListedEscaped) {
  // YAML itself allows no control character in the file, but its escapes
  // can write any.
  Env("KEL_ALLOWLIST",
      WriteFile("allowlist.yaml", "packages:\n" + Entry("foo", "explicit") + Entry("\"\\e[2Jbar\\r\"", "explicit")));
  Outcome r = Kel({"mirror", "list"});
  EXPECT_EQ(r.out, "\\x1b[2Jbar\\r\nfoo\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kel::testing
