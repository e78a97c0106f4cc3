// kel search: both tools asked in order, their hits printed in one format.
#include "world.h"

namespace kel::testing {
namespace {

class Search : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman");
    Tool("flatpak");
  }
};

TEST_F(Search, ListsPacmanHitsThenFlatpakHits) {
  Tool("pacman").On({"-Ss", "--", "fire"}, {.out =
      "extra/firefox 121.0-1 [installed: 120.0-1]\n"
      "    Standalone web browser from mozilla.org\n"
      "aur-mirror/firefox-nightly 123.0a1-1 (browsers) [installed]\n"
      "    Nightly builds\n"
      "    a second indented line is not the description\n"
      "extra/firewalld 2.0.2-1\n"
      "core/firefox 121.0-1\n"});
  Tool("flatpak").On({"search", "--", "fire"}, {.out =
      "Firefox\tFast, Private & Safe Web Browser\torg.mozilla.firefox\t121.0\tstable\tflathub\n"
      "Too\tfew\tcolumns\n"
      "\n"
      "Fire Tool\t\t org.example.Fire \t 1.0 \n"});
  Outcome r = Kel({"search", "fire"});
  EXPECT_EQ(r.out,
            "[extra] firefox 121.0-1 [installed]\n"
            "    Standalone web browser from mozilla.org\n"
            "[aur-mirror] firefox-nightly 123.0a1-1 [installed]\n"
            "    Nightly builds\n"
            "[extra] firewalld 2.0.2-1\n"
            "[core] firefox 121.0-1\n"
            "[flatpak] org.mozilla.firefox 121.0\n"
            "    Fast, Private & Safe Web Browser\n"
            "[flatpak] org.example.Fire 1.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Ss -- fire", "flatpak search -- fire"}));
}

TEST_F(Search, WordsJoinIntoOneTermTrimmedAtTheEnds) {
  EXPECT_EQ(Kel({"-Ss", " web ", "browser"}).status, 0);
  EXPECT_EQ(Kel({"search", "a ", "b"}).status, 0);
  EXPECT_EQ(Kel({"search", "-rf; $(touch x) 'q'"}).status, 0);
  EXPECT_EQ(Calls(), (Words{
                         "pacman -Ss -- \"web  browser\"",
                         "flatpak search -- \"web  browser\"",
                         "pacman -Ss -- \"a  b\"",
                         "flatpak search -- \"a  b\"",
                         "pacman -Ss -- \"-rf; $(touch x) 'q'\"",
                         "flatpak search -- \"-rf; $(touch x) 'q'\"",
                     }));
}

TEST_F(Search, NothingFoundSaysSo) {
  Outcome r = Kel({"search", "zzz"});
  EXPECT_EQ(r.out, "no results\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Search, FailingOrMissingToolsOnlyMeanFewerHits) {
  Tool("pacman").Otherwise({.out = "core/linux 6.6-1\n", .err = "error: something\n", .status = 1});
  Tool("flatpak").Otherwise({.out = "", .err = "error: No remote refs found\n", .status = 1});
  Outcome r = Kel({"search", "linux"});
  EXPECT_EQ(r.out, "[core] linux 6.6-1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  std::filesystem::remove(bin_ + "/pacman");
  std::filesystem::remove(bin_ + "/flatpak");
  r = Kel({"search", "linux"});
  EXPECT_EQ(r.out, "no results\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kel::testing
