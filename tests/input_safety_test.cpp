// What the user types reaches outside programs only after its check, as one
// word behind a "--", and reaches the terminal only quoted; programs are
// never taken from a relative PATH entry.
#include <filesystem>
#include <functional>

#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class InputSafety : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("sudo");
    Tool("pacman").Otherwise({.status = 1});
    Tool("flatpak").Otherwise({.status = 1});
    Tool("flatpak").On({"list", "--app", "--columns=application,name,installation"}, {});
    Tool("flatpak").OnFirst("search", {});
    Env("KEL_ALLOWLIST", WriteFile("allowlist.yaml", Entry("-rf", "explicit") + Entry("-keep", "explicit")));
  }

  // install audits /etc/pacman.conf first: the machine's must add nothing.
  std::string HidePacmanConf() {
    std::string why = PacmanConf("");
    return fs::exists("/etc/pacman.conf") ? why : "";
  }
};

// No package name begins with a dash: such a word among a command's names
// is a mistaken option, refused before anything runs, never looked up.
TEST_F(InputSafety, WordsWithALeadingDashAreNoNames) {
  if (std::string why = HidePacmanConf(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"install", "-rf"}, "\"-rf\" for install"},
      {{"-S", "vim", "--all"}, "\"--all\" for install"},
      {{"remove", "-rf"}, "\"-rf\" for remove"},
      {{"-R", "--", "vim"}, "\"--\" for remove"},
      {{"update", "--sysupgrade"}, "\"--sysupgrade\" for update"},
      {{"remove", "--needed", "vim"}, "\"--needed\" for remove"},
      {{"info", "-x"}, "\"-x\" for info"},
      {{"outdated", "--noconfirm"}, "\"--noconfirm\" for outdated"},
      {{"list", "-e"}, "\"-e\" for list"},
      {{"clean", "-q"}, "\"-q\" for clean"},
      {{"mirror", "add", "-x", "--all"}, "\"-x\" for mirror add"},
      {{"mirror", "remove", "-rf"}, "\"-rf\" for mirror remove"},
      {{"mirror", "show", "ok", "-x"}, "\"-x\" for mirror show"},
      {{"mirror", "--all"}, "\"--all\" for mirror"},
  };
  for (const auto& [args, what] : cases) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "kel: unknown option " + what + " (try kel --help)\n") << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(Calls(), Words{});
}

