// --json: one document for scripts, with the same fields for pacman's
// packages and flatpak's apps, whichever listing they come from.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class Json : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman");
    Tool("flatpak");
  }
};

// pacman -Ss gives a header line per hit, "repo/name version", then an optional indented
// description line. A bare "[installed]" makes installed equal to the offered version, so
// notes-git gets "2.1.r3-1". With no bracket, installed is null, and a hit with no indented line
// under it has a null description.
TEST_F(Json, SearchGivesEveryHitWithItsSystemsFields) {
  Tool("pacman").On({"-Ss", "--", "notes"}, {.out = "extra/notes 2.0-1 [installed: 1.9-1]\n"
                                                    "    Take notes\n"
                                                    "aur-mirror/notes-git 2.1.r3-1 [installed]\n"
                                                    "core/notes-lite 1.0-1\n"});
  // The flatpak search columns are name, description, id, version, branch and remotes. From
  // "flathub,kde" the remote becomes "flathub", the first one. The Bare line stops after its id,
  // and its empty or absent columns come out as null. The list call only asks for application ids,
  // so an installed app has "installed":"" with no version, while Bare, which is not listed, has
  // null.
  Tool("flatpak")
      .On({"search", "--", "notes"},
          {.out = "Notes\tA \"quoted\" one\torg.kel.Notes\t2.1\tstable\tflathub,kde\nBare\t\torg.kel.Bare\t\n"})
      .On({"list", "--app", "--columns=application"}, {.out = "org.kel.Notes\n"});
  // The term keeps every other word, dashes and all.
  Outcome r = Kel({"search", "--json", "notes"});
  // All pacman hits come before the flatpak ones, each in the order its tool printed them. The
  // embedded quotes in the flatpak description are escaped as JSON requires.
  EXPECT_EQ(
      r.out,
      R"([{"system":"pacman","repo":"extra","name":"notes","version":"2.0-1","installed":"1.9-1","description":"Take notes"},)"
      R"({"system":"pacman","repo":"aur-mirror","name":"notes-git","version":"2.1.r3-1","installed":"2.1.r3-1","description":null},)"
      R"({"system":"pacman","repo":"core","name":"notes-lite","version":"1.0-1","installed":null,"description":null},)"
      R"({"system":"flatpak","remote":"flathub","installation":null,"id":"org.kel.Notes","branch":"stable","version":"2.1","installed":"","description":"A \"quoted\" one"},)"
      R"({"system":"flatpak","remote":null,"installation":null,"id":"org.kel.Bare","branch":null,"version":null,"installed":null,"description":null}])"
      "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The search term comes after "--" for both tools. Flatpak's list is asked only once, after its
  // search.
  EXPECT_EQ(Calls(),
            (Words{"pacman -Ss -- notes", "flatpak search -- notes", "flatpak list --app --columns=application"}));
}

// Nothing is scripted for "zzz", so neither tool finds anything, yet the output is still a JSON
// array. When pacman fails, stdout stays "[]\n", its stderr line is passed on with a "kel: pacman:
// " prefix, and its status 1 becomes kel's.
TEST_F(Json, NothingFoundIsAnEmptyArrayAndAFailureKeepsItsLineAndStatus) {
  Outcome none = Kel({"search", "zzz", "--json"});
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(none.status, 0);
  Tool("pacman").On({"-Ss", "--", "zzz"}, {.err = "error: failed to initialize alpm library\n", .status = 1});
  Outcome failed = Kel({"search", "zzz", "--json"});
  EXPECT_EQ(failed.out, "[]\n");
  EXPECT_EQ(failed.err, "kel: pacman: error: failed to initialize alpm library\n");
  EXPECT_EQ(failed.status, 1);
}

