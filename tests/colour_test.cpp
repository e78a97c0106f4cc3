// pacman's colours on a terminal when pacman.conf asks for Color, and the
// plain bytes everywhere else.
#include <filesystem>

#include "world.h"

namespace kel::testing {
namespace {

// The smallest pacman.conf that turns colour on: Color under [options].
const std::string kColourConf = "[options]\nColor\n";
// pacman's own -Ss output, as the fake pacman returns it for the term z.
const std::string kHits = "core/zlite 1.2-1 [installed]\n    Tiny compression library\nextra/notes 2.0-1\n";
// kel rewrites repo/name as [repo] name. Description lines pass through unchanged.
const std::string kPlainHits = "[core] zlite 1.2-1 [installed]\n    Tiny compression library\n[extra] notes 2.0-1\n";
// The same layout as kPlainHits, with the repo, name, version and installed marker each wrapped in
// an escape sequence and a reset; description lines stay plain.
const std::string kColouredHits =
    "\033[1;35m[core]\033[0m \033[0;1mzlite\033[0m \033[1;32m1.2-1\033[0m \033[1;36m[installed]\033[0m\n"
    "    Tiny compression library\n"
    "\033[1;35m[extra]\033[0m \033[0;1mnotes\033[0m \033[1;32m2.0-1\033[0m\n";

// SetUp gives pacman a canned answer to search z and an answerless flatpak, so only pacman's hits
// appear.
class Colour : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman").On({"-Ss", "--", "z"}, {.out = kHits});
    Tool("flatpak");
  }
  // Runs kel with pacman.conf holding conf; skips where it cannot be shown.
  Outcome KelWith(const std::string& conf, const Words& args) {
    if (std::string why = PacmanConf(conf); !why.empty()) {
      ADD_FAILURE() << why;
      return {};
    }
    return Kel(args);
  }
};

TEST_F(Colour, SearchResultsOnATerminal) {
  if (!PacmanConf(kColourConf).empty()) GTEST_SKIP() << "no private /etc/pacman.conf here";
  struct Case {
    std::string conf;
    std::optional<std::string> no_colour;
    Tty tty;
    std::string want;
  };
  // Spaces around Color are accepted. Color outside [options], a commented-out Color, an empty
  // conf, a set NO_COLOR, or a stdout that is not a terminal all give the plain bytes.
  const Case cases[] = {
      {kColourConf, std::nullopt, Tty::kOut, kColouredHits},
      {"# pacman.conf\n[options]\n  Color  \n[core]\n", std::nullopt, Tty::kOut, kColouredHits},
      {kColourConf, "", Tty::kOut, kColouredHits},  // empty counts as unset
      {kColourConf, "1", Tty::kOut, kPlainHits},
      {kColourConf, std::nullopt, Tty::kNone, kPlainHits},
      {kColourConf, std::nullopt, Tty::kErr, kPlainHits},  // only the terminal gets colour
      {"[options]\n#Color\n", std::nullopt, Tty::kOut, kPlainHits},
      {"[core]\nColor\n", std::nullopt, Tty::kOut, kPlainHits},  // not an option there
      {"", std::nullopt, Tty::kOut, kPlainHits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf + " NO_COLOR=" + c.no_colour.value_or("(unset)"));
    Env("NO_COLOR", c.no_colour);
    tty_ = c.tty;
    Outcome r = KelWith(c.conf, {"search", "z"});
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.status, 0);
  }
}

// On an error, only the "kel: " prefix is coloured. On a warning, both the prefix and the indent
// of its continuation line are coloured.
TEST_F(Colour, ErrorsAndWarningsOnATerminal) {
  if (!PacmanConf(kColourConf).empty()) GTEST_SKIP() << "no private /etc/pacman.conf here";
  tty_ = Tty::kErr;
  Outcome r = KelWith(kColourConf, {"remove"});
  EXPECT_EQ(r.err, "\033[1;31mkel: \033[0mremove requires a package name (usage: kel remove <name>)\n");
  EXPECT_EQ(r.status, 2);

  Tool("sudo");
  // The appended [aur-mirror] section with SigLevel = Never makes update's audit warn; the update
  // itself still succeeds.
  r = KelWith(kColourConf + "[aur-mirror]\nSigLevel = Never\n", {"update"});
  EXPECT_EQ(r.err,
            "\033[1;33mkel: WARNING: \033[0m[aur-mirror] SigLevel is \"Never\", not 'Required'.\n"
            "\033[1;33mkel:          \033[0mUnsigned or untrusted AUR builds could be installed. "
            "Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf.\n");
  EXPECT_EQ(r.status, 0);

  // The same lines on a pipe are the plain ones.
  tty_ = Tty::kNone;
  r = KelWith(kColourConf, {"remove"});
  EXPECT_EQ(r.err, "kel: remove requires a package name (usage: kel remove <name>)\n");
}

}  // namespace
}  // namespace kel::testing