// Names that come from outside still reach a tool only behind "--".
TEST_F(InputSafety, NamesFromOutsideArriveAsOneWordAfterTheSeparator) {
  struct Case {
    Words args;
    std::function<void()> tools;
    Words calls;
  };
  const Case cases[] = {
      // The id that flatpak's search returns.
      {{"install", "all"},
       [&] {
         Tool("flatpak")
             .On({"search", "--", "all"}, {.out = "all\tdesc\t-x.App\t1.0\n"})
             .On({"install", "-y", "--", "-x.App"}, {});
       },
       {"pacman -Si -- all", "pacman -Sg -- all", "flatpak search -- all", "flatpak install -y -- -x.App"}},
      // The second run asks about the other explicit entry of the file.
      {{"mirror", "remove", "rf"},
       [&] { Tool("aur").On(Depends({"rf"}), {.out = "rf\n"}).On(Depends({"-keep"}), {.out = "-keep\n"}); },
       {"aur depends -n -- rf", "aur depends -n -- -keep"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Renew();
    Env("KEL_ALLOWLIST", WriteFile("allowlist.yaml", Entry("rf", "explicit") + Entry("-keep", "explicit")));
    if (c.args[0] == "install") {
      if (std::string why = HidePacmanConf(); !why.empty()) GTEST_SKIP() << why;
    }
    c.tools();
    Outcome r = Kel(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(InputSafety, HostileWordsAreRefusedAndShownOnlyQuoted) {
  Tool("aur");
  const std::vector<std::pair<std::string, std::string>> words = {
      {"$(id); `id` | 'q' &>", R"("$(id); `id` | 'q' &>")"},
      {"\x1b]0;owned\a\x1b[2J", R"("\x1b]0;owned\a\x1b[2J")"},
      {"ok\rkel: fine", R"("ok\rkel: fine")"},
      {"\xc2\x9b"
       "31m",
       R"("\u009b31m")"},
      {"a\xe2\x80\xae"
       "b\xff",
       R"("a\u202eb\xff")"},
  };
  const auto check = [&](const Words& args, const std::string& err) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
  };
  const std::string allowed = " (allowed: letters, digits, and @._+-)\n";
  const std::string lowercase = " (allowed: lowercase letters, digits, and @._+-)\n";
  for (const auto& [word, quoted] : words) {
    check({word}, "kel: unknown command " + quoted + " (try `kel --help`)\n");
    check({"mirror", word},
          "kel: unknown mirror subcommand " + quoted + " (add|remove|show|list|review|check|missing)\n" + kMirrorUsage);
    check({"remove", word}, "kel: invalid package name " + quoted + allowed);
    for (const char* sub : {"add", "show", "remove"}) {
      check({"mirror", sub, "ok", word}, "kel: invalid package name " + quoted + lowercase);
    }
  }
  if (std::string why = HidePacmanConf(); !why.empty()) GTEST_SKIP() << why;
  for (const auto& [word, quoted] : words) check({"install", word}, "kel: invalid package name " + quoted + allowed);
  EXPECT_EQ(Calls(), Words{});
}

TEST_F(InputSafety, ToolsFoundOnlyThroughARelativePathEntryAreNeverRun) {
  if (std::string why = HidePacmanConf(); !why.empty()) GTEST_SKIP() << why;
  Tool("pacman").Otherwise({});
  Tool("flatpak").Otherwise({});
  Tool("aur");
  Tool("docker");
  Env("KEL_BUILDER_IMAGE", "img");
  fs::create_directories(dir_ + "/empty");
  const std::string refused = ": cannot run executable found relative to current directory\n";
  struct Case {
    Words args;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      // A pacman that kel refuses to run cannot answer: that is no "not found".
      {{"search", "foo"},
       "",
       "kel: pacman: exec: \"pacman\"" + refused + "kel: flatpak: exec: \"flatpak\"" + refused,
       1},
      {{"install", "foo"}, "", "kel: pacman: exec: \"pacman\"" + refused, 1},
      {{"remove", "foo"}, "", "kel: pacman: exec: \"pacman\"" + refused, 1},
      {{"update"}, "", "kel: update failed: exec: \"sudo\"" + refused, 1},
      {{"mirror", "show", "foo"}, "", "kel: aur closure resolution failed: exec: \"docker\"" + refused, 1},
  };
  // kel runs in the world's root, where bin/ holds every tool.
  for (const std::string& path : {"bin:" + dir_ + "/empty", dir_ + "/empty:./bin"}) {
    Env("PATH", path);
    for (const Case& c : cases) {
      SCOPED_TRACE(path + " " + c.args[0]);
      Outcome r = Kel(c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.status);
    }
  }
  EXPECT_EQ(Calls(), Words{});
}

// sudo and fakeroot would look pacman up again: a PATH with "." or an empty
// entry before bin/ would have them run the pacman of the working
// directory. kel looks it up itself, refuses that one, and hands them
// bin/pacman by its full path otherwise.
TEST_F(InputSafety, PacmanReachesSudoAndFakerootByItsFullPath) {
  if (std::string why = HidePacmanConf(); !why.empty()) GTEST_SKIP() << why;
  Tool("pacman").Otherwise({.status = 1});
  Tool("fakeroot");
  Tool("sudo");
  fs::remove(bin_ + "/flatpak");
  Script("../pacman", ": > \"$FAKE_TOOLS_DIR/stray.ran\"\n");
  const std::string refused = "exec: \"pacman\": cannot run executable found relative to current directory\n";
  for (const std::string& path : {".:" + bin_, ":" + bin_}) {
    Env("PATH", path);
    for (const auto& [args, err] : {std::pair<Words, std::string>{{"outdated"}, "kel: pacman: " + refused},
                                    {{"update"}, "kel: update failed: " + refused}}) {
      SCOPED_TRACE(path + " " + args[0]);
      Outcome r = Kel(args);
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(fs::exists(dir_ + "/stray.ran"));
    }
  }
  EXPECT_EQ(Calls(), Words{});
  Env("PATH", bin_);
  Kel({"update"});
  const std::vector<Words> calls = ParseRecords(ReadFile("calls"));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], (Words{"sudo", bin_ + "/pacman", "-Syu"}));
}

}  // namespace
}  // namespace kel::testing
