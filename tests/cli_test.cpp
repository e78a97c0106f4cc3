// The front door: usage, version, aliases and unknown commands.
#include "text/text.h"
#include "world.h"

namespace kel::testing {
namespace {

// The exact help text, byte for byte: the tests compare kel's whole stdout against it, so any
// change to kel's help must be made here too.
const std::string kUsage =
    "kel -- one front door for pacman + flatpak\n"
    "\n"
    "Usage:\n"
    "  kel update            update everything (alias: -Syu)\n"
    "  kel install <name>    install from repos, aur-mirror, or flatpak (alias: -S)\n"
    "  kel remove <name>     remove an installed package (alias: -R)\n"
    "  kel search <term>     search repos + aur-mirror + flatpak (alias: -Ss)\n"
    "  kel pick <term>       search, then install the hits chosen by number\n"
    "  kel outdated          list pending updates, changing nothing (alias: -Qu)\n"
    "  kel list              list what is installed (alias: -Q)\n"
    "  kel info <name>       show what each source offers for a name (alias: -Si)\n"
    "  kel clean             remove orphans and unused flatpak runtimes\n"
    "  kel mirror <sub>      manage the aur-mirror allowlist (kel mirror --help)\n"
    "  kel --version         print version\n"
    "  kel --help            show this help\n";

// Adds nothing to World; every test uses its Kel, Tool and Calls.
class Cli : public World {};

// Checks the printed help, not kUsage, so the test still bites if the two drift apart.
TEST_F(Cli, UsageFitsAnEightyColumnTerminal) {
  const std::string usage = Kel({"--help"}).out;
  ASSERT_TRUE(usage.ends_with("\n"));
  // The assertion above guarantees a final line feed, so cutting one byte never removes text and
  // Split gets exactly the printed lines. line.size() counts bytes, which equals columns because
  // the help is ASCII.
  for (const std::string& line : text::Split(usage.substr(0, usage.size() - 1), '\n')) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_FALSE(line.ends_with(" ")) << line;
  }
}

// The first word alone decides. No words, help and --help all print the usage on stdout with
// status 0, and later words are ignored, even --version.
TEST_F(Cli, UsageForNoWordsAndHelp) {
  for (const Words& args :
       {Words{}, Words{"help"}, Words{"--help"}, Words{"help", "install", "x"}, Words{"--help", "--version"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, kUsage) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The mirror case of the usage test: --version in first place wins over a later --help or command.
TEST_F(Cli, VersionIgnoresFurtherWords) {
  for (const Words& args : {Words{"--version"}, Words{"--version", "--help", "search"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "kel 0.1.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// pacman and flatpak are present only so that a wrong run would show up in Calls(). The cases show
// that only exact aliases count: HELP, -h, -v and pacman spellings kel does not list, such as -Sy
// or --sync, are unknown.
TEST_F(Cli, UnknownCommandsAreQuotedAndExitTwo) {
  Tool("pacman");
  Tool("flatpak");
  // Each pair is a word and how kel must show it. It goes in double quotes, with quotes and
  // backslashes escaped, a line feed as \n, and bytes that are not printable text as \x and two
  // hex digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HELP", "\"HELP\""},
      {"-h", "\"-h\""},
      {"-v", "\"-v\""},
      {"-s", "\"-s\""},
      {"-Sy", "\"-Sy\""},
      {"-Suy", "\"-Suy\""},
      {"-Syyu", "\"-Syyu\""},
      {"-Qs", "\"-Qs\""},
      {"--sync", "\"--sync\""},
      {"", "\"\""},
      {"a\nb", "\"a\\nb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"\xff", "\"\\xff\""},
  };
  for (const auto& [word, shown] : cases) {
    // A trailing search shows that the unknown word is judged alone and nothing after it runs.
    Outcome r = Kel({word, "search"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kel: unknown command " + shown + " (try `kel --help`)\n");
    EXPECT_EQ(r.status, 2);
  }
  // An unknown command calls no outside program at all.
  EXPECT_EQ(Calls(), Words{});
}

// A word one or two edits away from a command (a letter wrong, missing,
// extra, or two swapped) names the command it is close to.
TEST_F(Cli, MistypedCommandsAreAnsweredWithTheCloseOne) {
  Tool("pacman");
  // Case counts as an edit: Install and --Version are each one letter away. The second word vim is
  // never reached.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"instal", "install"},      {"serach", "search"},  {"udpate", "update"}, {"Install", "install"},
      {"--Version", "--version"}, {"lsit", "list"},      {"infos", "info"},    {"claen", "clean"},
      {"outdate", "outdated"},    {"mirrors", "mirror"}, {"rmove", "remove"},  {"hlep", "help"},
  };
  for (const auto& [word, close] : cases) {
    Outcome r = Kel({word, "vim"});
    // The suggestion comes after the usual hint, in backticks, and the status stays 2.
    EXPECT_EQ(r.err, "kel: unknown command \"" + word + "\" (try `kel --help`) (did you mean `kel " + close + "`?)\n");
    EXPECT_EQ(r.status, 2);
  }
  // Three edits are too far to guess.
  EXPECT_EQ(Kel({"lisst-all"}).err, "kel: unknown command \"lisst-all\" (try `kel --help`)\n");
  EXPECT_EQ(Calls(), Words{});
}

// A command without the name or term it works on says how to use it, before
// anything else: no outside program, and no audit (where the weak
// pacman.conf can be shown, it would warn).
TEST_F(Cli, CommandsWithoutTheirOperandAreUsageErrorsAndRunNothing) {
  // The result is not checked: whether or not the weak conf could be put in place, stderr must
  // hold only the usage line.
  PacmanConf(kWeakPacmanConf);
  // Every program kel could run is present, so Calls() would record any call made before the usage
  // check.
  for (const char* tool : {"pacman", "sudo", "flatpak", "aur", "docker"}) Tool(tool);
  const std::string install = "kel: install requires a package name (usage: kel install <name>)\n";
  const std::string remove = "kel: remove requires a package name (usage: kel remove <name>)\n";
  const std::string search = "kel: search requires a term (usage: kel search <term>)\n";
  // The aliases -S, -R and -Ss are held to the same rules as the full commands. Several blank
  // words together are still no term.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"install"}, install},
      {{"-S"}, install},
      {{"remove"}, remove},
      {{"-R"}, remove},
      {{"search"}, search},
      {{"-Ss"}, search},
      // A term of blanks alone is no term.
      {{"search", ""}, search},
      {{"search", " ", "\t"}, search},
      {{"-Ss", "\xc2\xa0"}, search},
  };
  for (const auto& [args, err] : cases) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(Calls(), Words{});
}

// -S after search is not the install alias but the search term, so it reaches both tools behind
// "--".
TEST_F(Cli, AliasOnlyInFirstPlace) {
  Tool("pacman");
  Tool("flatpak");
  Outcome r = Kel({"search", "-S"});
  EXPECT_EQ(r.status, 0);
  // pacman is asked before flatpak.
  EXPECT_EQ(Calls(), (Words{"pacman -Ss -- -S", "flatpak search -- -S"}));
}

// A help word after a command shows the usage and does nothing else: no
// audit (the weak pacman.conf would warn), no configuration, no outside
// program, no file touched.
TEST_F(Cli, HelpWordsAfterACommandOnlyShowTheUsage) {
  // Unlike the operand test above, this one needs the weak conf in place and skips when it cannot
  // be set up.
  if (std::string why = PacmanConf(kWeakPacmanConf); !why.empty()) GTEST_SKIP() << why;
  for (const char* tool : {"pacman", "sudo", "flatpak", "aur", "docker"}) Tool(tool);
  // The allowlist holds one entry. The last check of the test compares its bytes, so mirror add or
  // remove with a help word must not write it.
  const std::string allowlist = WriteFile("allowlist.yaml", "packages:\n      - name: foo\n");
  Env("KEL_ALLOWLIST", allowlist);
  // The list includes missing operands, extra words, unknown options and an unknown mirror
  // subcommand: the help word must win over each of those errors.
  const std::vector<Words> commands = {
      {"update"},
      {"-Syu"},
      {"install"},
      {"-S"},
      {"install", "firefox"},
      {"remove"},
      {"-R", "foo"},
      {"search"},
      {"-Ss", "x", "y"},
      {"mirror"},
      {"outdated"},
      {"-Qu"},
      {"list", "-q"},
      {"info", "vim"},
      {"-Si"},
      {"clean", "--noconfirm"},
      {"update", "firefox"},
      {"install", "--bogus", "vim"},
      {"mirror", "add", "foo"},
      {"mirror", "show"},
      {"mirror", "remove", "foo"},
      {"mirror", "list"},
      {"mirror", "bogus"},
  };
  for (const Words& command : commands) {
    for (const char* help : {"-h", "--help"}) {
      // The help word is tried last first. Then, at 185–186, it is moved to just after the command
      // word, e.g. mirror -h add foo.
      Words args = command;
      args.push_back(help);
      // kel mirror's help is the list of its subcommands.
      const std::string& usage = command[0] == "mirror" ? kMirrorUsage : kUsage;
      Outcome r = Kel(args);
      EXPECT_EQ(r.out, usage) << ::testing::PrintToString(args);
      EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
      EXPECT_EQ(r.status, 0);
      // The help word may stand anywhere after the command word.
      args.pop_back();
      args.insert(args.begin() + 1, help);
      EXPECT_EQ(Kel(args).out, usage) << ::testing::PrintToString(args);
    }
  }
  EXPECT_EQ(Calls(), Words{});
  EXPECT_EQ(ReadFile("allowlist.yaml"), "packages:\n      - name: foo\n");
}

// /dev/full makes every write fail with no space left; a closed stdout fails with a bad
// descriptor. Either way the usage or version is lost, so kel reports it and exits 1.
TEST_F(Cli, UsageAndVersionThatCannotBeWrittenFail) {
  for (const Words& args : {Words{"--version"}, Words{}, Words{"help"}, Words{"update", "--help"}}) {
    stdout_to_ = "/dev/full";
    Outcome r = Kel(args);
    EXPECT_EQ(r.err, "kel: write error: no space left on device\n") << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1);
    // Cleared before stdout is closed, so that the two settings never apply to the same run.
    stdout_to_.clear();
    close_stdout_ = true;
    r = Kel(args);
    EXPECT_EQ(r.err, "kel: write error: bad file descriptor\n") << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1);
    close_stdout_ = false;
  }
  // A usage error keeps its own status.
  stdout_to_ = "/dev/full";
  EXPECT_EQ(Kel({"nope"}).status, 2);
  EXPECT_EQ(Calls(), Words{});
}

}  // namespace
}  // namespace kel::testing
