// kel search: both tools asked in order, their hits printed in one format.
#include <filesystem>

#include "world.h"

namespace kel::testing {
namespace {

// Both tools are set up before every test, so a test only adds replies, or removes a tool from
// bin_ to see kel without it.
class Search : public World {
 protected:
  // World::SetUp has to run before Tool, which works on the world it prepares. Tools named here
  // with no reply give kel empty answers, as NothingFoundSaysSo shows.
  void SetUp() override {
    World::SetUp();
    Tool("pacman");
    Tool("flatpak");
  }
};

// Pacman hits become "[repo] name version". Any [installed...] marker is kept and a group such as
// (browsers) is dropped, and only the first indented line under a hit is its description. Flatpak
// rows are split on tabs, and each gives its application ID, version and description.
TEST_F(Search, ListsPacmanHitsThenFlatpakHits) {
  // Four hits, two of them with descriptions. The second firefox comes from another repository and
  // is printed again, not merged with the first.
  Tool("pacman").On({"-Ss", "--", "fire"}, {.out = "extra/firefox 121.0-1 [installed: 120.0-1]\n"
                                                   "    Standalone web browser from mozilla.org\n"
                                                   "aur-mirror/firefox-nightly 123.0a1-1 (browsers) [installed]\n"
                                                   "    Nightly builds\n"
                                                   "    a second indented line is not the description\n"
                                                   "extra/firewalld 2.0.2-1\n"
                                                   "core/firefox 121.0-1\n"});
  // The three-column row and the empty line are skipped. The last row has four columns with spaces
  // around them, which are trimmed, and an empty description, so no description line follows it.
  Tool("flatpak").On({"search", "--", "fire"},
                     {.out = "Firefox\tFast, Private & Safe Web Browser\torg.mozilla.firefox\t121.0\tstable\tflathub\n"
                             "Too\tfew\tcolumns\n"
                             "\n"
                             "Fire Tool\t\t org.example.Fire \t 1.0 \n"});
  Outcome r = Kel({"search", "fire"});
  EXPECT_EQ(r.out,
            "[extra] firefox 121.0-1 [installed: 120.0-1]\n"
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
  // flatpak list runs once, after the search, because flatpak had hits to mark as installed.
  EXPECT_EQ(Calls(),
            (Words{"pacman -Ss -- fire", "flatpak search -- fire", "flatpak list --app --columns=application"}));
}

// The words are joined with one space and only the ends are trimmed, so " web " and "browser" give
// "web  browser" with two inner spaces. -Ss works like search. The last term starts with a dash
// but follows --, so neither tool takes it for an option.
TEST_F(Search, WordsJoinIntoOneTermTrimmedAtTheEnds) {
  EXPECT_EQ(Kel({"-Ss", " web ", "browser"}).status, 0);
  EXPECT_EQ(Kel({"search", "a ", "b"}).status, 0);
  EXPECT_EQ(Kel({"search", "-rf; $(touch x) 'q'"}).status, 0);
  // The call record quotes a term that holds spaces. No flatpak list follows, since neither search
  // had hits.
  EXPECT_EQ(Calls(), (Words{
                         "pacman -Ss -- \"web  browser\"",
                         "flatpak search -- \"web  browser\"",
                         "pacman -Ss -- \"a  b\"",
                         "flatpak search -- \"a  b\"",
                         "pacman -Ss -- \"-rf; $(touch x) 'q'\"",
                         "flatpak search -- \"-rf; $(touch x) 'q'\"",
                     }));
}

// On standard error: kel search x | wc -l counts results only.
TEST_F(Search, NothingFoundSaysSo) {
  // The exit status stays 0: finding nothing is not a failure.
  Outcome r = Kel({"search", "zzz"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: no results\n");
  EXPECT_EQ(r.status, 0);
}

// A tool that could not answer is named with its own first error line, after
// what the other one found.
TEST_F(Search, FailuresAreReportedAfterTheOtherToolsHits) {
  // Each case gives both tools' replies and what kel should print and return.
  struct Case {
    std::string what;
    Reply pacman, flatpak;
    std::string out, err;
    int status;
  };
  // Pacman can print this warning whether or not it also found something.
  const std::string kMissingDb = "warning: database file for 'core' does not exist (use '-Sy' to download)\n";
  // Only the first line of a tool's standard error is quoted, so "more" is dropped, and a line
  // ending in a colon is joined to the next by a space. A warning is reported even when pacman
  // exits 0, yet kel's status then stays 0. Status 139 without a message is named by its number,
  // while pacman exiting 1 with nothing on standard error counts as no results.
  const std::vector<Case> cases = {
      {"both fail",
       {.out = "core/linux 6.6-1\n", .err = "error: something\nmore\n", .status = 1},
       {.err = "error: No remote refs found\n", .status = 1},
       "[core] linux 6.6-1\n",
       "kel: pacman: error: something\nkel: flatpak: error: No remote refs found\n",
       1},
      {"a bad regular expression",
       {.err = "error: search failed: invalid regular expression\n", .status = 1},
       {.out = "Linux\tA penguin\torg.x.Linux\t1\n"},
       "[flatpak] org.x.Linux 1\n    A penguin\n",
       "kel: pacman: error: search failed: invalid regular expression\n",
       1},
      {"nothing found, a database missing",
       {.err = kMissingDb, .status = 1},
       {},
       "",
       "kel: pacman: warning: database file for 'core' does not exist (use '-Sy' to download)\n",
       1},
      {"found, a database missing",
       {.out = "extra/linux 6.6-1\n", .err = kMissingDb},
       {},
       "[extra] linux 6.6-1\n",
       "kel: pacman: warning: database file for 'core' does not exist (use '-Sy' to download)\n",
       0},
      {"another exit status", {.status = 139}, {}, "", "kel: pacman: exit status 139\n", 1},
      // A line that ends in a colon goes on in the next.
      {"no database directory",
       {.err = "error: failed to initialize alpm library:\n(root: /, dbpath: /x/)\ncould not find or read directory\n",
        .status = 1},
       {},
       "",
       "kel: pacman: error: failed to initialize alpm library: (root: /, dbpath: /x/)\n",
       1},
      {"nothing found", {.status = 1}, {}, "", "kel: no results\n", 0},
  };
  // The replies are replaced for each case, so nothing carries over between cases. Calls are not
  // checked here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tool("pacman").Otherwise(c.pacman);
    Tool("flatpak").Otherwise(c.flatpak);
    Outcome r = Kel({"search", "linux"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(Search, WithoutFlatpakOnlyPacmanIsAsked) {
  // With flatpak gone, kel searches pacman alone and says nothing of flatpak.
  std::filesystem::remove(bin_ + "/flatpak");
  Tool("pacman").Otherwise({.out = "core/linux 6.6-1\n"});
  Outcome r = Kel({"search", "linux"});
  EXPECT_EQ(r.out, "[core] linux 6.6-1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // With pacman gone too, nothing is searched, and kel fails with status 1, naming pacman and the
  // exec error.
  std::filesystem::remove(bin_ + "/pacman");
  r = Kel({"search", "linux"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: pacman: exec: \"pacman\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);
}

// The one listing of installed application IDs marks only org.kel.Notes. org.kel.Paint is
// installed but is no hit, so it changes nothing.
TEST_F(Search, InstalledFlatpaksAreMarkedFromOneListing) {
  Tool("flatpak")
      .On({"search", "--", "notes"}, {.out = "Notes\tNotes app\torg.kel.Notes\t2\tstable\tsandbox\n"
                                             "Notes+\tMore notes\torg.kel.More\t1\tstable\tsandbox\n"})
      .On({"list", "--app", "--columns=application"}, {.out = "org.kel.Paint\norg.kel.Notes\n"});
  Outcome r = Kel({"search", "notes"});
  EXPECT_EQ(r.out,
            "[flatpak] org.kel.Notes 2 [installed]\n"
            "    Notes app\n"
            "[flatpak] org.kel.More 1\n"
            "    More notes\n");
  EXPECT_EQ(r.status, 0);
  // No flatpak hits: nothing to mark, so no listing.
  Kel({"search", "zzz"});
  // The calls for zzz end with flatpak search: no listing is run when flatpak found nothing.
  EXPECT_EQ(Calls(), (Words{"pacman -Ss -- notes", "flatpak search -- notes",
                            "flatpak list --app --columns=application", "pacman -Ss -- zzz", "flatpak search -- zzz"}));
}

}  // namespace
}  // namespace kel::testing