// Control characters are JSON's escapes, not the terminal's; a byte that
// is no UTF-8 cannot stand in JSON and becomes U+FFFD.
TEST_F(Json, OutsideTextComesAsItCameInJsonsEscapes) {
  // The description holds a BEL, an ESC sequence, a valid two-byte UTF-8 "é" and a lone 0xFF byte.
  // Only the first two are escaped, and only the last is replaced.
  Tool("pacman").On({"-Ss", "--", "x"}, {.out = "extra/x 1-1\n    bell\x07 esc\x1b[31m caf\xc3\xa9 bad\xff\n"});
  Outcome r = Kel({"search", "x", "--json"});
  EXPECT_EQ(r.out, R"([{"system":"pacman","repo":"extra","name":"x","version":"1-1","installed":null,)"
                   R"("description":"bell\u0007 esc\u001b[31m café bad�"}])"
                   "\n");
  // Beyond the exact text, the whole output must also parse as JSON.
  EXPECT_TRUE(nlohmann::json::accept(r.out));
}

// Under --json, list asks flatpak for origin and branch as well as the plain listing's columns.
// Pacman's -Qe names explicit packages and -Sl maps them to repos, so "mine", which no repo lists,
// gets repo "local". For list, installed repeats the version. Bare's empty version column gives
// version null but installed "".
TEST_F(Json, ListAsksFlatpakForTheRemoteAndBranchToo) {
  Tool("pacman")
      .On({"-Qe"}, {.out = "kel-base 1.0-1\nmine 0.1-1\n"})
      .On({"-Sl"}, {.out = "core kel-base 1.0-1 [installed]\n"});
  Tool("flatpak").On({"list", "--app", "--columns=application,version,installation,origin,branch"},
                     {.out = "org.test.Hello\t1.0.0\tsystem\tflathub\tstable\norg.test.Bare\t\tuser\tlocal\tmaster\n"});
  // -q changes nothing under --json.
  for (const Words& args : {Words{"list", "--json"}, Words{"-Q", "-q", "--json"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(
        r.out,
        R"([{"system":"pacman","repo":"core","name":"kel-base","version":"1.0-1","installed":"1.0-1","description":null},)"
        R"({"system":"pacman","repo":"local","name":"mine","version":"0.1-1","installed":"0.1-1","description":null},)"
        R"({"system":"flatpak","remote":"flathub","installation":"system","id":"org.test.Hello","branch":"stable","version":"1.0.0","installed":"1.0.0","description":null},)"
        R"({"system":"flatpak","remote":"local","installation":"user","id":"org.test.Bare","branch":"master","version":null,"installed":"","description":null}])"
        "\n");
    EXPECT_EQ(r.status, 0);
    // The call order is pacman -Qe, then pacman -Sl, then the one flatpak list. The same calls are
    // expected for both spellings of the command.
    EXPECT_EQ(Calls(), (Words{"pacman -Qe", "pacman -Sl",
                              "flatpak list --app --columns=application,version,installation,origin,branch"}));
    // The calls record is removed after each run, so the next iteration's Calls() holds only its
    // own run.
    fs::remove(dir_ + "/calls");
  }
}

// For each name, info asks pacman -Si and, only after a hit, -Q for the installed version. Only
// after -Si fails does it ask -Sg for a group. Each offer is one object. Only a group object
// carries "members", and its other fields are null. A name nobody offers adds nothing to the
// array.
TEST_F(Json, InfoGivesEachOfferOfEveryName) {
  Tool("pacman")
      .On({"-Si", "--", "notes"}, {.out = "Repository      : extra\nName            : notes\nVersion         : 2.0-1\n"
                                          "Description     : Take notes\n"})
      .On({"-Q", "--", "notes"}, {.out = "notes 1.9-1\n"})
      .On({"-Si", "--", "kde"}, {.err = "error: package 'kde' was not found\n", .status = 1})
      .On({"-Sg", "--", "kde"}, {.out = "kde dolphin\nkde kate\n"})
      .On({"-Si", "--", "nowhere"}, {.err = "error: package 'nowhere' was not found\n", .status = 1})
      .On({"-Sg", "--", "nowhere"}, {.status = 1});
  Tool("flatpak")
      .On({"search", "--", "notes"}, {.out = "Notes\tTake notes\torg.kel.Notes\t2.1\tstable\tflathub,kde\n"})
      .On({"list", "--app", "--columns=application,installation"}, {.out = "org.kel.Notes\tuser\n"});
  Outcome r = Kel({"info", "--json", "notes", "kde", "nowhere"});
  // Flatpak's installation comes from the list with an installation column ("user"). installed is
  // "" because that list has no version column.
  EXPECT_EQ(
      r.out,
      R"([{"system":"pacman","repo":"extra","name":"notes","version":"2.0-1","installed":"1.9-1","description":"Take notes"},)"
      R"({"system":"flatpak","remote":"flathub","installation":"user","id":"org.kel.Notes","branch":"stable","version":"2.1","installed":"","description":"Take notes"},)"
      R"({"system":"pacman","repo":null,"name":"kde","version":null,"installed":null,"description":null,"members":["dolphin","kate"]}])"
      "\n");
  // One unknown name makes the status 1 while the other names' offers are still printed.
  EXPECT_EQ(r.err, "kel: \"nowhere\" is not in repos, aur-mirror, or flatpak.\n");
  EXPECT_EQ(r.status, 1);
}

// The outdated check needs a pacman configuration whose DBPath is inside the test directory. The
// test is skipped with PacmanConf's reason whenever it returns one. A local database version file,
// a TMPDIR under the test directory and a fake fakeroot follow.
class JsonOutdated : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    if (std::string why = PacmanConf("[options]\nDBPath = " + dir_ + "/db/\n[core]\n"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    WriteFile("db/local/ALPM_DB_VERSION", "9\n");
    fs::create_directories(dir_ + "/tmp");
    Env("TMPDIR", dir_ + "/tmp");
    Tool("fakeroot");
  }
};

// Each -Qu line reads "name old -> new", giving installed = old and version = new. The repo comes
// from -Sl, and "mine", absent there, is "local". Flatpak's remote-ls gives each id's new version
// and its list the installed one. Same keeps equal versions. New has no version and is not
// installed, so both are null.
TEST_F(JsonOutdated, EachPendingUpdateWithTheVersionItLeaves) {
  Tool("pacman")
      .On({"-Qu", "--dbpath", kAnyWord}, {.out = "zlite 1.1-1 -> 1.2-1\nmine 1-1 -> 2-1\n"})
      .On({"-Sl", "--dbpath", kAnyWord}, {.out = "core zlite 1.2-1 [installed: 1.1-1]\n"});
  Tool("flatpak")
      .On({"remote-ls", "--updates", "--app", "--columns=application,version"},
          {.out = "org.test.Hello\t1.1.0\norg.test.Same\t2.0\norg.test.New\t\n"})
      .On({"list", "--app", "--columns=application,version"}, {.out = "org.test.Hello\t1.0.0\norg.test.Same\t2.0\n"});
  Outcome r = Kel({"outdated", "--json"});
  EXPECT_EQ(
      r.out,
      R"([{"system":"pacman","repo":"core","name":"zlite","version":"1.2-1","installed":"1.1-1","description":null},)"
      R"({"system":"pacman","repo":"local","name":"mine","version":"2-1","installed":"1-1","description":null},)"
      R"({"system":"flatpak","remote":null,"installation":null,"id":"org.test.Hello","branch":null,"version":"1.1.0","installed":"1.0.0","description":null},)"
      R"({"system":"flatpak","remote":null,"installation":null,"id":"org.test.Same","branch":null,"version":"2.0","installed":"2.0","description":null},)"
      R"({"system":"flatpak","remote":null,"installation":null,"id":"org.test.New","branch":null,"version":null,"installed":null,"description":null}])"
      "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The allowlist path is passed through KEL_ALLOWLIST. It holds "foo", approved, and "Foo", not
// approved, with names compared case by case.
class JsonMirror : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    path_ = dir_ + "/gitops/allowlist.yaml";
    Env("KEL_ALLOWLIST", path_);
    WriteFile("gitops/allowlist.yaml",
              "packages:\n"
              "  - name: foo\n"
              "    approved: true\n"
              "    note: explicit\n"
              "  - name: Foo\n"
              "    approved: false\n"
              "    note: dependency\n");
    Tool("pacman");
  }
  // path_ is kept so that expected JSON can embed the exact file path.
  std::string path_;
};

TEST_F(JsonMirror, ListCheckAndMissing) {
  // Foo is listed with approved: false, so not approved.
  EXPECT_EQ(Kel({"mirror", "list", "--json"}).out, R"([{"name":"foo"}])"
                                                   "\n");
  Outcome check = Kel({"mirror", "check", "--offline", "--json"});
  EXPECT_EQ(
      check.out,
      R"({"path":")" + path_ + R"(","problems":[)" + R"({"path":")" + path_ +
          R"j(","line":5,"column":null,"entry":"Foo","problem":"invalid package name \"Foo\" (allowed: lowercase letters, digits, and @._+-)"},)j" +
          R"({"path":")" + path_ +
          R"(","line":6,"column":null,"entry":"Foo","problem":"\"Foo\": approved is false, not true"}]})" + "\n");
  EXPECT_EQ(check.status, 1);
  WriteFile("gitops/allowlist.yaml", "packages: [\n");
  Outcome invalid = Kel({"mirror", "check", "--offline", "--json"});
  EXPECT_EQ(invalid.out.substr(0, invalid.out.find("\"problem\"")),
            R"({"path":")" + path_ + R"(","problems":[{"path":")" + path_ + R"(","line":2,"column":1,"entry":null,)");
  EXPECT_EQ(invalid.status, 1);

  // pacman -Qmq lists foreign packages zed, foo and bar, and aur-mirror carries only foo. With foo
  // approved, missing reports bar and zed, sorted by name rather than in pacman's order, with
  // every field but the name null.
  Tool("pacman").On({"-Qmq"}, {.out = "zed\nfoo\nbar\n"}).On({"-Sl", "aur-mirror"}, {.out = "aur-mirror foo 1-1\n"});
  WriteFile("gitops/allowlist.yaml", "packages:\n  - name: foo\n    approved: true\n    note: explicit\n");
  Outcome missing = Kel({"mirror", "missing", "--json"});
  EXPECT_EQ(missing.out,
            R"([{"system":"pacman","repo":null,"name":"bar","version":null,"installed":null,"description":null},)"
            R"({"system":"pacman","repo":null,"name":"zed","version":null,"installed":null,"description":null}])"
            "\n");
  EXPECT_EQ(missing.status, 0);
}

// Only the listing subcommands accept --json. Each of the others rejects it as a usage error, with
// status 2, and runs no tool at all, which the empty Calls() confirms.
TEST_F(JsonMirror, OnlyTheListingsTakeIt) {
  for (const char* sub : {"add", "show", "remove"}) {
    Outcome r = Kel({"mirror", sub, "foo", "--json"});
    EXPECT_EQ(r.err, std::string("kel: unknown option \"--json\" for mirror ") + sub + " (try kel --help)\n") << sub;
    EXPECT_EQ(r.status, 2);
  }
  Outcome r = Kel({"install", "--json", "foo"});
  EXPECT_EQ(r.err, "kel: unknown option \"--json\" for install (try kel --help)\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Calls(), Words{});
}

}  // namespace
}  // namespace kel::testing
